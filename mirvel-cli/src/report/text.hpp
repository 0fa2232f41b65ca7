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

// Writes everything, retrying short writes and interrupted calls. False when
// the descriptor takes no more (closed, full, a pipe without reader).
bool write_all(int fd, std::string_view bytes);

}  // namespace mirvel::report
