// The real binaries, end to end: every byte of stdout and stderr, and the exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.hpp"
#include "programs.hpp"

namespace {

using namespace mirvel::testing;

// Standard output for a help request, in full: the cases that expect it also expect an empty
// standard error and status 0. The blank last line is part of the text.
const std::string help_text =
    "Usage: mirvel_cli [<statement...>]\n"
    "\n"
    "Forth (subset) Interpreter/Test Tool\n"
    "\n"
    "Positional Arguments:\n"
    "  statement         program statement\n"
    "\n"
    "Options:\n"
    "  --help            display usage information\n"
    "\n";

// Goes to standard output with status 0, so a run without a statement is not treated as a failure.
// The sequences around it switch the text to bright red and back to the default colour.
const std::string no_statement =
    "\x1b[91mNo arguments supplied. Use '--help' to check how to use the program\x1b[39m\n";

// Last line of an argument error. The name must be passed as the program shows it, so a caller
// testing control bytes in argv[0] passes the escaped form.
std::string hint_line(const std::string& name) {
    return "Run " + name + " --help for more information.\n";
}

// One run and its expected result. args leaves out the program name, which run_cli supplies itself
// unless a test passes its own argv[0].
struct CliCase {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

// Runs the cases in order. The checks are EXPECT, not ASSERT, so one failing case does not hide
// the ones after it.
void expect_cases(const std::vector<CliCase>& cases) {
    for (const auto& c : cases) {
        // The trace lasts for one turn of the loop and puts the arguments into any failure
        // message, since the checks below would otherwise not tell which case failed.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o = run_cli(c.args);
        // Line by line, so that a failure names the line that differs.
        EXPECT_EQ(lines_of(o.out), lines_of(c.out));
        EXPECT_EQ(lines_of(o.err), lines_of(c.err));
        EXPECT_EQ(o.status, c.status);
    }
}

// Arguments are judged from left to right and the first bad one is reported: "-x" before "--help"
// is unrecognized, while after it the complaint is about trailing arguments, and "-x" is named
// although a later argument is not valid UTF-8. A leading dash is enough to make an argument an
// option, even in "-5 3 +".
TEST(Cli, help_requests_and_argument_errors) {
    expect_cases({
        {{"--help"}, help_text, "", 0},
        {{"help"}, help_text, "", 0},
        {{"1 2 +", "help"}, help_text, "", 0},       // the statement never runs
        {{"--help", "--", "-x"}, help_text, "", 0},  // -x is a statement after "--"
        {{"-x"}, "", "Unrecognized argument: -x\n\n" + hint_line("mirvel_cli"), 1},
        {{"-x", "--help"}, "", "Unrecognized argument: -x\n\n" + hint_line("mirvel_cli"), 1},
        {{"--help", "-x"},
         "",
         "Trailing arguments are not allowed after `help`.\n" + hint_line("mirvel_cli"),
         1},
        {{"-5 3 +"}, "", "Unrecognized argument: -5 3 +\n\n" + hint_line("mirvel_cli"), 1},
        {{"-"}, "", "Unrecognized argument: -\n\n" + hint_line("mirvel_cli"), 1},
        {{"-help"}, "", "Unrecognized argument: -help\n\n" + hint_line("mirvel_cli"), 1},
        {{"1", "-x", "\xff"}, "", "Unrecognized argument: -x\n\n" + hint_line("mirvel_cli"), 1},
    });
}

// Just the offending bytes turn into \xHH: in the second case the valid two-byte character before
// \x80 is printed as it is. The check also covers arguments after "--", where a dash would no
// longer matter.
TEST(Cli, invalid_utf8_argument_is_an_error_shown_escaped) {
    expect_cases({
        {{"1 \xff\xfe 2"},
         "",
         "Argument is not valid UTF-8: 1 \\xFF\\xFE 2\n\n" + hint_line("mirvel_cli"),
         1},
        // A lone continuation byte and a surrogate are invalid; U+00E9 is not.
        {{"\xc3\xa9\x80", "x"},
         "",
         "Argument is not valid UTF-8: \xc3\xa9\\x80\n\n" + hint_line("mirvel_cli"),
         1},
        {{"--", "\xed\xa0\x80"},
         "",
         "Argument is not valid UTF-8: \\xED\\xA0\\x80\n\n" + hint_line("mirvel_cli"),
         1},
    });
}

TEST(Cli, program_name_comes_from_the_path_it_was_started_by) {
    if (mirvel::testing::wrapped()) GTEST_SKIP() << "a wrapper starts the program by its path";
    struct Case {
        std::string argv0;
        std::string name;
    };
    // The name is what follows the last separator, and a backslash counts as one too:
    // "C:\tools\mirvel_cli.exe" gives "mirvel_cli.exe". Where the path has no file name at its
    // end, as in "/" or "bin/..", the whole string is shown, and an empty argv[0] stays empty.
    const Case cases[] = {
        {"/usr/local/bin/mirvel_cli", "mirvel_cli"},
        {"./build/mirvel_cli.exe", "mirvel_cli.exe"},
        {"C:\\tools\\mirvel_cli.exe", "mirvel_cli.exe"},
        {"", ""},
        {"/", "/"},
        {"bin/..", "bin/.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv0);
        Outcome help = run_cli({"--help"}, {}, c.argv0);
        // Just the usage line depends on the name. If there were no line feed, find would return
        // npos and substr would yield the whole output, so the comparison fails without throwing.
        EXPECT_EQ(help.out.substr(0, help.out.find('\n')),
                  "Usage: " + c.name + " [<statement...>]");
        // The same name has to appear in the hint on standard error, which is a separate path from
        // the usage line.
        Outcome error = run_cli({"-x"}, {}, c.argv0);
        EXPECT_EQ(error.err, "Unrecognized argument: -x\n\n" + hint_line(c.name));
    }
}

// A lone "--" ends the options but supplies no statement. An empty string does count as a
// statement, and prints "Stack: []" in the next test.
TEST(Cli, no_statement_prints_the_red_hint) {
    expect_cases({
        {{}, no_statement, "", 0},
        {{"--"}, no_statement, "", 0},
    });
}

// Arguments share one interpreter: a word defined in the first is usable in the second, and "1 2"
// followed by "+" gives 3. A definition keeps the meaning its words had when it was made, so bar
// still yields 5 after foo becomes 6. A leading space, a leading number or "--" keeps a negative
// number from being read as an option, and after "--" even "--help" is parsed as program text.
TEST(Cli, runs_print_the_final_stack) {
    expect_cases({
        {{": sq dup * ;", "3 sq"}, "Stack: [9]\n", "", 0},
        {{""}, "Stack: []\n", "", 0},
        {{"1 2", "+"}, "Stack: [3]\n", "", 0},
        {{"--", "-5 3 +"}, "Stack: [-2]\n", "", 0},
        {{" -5 3 +"}, "Stack: [-2]\n", "", 0},
        {{": foo 5 ; : bar foo ; : foo 6 ; bar foo"}, "Stack: [5, 6]\n", "", 0},
        {{"-32768 32767"},
         "",
         "Unrecognized argument: -32768 32767\n\n" + hint_line("mirvel_cli"),
         1},
        {{"0 -32768 32767"}, "Stack: [0, -32768, 32767]\n", "", 0},
        {{"HELP"}, "", failure_report("Couldn't identify token type: HELP"), 1},
        {{"--", "--help"}, "", failure_report("Invalid 16 bit signed integer: --help"), 1},
        {{"--", "--"}, "", failure_report("Invalid 16 bit signed integer: --"), 1},
    });
}

// Standard output stays empty in these cases, whatever was on the stack. The last two show that
// statements are handled one after another: "1 0 /" fails before the bad token X in the next
// argument is looked at, and the reverse order reports X. The underflow case computes 0 - 32767 -
// 2 = -32769, one below the smallest 16 bit value.
TEST(Cli, every_kind_of_failure_prints_the_eight_line_report) {
    expect_cases({
        {{"foo"}, "", failure_report("Undefined word: foo"), 1},
        {{"1 2 3", "foo"}, "", failure_report("Undefined word: foo"), 1},  // no partial stack
        {{"32767 1 +"}, "", failure_report("Integer Overflow"), 1},
        {{"0 32767 - 2 -"}, "", failure_report("Integer Underflow"), 1},
        {{"1 0 /"}, "", failure_report("Attempted to divide by zero"), 1},
        {{"drop"}, "", failure_report("drop requires at least one data point on the stack"), 1},
        {{"dup"}, "", failure_report("dup requires at least one data point on the stack"), 1},
        {{"1 swap"},
         "",
         failure_report("<swap> requires at least two data points on the stack"),
         1},
        {{": foo + ; 1 foo"},
         "",
         failure_report("<+> requires at least two data points on the stack"),
         1},
        {{"32768"}, "", failure_report("Invalid 16 bit signed integer: 32768"), 1},
        {{";"}, "", failure_report("Couldn't identify token type: ;"), 1},
        {{":"},
         "",
         failure_report("Unexpected end of token stream: was expecting word identifier after :"),
         1},
        {{": foo 1 2"},
         "",
         failure_report(
             "Unexpected end of token stream: was expecting ; after starting def for foo"),
         1},
        {{": foo : bar ;"},
         "",
         failure_report(
             "Tried to start another word definition with <:> while defining a previous word"),
         1},
        {{"dUP"}, "", failure_report("Invalid Word <dUP>"), 1},
        {{": foo ;"}, "", failure_report("Empty definition for foo"), 1},
        {{"1 0 /", "X"}, "", failure_report("Attempted to divide by zero"), 1},
        {{"X", "1 0 /"}, "", failure_report("Couldn't identify token type: X"), 1},
    });
}

TEST(Cli, definitions_past_the_bounds_fail_with_the_word_and_the_limit) {
    // The 24th doubling of two elements asks for 2^25.
    const auto [too_long, longest] = doubling_chain("1 1", 24);
    // 2^0 + ... + 2^24 stored by the chain, two more bodies of 2^24 fill the
    // dictionary to 2^26 - 1; redefining one of them replaces its elements, so
    // only the last word's two elements go past the bound.
    auto [filling, top] = doubling_chain("1", 24);
    // top holds exactly 2^24 elements, the largest body allowed, so b and c must succeed. If
    // redefining b added to the total instead of replacing, the error would name b; since it names
    // e, the old elements were given back. The two elements of e then make 2^26 + 1.
    filling += " : b " + top + " ; : c " + top + " ; : b " + top + " ; : e 1 2 ;";
    expect_cases({
        {{too_long},
         "",
         failure_report("Definition of " + longest + " would store more than 16777216 elements"),
         1},
        {{filling},
         "",
         failure_report("Definition of e would bring the dictionary past 67108864 stored elements"),
         1},
    });
}

// Linux limits a single argument to 128 KiB with its terminator. The loop adds 11 bytes at a time
// and stops at 130009, just below that, so the process can still be started.
TEST(Cli, statements_near_the_argument_size_limit_run_to_completion) {
    // 16 statements of about 128 KiB: some 2 MiB of program in all.
    std::string statement;
    while (statement.size() < 130000) statement += "1 2 + drop ";
    std::vector<std::string> args(16, statement);
    // The long statements leave the stack empty, so a result of exactly [7] shows that they ran in
    // full and that the last argument was reached.
    args.push_back("7");
    const Outcome o = run_cli(args);
    EXPECT_EQ(o.out, "Stack: [7]\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
}

TEST(Cli, settings_at_level_off_keep_both_hint_lines) {
    // MIRVEL_REPORT_BACKTRACE takes precedence: its 0 wins even when MIRVEL_BACKTRACE asks for 1
    // or full. The expected report is the one printed when neither is set.
    const std::vector<std::vector<std::string>> envs = {
        {"MIRVEL_BACKTRACE=0"},
        {"MIRVEL_REPORT_BACKTRACE=0", "MIRVEL_BACKTRACE=1"},
        {"MIRVEL_REPORT_BACKTRACE=0", "MIRVEL_BACKTRACE=full"},
        {"MIRVEL_BACKTRACE=\xff"},  // not valid text: as if absent
    };
    for (const auto& env : envs) {
        SCOPED_TRACE(::testing::PrintToString(env));
        const Outcome o = run_cli({"foo"}, env);
        EXPECT_EQ(lines_of(o.err), lines_of(failure_report("Undefined word: foo")));
        EXPECT_EQ(o.status, 1);
    }
}

TEST(Cli, output_that_cannot_be_written_is_never_success) {
    // Spawn is filled in directly because these runs need a special standard output. The statement
    // itself succeeds, so status 1 can come only from the failed write.
    Spawn full{cli, {"mirvel_cli", "1 2 +"}, {}, Stream::DevFull};
    const Outcome on_full = run(full);
    EXPECT_EQ(on_full.err,
              "mirvel_cli: cannot write to standard output: No space left on device\n");
    EXPECT_EQ(on_full.status, 1);

    Spawn closed{cli, {"mirvel_cli", "1 2 +"}, {}, Stream::Closed};
    const Outcome on_closed = run(closed);
    EXPECT_EQ(on_closed.err, "mirvel_cli: cannot write to standard output: Bad file descriptor\n");
    EXPECT_EQ(on_closed.status, 1);

    // A reader that went away asked for nothing more: quiet, but not success either.
    Spawn broken{cli, {"mirvel_cli", "1 2 +"}, {}, Stream::BrokenPipe};
    const Outcome on_broken = run(broken);
    EXPECT_EQ(on_broken.err, "");
    EXPECT_EQ(on_broken.status, 1);

    // Help text goes through the same check: a request that would exit with 0 must fail when its
    // text cannot be delivered.
    Spawn help{cli, {"mirvel_cli", "--help"}, {}, Stream::DevFull};
    EXPECT_EQ(run(help).status, 1);
}

TEST(Cli, control_bytes_from_input_are_shown_escaped) {
    expect_cases({
        // A title change and a bell in a token; ESC and BEL shown, not sent.
        {{"\x1b]0;PWNED\a"},
         "",
         failure_report("Couldn't identify token type: \\x1B]0;PWNED\\x07"),
         1},
        // A line feed cannot forge a line of the argument error.
        {{"-x\nError: fake"},
         "",
         "Unrecognized argument: -x\\x0AError: fake\n\n" + hint_line("mirvel_cli"),
         1},
        {{"1\v2"}, "", failure_report("Invalid 16 bit signed integer: 1\\x0B2"), 1},
        {{"x\x7fy"}, "", failure_report("Invalid Word <x\\x7Fy>"), 1},
        // C1 controls are escaped byte by byte in their UTF-8 form.
        {{"x\xc2\x9by"}, "", failure_report("Invalid Word <x\\xC2\\x9By>"), 1},
        {{": x\x1b[2J 1 ;"}, "", failure_report("Invalid Word <x\\x1B[2J>"), 1},
        // Backslashes and other text, non-ASCII included, stay as they are.
        {{"a\\b"}, "", failure_report("Invalid Word <a\\b>"), 1},
        {{"\xc3\xa9\xc2\xa0"},
         "",
         failure_report("Couldn't identify token type: \xc3\xa9\xc2\xa0"),
         1},
        {{"\xff\x1b"},
         "",
         "Argument is not valid UTF-8: \\xFF\\x1B\n\n" + hint_line("mirvel_cli"),
         1},
        // The C1 range at both ends, and every bidirectional control, which
        // could make a line read in another order; their neighbours pass.
        {{"x\xc2\x80\xc2\x9f\xc2\xa0y"},
         "",
         failure_report("Invalid Word <x\\xC2\\x80\\xC2\\x9F\xc2\xa0y>"),
         1},
        {{"x\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae\xe2\x80\xafy"},
         "",
         failure_report(
             "Invalid Word <x\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"
             "\\xE2\\x80\\xAE\xe2\x80\xafy>"),
         1},
        {{"x\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xe2\x81\xaay"},
         "",
         failure_report("Invalid Word <x\xe2\x81\xa5\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8"
                        "\\xE2\\x81\\xA9\xe2\x81\xaay>"),
         1},
        {{"x\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\x90\xd8\x9b\xd8\x9cy"},
         "",
         failure_report("Invalid Word <x\xe2\x80\x8d\\xE2\\x80\\x8E\\xE2\\x80\\x8F\xe2\x80\x90"
                        "\xd8\x9b\\xD8\\x9Cy>"),
         1},
        {{"-\xe2\x80\xae"},
         "",
         "Unrecognized argument: -\\xE2\\x80\\xAE\n\n" + hint_line("mirvel_cli"),
         1},
    });
    // A plain return rather than a skip, since the cases above have already run and their result
    // should count.
    if (mirvel::testing::wrapped()) return;  // a wrapper starts the program by its path
    // The directory is cut off first and the rest is escaped, so a hostile file name reaches the
    // terminal as visible text in the usage line, and below in the hint line.
    const Outcome help = run_cli({"--help"}, {}, "/bin/x\x1b]0;t\a");
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), "Usage: x\\x1B]0;t\\x07 [<statement...>]");
    const Outcome error = run_cli({"-x"}, {}, "x\x1b]52;c;aGk=\a");
    EXPECT_EQ(error.err, "Unrecognized argument: -x\n\n" + hint_line("x\\x1B]52;c;aGk=\\x07"));
}

TEST(Cli, non_blocking_output_loses_nothing) {
    // Far more than a pipe holds, so that a write meets a full pipe.
    auto [prog, word] = doubling_chain("-32768", 17);
    Spawn out{cli, {"mirvel_cli", prog + " " + word}, {}, Stream::NonBlocking};
    const Outcome o = run(out);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    std::string expected = "Stack: [-32768";
    for (int i = 1; i < 1 << 17; ++i) expected += ", -32768";
    // Compared as a bool, with the size as the message, so that a failure does not print a
    // megabyte of text twice.
    EXPECT_TRUE(o.out == expected + "]\n") << o.out.size() << " bytes";

    // A report longer than a pipe holds, written as one text.
    const std::string name(120000, 'q');
    Spawn err{cli, {"mirvel_cli", name}, {}, Stream::Captured, Stream::NonBlocking};
    const Outcome e = run(err);
    EXPECT_TRUE(e.err == failure_report("Undefined word: " + name)) << e.err.size() << " bytes";
    EXPECT_EQ(e.status, 1);
}

TEST(Cli, a_file_size_limit_is_a_write_error) {
    // valgrind lets the kernel's SIGXFSZ end the process whatever the program asked for.
    if (mirvel::testing::wrapped()) GTEST_SKIP() << "valgrind does not keep SIGXFSZ ignored";
    Spawn s{cli,
            {"mirvel_cli", "1 2 3 4 5 6 7 8 9 10 dup dup dup dup dup dup dup dup dup"},
            {},
            Stream::File};
    std::string prog;
    for (int i = 0; i < 400; ++i) prog += "-32768 ";
    // The leading space keeps the first number from being taken for an option. The 400 numbers
    // print as 3208 bytes, well past the limit of 1000 set next.
    s.argv[1] = " " + prog;
    s.file_size = 1000;
    const Outcome o = run(s);
    EXPECT_EQ(o.err, "mirvel_cli: cannot write to standard output: File too large\n");
    EXPECT_EQ(o.status, 1);
    // Part of the output may have reached the file before the limit was hit; how much is left
    // open.
    EXPECT_LE(o.out.size(), 1000U);
}

// The arguments and the environment sit on the stack, inside its limit: with
// 16 KiB of them, every kind of run works under a limit of 64 KiB.
TEST(Cli, every_kind_of_run_works_under_a_64_kib_stack) {
    if (mirvel::testing::wrapped()) GTEST_SKIP() << "the wrapper needs a stack of its own";
    // Pushes and drops in pairs, so it fills the argument space without changing the stack the
    // last argument works on.
    std::string statement;
    while (statement.size() < 15 * 1024) statement += "1 drop ";
    const std::string padding = "PADDING=" + std::string(512, 'p');
    struct Case {
        std::vector<std::string> args;
        std::string env;
        std::string out;
        // Backtrace frames differ between builds, so a report is checked by its start and its end,
        // leaving the frames between them free.
        std::string err_start;
        std::string err_end;
        int status;
    };
    const std::string foo = failure_report("Undefined word: foo");
    // The report without its closing hints, because with a backtrace enabled the frames come at
    // that point and other hints follow.
    const std::string head = foo.substr(0, foo.size() - hints_off.size());
    const Case cases[] = {
        {{statement + "1 2"}, "", "Stack: [1, 2]\n", "", "", 0},
        {{statement, "foo"}, "", "", foo, foo, 1},
        {{statement, "foo"},
         "MIRVEL_BACKTRACE=1",
         "",
         head + "  " + backtrace_header + "\n",
         "\n\n" + filter_hint + snippet_hint,
         1},
        {{statement, "foo"},
         "MIRVEL_BACKTRACE=full",
         "",
         head + "  " + backtrace_header + "\n",
         "\n\n" + filter_hint,
         1},
        {{statement, "--help"}, "", help_text, "", "", 0},
        {{statement, "-x"}, "", "", "Unrecognized argument: -x\n", hint_line("mirvel_cli"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env + " " + c.args.back());
        // The environment is given explicitly, so its size, which counts against the stack limit,
        // is known.
        Spawn s{cli, {"mirvel_cli"}, {"PATH=/usr/bin:/bin", padding}};
        s.argv.insert(s.argv.end(), c.args.begin(), c.args.end());
        if (!c.env.empty()) s.env.push_back(c.env);
        s.stack_size = 64 * 1024;
        const Outcome o = run(s);
        EXPECT_EQ(o.out, c.out);
        EXPECT_TRUE(o.err.starts_with(c.err_start)) << o.err;
        EXPECT_TRUE(o.err.ends_with(c.err_end)) << o.err;
        EXPECT_EQ(o.status, c.status);
    }
}

TEST(Cli, a_report_that_cannot_be_written_keeps_status_one) {
    for (const Stream err : {Stream::Closed, Stream::DevFull, Stream::BrokenPipe}) {
        if (err == Stream::Closed && mirvel::testing::wrapped()) continue;  // the wrapper needs it
        Spawn s{cli, {"mirvel_cli", "foo"}, {}, Stream::Captured, err};
        const Outcome o = run(s);
        // The report must not be diverted to standard output when standard error fails.
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.status, 1);
    }
}

// Status 1 tells the expected outcome apart from the helper's other exits: 2 if the first install
// fails, 3 if the second one succeeds. The line number is looked up by the text "auto again = ",
// so that statement in the helper must keep its wording, though it may move.
TEST(ReportHandler, installing_twice_fails_with_a_report) {
    const Outcome o = run_crash("install-twice");
    EXPECT_EQ(o.err,
              "Error: \n   0: \x1b[91ma report hook has already been installed\x1b[0m\n\n"
              "Location:\n   \x1b[35mmirvel-cli/tests/crash_helper.cpp\x1b[0m:\x1b[35m" +
                  line_of("mirvel-cli/tests/crash_helper.cpp", "auto again = ") + "\x1b[0m\n\n" +
                  hints_off);
    EXPECT_EQ(o.status, 1);
}

}  // namespace
