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

    // Where `where` stands: the source, the token's line and column in it,
    // the line as read and the token's offset in that line.
    struct Place {
        const Source* source;
        bool typed;
        LineColumn at;
        std::string_view text;
        std::size_t offset;
    };
    [[nodiscard]] std::optional<Place> find(const Position& where) const;

    // Lets go of the sources whose statements all come before `statement`:
    // no error of a later run points into them.
    void forget_before(std::size_t statement);
    // Lets go of the lines typed after statement `after` and before `before`,
    // but `kept`: while a definition is open, an error can point only into
    // its ':'s statement, the one with its first undefined word, or the
    // statement being run, so that a definition typed over millions of
    // lines holds three of them. Program files stay.
    void forget_typed_between(std::size_t after, std::size_t before, std::size_t kept);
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
// line and its caret, then the message. No final line feed. `columns`: the
// width of the terminal it goes to, which the shown line fits; 0 for
// anything else, where the line takes up to max_shown_columns.
void write_error(support::Out& out, const Origins& origins, const Position& where,
                 std::string_view message, std::size_t columns = 0);

// A session's error on standard error, as write_error shows it, and a line feed.
void show_error(const Origins& origins, const SessionError& error, std::size_t columns = 0);

// Of a statement after which a definition is still open (`code`, its
// comments blanked), the part that belongs to that definition: whether a
// word stands in it that `dictionary` does not hold, which the
// definition's ';' will report as its first undefined word. `open_before`:
// the definition was open when the statement began; `named`: its name had
// been read by then, and is set to whether it has been by the end.
bool holds_undefined(std::string_view code, bool open_before, bool& named,
                     const Dictionary& dictionary);

}  // namespace mirvel::repl
