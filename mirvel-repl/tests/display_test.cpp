#include "display.hpp"

#include <gtest/gtest.h>

#include <string>

#include "report/colour.hpp"

namespace {

using mirvel::repl::Marked;

std::string marked(const Marked& m, std::size_t columns = mirvel::repl::max_shown_columns) {
    std::string text;
    mirvel::support::StringOut out(text);
    mirvel::repl::write_marked(out, m, "> ", "> ", columns);
    return text;
}

TEST(Display, a_caret_stands_under_the_token_as_the_line_is_shown) {
    struct Case {
        Marked m;
        std::string shown;
    };
    const Case cases[] = {
        {{"1 2 foo", 4, 3}, "> 1 2 foo\n>     ^~~"},
        {{"foo", 0, 3}, "> foo\n> ^~~"},
        {{"1 +", 2, 1}, "> 1 +\n>   ^"},
        // A tab goes to the next multiple of eight; the caret follows it.
        {{"1\t\tx", 3, 1}, "> 1               x\n>                 ^"},
        {{"ab\tx y", 5, 1}, "> ab      x y\n>           ^"},
        // Other characters take one column each, whatever their bytes.
        {{"\xc3\xa9\xe2\x82\xac bad", 6, 3}, "> \xc3\xa9\xe2\x82\xac bad\n>    ^~~"},
        {{"\xc3\xa9\xc3\xa9", 2, 2}, "> \xc3\xa9\xc3\xa9\n>  ^"},
        // A wide character takes two, before the token and in it, a tab after one included.
        {{"\xe4\xb8\x80\xe4\xba\x8c foo", 7, 3}, "> \xe4\xb8\x80\xe4\xba\x8c foo\n>      ^~~"},
        {{"1 \xe4\xb8\x80 2", 2, 3}, "> 1 \xe4\xb8\x80 2\n>   ^~"},
        {{"\xf0\x9f\x98\x80\tx", 5, 1}, "> \xf0\x9f\x98\x80      x\n>         ^"},
        // Halfwidth forms stay narrow.
        {{"\xef\xbd\xb1 x", 4, 1}, "> \xef\xbd\xb1 x\n>   ^"},
        // Control bytes are shown as \xNN, four columns, in the line and in the token.
        {{"\x1b[2J x\x07", 5, 2}, "> \\x1B[2J x\\x07\n>         ^~~~~"},
        {{"a\xc2\x9b"
          "b",
          0, 4},
         "> a\\xC2\\x9Bb\n> ^~~~~~~~~~"},
        // The carriage return of a CRLF line is left out; one inside a line is shown.
        {{"1 foo\r", 2, 3}, "> 1 foo\n>   ^~~"},
        {{"x\ry z", 4, 1}, "> x\\x0Dy z\n>        ^"},
        // A place at the very end still gets its caret.
        {{":", 1, 0}, "> :\n>  ^"},
        // Marks and format characters take no column, as a terminal draws
        // them: e and a combining acute, a zero width space, a word
        // joiner, the tags of a flag, the joiners of an emoji sequence.
        {{"e\xcc\x81"
          "e\xcc\x81 foo",
          7, 3},
         "> e\xcc\x81"
         "e\xcc\x81 foo\n>    ^~~"},
        {{"1\xe2\x80\x8b 2\xe2\x81\xa0 x", 10, 1}, "> 1\xe2\x80\x8b 2\xe2\x81\xa0 x\n>     ^"},
        {{"\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7\xf3\xa0\x81\xa2\xf3\xa0\x81\xbf x", 17, 1},
         "> \xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7\xf3\xa0\x81\xa2\xf3\xa0\x81\xbf x\n>    ^"},
        {{"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 x", 12, 1},
         "> \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 x\n>      ^"},
        // In the token: the caret spans what the terminal draws.
        {{"du\xe2\x80\x8bp 1", 0, 6}, "> du\xe2\x80\x8bp 1\n> ^~~"},
        // The soft hyphen is drawn: one column.
        {{"a\xc2\xad x", 4, 1}, "> a\xc2\xad x\n>    ^"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.m.line)));
        EXPECT_EQ(marked(c.m), c.shown);
    }
}

TEST(Display, a_long_line_is_cut_to_a_window_around_the_token) {
    using mirvel::repl::max_shown_columns;
    const std::string ellipsis = "\xe2\x80\xa6";
    // The token near the start: the end is cut, the mark within the width.
    std::string line = "foo " + std::string(300, 'x');
    EXPECT_EQ(marked({line, 0, 3}),
              "> foo " + std::string(max_shown_columns - 5, 'x') + ellipsis + "\n> ^~~");
    // Far into the line: 40 columns before it are kept, the rest cut at both ends.
    line = std::string(500, 'a') + " bad " + std::string(500, 'b');
    const std::string window = ellipsis + std::string(39, 'a') + " bad " +
                               std::string(max_shown_columns - 2 - 44, 'b') + ellipsis;
    EXPECT_EQ(marked({line, 501, 3}), "> " + window + "\n> " + std::string(41, ' ') + "^~~");
    // Wide characters: the window starts at a whole character, and the caret
    // counts two columns for each one left of the token.
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\xe4\xb8\x80";
    line = wide + " bad";
    EXPECT_EQ(marked({line, 300 + 1, 3}),
              "> " + ellipsis + wide.substr(3 * 81) + " bad\n> " + std::string(40, ' ') + "^~~");
    // At the end, one that would straddle the last column is cut with the rest.
    line = "fo " + wide;
    EXPECT_EQ(marked({line, 0, 2}), "> fo " + wide.substr(0, 3 * 78) + ellipsis + "\n> ^~");
    // A token longer than the window: the caret runs to its end.
    line = "1 " + std::string(1000, 'q');
    EXPECT_EQ(marked({line, 2, 1000}), "> 1 " + std::string(max_shown_columns - 3, 'q') + ellipsis +
                                           "\n>   ^" + std::string(max_shown_columns - 4, '~'));
    // A line that fits exactly is not cut.
    line = std::string(max_shown_columns - 3, 'z') + " ab";
    EXPECT_EQ(marked({line, max_shown_columns - 2, 2}),
              "> " + line + "\n> " + std::string(max_shown_columns - 2, ' ') + "^~");
}

TEST(Display, the_window_fits_the_width_it_is_given) {
    const std::string ellipsis = "\xe2\x80\xa6";
    // 80 columns: the line and its marks take 80, the context before the token a third.
    std::string line = std::string(200, 'a') + " bad " + std::string(200, 'b');
    EXPECT_EQ(marked({line, 201, 3}, 80), "> " + ellipsis + std::string(25, 'a') + " bad " +
                                              std::string(48, 'b') + ellipsis + "\n> " +
                                              std::string(27, ' ') + "^~~");
    // A width below the narrowest is taken as the narrowest.
    EXPECT_EQ(marked({line, 201, 3}, 5), marked({line, 201, 3}, mirvel::repl::min_shown_columns));
    EXPECT_EQ(marked({"1 2 foo", 4, 3}, 5), "> 1 2 foo\n>     ^~~");
}

TEST(Display, located_errors_read_as_a_compiler_shows_them) {
    std::string text;
    mirvel::support::StringOut out(text);
    mirvel::repl::write_located(out, "lib/p.fs", {12, 6}, {"\t1 \xc3\xa9 foo", 6, 3},
                                "Undefined word: foo");
    EXPECT_EQ(text,
              "lib/p.fs:12:6: \x1b[91mUndefined word: foo\x1b[0m\n"
              "   12 |         1 \xc3\xa9 foo\n"
              "      |             ^~~");
    text.clear();
    mirvel::report::set_colours(false);
    mirvel::repl::write_located(out, "x\x1b.fs", {123456, 1}, {"\x1b", 0, 1},
                                "Invalid Word <\x1b>");
    mirvel::report::set_colours(true);
    EXPECT_EQ(text,
              "x\\x1B.fs:123456:1: Invalid Word <\\x1B>\n"
              "123456 | \\x1B\n"
              "       | ^~~~");
    // In a message a format character is escaped; in the line it is drawn,
    // taking no column.
    text.clear();
    mirvel::report::set_colours(false);
    mirvel::repl::write_located(out, "p.fs", {1, 3}, {"1 du\xe2\x80\x8bp", 2, 6},
                                "Invalid Word <du\xe2\x80\x8bp>");
    mirvel::report::set_colours(true);
    EXPECT_EQ(text,
              "p.fs:1:3: Invalid Word <du\\xE2\\x80\\x8Bp>\n"
              "    1 | 1 du\xe2\x80\x8bp\n"
              "      |   ^~~");
}

}  // namespace
