#pragma once

#include <cstddef>
#include <string_view>

#include "output.hpp"

namespace mirvel::repl {

// A token in its line, to show the line with a caret under the token.
struct Marked {
    std::string_view line;  // the whole line as read, without its line feed
    std::size_t offset;     // the token's first byte in `line`
    std::size_t length;     // its bytes
};

// Columns of a shown line at most; a longer line is cut to a window around
// the token, with a mark at each end that is cut.
inline constexpr std::size_t max_shown_columns = 160;

// The line as shown and a caret line under the token: text from the line
// escaped as everywhere (control bytes and invalid UTF-8 as \xNN), a tab up
// to the next multiple of eight columns, a carriage return at the end left
// out. The caret follows the columns a terminal gives each character: two
// for a wide one (width.hpp). `line_prefix` and `caret_prefix` go before the
// two lines; no line feed after the second.
void write_marked(support::Out& out, const Marked& marked, std::string_view line_prefix,
                  std::string_view caret_prefix);

// A message in the error colour, shown escaped.
void put_error_text(support::Out& out, std::string_view message);

// As a compiler shows an error: "NAME:LINE:COLUMN: " (the column in
// characters) and the message in the error colour, then the line and its
// caret after a gutter with the line's number. No final line feed.
void write_located(support::Out& out, std::string_view name, std::size_t line_number,
                   const Marked& marked, std::string_view message);

}  // namespace mirvel::repl
