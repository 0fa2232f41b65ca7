#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string_view>

#include "mirvel/session.hpp"
#include "output.hpp"
#include "source.hpp"

namespace mirvel::repl {

// What a session has been given, statement by statement: the lines of
// program files and lines typed at the prompt, kept while an error may still
// point into them, so that it can be shown in its line.
class Origins {
 public:
    // The statements from `first` on are the lines of `source`; `typed`: a
    // line typed in the session (the source holds that line alone).
    const Source& add(std::size_t first, Source source, bool typed);

    // Where `where` stands: the source, its line number and the line as read.
    struct Place {
        const Source* source;
        bool typed;
        std::size_t line;
        std::string_view text;
    };
    [[nodiscard]] std::optional<Place> find(const Position& where) const;

    // Lets go of the sources whose statements all come before `statement`:
    // no error of a later run points into them.
    void forget_before(std::size_t statement);
    void clear() { origins.clear(); }

 private:
    struct Origin {
        std::size_t first;
        std::size_t end;  // the statement after its last line
        Source source;
        bool typed;
    };
    std::deque<Origin> origins;  // by `first`, ascending
};

// Runs the lines of `source` through `session`, one statement each, up to
// the first error.
std::expected<Outcome, SessionError> run_lines(Session& session, const Source& source);

// The error as the user reads it: in a file, "FILE:LINE:COLUMN: " and the
// message, then the line and a caret under the token; in a typed line, the
// line and its caret, then the message. No final line feed.
void write_error(cli::Out& out, const Origins& origins, const Position& where,
                 std::string_view message);

// The stack's printed form and a line feed, in pieces so that a deep stack's
// text is never held whole; false when standard output takes no more.
bool write_stack(const Stack& stack);

}  // namespace mirvel::repl
