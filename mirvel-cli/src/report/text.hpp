#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirvel::report {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The text with every byte that is not part of a valid UTF-8 sequence written
// as \xNN, so that what is shown is always valid text.
std::string escape_invalid_utf8(std::string_view bytes);

// Characters, not bytes: counts every byte that does not continue a sequence.
std::size_t char_count(std::string_view text);

// The number in decimal, blanks before it up to `width` columns.
std::string right_aligned(std::size_t value, std::size_t width);

// `first` before the first line and `rest` before each later one, but never
// before an empty line; the line feeds stay as they are.
std::string indent_lines(std::string_view text, std::string_view first, std::string_view rest);

// Writes everything, retrying short writes and interrupted calls. False when
// the descriptor takes no more (closed, full, a pipe without reader).
bool write_all(int fd, std::string_view bytes);

}  // namespace mirvel::report
