// The argument reader on made-up input; the binary's output is checked in cli_test.cpp.

#include "args.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

TEST(ProgramName, is_the_last_path_component) {
    struct Case {
        std::string argv0;
        std::string name;
    };
    const Case cases[] = {
        {"mirvel_cli", "mirvel_cli"},
        {"/usr/bin/mirvel_cli", "mirvel_cli"},
        {"a\\b\\c.exe", "c.exe"},
        {"dir/", "dir"},
        {"dir/.", "dir"},
        {"", ""},
        {"/", "/"},
        {"..", ".."},
        {"x/..", "x/.."},
        {".", "."},
        {"bad\xff", "bad\\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv0);
        EXPECT_EQ(mirvel::cli::program_name(c.argv0), c.name);
    }
}

TEST(ParseArgs, gathers_statements_exactly_as_given) {
    const char* argv[] = {"mirvel_cli", "", " 1 2 ", "--", "--", "--help", "help", "-5"};
    const auto read = mirvel::cli::parse_args(argv);
    ASSERT_TRUE(std::holds_alternative<mirvel::cli::Args>(read));
    const auto& prog = std::get<mirvel::cli::Args>(read).prog;
    EXPECT_EQ(std::vector<std::string>(prog.begin(), prog.end()),
              (std::vector<std::string>{"", " 1 2 ", "--", "--help", "help", "-5"}));
}

// As the system lays them out: one run of NUL-ended arguments. The block
// handed on holds the statements alone, each with its NUL, whichever of
// them lie together.
TEST(ParseArgs, packs_the_statements_into_one_block) {
    using namespace std::string_view_literals;
    static constexpr std::string_view laid = "mirvel_cli\0a b\0--\0c\0\0d\0"sv;
    std::vector<const char*> argv;
    for (std::size_t at = 0; at < laid.size(); at += std::strlen(laid.data() + at) + 1) {
        argv.push_back(laid.data() + at);
    }
    const std::string apart[] = {"e", "f g"};  // not where the last argument ends
    argv.push_back(apart[0].c_str());
    argv.push_back(apart[1].c_str());
    const auto read = mirvel::cli::parse_args(argv);
    ASSERT_TRUE(std::holds_alternative<mirvel::cli::Args>(read));
    const auto& prog = std::get<mirvel::cli::Args>(read).prog;
    EXPECT_EQ(prog.size(), 6U);
    EXPECT_EQ(prog.packed().text, "a b\0c\0\0d\0e\0f g\0"sv);
    EXPECT_NE(prog.packed().text.data(), laid.data() + 11);  // a copy
    EXPECT_EQ(std::vector<std::string>(prog.begin(), prog.end()),
              (std::vector<std::string>{"a b", "c", "", "d", "e", "f g"}));
}

TEST(ParseArgs, empty_argument_vector_uses_the_default_name) {
    const auto read = mirvel::cli::parse_args({});
    ASSERT_TRUE(std::holds_alternative<mirvel::cli::Args>(read));
    EXPECT_TRUE(std::get<mirvel::cli::Args>(read).prog.empty());
}

}  // namespace
