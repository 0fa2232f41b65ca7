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

// What a session has been given, statement by statement: program files and
// lines typed at the prompt, one statement each, kept while an error may
// still point into them, so that it can be shown in its line.
class Origins {
 public:
    // Statement `statement` is `source`; `typed`: a line typed in the session.
    const Source& add(std::size_t statement, Source source, bool typed);

    // Where `where` stands: the source, its line number, the line as read
    // and the token's offset in it.
    struct Place {
        const Source* source;
        bool typed;
        std::size_t line;
        std::string_view text;
        std::size_t offset;
    };
    [[nodiscard]] std::optional<Place> find(const Position& where) const;

    // Lets go of the sources whose statements all come before `statement`:
    // no error of a later run points into them.
    void forget_before(std::size_t statement);
    void clear() { origins.clear(); }

 private:
    struct Origin {
        std::size_t statement;
        Source source;
        bool typed;
    };
    std::deque<Origin> origins;  // by `statement`, ascending
};

// The error as the user reads it: in a file, "FILE:LINE:COLUMN: " and the
// message, then the line and a caret under the token; in a typed line, the
// line and its caret, then the message. No final line feed.
void write_error(support::Out& out, const Origins& origins, const Position& where,
                 std::string_view message);

// A session's error on standard error, as write_error shows it, and a line feed.
void show_error(const Origins& origins, const SessionError& error);

}  // namespace mirvel::repl
