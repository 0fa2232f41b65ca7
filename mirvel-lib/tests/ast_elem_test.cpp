#include "mirvel/ast_elem.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "printers.hpp"

namespace mirvel {
namespace {

TEST(PredefinedWord, try_from_accepts_exactly_the_eight_spellings_in_order) {
    struct Case {
        std::string_view text;
        PredefinedWord word;
        std::string_view debug_name;
    };
    const Case cases[] = {
        {"drop", PredefinedWord::DROP, "DROP"}, {"dup", PredefinedWord::DUP, "DUP"},
        {"over", PredefinedWord::OVER, "OVER"}, {"swap", PredefinedWord::SWAP, "SWAP"},
        {"+", PredefinedWord::PLUS, "PLUS"},    {"-", PredefinedWord::MINUS, "MINUS"},
        {"*", PredefinedWord::MUL, "MUL"},      {"/", PredefinedWord::DIV, "DIV"},
    };
    // Stops the test on a length mismatch, because the loop uses one index for both arrays and
    // would otherwise read past the shorter one.
    ASSERT_EQ(std::size(cases), std::size(predefined_words));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(predefined_words[i], c.word);
        const auto word = try_from(c.text);
        // Must be an ASSERT: the next line dereferences the result, which is undefined when it
        // holds an error.
        ASSERT_TRUE(word.has_value());
        EXPECT_EQ(*word, c.word);
        EXPECT_EQ(spelling(c.word), c.text);
        EXPECT_EQ(to_string(c.word), c.text);
        EXPECT_EQ(debug(c.word), c.debug_name);
    }
}

TEST(PredefinedWord, try_from_rejects_anything_but_an_exact_spelling) {
    struct Case {
        std::string_view text;
        // Owns its text because the last row builds it from a temporary string, which a view would
        // outlive.
        std::string failure;
    };
    // The last row passes explicit lengths, since a plain literal would end at the NUL and become
    // the valid word "dup". Its message is 4 bytes of input plus 22 of fixed text, 26 in all.
    const Case cases[] = {
        {"DUP", "DUP not a predefined word"},
        {"Dup", "Dup not a predefined word"},
        {" dup", " dup not a predefined word"},
        {"dup ", "dup  not a predefined word"},
        {"du", "du not a predefined word"},
        {"dupe", "dupe not a predefined word"},
        {"++", "++ not a predefined word"},
        {"", " not a predefined word"},
        {std::string_view("dup\0", 4), std::string("dup\0 not a predefined word", 26)},
    };
    for (const auto& c : cases) {
        // Quoting makes the blanks and the NUL in these inputs visible in a failure trace.
        SCOPED_TRACE(quoted(c.text));
        const auto word = try_from(c.text);
        ASSERT_FALSE(word.has_value());
        EXPECT_EQ(word.error(), c.failure);
    }
}

TEST(PredefinedWord, spelling_round_trips_through_try_from) {
    for (const PredefinedWord w : predefined_words) {
        SCOPED_TRACE(debug(w));
        const auto back = try_from(to_string(w));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, w);
    }
}

// Only a cast makes a value outside the eight. The first one past the
// tables is where an off-by-one check would still index them; the asan preset's
// UBSan catches reads further out. In a binary, the row just past the table
// may happen to be no_predefined_word itself; the constant evaluator has no such
// layout, and refuses any read past the table.
static_assert(&predefined_word_info(static_cast<PredefinedWord>(predefined_word_count)) ==
              &no_predefined_word);
static_assert(&predefined_word_info(static_cast<PredefinedWord>(255)) == &no_predefined_word);
static_assert(&predefined_word_info(static_cast<PredefinedWord>(predefined_word_count - 1)) ==
              &predefined_word_table[predefined_word_count - 1]);

TEST(PredefinedWord, a_value_outside_the_eight_has_no_row_no_spelling_and_shows_its_value) {
    for (const int value : {static_cast<int>(predefined_word_count), 12, 255}) {
        const auto word = static_cast<PredefinedWord>(value);
        const std::string shown = std::to_string(value);
        SCOPED_TRACE(shown);
        EXPECT_EQ(&predefined_word_info(word), &no_predefined_word);
        EXPECT_EQ(spelling(word), "");
        EXPECT_EQ(to_string(word), "");
        EXPECT_EQ(debug(word), shown);
        EXPECT_EQ(debug(AstElem{AstElem::PreDefined{word}}), "PreDefined(" + shown + ")");
    }
    EXPECT_FALSE(
        find_predefined("").has_value());  // no_predefined_word's empty spelling names nothing
}

TEST(AstElem, debug_names_the_variant_and_its_data) {
    using E = AstElem;
    struct Case {
        AstElem elem;
        std::string debug_form;
    };
    const Case cases[] = {
        {E{E::Int{-5}}, "Int(-5)"},
        {E{E::Int{-32768}}, "Int(-32768)"},
        {E{E::Int{32767}}, "Int(32767)"},
        {E{E::Word{"foo"}}, R"(Word("foo"))"},
        {E{E::PreDefined{PredefinedWord::PLUS}}, "PreDefined(PLUS)"},
        {E{E::WordDef{
             "sq", {E{E::PreDefined{PredefinedWord::DUP}}, E{E::PreDefined{PredefinedWord::MUL}}}}},
         R"(WordDef("sq", [PreDefined(DUP), PreDefined(MUL)]))"},
        {E{E::WordDef{"x", {}}}, R"(WordDef("x", []))"},
        {E{E::WordDef{"o", {E{E::WordDef{"i", {E{E::Int{1}}}}}, E{E::Word{"w"}}}}},
         R"(WordDef("o", [WordDef("i", [Int(1)]), Word("w")]))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug_form);
        EXPECT_EQ(debug(c.elem), c.debug_form);
        // A copy is deep: changing the original's body leaves it as it was.
        AstElem original = c.elem;
        const AstElem copy = original;
        // Only definitions have a body to grow; for other kinds get_if gives null. If the copy
        // shared its body, "sq" would now show a third element, Int(3).
        if (auto* def = std::get_if<E::WordDef>(&original.kind)) def->body.push_back(E{E::Int{3}});
        original.kind = E::Word{"changed"};
        EXPECT_EQ(debug(copy), c.debug_form);
    }
}

TEST(AstElem, quoted_escapes_quotes_backslashes_and_control_bytes_only) {
    struct Case {
        std::string_view text;
        std::string_view literal;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"foo", R"("foo")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\b)", R"("a\\b")"},
        {"\t\n\r", R"("\t\n\r")"},
        {std::string_view("\0", 1), R"("\0")"},
        {"\v\x01\x1b\x7f", R"("\u{b}\u{1}\u{1b}\u{7f}")"},
        {"caf\xc3\xa9 \xc2\xa0", "\"caf\xc3\xa9 \xc2\xa0\""},  // UTF-8 passes through
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(quoted(c.text), c.literal);
    }
}

}  // namespace
}  // namespace mirvel
