#include "shown_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using mirvel::support::WidthRule;

// As a terminal shows them: U+4E2D (中) two columns, everything else one.
std::size_t wide_han(std::string_view sequence) { return sequence == "\xe4\xb8\xad" ? 2 : 1; }

struct Shown {
    std::string text;
    std::size_t first_column;
    bool cut;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
    *os << testing::PrintToString(s.text) << " from " << s.first_column << (s.cut ? " cut" : "");
}

Shown part(std::string_view line, WidthRule rule, std::size_t from, std::size_t columns) {
    std::string text;
    mirvel::support::StringOut out(text);
    const auto p = mirvel::support::put_shown_part(out, line, rule, from, columns);
    return {text, p.first_column, p.cut};
}

TEST(ShownLine, the_width_rule_decides_columns_cuts_and_tab_stops) {
    const WidthRule one = mirvel::support::one_column;
    const std::string han = "\xe4\xb8\xad";
    struct Case {
        std::string line;
        WidthRule rule;
        std::size_t from;
        std::size_t columns;
        Shown shown;
    };
    const Case cases[] = {
        {"a\tb", one, 0, 80, {"a       b", 0, false}},
        // A wide character moves the next tab stop nearer.
        {han + "\tb", one, 0, 80, {han + "       b", 0, false}},
        {han + "\tb", wide_han, 0, 80, {han + "      b", 0, false}},
        // Four of them fit in four columns by one rule, in two by the other.
        {han + han + han + han, one, 0, 4, {han + han + han + han, 0, false}},
        {han + han + han + han, wide_han, 0, 4, {han + han, 0, true}},
        // Controls and bytes outside UTF-8 take four columns each, as \xNN.
        {"a\x1b[b", one, 0, 5, {"a\\x1B", 0, true}},
        {"a\xff", one, 0, 5, {"a\\xFF", 0, false}},
        {"\xe2\x80\xae", one, 0, 12, {"\\xE2\\x80\\xAE", 0, false}},
        // A part starts at the first unit at `from` or later: a tab or a wide
        // character across `from` is left out whole.
        {"abcdef", one, 2, 3, {"cde", 2, true}},
        {"a\tbc", one, 3, 80, {"bc", 8, false}},
        {"x" + han + "yz", wide_han, 2, 80, {"yz", 3, false}},
        {"ab", one, 5, 80, {"", 5, false}},
        {"", one, 0, 80, {"", 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        EXPECT_EQ(part(c.line, c.rule, c.from, c.columns), c.shown);
    }
}

}  // namespace
