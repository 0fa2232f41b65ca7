#include "mirvel/program_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mirvel/evaluator.hpp"
#include "mirvel/session.hpp"
#include "printers.hpp"

namespace mirvel {
namespace {

using F = ProgramFileError;

// What a session runs of `text`: its code, or "" when it is refused.
std::string code_of(const std::string& text) {
    const auto file = ProgramFile::try_from(text);
    EXPECT_TRUE(file.has_value()) << debug(file.error());
    return file ? std::string(file->code()) : "";
}

TEST(ProgramFile, comments_are_blanked_in_place_keeping_every_offset_and_line) {
    struct Case {
        std::string text;
        std::string code;
    };
    const Case cases[] = {
        {"1 \\ two\n3", "1      \n3"},
        {"\\\n1", " \n1"},
        {"1 ( two ) 3", "1         3"},
        {"1 ( two\nthree ) 4", "1      \n        4"},
        // The next ')' ends it, stuck to a word or not; a token may follow at once.
        {"( a -- b)dup", "         dup"},
        {"( a ( b ) c", "          c"},
        // Each kind inside the other is part of it.
        {"1 ( \\ ) 2 \\ ( 3\n4", "1       2      \n4"},
        // Only a token of its own starts a comment; a blanked comment is a blank.
        {"a\\b (c \\x x( x(y) \\", "a\\b (c \\x x( x(y)  "},
        {"( x )\\ y\n1", "        \n1"},
        {"1\t\\\tx\r\n2", "1\t    \n2"},
        {"\f(\f)\f", "\f   \f"},
        // A first line that starts with #! is blanked whole, a comment
        // opened in it too; another one is a token.
        {"#!/usr/bin/env mirvel\n1 2 +\n#! x", "                     \n1 2 +\n#! x"},
        {"#!", "  "},
        {"#! ( x\n1", "      \n1"},
        {" #! x", " #! x"},
        // Bytes of other characters become blanks one by one.
        {"( \xc3\xa9 ) 1", "       1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(code_of(c.text), c.code);
    }
}

TEST(ProgramFile, a_text_with_nothing_to_blank_is_its_own_code) {
    for (const std::string text : {"1 2 +\n(x)\n", "", "a\\b"}) {
        const auto file = ProgramFile::try_from(text);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->code().data(), file->text().data());
        auto parts = ProgramFile(*file).take();
        EXPECT_EQ(parts.text, text);
        EXPECT_EQ(parts.code, "");
    }
    auto parts = std::move(*ProgramFile::try_from("1 \\ x")).take();
    EXPECT_EQ(parts.text, "1 \\ x");
    EXPECT_EQ(parts.code, "1    ");
}

TEST(ProgramFile, a_byte_order_mark_is_dropped_at_the_start_only) {
    const auto file = ProgramFile::try_from("\xef\xbb\xbf: sq dup * ; ( x )\n");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->text(), ": sq dup * ; ( x )\n");
    EXPECT_EQ(file->code(), ": sq dup * ;      \n");
    // Anywhere else it is a character of a token.
    EXPECT_EQ(ProgramFile::try_from("1\xef\xbb\xbf")->code(), "1\xef\xbb\xbf");
    EXPECT_EQ(ProgramFile::try_from("\xef\xbb\xbf\xef\xbb\xbf")->text(), "\xef\xbb\xbf");
    // Before a first line of #!, which then starts the file.
    EXPECT_EQ(ProgramFile::try_from("\xef\xbb\xbf#! x\n1")->code(), "    \n1");
}

TEST(ProgramFile, bad_text_is_refused_at_its_first_fault) {
    struct Case {
        std::string text;
        F::Kind kind;
        std::size_t offset;
        LineColumn where;
    };
    const Case cases[] = {
        {"1 2\n3 \xff", F::InvalidUtf8{}, 6, {2, 3}},
        // Columns count characters: é is one.
        {"\xc3\xa9\xc3\xa9 \xed\xa0\x80", F::InvalidUtf8{}, 5, {1, 4}},  // a surrogate
        {"1\n\n  \xc3", F::InvalidUtf8{}, 5, {3, 3}},                    // cut short
        {"\xe0\x80\x80", F::InvalidUtf8{}, 0, {1, 1}},                   // overlong
        {"\xf4\x90\x80\x80", F::InvalidUtf8{}, 0, {1, 1}},               // above U+10FFFF
        {"\xf0\x9f\x98\x80 \xc0\xaf", F::InvalidUtf8{}, 5, {1, 3}},
        {std::string("1 2\n34\0", 7), F::NulByte{}, 6, {2, 3}},
        // Whichever comes first.
        {std::string("\0\xff", 2), F::NulByte{}, 0, {1, 1}},
        {std::string("\xff\0", 2), F::InvalidUtf8{}, 0, {1, 1}},
        // A NUL or bad byte inside a comment is refused all the same.
        {std::string("( \0 )", 5), F::NulByte{}, 2, {1, 3}},
        {"1\n2 ( three\n4", F::UnclosedComment{}, 4, {2, 3}},
        {"( a ) ( b", F::UnclosedComment{}, 6, {1, 7}},
        // A byte-order mark is no text: offsets and columns count from after it.
        {"\xef\xbb\xbf"
         "1 \xff",
         F::InvalidUtf8{},
         2,
         {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const auto file = ProgramFile::try_from(c.text);
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error(), (F{c.kind, c.offset, c.where}));
    }
    EXPECT_EQ(message(F{F::InvalidUtf8{}, 0, {1, 1}}), "invalid UTF-8");
    EXPECT_EQ(message(F{F::NulByte{}, 0, {1, 1}}), "a NUL byte");
    EXPECT_EQ(message(F{F::UnclosedComment{}, 0, {1, 1}}),
              "the comment opened here has no closing ')'");
    EXPECT_EQ(debug(F{F::UnclosedComment{}, 7, {2, 3}}),
              "UnclosedComment at byte 7, LineColumn(2, 3)");
}

TEST(ProgramFile, lines_and_columns_of_offsets) {
    const std::string text = "ab\n\xc3\xa9x y\n\nlast";
    struct Case {
        std::size_t offset;
        LineColumn where;
    };
    const Case cases[] = {
        {0, {1, 1}}, {2, {1, 3}},  {3, {2, 1}},  {7, {2, 4}},   // é is one character
        {9, {3, 1}}, {10, {4, 1}}, {14, {4, 5}}, {99, {4, 5}},  // past the end: the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(line_column(text, c.offset), c.where);
    }
    // Bytes that are no UTF-8: each that does not continue a sequence is one.
    EXPECT_EQ(line_column("\xff\xfe\x80x", 3), (LineColumn{1, 3}));
    EXPECT_EQ(line_of(text, 1), "ab");
    EXPECT_EQ(line_of(text, 2), "\xc3\xa9x y");
    EXPECT_EQ(line_of(text, 3), "");
    EXPECT_EQ(line_of(text, 4), "last");
    EXPECT_EQ(line_of(text, 5), "");
    EXPECT_EQ(line_of("a\r\nb", 1), "a\r");
    const auto file = ProgramFile::try_from("\xef\xbb\xbf" + text);
    EXPECT_EQ(file->line_column(7), (LineColumn{2, 4}));
    EXPECT_EQ(file->line(2), "\xc3\xa9x y");
}

TEST(CommentBlanker, a_paren_comment_goes_on_into_the_next_text) {
    CommentBlanker comments;
    std::string first = "1 ( two";
    comments.blank(first);
    EXPECT_EQ(first, "1      ");
    EXPECT_TRUE(comments.open());
    EXPECT_EQ(comments.opened_at(), 2U);
    std::string middle = "still open";
    comments.blank(middle);
    EXPECT_EQ(middle, "          ");
    EXPECT_EQ(comments.opened_at(), 0U);
    std::string second = "still \\ ) 3 ) \\ 4";
    comments.blank(second);
    // Its first ')' ends it; a later one is a token.
    EXPECT_EQ(second, "          3 )    ");
    EXPECT_FALSE(comments.open());
    std::string third = "( x";
    comments.blank(third);
    comments.reset();
    std::string fourth = "5 )";
    comments.blank(fourth);
    EXPECT_EQ(fourth, "5 )");
}

TEST(ProgramFile, its_code_runs_in_a_session_with_errors_placed_in_its_lines) {
    const auto file = ProgramFile::try_from(
        "\xef\xbb\xbf#!/usr/bin/mirvel\n: sq dup * ; ( 2\nx ) 3 sq\n( \xc3\xa9 ) nope \\ y\n");
    ASSERT_TRUE(file.has_value());
    Session session;
    const auto ran = session.run(file->code());
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().error, EvaluatorError(EvaluatorError::UndefinedWord{"nope"}));
    EXPECT_EQ(file->line_column(ran.error().where.offset), (LineColumn{4, 7}));
    EXPECT_EQ(file->line(4), "( \xc3\xa9 ) nope \\ y");
    EXPECT_EQ(to_string(session.stack()), "Stack: [9]");
}

// Comments belong to program files alone: statements keep the language's tokens.
TEST(ProgramFile, statements_given_as_such_know_no_comments) {
    const EvaluatorError paren(ParserError{ParserError::Unidentified{"("}});
    EXPECT_EQ(Evaluator::eval("1 ( x ) 2").error(), paren);
    EXPECT_EQ(Session().run("1 ( x ) 2").error().error, paren);
    EXPECT_EQ(Evaluator::eval("1 \\ x").error(),
              EvaluatorError(ParserError{ParserError::Unidentified{"\\"}}));
    Session session;
    ASSERT_TRUE(session.run(ProgramFile::try_from("1 ( x ) 2 \\ y")->code()).has_value());
    EXPECT_EQ(to_string(session.stack()), "Stack: [1, 2]");
}

// The rules written plainly, character by character, apart from the
// library's search for candidates: what a text's code is, or its first fault.
struct Model {
    // The code point of the UTF-8 sequence at `at`, its length into `n`; -1 for none.
    static std::int32_t decode(std::string_view s, std::size_t at, std::size_t& n) {
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
        const unsigned char b0 = b(0);
        n = b0 < 0x80 ? 1 : b0 >> 5 == 6 ? 2 : b0 >> 4 == 14 ? 3 : b0 >> 3 == 30 ? 4 : 0;
        if (n == 0 || at + n > s.size()) return -1;
        std::int32_t cp = n == 1 ? b0 : b0 & (0x7F >> n);
        for (std::size_t i = 1; i < n; ++i) {
            if (b(i) >> 6 != 2) return -1;
            cp = (cp << 6) | (b(i) & 0x3F);
        }
        constexpr std::int32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
        return cp;
    }

    static LineColumn place(std::string_view s, std::size_t offset) {
        LineColumn at{1, 1};
        for (std::size_t i = 0; i < offset; ++i) {
            if (s[i] == '\n') {
                at = {at.line + 1, 1};
            } else if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
                ++at.column;
            }
        }
        return at;
    }

    static std::variant<std::string, F> read(std::string s) {
        if (s.starts_with("\xef\xbb\xbf")) s = s.substr(3);
        for (std::size_t i = 0, n = 0; i < s.size(); i += n) {
            if (s[i] == '\0') return F{F::NulByte{}, i, place(s, i)};
            if (decode(s, i, n) < 0) return F{F::InvalidUtf8{}, i, place(s, i)};
        }
        std::string out = s;
        const auto blank = [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
        };
        std::size_t i = 0;
        if (s.starts_with("#!")) {
            for (; i < s.size() && s[i] != '\n'; ++i) out[i] = ' ';
        }
        while (i < s.size()) {
            const char c = s[i];
            const bool alone =
                (i == 0 || blank(out[i - 1])) && (i + 1 == s.size() || blank(s[i + 1]));
            if (!alone || (c != '\\' && c != '(')) {
                ++i;
                continue;
            }
            const std::size_t end = c == '\\' ? s.find('\n', i) : s.find(')', i + 1);
            if (c == '(' && end == std::string::npos)
                return F{F::UnclosedComment{}, i, place(s, i)};
            const std::size_t stop = c == '\\' ? std::min(end, s.size()) : end + 1;
            for (; i < stop; ++i) {
                if (out[i] != '\n') out[i] = ' ';
            }
        }
        return out;
    }
};

// Texts of the pieces comments, faults and places are made of.
std::string random_text(std::mt19937& random) {
    static const std::vector<std::string> pieces = {
        "1",
        "dup",
        "+",
        "x",
        "\xc3\xa9",
        "\xe6\xbc\xa2",
        "\xf0\x9f\x98\x80",
        "a(b)",
        "x\\y",
        " ",
        " ",
        " ",
        "\n",
        "\n",
        "\t",
        "\r\n",
        "\f",
        "\\",
        "\\",
        "(",
        "(",
        ")",
        ")",
        "#!",
        "\xef\xbb\xbf",
        "\xff",
        "\xc3",
        "\xed\xa0\x80",
        "\xe0\x80\xaf",
        "\x80",
        std::string(1, '\0'),
    };
    std::string text;
    if (random() % 4 == 0) text = "\xef\xbb\xbf";
    if (random() % 4 == 0) text += "#!";
    const std::size_t n = random() % 24;
    for (std::size_t i = 0; i < n; ++i) {
        // Faults are rare, so that most texts are read to their end.
        std::size_t k = random() % pieces.size();
        if (k >= pieces.size() - 6 && random() % 4 != 0) k = random() % 4;
        text += pieces[k];
    }
    return text;
}

TEST(ProgramFile, reads_random_texts_as_the_plain_rules_do) {
    std::mt19937 random(27);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = random_text(random);
        SCOPED_TRACE(testing::PrintToString(text));
        const auto file = ProgramFile::try_from(text);
        const auto model = Model::read(text);
        if (const auto* fault = std::get_if<F>(&model)) {
            ASSERT_FALSE(file.has_value()) << file->code();
            ASSERT_EQ(file.error(), *fault);
            continue;
        }
        ASSERT_TRUE(file.has_value()) << debug(file.error());
        ASSERT_EQ(file->code(), std::get<std::string>(model));
        const std::size_t offset = random() % (file->text().size() + 1);
        ASSERT_EQ(file->line_column(offset), Model::place(file->text(), offset));
    }
}

}  // namespace
}  // namespace mirvel
