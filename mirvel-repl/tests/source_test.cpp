#include "source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using mirvel::repl::check_source;
using mirvel::repl::CommentBlanker;
using mirvel::repl::max_program_bytes;
using mirvel::repl::read_source;

// `code` as the session gets it: the source's text with its comments blanked.
std::string code_of(const std::string& text) {
    const auto source = check_source("t.fs", text);
    EXPECT_TRUE(source.has_value()) << source.error();
    return source ? std::string(source->statements()) : "";
}

TEST(Comments, are_blanked_in_place_keeping_every_offset_and_line) {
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
        // Only a token of its own starts a comment.
        {"a\\b (c \\x x( x(y) \\", "a\\b (c \\x x( x(y)  "},
        {"1\t\\\tx\r\n2", "1\t    \n2"},
        {"\f(\f)\f", "\f   \f"},
        // A first line that starts with #! is blanked whole; another one is a token.
        {"#!/usr/bin/env mirvel\n1 2 +\n#! x", "                     \n1 2 +\n#! x"},
        {"#!", "  "},
        {" #! x", " #! x"},
        // Bytes of other characters become blanks one by one.
        {"( \xc3\xa9 ) 1", "       1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(code_of(c.text), c.code);
    }
}

TEST(Comments, a_paren_comment_goes_on_into_the_next_line_of_a_session) {
    CommentBlanker comments;
    std::string first = "1 ( two";
    comments.blank(first);
    EXPECT_EQ(first, "1      ");
    EXPECT_TRUE(comments.open());
    EXPECT_EQ(comments.opened_at(), 2U);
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

TEST(Source, a_byte_order_mark_at_the_start_is_skipped) {
    const auto source = check_source("t.fs", "\xef\xbb\xbf: sq dup * ; ( x )\n");
    ASSERT_TRUE(source.has_value()) << source.error();
    EXPECT_EQ(source->text, ": sq dup * ; ( x )\n");
    EXPECT_EQ(source->statements(), ": sq dup * ;      \n");
    // Anywhere else it is a character of a token, which messages show escaped.
    EXPECT_EQ(check_source("t.fs", "1\xef\xbb\xbf")->text, "1\xef\xbb\xbf");
}

TEST(Source, text_without_comments_is_not_copied) {
    const auto source = check_source("t.fs", "1 2 +\n(x)\n");
    ASSERT_TRUE(source.has_value());
    EXPECT_TRUE(source->code.empty());
    EXPECT_EQ(source->statements().data(), source->text.data());
}

TEST(Source, bad_text_is_refused_with_where_it_is) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"1 2\n3 \xff", "t.fs:2:3: invalid UTF-8"},
        // Columns count characters: é is one.
        {"\xc3\xa9\xc3\xa9 \xed\xa0\x80", "t.fs:1:4: invalid UTF-8"},
        {"1\n\n  \xc3", "t.fs:3:3: invalid UTF-8"},
        {std::string("1 2\n34\0", 7), "t.fs:2:3: a NUL byte"},
        // Whichever comes first.
        {std::string("\0\xff", 2), "t.fs:1:1: a NUL byte"},
        {std::string("\xff\0", 2), "t.fs:1:1: invalid UTF-8"},
        {"1\n2 ( three\n4", "t.fs:2:3: the comment opened here has no closing ')'"},
        // A byte-order mark is no text: the first line's columns count from after it.
        {"\xef\xbb\xbf"
         "1 \xff",
         "t.fs:1:3: invalid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const auto source = check_source("t.fs", c.text);
        ASSERT_FALSE(source.has_value());
        EXPECT_EQ(source.error(), c.error);
    }
    EXPECT_EQ(check_source("x\x1b]0;t\a.fs", "\xff").error(),
              "x\\x1B]0;t\\x07.fs:1:1: invalid UTF-8");
    // Format characters are escaped in a name too.
    EXPECT_EQ(check_source("a\u200b.fs", "\xff").error(), "a\\xE2\\x80\\x8B.fs:1:1: invalid UTF-8");
}

TEST(Source, lines_and_columns) {
    using mirvel::repl::line_column;
    using mirvel::repl::line_of;
    const std::string text = "ab\n\xc3\xa9x y\n\nlast";
    EXPECT_EQ(line_column(text, 0).line, 1U);
    EXPECT_EQ(line_column(text, 7).line, 2U);
    EXPECT_EQ(line_column(text, 7).column, 4U);  // é is one character
    EXPECT_EQ(line_column(text, 10).line, 4U);
    EXPECT_EQ(line_column(text, 10).column, 1U);
    EXPECT_EQ(line_of(text, 2), "\xc3\xa9x y");
    EXPECT_EQ(line_of(text, 3), "");
    EXPECT_EQ(line_of(text, 4), "last");
    EXPECT_EQ(line_of(text, 5), "");
}

class SourceFile : public testing::Test {
 protected:
    void SetUp() override {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/mirvel_src_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir;
};

TEST_F(SourceFile, files_are_read_whole_within_the_program_budget) {
    const std::string path = write("p.fs", "1 2 +\n");
    std::size_t budget = 100;
    const auto source = read_source(path, budget);
    ASSERT_TRUE(source.has_value()) << source.error();
    EXPECT_EQ(source->text, "1 2 +\n");
    EXPECT_EQ(budget, 94U);

    // Exactly the budget fits; one byte more does not.
    budget = 6;
    EXPECT_TRUE(read_source(path, budget).has_value());
    EXPECT_EQ(budget, 0U);
    budget = 5;
    EXPECT_EQ(read_source(path, budget).error(),
              "mirvel: cannot read '" + path + "': a program may have at most " +
                  std::to_string(max_program_bytes) + " bytes, in all its files");

    // A FIFO has no size to check beforehand: its bytes are counted as they come.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    if (fork() == 0) {
        std::ofstream(fifo) << "1 2 3 4 5 6 7\n";
        _exit(0);
    }
    budget = 10;
    EXPECT_EQ(read_source(fifo, budget).error(),
              "mirvel: cannot read '" + fifo + "': a program may have at most " +
                  std::to_string(max_program_bytes) + " bytes, in all its files");
}

TEST_F(SourceFile, files_that_cannot_be_opened_say_why) {
    std::size_t budget = max_program_bytes;
    EXPECT_EQ(read_source(dir + "/none.fs", budget).error(),
              "mirvel: cannot open '" + dir + "/none.fs': No such file or directory");
    EXPECT_EQ(read_source(dir, budget).error(),
              "mirvel: cannot open '" + dir + "': Is a directory");
    EXPECT_EQ(read_source(dir + "/x\n.fs", budget).error(),
              "mirvel: cannot open '" + dir + "/x\\x0A.fs': No such file or directory");
}

}  // namespace
