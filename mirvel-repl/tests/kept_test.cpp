// The text of definitions kept for notes and .see, on made-up statements.

#include "kept.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes.hpp"
#include "program.hpp"
#include "report/colour.hpp"
#include "source.hpp"

namespace {

using mirvel::Position;
using mirvel::Written;
using mirvel::repl::KeptDefinitions;
using mirvel::repl::Origins;
using mirvel::repl::Source;

Written written(std::size_t s0, std::size_t colon, std::size_t s1, std::size_t semicolon) {
    return Written{Position{s0, colon, 1}, Position{s1, semicolon, 1}};
}

TEST(KeptDefinitions, a_files_definitions_keep_their_lines_after_the_file_goes) {
    Origins origins;
    const std::string text = "1 2\n: sq ( n -- n*n )\n  dup * ; 3\n4\n: one 1 ;\n";
    origins.add(0, mirvel::repl::check_source("a.fs", text).value(), false);
    KeptDefinitions kept;
    const Written sq = written(0, 4, 0, 30);
    const Written one = written(0, 36, 0, 44);
    kept.ran(0, std::vector<Written>{sq, one}, false, origins);
    origins.clear();

    const auto at = kept.find(Position{0, 28, 1});  // the '*'
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->name, "a.fs");
    EXPECT_FALSE(at->typed);
    EXPECT_EQ(at->line, 3U);
    EXPECT_EQ(at->text, std::optional<std::string_view>("  dup * ; 3"));
    EXPECT_EQ(at->offset, 6U);
    EXPECT_EQ(kept.text(sq), std::optional<std::string>(": sq\n  dup * ;"));
    EXPECT_EQ(kept.text(one), std::optional<std::string>(": one 1 ;"));
    // The lines between them are kept with them; not those before or after.
    EXPECT_EQ(kept.find(Position{0, 34, 1})->text, std::optional<std::string_view>("4"));
    EXPECT_FALSE(kept.find(Position{0, 0, 1})->text.has_value());
    EXPECT_FALSE(kept.find(Position{1, 0, 1}).has_value());
}

// Typed lines go as the session lets go of them; an open definition's are
// kept until it ends, and its text joins them.
TEST(KeptDefinitions, a_definition_typed_over_lines_keeps_them_all) {
    Origins origins;
    KeptDefinitions kept;
    const std::vector<std::string> lines = {": cube \\ n -- n^3", "  dup", "  dup * * ;"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string code = lines[i];
        mirvel::repl::CommentBlanker().blank(code);
        origins.add(i, Source{"", lines[i], code == lines[i] ? "" : code, 10 + i}, true);
        const bool open = i + 1 < lines.size();
        const std::vector<Written> stored =
            open ? std::vector<Written>{} : std::vector<Written>{written(0, 0, 2, 10)};
        kept.ran(i, stored, open, origins);
        origins.forget_before(i + 1);
    }
    EXPECT_EQ(kept.text(written(0, 0, 2, 10)),
              std::optional<std::string>(": cube\n  dup\n  dup * * ;"));
    const auto at = kept.find(Position{1, 2, 3});
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(at->typed);
    EXPECT_EQ(at->line, 11U);
    EXPECT_EQ(at->text, std::optional<std::string_view>("  dup"));
    // Dropped, an open definition's lines go.
    origins.add(3, Source{"", ": x 1", "", 13}, true);
    kept.ran(3, {}, true, origins);
    kept.drop_open();
    origins.clear();
    kept.ran(4, std::vector<Written>{written(3, 0, 4, 0)}, false, origins);
    EXPECT_FALSE(kept.text(written(3, 0, 4, 0)).has_value());
}

// Past its bound a statement keeps its name alone (and a typed line its
// number), and its definitions their stored bodies alone.
TEST(KeptDefinitions, past_the_bound_only_the_place_is_kept) {
    Origins origins;
    KeptDefinitions kept(600);
    const std::string big = ": big" + std::string(2000, ' ') + "1 ;";
    origins.add(0, Source{"big.fs", big, "", 1}, false);
    origins.add(1, Source{"", ": t 2 ;", "", 7}, true);
    kept.ran(0, std::vector<Written>{written(0, 0, 0, big.size() - 1)}, false, origins);
    kept.ran(1, std::vector<Written>{written(1, 0, 1, 6)}, false, origins);
    origins.clear();
    const auto far = kept.find(Position{0, 2005, 1});
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(far->name, "big.fs");
    EXPECT_EQ(far->line, 0U);  // not known without the text
    EXPECT_FALSE(far->text.has_value());
    EXPECT_FALSE(kept.text(written(0, 0, 0, big.size() - 1)).has_value());
    const auto typed = kept.find(Position{1, 4, 1});
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(typed->line, 7U);
    EXPECT_EQ(typed->text, std::optional<std::string_view>(": t 2 ;"));
    kept.clear();
    EXPECT_FALSE(kept.find(Position{1, 4, 1}).has_value());
}

// A note whose line is not kept names what is known of its place.
TEST(Notes, without_the_line_a_note_names_its_place) {
    Origins origins;
    KeptDefinitions kept(600);
    const std::string big = ": big" + std::string(2000, ' ') + "1 0 / ;";
    origins.add(0, Source{"big.fs", big, "", 1}, false);
    origins.add(1, Source{"", ": t big ;", "", 7}, true);
    kept.ran(0, std::vector<Written>{written(0, 0, 0, big.size() - 1)}, false, origins);
    origins.add(2, Source{"", "t", "", 8}, true);
    origins.forget_before(1);
    const std::vector<mirvel::Origin> chain = {
        {"big", {0, 2009, 1}}, {"t", {1, 4, 3}}, {"gone", {99, 0, 1}}};
    std::string text;
    mirvel::support::StringOut out(text);
    mirvel::report::set_colours(false);
    mirvel::repl::write_notes(out, chain, origins, &kept);
    mirvel::report::set_colours(true);
    EXPECT_EQ(text,
              "\nbig.fs: note: in 'big'"
              "\n<session>:7:5: note: in 't'\n    7 | : t big ;\n      |     ^~~"
              "\nnote: in 'gone'");
    // "note:" as compilers colour it.
    text.clear();
    mirvel::repl::write_notes(out, std::span(chain).subspan(2), origins, &kept);
    EXPECT_EQ(text, "\n\x1b[96mnote:\x1b[0m in 'gone'");
}

}  // namespace
