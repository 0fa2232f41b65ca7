#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mirvel/program_file.hpp"
#include "output.hpp"

namespace mirvel::repl {

using mirvel::LineColumn;

// Text from outside in mirvel's messages (tokens, names, paths): escaped as
// support::put_shown does, and the format characters too (U+200B, U+2060,
// U+FEFF, ...), which are invisible, so that "du\u200Bp" does not read as "dup".
void put_visible(support::Out& out, std::string_view text);
std::string visible(std::string_view text);

// A token in its line, to show the line with a caret under the token.
struct Marked {
    std::string_view line;  // the whole line as read, without its line feed
    std::size_t offset;     // the token's first byte in `line`
    std::size_t length;     // its bytes
};

// Columns a shown line takes at most, its marks included, unless the
// caller knows the width of its terminal; a longer line is cut to a window
// around the token, with a mark at each end that is cut.
inline constexpr std::size_t max_shown_columns = 160;
// The narrowest window, whatever the terminal.
inline constexpr std::size_t min_shown_columns = 20;

// The line as shown and a caret line under the token: text from the line
// escaped as everywhere (control bytes and invalid UTF-8 as \xNN), a tab up
// to the next multiple of eight columns, a carriage return at the end left
// out. The caret follows the columns a terminal gives each character (two
// for a wide one, none for a mark or a format character: width.hpp). The
// line takes at most `columns` columns after `line_prefix` (at least
// min_shown_columns). `line_prefix` and `caret_prefix` go before the two
// lines; no line feed after the second.
void write_marked(support::Out& out, const Marked& marked, std::string_view line_prefix,
                  std::string_view caret_prefix, std::size_t columns = max_shown_columns);

// A message in the error colour, shown escaped.
void put_error_text(support::Out& out, std::string_view message);

// As a compiler shows an error: "NAME:LINE:COLUMN: " (`where`, the
// token's place in its file) and the message in the error colour, then the
// line and its caret after a gutter with the line's number; the gutter and
// the line take at most `columns`. No final line feed.
void write_located(support::Out& out, std::string_view name, const LineColumn& where,
                   const Marked& marked, std::string_view message,
                   std::size_t columns = max_shown_columns + 8);

}  // namespace mirvel::repl
