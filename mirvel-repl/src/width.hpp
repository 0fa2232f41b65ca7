#pragma once

#include <cstddef>
#include <string_view>

namespace mirvel::repl {

// Whether a terminal gives `c` two columns: the East Asian wide and
// fullwidth characters (CJK ideographs, kana, Hangul syllables, fullwidth
// forms, most emoji). From a table of the program's own, so that a caret
// lines up whatever locale the user has set, or none.
bool is_wide(char32_t c);

// The columns of one whole valid UTF-8 sequence that is no control: 2 for a
// wide character, 1 for any other.
std::size_t columns_of(std::string_view sequence);

}  // namespace mirvel::repl
