#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mirvel/program_file.hpp"
#include "output.hpp"

namespace mirvel::support {

// The library's one UTF-8 rule (mirvel/program_file.hpp), strict: no
// overlong forms, no surrogates, nothing above U+10FFFF.
inline std::size_t first_invalid_utf8(std::string_view bytes) {
    return mirvel::first_invalid_utf8(bytes);
}
inline bool is_valid_utf8(std::string_view bytes) {
    return first_invalid_utf8(bytes) == std::string_view::npos;
}
// Length of the valid UTF-8 sequence at the front of `s`, or 0 if there is none.
inline std::size_t sequence_length(std::string_view s) { return mirvel::utf8_sequence_length(s); }
// A C0 control, DEL, a C1 control or a bidirectional control (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), given one whole valid sequence.
bool is_control(std::string_view sequence);

// Text that came from outside, as it may reach a terminal: every control of
// is_control (line feeds included) and byte that is not part of valid UTF-8
// is written as \xNN, one per byte of its encoding. Everything else,
// non-ASCII text and backslashes included, is written as it is.
void put_shown(Out& out, std::string_view text);
std::string shown(std::string_view text);
// The same, escaping also each whole valid sequence for which `also` holds.
using Escaped = bool (*)(std::string_view sequence);
void put_shown(Out& out, std::string_view text, Escaped also);

// Characters, not bytes: counts every byte that does not continue a sequence.
std::size_t char_count(std::string_view text);

void put_decimal(Out& out, std::uint64_t value);
// The number in decimal, blanks before it up to `width` columns.
void put_right_aligned(Out& out, std::uint64_t value, std::size_t width);

}  // namespace mirvel::support
