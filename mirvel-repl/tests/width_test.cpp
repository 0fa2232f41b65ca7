#include "width.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using mirvel::repl::columns_of;
using mirvel::repl::is_wide;

TEST(Width, wide_characters_take_two_columns_up_to_the_edges_of_their_blocks) {
    struct Case {
        char32_t c;
        bool wide;
    };
    const Case cases[] = {
        {U'a', false},          {U'\u00e9', false},
        {U'\u10ff', false},                          // just below the first wide character
        {U'\u1100', true},                           // Hangul leading consonants
        {U'\u115f', true},      {U'\u1160', false},  // past the leading consonants
        {U'\u231a', true},                           // watch, an emoji of its own
        {U'\u2e7f', false},     {U'\u2e80', true},   // CJK radicals
        {U'\u3000', true},                           // the ideographic space
        {U'\u303f', false},                          // half a space
        {U'\u3041', true},                           // hiragana
        {U'\u4e00', true},                           // the first of the unified ideographs
        {U'\u9fff', true},                           // the end of their block, assigned or not
        {U'\uac00', true},                           // Hangul syllables
        {U'\ud7a3', true},      {U'\ud7a4', false},
        {U'\uf900', true},                           // compatibility ideographs
        {U'\uff01', true},                           // fullwidth forms
        {U'\uff60', true},      {U'\uff61', false},  // halfwidth katakana
        {U'\uffe6', true},      {U'\uffe7', false},
        {U'\U0001f5ff', true},  // emoji
        {U'\U0001f600', true},  {U'\U0001f650', false},
        {U'\U0001f1e6', false},  // a regional indicator alone
        {U'\U00020000', true},   // the ideographs beyond the first plane
        {U'\U0003fffd', true},  {U'\U0003fffe', false},
        {U'\U0010ffff', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(is_wide(c.c), c.wide);
    }
}

TEST(Width, columns_follow_the_character_the_bytes_encode) {
    struct Case {
        std::string sequence;
        std::size_t columns;
    };
    const Case cases[] = {
        {"a", 1},
        {"\xc3\xa9", 1},          // é
        {"\xe2\x82\xac", 1},      // €
        {"\xe4\xb8\x80", 2},      // U+4E00
        {"\xef\xbc\xa1", 2},      // fullwidth A
        {"\xef\xbd\xb1", 1},      // halfwidth katakana a
        {"\xf0\x9f\x98\x80", 2},  // U+1F600
        {"\xf0\xa0\x80\x80", 2},  // U+20000
        {"\xf4\x8f\xbf\xbf", 1},  // U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sequence));
        EXPECT_EQ(columns_of(c.sequence), c.columns);
    }
}

}  // namespace
