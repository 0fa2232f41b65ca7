#include "commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using mirvel::repl::Command;
using mirvel::repl::CommandError;
using mirvel::repl::CommandKind;

TEST(Commands, lines_that_start_with_a_dot_are_commands) {
    using mirvel::repl::parse_command;
    struct Case {
        std::string line;
        CommandKind kind;
        std::string argument;
    };
    const Case cases[] = {
        {".help", CommandKind::Help, ""},
        {"  .words  ", CommandKind::Words, ""},
        {".see sq", CommandKind::See, "sq"},
        {".stack", CommandKind::Stack, ""},
        {".clear", CommandKind::Clear, ""},
        {".reset", CommandKind::Reset, ""},
        {".load  my file.fs ", CommandKind::Load, "my file.fs"},
        {"\t.quit", CommandKind::Quit, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = parse_command(c.line);
        ASSERT_TRUE(got.has_value());
        ASSERT_TRUE(std::holds_alternative<Command>(*got));
        EXPECT_EQ(std::get<Command>(*got).kind, c.kind);
        EXPECT_EQ(std::get<Command>(*got).argument, c.argument);
    }
    for (const std::string line : {"1 2 +", "", "  ", "1 .words", ": x ;"}) {
        EXPECT_FALSE(parse_command(line).has_value()) << line;
    }
}

TEST(Commands, a_wrong_command_line_says_what_is_wrong) {
    struct Case {
        std::string line;
        std::string message;
    };
    // Names are case-sensitive, a control byte is escaped in the message (ESC becomes \x1B), and
    // an argument of blanks alone counts as missing.
    const Case cases[] = {
        {".frob", "Unknown command: .frob (.help lists the commands)"},
        {".", "Unknown command: . (.help lists the commands)"},
        {".Words", "Unknown command: .Words (.help lists the commands)"},
        {".x\x1b[2J", "Unknown command: .x\\x1B[2J (.help lists the commands)"},
        {".clear 1", ".clear takes nothing after it"},
        {".see", ".see needs a NAME: .see NAME"},
        {".load  ", ".load needs a FILE: .load FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = mirvel::repl::parse_command(c.line);
        ASSERT_TRUE(got.has_value());
        ASSERT_TRUE(std::holds_alternative<CommandError>(*got));
        EXPECT_EQ(std::get<CommandError>(*got).message, c.message);
    }
}

TEST(Commands, help_lists_every_command) {
    const std::string help = mirvel::repl::help_text();
    EXPECT_TRUE(
        help.starts_with("Commands, each on a line of its own:\n"
                         "  .help        this text\n"
                         "  .words       the words defined so far\n"
                         "  .see NAME    the stored body"))
        << help;
    // A command added to the table without its own entry in the help fails here.
    for (const auto& c : mirvel::repl::commands) {
        EXPECT_NE(help.find(std::string("  ") + std::string(c.name)), std::string::npos);
    }
}

// The defined words as the session hands them: views, in no set order.
mirvel::repl::EachWord each_of(const std::vector<std::string>& words) {
    return [&words](const std::function<void(std::string_view)>& each) {
        for (auto it = words.rbegin(); it != words.rend(); ++it) each(*it);
    };
}

TEST(Completion, offers_commands_builtins_and_defined_words) {
    // "dup" and "+" redefine built-ins: each is offered once.
    const std::vector<std::string> words = {"double", "dup", "dupe", "sq", "+"};
    struct Case {
        std::string before;
        std::size_t start;
        std::vector<std::string_view> matches;
        std::string common;
    };
    const Case cases[] = {
        {"1 du", 2, {"dup", "dupe"}, "dup"},
        {"d", 0, {"double", "drop", "dup", "dupe"}, "d"},
        {": cube dup s", 11, {"sq", "swap"}, "s"},
        {"1 2 +", 4, {"+"}, "+"},
        {"xyz", 0, {}, ""},
        {".", 0, {".clear", ".help", ".load", ".quit", ".reset", ".see", ".stack", ".words"}, "."},
        {"  .w", 2, {".words"}, ".words"},
        {".s", 0, {".see", ".stack"}, ".s"},
        {"1 .w", 2, {}, ""},  // a command only at the start of the line
        {".see d", 5, {"double", "dup", "dupe"}, "d"},
        {".load d", 6, {}, ""},
        // No word before the cursor: nothing completes, and a Tab is a blank.
        {"", 0, {}, ""},
        {"1 ", 2, {}, ""},
        {"1\t", 2, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const auto got = mirvel::repl::complete(c.before, each_of(words));
        EXPECT_EQ(got.start, c.start);
        EXPECT_EQ(got.count, c.matches.size());
        EXPECT_EQ(got.common, c.common);
        EXPECT_EQ(mirvel::repl::completions(c.before, each_of(words)), c.matches);
    }
}

TEST(Commands, a_home_directory_is_read_from_a_leading_tilde_alone) {
    using mirvel::repl::expand_home;
    struct Case {
        std::string path;
        const char* home;
        std::string expanded;
    };
    const Case cases[] = {
        {"~", "/home/u", "/home/u"},
        {"~/lib/x.fs", "/home/u", "/home/u/lib/x.fs"},
        {"~user/x.fs", "/home/u", "~user/x.fs"},
        {"a/~/x.fs", "/home/u", "a/~/x.fs"},
        {"~/x.fs", nullptr, "~/x.fs"},
        {"~/x.fs", "", "~/x.fs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(expand_home(c.path, c.home), c.expanded);
    }
}

}  // namespace
