#include "mirvel/ast_elem.hpp"

#include <gtest/gtest.h>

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
    ASSERT_EQ(std::size(cases), std::size(predefined_words));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(predefined_words[i], c.word);
        const auto word = try_from(c.text);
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
        std::string failure;
    };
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
