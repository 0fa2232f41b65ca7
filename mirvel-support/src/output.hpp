#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mirvel/stack.hpp"

namespace mirvel::support {

// Writes everything, retrying short writes and interrupted calls, and waiting
// on a descriptor left non-blocking by whoever handed it to us. False when the
// descriptor takes no more (closed, full, a pipe without reader, a size limit);
// errno then tells why. Allocates nothing, so crash reports use it too.
bool write_all(int fd, std::string_view bytes);

// write_all that asks `stop` before each write, so that a Ctrl-C or SIGTERM
// ends a long output within one write; once `stop` says so it writes no more.
enum class Written { All, Stopped, Failed };
Written write_unless_stopped(int fd, std::string_view bytes, bool (*stop)());

// The stack's printed form and a line feed, written to `fd` in pieces, so
// that a deep stack's text is never held whole: a full piece goes out as it
// is, and the last, with the line feed, in one write, which is all of a small
// stack's. False at the first write that fails, as write_all.
bool write_stack_line(int fd, const Stack& stack);

// Ends a program whose standard output took no more (`error` is write_all's
// errno): "PROGRAM: cannot write to standard output: REASON" on standard
// error, nothing for a reader that has gone (EPIPE, which asked for no
// more), and status 1 either way.
[[noreturn]] void standard_output_failed(std::string_view program, int error);

// Done first thing in a program's main. A standard descriptor left closed by
// the caller must not be taken by a file opened later: it is held read-only,
// so that writes to it fail and are reported. A closed pipe and a file-size
// limit show as EPIPE and EFBIG on write, reported as such, instead of
// killing the process.
void prepare_standard_streams();

// Where report text goes: a string for reports built whole, a descriptor for
// the crash path. Formatters take an Out& so that both share one text.
class Out {
 public:
    virtual void put(std::string_view text) = 0;
    void put(char c) { put(std::string_view(&c, 1)); }

 protected:
    Out() = default;
    Out(const Out&) = default;
    Out& operator=(const Out&) = default;
    ~Out() = default;
};

class StringOut final : public Out {
 public:
    explicit StringOut(std::string& into) : text(into) {}
    using Out::put;
    void put(std::string_view piece) override { text += piece; }

 private:
    std::string& text;
};

// Gathers text in a fixed buffer and writes it in few calls; allocation-free.
// After a failed write it drops what follows and keeps the errno of the failure.
class FdOut final : public Out {
 public:
    explicit FdOut(int fd) : target(fd) {}
    FdOut(const FdOut&) = delete;
    FdOut& operator=(const FdOut&) = delete;
    ~FdOut() { flush(); }

    using Out::put;
    void put(std::string_view piece) override;
    // Writes what is gathered; false once any write has failed.
    bool flush();
    [[nodiscard]] int error() const { return failed; }

 private:
    static constexpr std::size_t capacity = 4096;
    int target;
    std::size_t used = 0;
    int failed = 0;
    char buffer[capacity];
};

}  // namespace mirvel::support
