// The report's pieces on made-up input; the binaries' output is checked in cli_test.cpp.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "e2e.hpp"
#include "report/failure.hpp"
#include "report/handler.hpp"
#include "report/settings.hpp"
#include "text.hpp"

namespace {

using mirvel::report::BacktraceLevel;

TEST(BacktraceLevel, follows_the_setting_exactly) {
    struct Case {
        std::optional<std::string_view> value;
        BacktraceLevel level;
    };
    const Case cases[] = {
        {std::nullopt, BacktraceLevel::Off}, {"0", BacktraceLevel::Off},
        {"1", BacktraceLevel::On},           {"true", BacktraceLevel::On},
        {"yes", BacktraceLevel::On},         {"", BacktraceLevel::On},
        {"FULL", BacktraceLevel::On},        {" full", BacktraceLevel::On},
        {"full", BacktraceLevel::Full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value.value_or("<absent>")));
        EXPECT_EQ(mirvel::report::level_from(c.value), c.level);
    }
}

std::string entry(std::size_t number, std::string_view message) {
    std::string text;
    mirvel::support::StringOut out(text);
    mirvel::report::write_entry(out, number, message);
    return text;
}

TEST(FailureReport, indents_later_lines_of_a_message_and_leaves_empty_ones_empty) {
    EXPECT_EQ(entry(0, "one"), "   0: \x1b[91mone\x1b[0m");
    EXPECT_EQ(entry(12, "a\nb\n\nc"), "  12: \x1b[91ma\n      b\n\n      c\x1b[0m");
    EXPECT_EQ(entry(12345, "x"), "12345: \x1b[91mx\x1b[0m");
    // Control bytes carried in from a token are shown, not sent.
    EXPECT_EQ(entry(0,
                    "Undefined word: a\x1b]0;t\x07"
                    "b"),
              "   0: \x1b[91mUndefined word: a\\x1B]0;t\\x07b\x1b[0m");
}

std::string hints(bool captured, BacktraceLevel level) {
    std::string text;
    mirvel::support::StringOut out(text);
    mirvel::report::write_hints(out, captured, level);
    return text;
}

TEST(FailureReport, hint_section_follows_capture_and_level) {
    const std::string omitted =
        "Backtrace omitted. Run with MIRVEL_BACKTRACE=1 environment variable to display it.";
    const std::string filtering =
        "Run with MIRVEL_ALL_FRAMES=1 environment variable to disable frame filtering.";
    const std::string snippets = "\nRun with MIRVEL_BACKTRACE=full to include source snippets.";
    EXPECT_EQ(hints(false, BacktraceLevel::Off), omitted + snippets);
    EXPECT_EQ(hints(false, BacktraceLevel::Full), omitted);
    EXPECT_EQ(hints(true, BacktraceLevel::On), filtering + snippets);
    EXPECT_EQ(hints(true, BacktraceLevel::Full), filtering);
}

TEST(FailureReport, long_form_of_a_syntax_error_has_one_entry) {
    const mirvel::report::Failure failure(
        mirvel::EvaluatorError(mirvel::ParserError{mirvel::ParserError::InvalidInt16{"32768"}}));
    ASSERT_EQ(failure.level(), BacktraceLevel::Off);  // the test runs without settings
    const std::string text = mirvel::report::long_form(failure);
    EXPECT_TRUE(text.starts_with("\n   0: \x1b[91mInvalid 16 bit signed integer: 32768\x1b[0m\n\n"))
        << text;
    EXPECT_EQ(text.find("   1: "), std::string::npos);
    EXPECT_TRUE(text.find("Location:\n   \x1b[35mmirvel-support/tests/report_test.cpp\x1b[0m:") !=
                std::string::npos)
        << text;
    EXPECT_FALSE(text.ends_with("\n"));
}

// Snippet lines made up for a test: line n reads "line n".
class MadeUpSnippets final : public mirvel::report::SnippetSource {
 public:
    bool read(std::string_view, std::uint32_t line, mirvel::report::Snippet& into) const override {
        into.first = line > 2 ? line - 2 : 1;
        into.count = 0;
        for (std::uint32_t n = into.first; n <= line + 2; ++n) {
            const std::string text = "line " + std::to_string(n);
            auto& l = into.lines[into.count++];
            l.size = text.copy(l.bytes.data(), l.bytes.size());
        }
        return true;
    }
};

TEST(FailureReport, long_form_carries_the_level_and_frames_it_was_made_with) {
    using mirvel::report::Failure;
    auto frames = std::make_unique<mirvel::report::FrameStore>();
    frames->add("mirvel::report::capture", "/src/mirvel-support/src/report/capture.cpp", 10);
    frames->add("mirvel::cli::main", "/src/mirvel-cli/src/main.cpp", 60);
    frames->add("__libc_start_call_main", "../sysdeps/nptl/libc_start_call_main.h", 58);
    frames->set_total(3);
    const Failure failure(mirvel::EvaluatorError(mirvel::EvaluatorError::UndefinedWord{"foo"}),
                          {"mirvel-cli/src/main.cpp", 60, 17}, BacktraceLevel::Full, true,
                          std::move(frames));
    const std::vector<std::string> expected = {
        "",
        "   0: \x1b[91mUndefined word: foo\x1b[0m",
        "",
        "Location:",
        "   \x1b[35mmirvel-cli/src/main.cpp\x1b[0m:\x1b[35m60\x1b[0m",
        "",
        "  " + mirvel::testing::backtrace_header,
        "  \x1b[96m                               \xe2\x8b\xae 1 frame hidden \xe2\x8b\xae"
        "                               \x1b[0m",
        "   2: \x1b[91mmirvel::cli::main\x1b[0m\x1b[90m<unknown>\x1b[0m",
        "      at \x1b[35m/src/mirvel-cli/src/main.cpp\x1b[0m:\x1b[35m60\x1b[0m",
        "        58 \xe2\x94\x82 line 58",
        "        59 \xe2\x94\x82 line 59",
        "  \x1b[37;1m      60\x1b[0m \x1b[37;1m>\x1b[0m \x1b[37;1mline 60\x1b[0m",
        "        61 \xe2\x94\x82 line 61",
        "        62 \xe2\x94\x82 line 62",
        "  \x1b[96m                               \xe2\x8b\xae 1 frame hidden \xe2\x8b\xae"
        "                               \x1b[0m",
        "",
        "Run with MIRVEL_ALL_FRAMES=1 environment variable to disable frame filtering.",
    };
    EXPECT_EQ(mirvel::testing::lines_of(long_form(failure, MadeUpSnippets{})), expected);

    // Made at level off, the report has no section, whatever the environment says now.
    const Failure off(mirvel::EvaluatorError(mirvel::EvaluatorError::ZeroDivErr{}), {"m.cpp", 1, 1},
                      BacktraceLevel::Off, true, nullptr);
    EXPECT_EQ(mirvel::testing::lines_of(long_form(off)),
              (std::vector<std::string>{
                  "", "   0: \x1b[91mAttempted to divide by zero\x1b[0m", "",
                  "Location:", "   \x1b[35mm.cpp\x1b[0m:\x1b[35m1\x1b[0m", "",
                  "Backtrace omitted. Run with MIRVEL_BACKTRACE=1 environment variable to "
                  "display it.",
                  "Run with MIRVEL_BACKTRACE=full to include source snippets."}));
}

TEST(CrashReport, a_message_from_outside_is_shown_escaped) {
    const std::string report =
        mirvel::report::crash_report({"what(): \x1b]0;t\a\xc2\x9b\xe2\x80\xae", std::nullopt},
                                     BacktraceLevel::Off, nullptr, true);
    EXPECT_TRUE(
        report.starts_with("\x1b[31mThe application panicked (crashed).\x1b[0m\n"
                           "Message:  \x1b[36mwhat(): \\x1B]0;t\\x07\\xC2\\x9B\\xE2\\x80\\xAE"
                           "\x1b[0m\nLocation: <unknown>\n"))
        << report;
}

TEST(CrashReport, missing_message_and_position_have_stand_ins) {
    EXPECT_EQ(mirvel::report::crash_report({}, BacktraceLevel::Off, nullptr, true),
              "\x1b[31mThe application panicked (crashed).\x1b[0m\n"
              "Message:  \x1b[36m<non string panic payload>\x1b[0m\n"
              "Location: <unknown>\n\n"
              "Backtrace omitted. Run with MIRVEL_BACKTRACE=1 environment variable to display "
              "it.\n"
              "Run with MIRVEL_BACKTRACE=full to include source snippets.\n");
    const std::string with_position = mirvel::report::crash_report(
        {"boom", mirvel::report::CrashPosition{"x.cpp", 7}}, BacktraceLevel::Off, nullptr, true);
    EXPECT_NE(with_position.find("Message:  \x1b[36mboom\x1b[0m\nLocation: "
                                 "\x1b[35mx.cpp\x1b[0m:\x1b[35m7\x1b[0m\n"),
              std::string::npos)
        << with_position;
}

TEST(Utf8, validity_is_strict) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"abc", true},
        {"\xc3\xa9", true},           // U+00E9
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // lone continuation
        {"\xc3", false},              // cut short
        {"\xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(mirvel::support::shown(c.bytes));
        EXPECT_EQ(mirvel::support::is_valid_utf8(c.bytes), c.valid);
    }
    EXPECT_EQ(mirvel::support::char_count("\xe2\x94\x81x\xc3\xa9"), 3U);
}

}  // namespace
