#pragma once

#include <cstddef>
#include <string_view>

namespace mirvel::repl {

// The columns a terminal gives a character, from tables of the program's
// own, so that a caret lines up whatever locale the user has set, or none.

// Two columns: the East Asian wide and fullwidth characters (CJK
// ideographs, kana, Hangul syllables, fullwidth forms, most emoji).
bool is_wide(char32_t c);

// No column: combining marks (e + U+0301 is one column), format characters
// such as U+200B and the joiner of an emoji sequence, tag characters, and
// the Hangul vowels and final consonants that join a syllable. The soft
// hyphen, which terminals draw, takes one.
bool is_zero_width(char32_t c);

// A format character (general category Cf): mostly invisible, so that
// messages show it escaped (U+200B would make "du\u200Bp" read as "dup").
bool is_format(char32_t c);

// The columns of one whole valid UTF-8 sequence that is no control: 0, 1,
// or 2 for a wide character. A sequence of characters that a terminal joins
// into one glyph (an emoji ZWJ sequence) counts as its characters do: the
// joiner none, each emoji two, as most terminals draw it.
std::size_t columns_of(std::string_view sequence);

// The code point of one whole valid UTF-8 sequence.
char32_t code_point(std::string_view sequence);

}  // namespace mirvel::repl
