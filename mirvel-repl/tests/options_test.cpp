#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using mirvel::repl::ColourChoice;
using mirvel::repl::EarlyExit;
using mirvel::repl::Options;

std::variant<Options, EarlyExit> parse(std::vector<std::string> args) {
    std::vector<const char*> argv = {"mirvel"};
    // These pointers borrow from args, which is this function's own copy and lives until the
    // parser has returned.
    for (const auto& a : args) argv.push_back(a.c_str());
    return mirvel::repl::parse_options(argv);
}

TEST(Options, files_options_and_the_end_of_options) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;
        bool interactive;
        ColourChoice colour;
    };
    // A lone "-" is a file and keeps its place among the others, while "-i" is taken out wherever
    // it stands before "--". Of several --color options the last one wins, even when it is auto.
    const Case cases[] = {
        {{}, {}, false, ColourChoice::Auto},
        {{"a.fs", "b.fs"}, {"a.fs", "b.fs"}, false, ColourChoice::Auto},
        {{"-", "-i", "a.fs"}, {"-", "a.fs"}, true, ColourChoice::Auto},
        {{"--color=never", "x"}, {"x"}, false, ColourChoice::Never},
        {{"--color=never", "--color=always"}, {}, false, ColourChoice::Always},
        {{"--color=always", "--color=auto"}, {}, false, ColourChoice::Auto},
        {{"--", "-i", "--help", "-"}, {"-i", "--help", "-"}, false, ColourChoice::Auto},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto got = parse(c.args);
        // This must be an ASSERT: std::get on the wrong alternative throws, which would hide the
        // reason for the failure.
        ASSERT_TRUE(std::holds_alternative<Options>(got));
        const auto& o = std::get<Options>(got);
        EXPECT_EQ(o.files, c.files);
        EXPECT_EQ(o.interactive, c.interactive);
        EXPECT_EQ(o.colour, c.colour);
    }
}

TEST(Options, help_version_and_argument_errors_end_the_process) {
    const std::string hint = "Run mirvel --help for more information.\n";
    struct Case {
        std::vector<std::string> args;
        std::string out_start;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {{"a.fs", "--help"}, "Usage: mirvel [OPTION...] [FILE...]\n", "", 0},
        {{"--version", "x"}, "mirvel 0.2.0\n", "", 0},
        {{"-x"}, "", "mirvel: unknown option '-x'\n" + hint, 1},
        {{"--colour=never"}, "", "mirvel: unknown option '--colour=never'\n" + hint, 1},
        {{"--color"},
         "",
         "mirvel: --color needs a value: --color=always, never or auto\n" + hint,
         1},
        {{"--color=yes"}, "", "mirvel: --color takes always, never or auto, not 'yes'\n" + hint, 1},
        // Text from the command line is shown escaped.
        {{"-\x1b[2J"}, "", "mirvel: unknown option '-\\x1B[2J'\n" + hint, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto got = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<EarlyExit>(got));
        const auto& e = std::get<EarlyExit>(got);
        EXPECT_TRUE(e.out.starts_with(c.out_start)) << e.out;
        EXPECT_EQ(e.out.empty(), c.out_start.empty());
        EXPECT_EQ(e.err, c.err);
        EXPECT_EQ(e.status, c.status);
    }
}

TEST(Options, colours_follow_the_option_then_no_color_and_term_then_the_terminal) {
    using mirvel::repl::use_colours;
    struct Case {
        ColourChoice choice;
        const char* no_color;
        const char* term;
        bool terminal;
        bool colours;
    };
    const Case cases[] = {
        {ColourChoice::Always, "1", "dumb", false, true},
        {ColourChoice::Never, nullptr, "xterm", true, false},
        {ColourChoice::Auto, "1", "xterm", true, false},
        {ColourChoice::Auto, "", "xterm", true, true},
        {ColourChoice::Auto, nullptr, "xterm", true, true},
        {ColourChoice::Auto, nullptr, nullptr, true, true},
        {ColourChoice::Auto, nullptr, "xterm", false, false},
        // A dumb terminal shows escape sequences as they are.
        {ColourChoice::Auto, nullptr, "dumb", true, false},
        {ColourChoice::Auto, nullptr, "dumber", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(use_colours(c.choice, c.no_color, c.term, c.terminal), c.colours)
            << static_cast<int>(c.choice) << " " << (c.no_color ? c.no_color : "unset") << " "
            << (c.term ? c.term : "unset") << " " << c.terminal;
    }
}

}  // namespace
