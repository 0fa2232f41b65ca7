#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mirvel/session.hpp"
#include "program.hpp"
#include "source.hpp"

namespace mirvel::repl {

// Where a token inside a word's definition was written, for a note and the
// trace: the source's name (empty for a line typed in the session), the
// line's number and the line as read, with the token's offset in it; or,
// for a definition whose text is not kept, the name and (for a typed line)
// the line's number alone, `line` 0 when that is not known.
struct DefinitionPlace {
    std::string_view name;
    bool typed;
    std::size_t line;
    std::optional<std::string_view> text;
    std::size_t offset;
};

// The text of the definitions a session stored, kept after the statements
// they were read from are let go (Origins keeps a statement only while an
// error of the next run may point into it), so that an error inside a word
// can show the line of its element, and .see the definition as written.
// Each statement keeps the lines its definitions stand in, as read and with
// comments blanked, within a byte bound over all; past it a statement keeps
// its name alone. The lines of a definition still open are kept meanwhile,
// within the same bound.
class KeptDefinitions {
 public:
    static constexpr std::size_t default_max_bytes = std::size_t{16} << 20;
    explicit KeptDefinitions(std::size_t max_bytes = default_max_bytes) : bound(max_bytes) {}

    // Statement `index` has run; `stored`, what Session::last_definitions
    // gave after it, the definitions it stored; `open`, whether one is left
    // open after it. The statements they stand in are in `origins` or, for
    // an open definition's earlier lines, kept here.
    void ran(std::size_t index, std::span<const Written> stored, bool open, const Origins& origins);
    // The definition left open was dropped.
    void drop_open() { pending.clear(); }
    void clear();

    // Where `where` stands, if a kept statement holds it.
    [[nodiscard]] std::optional<DefinitionPlace> find(const Position& where) const;
    // The definition from its ':' to its ';', comments blanked, its
    // statements' parts joined by line feeds; nothing when its text is not kept.
    [[nodiscard]] std::optional<std::string> text(const Written& written) const;

 private:
    // Lines of a statement: from its byte `offset` on, or its name alone.
    struct Part {
        std::string name;
        bool typed = false;
        std::size_t first_line = 1;  // of the statement
        std::size_t offset = 0;      // where `text` begins in the statement
        std::size_t start_line = 1;  // the number of its first line
        bool has_text = false;
        std::string text;
        std::string code;  // empty: the text is the code
    };
    // The lines [from, to) of statement `statement` and its neighbours in
    // `part` as the union of both, within the bound.
    void keep(std::size_t statement, std::size_t from, std::size_t to, const Origins& origins);
    [[nodiscard]] const Source* whole(std::size_t statement, const Origins& origins,
                                      bool& typed) const;

    std::map<std::size_t, Part> parts;  // by statement
    // The statements of the definition still open, whole, by statement.
    struct Pending {
        Source source;
        bool typed;
    };
    std::map<std::size_t, Pending> pending;
    std::size_t pending_bytes = 0;
    std::size_t bytes = 0;
    std::size_t bound;
};

}  // namespace mirvel::repl
