#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "mirvel/stack.hpp"
#include "output.hpp"

namespace mirvel::repl {

// What the session writes besides its lines: output that a Ctrl-C stops,
// listings in columns, and the stack as it is shown after each line.

// A terminal's size; 24 lines of 80 columns for anything else.
struct ScreenSize {
    std::size_t rows = 24;
    std::size_t columns = 80;
};
ScreenSize screen_size(int fd);

// Output to a descriptor through a buffer of a few KiB, given up before the
// first write after `stop` says so (a Ctrl-C, SIGTERM) and at the first
// write that fails: a listing of any length stops within one write, however
// slow the terminal. A write that a signal interrupts asks `stop` again.
class StoppableOut final : public support::Out {
 public:
    using Stop = bool (*)();
    StoppableOut(int fd, Stop stop) : target(fd), asks(stop) {}
    StoppableOut(const StoppableOut&) = delete;
    StoppableOut& operator=(const StoppableOut&) = delete;
    ~StoppableOut() { flush(); }

    using Out::put;
    void put(std::string_view piece) override;
    // Writes what is gathered; false once stopped or failed.
    bool flush();
    [[nodiscard]] bool stopped() const { return was_stopped; }
    // The errno of the write that failed, or 0.
    [[nodiscard]] int error() const { return failed; }

 private:
    void write_out(std::string_view bytes);

    static constexpr std::size_t capacity = 4096;
    int target;
    Stop asks;
    std::size_t used = 0;
    bool was_stopped = false;
    int failed = 0;
    char buffer[capacity];
};

// `items` in columns down the page, as ls lays out names, two blanks
// between columns, in at most `columns` columns (one column at least); each
// item shown escaped; every row ends in a line feed. Nothing for no items.
void put_columns(support::Out& out, std::span<const std::string_view> items, std::size_t columns);
// The rows that takes.
std::size_t column_rows(std::span<const std::string_view> items, std::size_t columns);

// The stack's printed form, "Stack: [1, 2, -3]", as mirvel_cli prints it,
// formatted as it is written, so that once the output has stopped the work
// stops too.
void put_stack(StoppableOut& out, const Stack& stack);

// The stack as the session shows it after a line: whole when it takes at
// most all but one of the screen's rows (the prompt's); else its depth and
// the values at its top that fit in one row, "Stack (32768): [… 7, 8, 9]".
// No line feed.
void put_stack_view(support::Out& out, const Stack& stack, ScreenSize screen);

}  // namespace mirvel::repl
