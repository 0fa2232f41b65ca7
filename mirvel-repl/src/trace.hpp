#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kept.hpp"
#include "mirvel/session.hpp"
#include "program.hpp"

namespace mirvel::repl {

// The trace of runs (Session::trace) as lines, one per step:
//   a.fs:2:5:   / in 'bad'  [5]
// where the element was written (in the statements held or the definitions
// kept; nothing when neither knows), indented by two blanks for each word
// it runs in, the element (a number, a built-in, or ": NAME ( takes --
// leaves )" for a definition stored), the word whose own element it is, and
// the stack after it, its top values alone past max_stack_columns; an
// element that fails ends its line with its error instead. Text from outside
// is shown escaped. A run prints at most `max_lines` lines, then how many
// more steps it took.
class TraceWriter {
 public:
    static constexpr std::size_t max_stack_columns = 48;

    // Writes to `fd`, which stays the caller's.
    TraceWriter(int fd, std::size_t max_lines, const Origins& origins, const KeptDefinitions* kept);
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;
    ~TraceWriter() { end(); }

    // What Session::trace calls: session.trace(writer).
    void step(const Step& step);
    void operator()(const Step& s) { step(s); }
    // A run ends (the files, a line, a .load): the lines held go out, and
    // the count of the steps past the bound; the next run counts afresh.
    void end();

 private:
    void put_place(const Position& where);
    void flush();

    int fd;
    bool terminal;
    std::size_t max_lines;
    const Origins& origins;
    const KeptDefinitions* kept;
    std::size_t lines = 0;
    std::size_t more = 0;
    bool failed = false;
    std::string buffer;
    // The line and column at the start of each block of a held source,
    // made on first use, so that a place is found by a walk within its
    // block rather than from the start; a few bytes a block, however many
    // lines the source has.
    static constexpr std::size_t block = 4096;
    struct Marks {
        const Source* source = nullptr;
        std::vector<std::pair<std::size_t, std::size_t>> at;  // line (from 0), column (from 0)
    };
    std::map<std::size_t, Marks> marks;
};

}  // namespace mirvel::repl
