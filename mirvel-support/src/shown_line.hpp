#pragma once

#include <cstddef>
#include <string_view>

#include "output.hpp"

namespace mirvel::support {

// A line of outside text as it is shown, one unit at a time: a tab runs to
// the next multiple of eight columns; a control (is_control) or a byte that
// is no part of valid UTF-8 is shown as \xNN for each byte, four columns
// apiece; every other character takes the columns its width rule gives it.

// The columns of one whole valid UTF-8 sequence that is no control. Where
// text goes decides: a terminal's caret must follow its glyphs, a report
// that no terminal lays out counts characters.
using WidthRule = std::size_t (*)(std::string_view sequence);

// One column for every character: the rule of the reports' source snippets.
std::size_t one_column(std::string_view sequence);

struct ShownUnit {
    std::size_t begin;   // byte offset in the line
    std::size_t size;    // bytes
    std::size_t column;  // where it starts when shown, from 0
    std::size_t width;   // columns it takes
    bool tab;
};

// The unit at byte `at` of `line`, which starts at column `column`.
ShownUnit shown_unit(std::string_view line, std::size_t at, std::size_t column, WidthRule rule);

// Every unit of `line` in order, until `each` returns false. Nothing is held,
// so a line of any length costs no memory; nothing is allocated, so the
// crash path walks lines too.
template <typename Each>
void walk_shown(std::string_view line, WidthRule rule, Each each) {
    std::size_t column = 0;
    for (std::size_t at = 0; at < line.size();) {
        const ShownUnit u = shown_unit(line, at, column, rule);
        if (!each(u)) return;
        column += u.width;
        at += u.size;
    }
}

struct ShownPart {
    std::size_t first_column;  // where the first unit written starts, or `from`
    bool cut;                  // a unit did not fit: the line goes on past the part
};

// Writes the units of `line` that start at column `from` or later, as many
// as fit in `columns` columns from the first of them: the text escaped as
// put_shown does, tabs as blanks. No mark where it is cut: the caller knows
// what the cut means.
ShownPart put_shown_part(Out& out, std::string_view line, WidthRule rule, std::size_t from,
                         std::size_t columns);

}  // namespace mirvel::support
