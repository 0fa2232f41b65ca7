#include "source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "text.hpp"

namespace {

using mirvel::repl::check_source;
using mirvel::repl::max_program_bytes;
using mirvel::repl::read_source;

TEST(Source, holds_the_program_file_as_the_library_reads_it) {
    const auto source = check_source("t.fs", "\xef\xbb\xbf: sq dup * ; ( x )\n");
    ASSERT_TRUE(source.has_value()) << source.error();
    EXPECT_EQ(source->text, ": sq dup * ; ( x )\n");
    EXPECT_EQ(source->statements(), ": sq dup * ;      \n");
    // Text without comments is not copied.
    const auto plain = check_source("t.fs", "1 2 +\n(x)\n");
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->code.empty());
    EXPECT_EQ(plain->statements().data(), plain->text.data());
}

// Where each fault stands is the library's (program_file_test.cpp); here, how it reads.
TEST(Source, bad_text_is_refused_with_where_it_is) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"1 2\n3 \xff", "t.fs:2:3: invalid UTF-8"},
        {std::string("1 2\n\xc3\xa9\xc3\xa9"
                     "4\0",
                     10),
         "t.fs:2:4: a NUL byte"},
        {"1\n2 ( three\n4", "t.fs:2:3: the comment opened here has no closing ')'"},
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

class SourceFile : public testing::Test {
 protected:
    void SetUp() override {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/mirvel_src_XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs a writable buffer, and dir is set only
        // once it has succeeded.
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
