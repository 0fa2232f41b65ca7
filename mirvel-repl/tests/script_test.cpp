// mirvel end to end on program files and standard input: every byte of
// stdout and stderr, and the exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e.hpp"
#include "line_editor.hpp"
#include "programs.hpp"
#include "source.hpp"

namespace {

using namespace mirvel::testing;

const std::string repl = MIRVEL_REPL_PATH;

// The files of a case, written afresh into a directory of this run's own,
// which is the program's working directory, so that messages name them as given.
using Files = std::vector<std::pair<std::string, std::string>>;

// Empties the directory on each call, so a test must call it before writing its files and not
// again until the program has run. The returned path ends in a slash, so file names can be
// appended directly.
std::string case_dir() {
    const std::string dir = run_dir() + "script/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs mirvel once in a fresh case directory and returns its output and status. The vectors are
// taken by value, so adding the program name and PATH leaves the caller's case as it was.
Outcome run_repl(const Files& files, std::vector<std::string> args, std::string input = {},
                 std::vector<std::string> env = {}) {
    const std::string dir = case_dir();
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the program starts.
    for (const auto& [name, text] : files) std::ofstream(dir + name, std::ios::binary) << text;
    args.insert(args.begin(), "mirvel");
    env.emplace_back("PATH=/usr/bin:/bin");
    Spawn s{repl, std::move(args), std::move(env)};
    s.cwd = dir;
    s.input = std::move(input);
    return run(s);
}

// The line where main.cpp turns an error into the failure report.
std::string conversion_line() { return line_of("mirvel-repl/src/main.cpp", "report::Failure("); }

// A failed program's report without colours, for its author: where and
// what, and the line with its caret.
std::string located(const std::string& where, const std::string& message, const std::string& line,
                    const std::string& caret) {
    return where + ": " + message + "\n" + line + "\n" + caret + "\n";
}

// One run and all that is expected of it. The cases are written as positional initialisers, so a
// field moved or inserted here shifts the meaning of each table below. An empty input still means
// that standard input is given, with nothing on it.
struct Case {
    std::string what;
    Files files;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int status;
};

// Each case run by `run_case` and compared.
template <class Run>
void expect_cases(const std::vector<Case>& cases, Run run_case) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run_case(c);
        EXPECT_EQ(lines_of(o.out), lines_of(c.out));
        EXPECT_EQ(lines_of(o.err), lines_of(c.err));
        EXPECT_EQ(o.status, c.status);
    }
}

void expect_cases(const std::vector<Case>& cases) {
    expect_cases(cases, [](const Case& c) { return run_repl(c.files, c.args, c.input); });
}

TEST(Script, files_and_standard_input_run_as_one_program) {
    // The stack is printed with its top at the right: "1" and then "2 -" leaves 1 - 2 = -1. In the
    // case of a definition over files, a.fs ends in "dup" with no line feed and b.fs begins with
    // "*". The two must stay separate tokens, as the end of a file also ends a token. Without any
    // file argument, standard input is the program.
    expect_cases({
        {"one file", {{"a.fs", "1 2 +\n"}}, {"a.fs"}, "", "Stack: [3]\n", "", 0},
        {"files in order",
         {{"a.fs", "1\n"}, {"b.fs", "2 -"}},
         {"a.fs", "b.fs"},
         "",
         "Stack: [-1]\n",
         "",
         0},
        {"a definition over lines",
         {{"a.fs", ": sq\ndup\n*\n;\n3 sq\n"}},
         {"a.fs"},
         "",
         "Stack: [9]\n",
         "",
         0},
        {"a definition over files",
         {{"a.fs", "1 : sq dup"}, {"b.fs", "* ; 4 sq\n"}},
         {"a.fs", "b.fs"},
         "",
         "Stack: [1, 16]\n",
         "",
         0},
        {"an empty file", {{"a.fs", ""}}, {"a.fs"}, "", "Stack: []\n", "", 0},
        {"CRLF lines", {{"a.fs", "1 2\r\n+\r\n"}}, {"a.fs"}, "", "Stack: [3]\n", "", 0},
        {"standard input, not a terminal", {}, {}, "1 2\n3\n", "Stack: [1, 2, 3]\n", "", 0},
        {"standard input named",
         {{"a.fs", ": sq dup * ;"}},
         {"a.fs", "-"},
         "5 sq\n",
         "Stack: [25]\n",
         "",
         0},
        {"nothing on standard input", {}, {}, "", "Stack: []\n", "", 0},
        {"a file after the end of options",
         {{"-i", "7\n"}},
         {"--", "-i"},
         "",
         "Stack: [7]\n",
         "",
         0},
    });
}

TEST(Script, comments_and_a_first_line_of_hash_bang_are_left_out) {
    // In the backslash case "2 3" is dropped with the rest of its line, a backslash alone on a
    // line is an empty comment, and a tab before one is enough to set it off, which leaves 1 and
    // 4. In the parentheses case the 5 directly after ")" is still read, so a closing parenthesis
    // needs no space after it.
    expect_cases({
        {"backslash", {{"a.fs", "1 \\ 2 3\n\\\n4\t\\\n"}}, {"a.fs"}, "", "Stack: [1, 4]\n", "", 0},
        {"parentheses, over lines too",
         {{"a.fs", "1 ( 2\n 3 ) 4 ( a -- b)5\n"}},
         {"a.fs"},
         "",
         "Stack: [1, 4, 5]\n",
         "",
         0},
        {"hash bang",
         {{"a.fs", "#!/usr/bin/env mirvel\n8\n"}},
         {"a.fs"},
         "",
         "Stack: [8]\n",
         "",
         0},
        {"hash bang on standard input", {}, {"-"}, "#! mirvel -\n9\n", "Stack: [9]\n", "", 0},
        {"a stack comment",
         {{"a.fs", ": sq ( n -- n*n ) dup * ; \\ squares\n( 3 ) 4 sq\n"}},
         {"a.fs"},
         "",
         "Stack: [16]\n",
         "",
         0},
    });
}

// Each kind of error, with the place of the token at fault: a compiler's
// "FILE:LINE:COLUMN:", the line, and a caret under the token.
TEST(Script, every_error_shows_its_token_in_its_line) {
    const auto at = [](std::string file, int line, int column, std::string message,
                       std::string text, std::string caret) {
        const std::string number = std::to_string(line);
        const std::string gutter = std::string(5 - number.size(), ' ') + number + " | ";
        return located(file + ":" + number + ":" + std::to_string(column), message, gutter + text,
                       "      | " + caret);
    };
    auto [too_long, longest] = doubling_chain("1 1", 24);
    const std::size_t colon = too_long.rfind(':');
    expect_cases({
        {"an undefined word",
         {{"a.fs", "1 2\n3 foo +\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 2, 3, "Undefined word: foo", "3 foo +", "  ^~~"),
         1},
        {"after a tab and other characters",
         {{"a.fs", "\t( \xc3\xa9 ) 1 foo\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 10, "Undefined word: foo", "        ( \xc3\xa9 ) 1 foo",
            std::string(16, ' ') + "^~~"),
         1},
        {"after wide characters, which take two columns each but count one",
         {{"a.fs", "( \xe4\xb8\x80\xe4\xba\x8c ) 1 foo\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 10, "Undefined word: foo", "( \xe4\xb8\x80\xe4\xba\x8c ) 1 foo",
            std::string(11, ' ') + "^~~"),
         1},
        {"other characters in the token",
         {{"a.fs", "1 \xc3\xa9\xe2\x82\xac"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 3, "Couldn't identify token type: \xc3\xa9\xe2\x82\xac",
            "1 \xc3\xa9\xe2\x82\xac", "  ^~"),
         1},
        {"an undefined word after tabs",
         {{"a.fs", "1\t2\t\tfoo\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 6, "Undefined word: foo", "1       2               foo",
            std::string(24, ' ') + "^~~"),
         1},
        {"control bytes, shown escaped",
         {{"a.fs", "1 \x1b[2J\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 3, "Couldn't identify token type: \\x1B[2J", "1 \\x1B[2J", "  ^~~~~~~"),
         1},
        {"in the second file",
         {{"a.fs", "1\n"}, {"b.fs", "\n\n  dUP\n"}},
         {"a.fs", "b.fs"},
         "",
         "",
         at("b.fs", 3, 3, "Invalid Word <dUP>", "  dUP", "  ^~~"),
         1},
        {"on standard input",
         {},
         {},
         "1\n2 32768\n",
         "",
         at("<stdin>", 2, 3, "Invalid 16 bit signed integer: 32768", "2 32768", "  ^~~~~"),
         1},
        {"a hash bang past the first line",
         {{"a.fs", "1\n#! x\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 2, 1, "Couldn't identify token type: #!", "#! x", "^~"),
         1},
        {"a semicolon alone",
         {{"a.fs", "1 ;\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 3, "Couldn't identify token type: ;", "1 ;", "  ^"),
         1},
        {"an empty definition",
         {{"a.fs", ": foo\n;\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 2, 1, "Empty definition for foo", ";", "^"),
         1},
        {"a definition inside one",
         {{"a.fs", ": foo 1\n: bar ;\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 2, 1,
            "Tried to start another word definition with <:> while defining a previous word",
            ": bar ;", "^"),
         1},
        {"a definition never closed: at its colon",
         {{"a.fs", "1\n : sq dup"}, {"b.fs", "*\n"}},
         {"a.fs", "b.fs"},
         "",
         "",
         at("a.fs", 2, 2,
            "Unexpected end of token stream: was expecting ; after starting def for sq",
            " : sq dup", " ^"),
         1},
        {"a colon at the very end",
         {{"a.fs", "1 2 :\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 5, "Unexpected end of token stream: was expecting word identifier after :",
            "1 2 :", "    ^"),
         1},
        {"an undefined word in a body",
         {{"a.fs", ": foo\n  1 bar ;\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 2, 5, "Undefined word: bar", "  1 bar ;", "    ^~~"),
         1},
        {"inside a word: the token that called it, then the element's note",
         {{"a.fs", ": foo + ;\n1 foo\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 2, 3, "<+> requires at least two data points on the stack", "1 foo", "  ^~~") +
             "a.fs:1:7: note: in 'foo'\n    1 | : foo + ;\n      |       ^\n",
         1},
        {"drop",
         {{"a.fs", "drop"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 1, "drop requires at least one data point on the stack", "drop", "^~~~"),
         1},
        {"dup",
         {{"a.fs", " dup"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 2, "dup requires at least one data point on the stack", " dup", " ^~~"),
         1},
        {"division by zero",
         {{"a.fs", "1 0 /"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 5, "Attempted to divide by zero", "1 0 /", "    ^"),
         1},
        {"overflow",
         {{"a.fs", "32767 1 +"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 9, "Integer Overflow", "32767 1 +", "        ^"),
         1},
        {"underflow",
         {{"a.fs", "-32768 1 -"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, 10, "Integer Underflow", "-32768 1 -", "         ^"),
         1},
        // A long line is shown as a window around the token.
        {"a body past its bound: at its colon",
         {{"a.fs", too_long + "\n"}},
         {"a.fs"},
         "",
         "",
         at("a.fs", 1, static_cast<int>(colon) + 1,
            "Definition of " + longest + " would store more than 16777216 elements",
            "\xe2\x80\xa6" + too_long.substr(colon - 40), std::string(41, ' ') + "^"),
         1},
    });
}

// What the shown line and the message make of characters that are drawn
// with no column or not at all.
TEST(Script, marks_and_format_characters_are_drawn_as_a_terminal_draws_them) {
    const auto at = [](std::string where, std::string message, std::string text,
                       std::string caret) {
        return located("a.fs:" + where, message, "    1 | " + text, "      | " + caret);
    };
    expect_cases({
        // e and a combining acute, a zero width space, a word joiner: no
        // column each, though the column of FILE:LINE:COLUMN counts them.
        {"marks and format characters before the token",
         {{"a.fs", "( e\xcc\x81\xe2\x80\x8b \xe2\x81\xa0 ) foo\n"}},
         {"a.fs"},
         "",
         "",
         at("1:11", "Undefined word: foo", "( e\xcc\x81\xe2\x80\x8b \xe2\x81\xa0 ) foo",
            std::string(7, ' ') + "^~~"),
         1},
        // In the message a format character is escaped, so that the word
        // does not read as dup; in the line it is drawn, as it is.
        {"a format character in a token",
         {{"a.fs", "1 du\xe2\x80\x8bp\n"}},
         {"a.fs"},
         "",
         "",
         at("1:3", "Invalid Word <du\\xE2\\x80\\x8Bp>", "1 du\xe2\x80\x8bp", "  ^~~"),
         1},
        // A byte-order mark at the start is no text: skipped, the columns after it.
        {"a byte-order mark",
         {{"a.fs",
           "\xef\xbb\xbf"
           "1 2 +\n"}},
         {"a.fs"},
         "",
         "Stack: [3]\n",
         "",
         0},
        {"a byte-order mark before an error",
         {{"a.fs",
           "\xef\xbb\xbf"
           "1 foo\n"}},
         {"a.fs"},
         "",
         "",
         at("1:3", "Undefined word: foo", "1 foo", "  ^~~"),
         1},
        // Anywhere else it is a character of a token, shown escaped.
        {"a byte-order mark later",
         {{"a.fs",
           "1 \xef\xbb\xbf"
           "2\n"}},
         {"a.fs"},
         "",
         "",
         at("1:3", "Couldn't identify token type: \\xEF\\xBB\\xBF2",
            "1 \xef\xbb\xbf"
            "2",
            "  ^"),
         1},
    });
}

// Nothing runs when any file is bad: the message names it, status 1.
TEST(Script, bad_input_is_refused_before_anything_runs) {
    const std::string bound = std::to_string(mirvel::repl::max_program_bytes);
    const Files good = {{"ok.fs", "1 2 +\n"}};
    const auto with = [&](std::string name, std::string text) {
        Files files = good;
        files.emplace_back(std::move(name), std::move(text));
        return files;
    };
    expect_cases({
        {"a missing file",
         good,
         {"ok.fs", "none.fs"},
         "",
         "",
         "mirvel: cannot open 'none.fs': No such file or directory\n",
         1},
        {"a directory",
         good,
         {"ok.fs", "."},
         "",
         "",
         "mirvel: cannot open '.': Is a directory\n",
         1},
        {"invalid UTF-8",
         with("b.fs", "1\n2 \xc3\xa9\xff\n"),
         {"ok.fs", "b.fs"},
         "",
         "",
         "b.fs:2:4: invalid UTF-8\n",
         1},
        {"a NUL byte",
         with("b.fs", std::string("1 2\0 3", 6)),
         {"ok.fs", "b.fs"},
         "",
         "",
         "b.fs:1:4: a NUL byte\n",
         1},
        {"a comment never closed",
         with("b.fs", "1\n ( 2\n3\n"),
         {"ok.fs", "b.fs"},
         "",
         "",
         "b.fs:2:2: the comment opened here has no closing ')'\n",
         1},
        {"bad standard input", good, {"ok.fs", "-"}, "\xfe", "", "<stdin>:1:1: invalid UTF-8\n", 1},
        {"a name with control bytes",
         good,
         {"ok.fs", "x\x1b]0;t\a"},
         "",
         "",
         "mirvel: cannot open 'x\\x1B]0;t\\x07': No such file or directory\n",
         1},
        {"a program past the bound",
         with("big.fs", std::string(mirvel::repl::max_program_bytes, ' ')),
         {"ok.fs", "big.fs"},
         "",
         "",
         "mirvel: cannot read 'big.fs': a program may have at most " + bound +
             " bytes, in all its files\n",
         1},
        {"the bound holds for standard input",
         {},
         {},
         std::string(mirvel::repl::max_program_bytes + 1, ' '),
         "",
         "mirvel: cannot read '<stdin>': a program may have at most " + bound +
             " bytes, in all its files\n",
         1},
    });
    // Exactly at the bound, the program runs.
    const Outcome o =
        run_repl({{"a.fs", "7"}, {"b.fs", std::string(mirvel::repl::max_program_bytes - 1, ' ')}},
                 {"a.fs", "b.fs"});
    EXPECT_EQ(o.out, "Stack: [7]\n");
    EXPECT_EQ(o.status, 0);
}

// mirvel -i with standard input that is no terminal: each line as the
// session takes one, without the line editor. The history's own notes
// (there is no HOME here) are no part of what is compared.
// `home`: HOME is the case's directory.
Outcome run_piped(const Files& files, std::vector<std::string> args, std::string input,
                  bool home = true, std::size_t address_space = 0) {
    const std::string dir = case_dir();
    for (const auto& [name, text] : files) std::ofstream(dir + name, std::ios::binary) << text;
    args.insert(args.begin(), {"mirvel", "-i"});
    Spawn s{repl, std::move(args), {"PATH=/usr/bin:/bin"}};
    if (home) s.env.push_back("HOME=" + dir);
    s.cwd = dir;
    s.input = std::move(input);
    s.address_space = address_space;
    s.keep_out = 65536;
    Outcome o = run(s);
    std::string err;
    for (const std::string& line : lines_of(o.err)) {
        if (!line.starts_with("mirvel: the history")) err += line + "\n";
    }
    o.err = err.substr(0, err.size() - 1);
    return o;
}

// The cases of expect_cases, each run as a piped session.
void expect_piped(const std::vector<Case>& cases) {
    expect_cases(cases, [](const Case& c) { return run_piped(c.files, c.args, c.input); });
}

TEST(Script, a_piped_session_refuses_lines_it_cannot_run_and_goes_on) {
    const std::size_t bound = mirvel::repl::max_line_bytes;
    const std::string refused_long =
        "<stdin>:2: a line of more than " + std::to_string(bound) + " bytes; the line is not run\n";
    expect_piped({
        // Nothing of an earlier line comes back in place of what follows the NUL.
        {"a NUL byte",
         {},
         {},
         std::string("1111\n2\0 3\n4\n", 12),
         "Stack: [1111]\nStack: [1111, 4]\n",
         "<stdin>:2:2: a NUL byte; the line is not run\n",
         0},
        {"invalid UTF-8",
         {},
         {},
         "1\n\xc3\xa9 \xff\n2\n",
         "Stack: [1]\nStack: [1, 2]\n",
         "<stdin>:2:3: invalid UTF-8; the line is not run\n",
         0},
        {"a line past the bound",
         {},
         {},
         "1\n" + std::string(bound, ' ') + "2\n3\n",
         "Stack: [1]\nStack: [1, 3]\n",
         refused_long,
         0},
        {"a line at the bound",
         {},
         {},
         "1\n" + std::string(bound - 1, ' ') + "2\n",
         "Stack: [1]\nStack: [1, 2]\n",
         "",
         0},
        {"the last line, without its line feed, past the bound",
         {},
         {},
         "1\n" + std::string(bound + 1, '7'),
         "Stack: [1]\n",
         refused_long,
         0},
        {"a byte-order mark at the start",
         {},
         {},
         "\xef\xbb\xbf"
         "1 2\n",
         "Stack: [1, 2]\n",
         "",
         0},
    });
}

TEST(Script, a_piped_session_shows_a_deep_stack_by_its_top) {
    std::string numbers;
    for (int i = 1; i <= 1000; ++i) numbers += std::to_string(i) + " ";
    std::string whole = "Stack: [1";
    for (int i = 2; i <= 1000; ++i) whole += ", " + std::to_string(i);
    whole += "]";
    expect_piped({
        // As on a terminal of 24 lines of 80 columns: past 23 lines, the
        // depth and the top in one line, the last column left free.
        {"past a screenful",
         {},
         {},
         numbers + "\n.stack\n",
         "Stack (1000): [\xe2\x80\xa6 989, 990, 991, 992, 993, 994, 995, 996, 997, 998, 999, "
         "1000]\n" +
             whole + "\n",
         "",
         0},
    });
    // A program file's final stack is printed whole, as mirvel_cli prints it.
    const Outcome o = run_repl({{"a.fs", numbers}}, {"a.fs"});
    EXPECT_EQ(o.out, whole + "\n");
}

TEST(Script, open_state_at_the_edges_of_files_and_input) {
    const Files files = {{"open.fs", ": y 1\n"}, {"a.fs", "1 2\n+\n"}, {"b.fs", "5 : z\n6\n"}};
    expect_piped({
        {"-i files that end inside a definition",
         files,
         {"open.fs"},
         "2 ;\ny\n",
         "Stack: []\nStack: [1, 2]\n",
         "mirvel: the files end inside a definition: the next lines go on with it (Ctrl-C drops "
         "it)\n",
         0},
        // Refused, and the definition is kept: its lines do not join the file's.
        {".load inside a definition",
         files,
         {"open.fs"},
         ".load a.fs\n;\ny\n",
         "Stack: []\nStack: [1]\n",
         "mirvel: the files end inside a definition: the next lines go on with it (Ctrl-C drops "
         "it)\n"
         "mirvel: .load is not run inside a definition: end it with ';' first, or drop it with "
         "Ctrl-C\n",
         0},
        {".load of a file that ends inside a definition",
         files,
         {},
         ".load b.fs\n7 ;\nz\n",
         "Stack: [5]\nStack: [5, 6, 7]\n",
         "mirvel: 'b.fs' ends inside a definition: the next lines go on with it (Ctrl-C drops "
         "it)\n",
         0},
        {"~/ is the home directory", files, {}, ".load ~/a.fs\n", "Stack: [3]\n", "", 0},
        // The end of the input inside a comment, as inside a definition: an error, status 1.
        {"the end inside a comment",
         {},
         {},
         "1 ( a comment\nthat goes on\n",
         "Stack: [1]\n",
         "  1 ( a comment\n    ^\nUnexpected end of input: the comment opened here has no closing "
         ")\n",
         1},
        {"the end inside a comment inside a definition",
         {},
         {},
         ": sq ( n\n",
         "",
         "  : sq ( n\n       ^\nUnexpected end of input: the comment opened here has no closing )\n"
         "  : sq ( n\n  ^\nUnexpected end of token stream: was expecting ; after starting def for "
         "sq\n",
         1},
    });
}

// What an open definition, a long line and completion hold is bounded, so
// that the session keeps the promise program files keep.
TEST(Script, a_piped_session_runs_within_a_gib) {
    if (!can_limit_memory || wrapped()) GTEST_SKIP() << "no address-space limit here";
    struct Bound {
        std::string what;
        std::string input;
        std::string out;
        std::string err;
    };
    std::string many_lines = ": x\n";
    for (int i = 0; i < 10'000'000; ++i) many_lines += "1\n";
    many_lines += ";\nx\n";
    const Bound cases[] = {
        // A definition over ten million lines keeps three of them for its errors.
        {"a definition over many lines", many_lines,
         "Stack: []\nStack (10000000): [\xe2\x80\xa6 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
         "1, 1, "
         "1, 1]\n",
         ""},
        // A line of 40 MiB is refused before anything holds it whole.
        {"a line of 40 MiB", "1\n" + std::string(std::size_t{40} << 20, '2') + "\n3\n",
         "Stack: [1]\nStack: [1, 3]\n",
         "<stdin>:2: a line of more than " + std::to_string(mirvel::repl::max_line_bytes) +
             " bytes; the line is not run\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run_piped({}, {}, c.input, false, one_gib);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, 0);
    }
}

TEST(Script, a_file_without_read_permission_is_refused) {
    // The file is set up by hand because run_repl would empty the directory and write it again
    // with ordinary permissions.
    const std::string dir = case_dir();
    std::ofstream(dir + "secret.fs") << "1\n";
    ASSERT_EQ(chmod((dir + "secret.fs").c_str(), 0), 0);
    Spawn s{repl, {"mirvel", "secret.fs"}, {"PATH=/usr/bin:/bin"}};
    if (geteuid() == 0) {
        // Root reads any file: run as nobody, who can reach the directory.
        ASSERT_EQ(chmod(run_dir().c_str(), 0711), 0);
        // Mode 0711 lets another user pass through a directory without listing it. Both levels
        // need it, or the failure could come from the path and not from the file's own mode.
        ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
        // This replaces the whole Spawn, so the working directory has to be set after this block.
        // setpriv changes the user and group and then runs mirvel in its place, so the outcome
        // read below is mirvel's.
        s = Spawn{
            "/usr/bin/setpriv",
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", repl, "secret.fs"},
            {"PATH=/usr/bin:/bin"}};
    }
    s.cwd = dir;
    const Outcome o = run(s);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "mirvel: cannot open 'secret.fs': Permission denied\n");
    EXPECT_EQ(o.status, 1);
}

TEST(Script, help_version_and_argument_errors) {
    const Outcome help = run_repl({}, {"--help"});
    EXPECT_TRUE(help.out.starts_with("Usage: mirvel [OPTION...] [FILE...]\n")) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);
    const Outcome version = run_repl({}, {"--version"});
    EXPECT_EQ(version.out, "mirvel 0.2.0\n");
    EXPECT_EQ(version.status, 0);
    const Outcome wrong = run_repl({}, {"-x", "a.fs"});
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "mirvel: unknown option '-x'\nRun mirvel --help for more information.\n");
    EXPECT_EQ(wrong.status, 1);
}

TEST(Script, colours_follow_the_option_and_no_color) {
    const Files files = {{"a.fs", "1 foo"}};
    const std::string coloured =
        "a.fs:1:3: \x1b[91mUndefined word: foo\x1b[0m\n    1 | 1 foo\n      |   ^~~\n";
    const std::string plain =
        located("a.fs:1:3", "Undefined word: foo", "    1 | 1 foo", "      |   ^~~");
    struct Colours {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string err;
    };
    const Colours cases[] = {
        {{"a.fs"}, {}, plain},  // standard error is no terminal here
        {{"--color=always", "a.fs"}, {}, coloured},
        {{"--color=always", "a.fs"}, {"NO_COLOR=1"}, coloured},
        {{"--color=never", "--color=auto", "a.fs"}, {}, plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome o = run_repl(files, c.args, "", c.env);
        EXPECT_EQ(lines_of(o.err), lines_of(c.err));
        EXPECT_EQ(o.status, 1);
    }
}

// An error inside words: the top-level token as ever, then a note for each
// word on the element's chain of origins, innermost first, each in its own
// file and line; every error a body ends on.
TEST(Script, an_error_inside_words_has_a_note_for_each_word_it_happened_in) {
    const auto note = [](std::string place, std::string word, std::string number, std::string line,
                         std::string caret) {
        const std::string gutter = std::string(5 - number.size(), ' ') + number + " | ";
        return place + ": note: in '" + word + "'\n" + gutter + line + "\n      | " + caret + "\n";
    };
    const std::string two = " requires at least two data points on the stack";
    const std::string one = " requires at least one data point on the stack";
    std::string deep;
    for (char w = 'a'; w <= 'j'; ++w) {
        deep += w == 'a' ? std::string(": a 1 0 / ;\n")
                         : std::string(": ") + w + ' ' + static_cast<char>(w - 1) + " ;\n";
    }
    deep += "j\n";
    std::string cut;
    for (char w = 'b'; w <= 'h'; ++w) {
        cut += note(std::string("k.fs:") + std::to_string(w - 'a' + 1) + ":5", std::string(1, w),
                    std::to_string(w - 'a' + 1),
                    std::string(": ") + w + ' ' + static_cast<char>(w - 1) + " ;", "    ^");
    }
    struct Kind {
        std::string program;
        std::string err;
    };
    const Kind cases[] = {
        {": w 1 + ;\nw\n", "k.fs:2:1: <+>" + two + "\n    2 | w\n      | ^\n" +
                               note("k.fs:1:7", "w", "1", ": w 1 + ;", "      ^")},
        {": w drop ;\nw\n", "k.fs:2:1: drop" + one + "\n    2 | w\n      | ^\n" +
                                note("k.fs:1:5", "w", "1", ": w drop ;", "    ^~~~")},
        {": w dup ;\nw\n", "k.fs:2:1: dup" + one + "\n    2 | w\n      | ^\n" +
                               note("k.fs:1:5", "w", "1", ": w dup ;", "    ^~~")},
        {": w 0 / ;\n5 w\n", "k.fs:2:3: Attempted to divide by zero\n    2 | 5 w\n      |   ^\n" +
                                 note("k.fs:1:7", "w", "1", ": w 0 / ;", "      ^")},
        {": w 1 + ;\n32767 w\n", "k.fs:2:7: Integer Overflow\n    2 | 32767 w\n      |       ^\n" +
                                     note("k.fs:1:7", "w", "1", ": w 1 + ;", "      ^")},
        {": w 1 - ;\n-32768 w\n",
         "k.fs:2:8: Integer Underflow\n    2 | -32768 w\n      |        ^\n" +
             note("k.fs:1:7", "w", "1", ": w 1 - ;", "      ^")},
        {": w dup * ;\n300 w\n", "k.fs:2:5: Integer Overflow\n    2 | 300 w\n      |     ^\n" +
                                     note("k.fs:1:9", "w", "1", ": w dup * ;", "        ^")},
        // Columns count characters, as the error's own do.
        {": w ( \xc3\xa9 ) 1 0 / ;\n5 w\n",
         "k.fs:2:3: Attempted to divide by zero\n    2 | 5 w\n      |   ^\n" +
             note("k.fs:1:15", "w", "1", ": w ( \xc3\xa9 ) 1 0 / ;", "              ^")},
        // An override at the top level runs its body there.
        {": + 1 0 / ;\n1 2 +\n",
         "k.fs:2:5: Attempted to divide by zero\n    2 | 1 2 +\n      |     ^\n" +
             note("k.fs:1:9", "+", "1", ": + 1 0 / ;", "        ^")},
        // Ten words deep: the innermost eight, then how many more.
        {deep, "k.fs:11:1: Attempted to divide by zero\n   11 | j\n      | ^\n" +
                   note("k.fs:1:9", "a", "1", ": a 1 0 / ;", "        ^") + cut +
                   "note: and 2 more words, out to the one called\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const Outcome o = run_repl({{"k.fs", c.program}}, {"k.fs"});
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, 1);
    }
    // Across files, three words deep, where a definition and its use have comments.
    const Outcome o = run_repl({{"lib.fs", ": half ( n -- n/2 ) 2 / ;\n: avg + half ;\n"},
                                {"main.fs", "\\ three deep\n: mean avg ;\n7\n  mean\n"}},
                               {"lib.fs", "main.fs"});
    EXPECT_EQ(o.err, "main.fs:4:3: <+>" + two + "\n    4 |   mean\n      |   ^~~~\n" +
                         note("lib.fs:2:7", "avg", "2", ": avg + half ;", "      ^") +
                         note("main.fs:2:8", "mean", "2", ": mean avg ;", "       ^~~"));
    EXPECT_EQ(o.status, 1);
}

// --trace: a line for each step on standard error, apart from the stack on
// standard output; --trace=PATH into a file of its own.
TEST(Script, a_trace_shows_each_step_with_the_stack_after_it) {
    struct Traced {
        std::string what;
        std::string program;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    const Traced cases[] = {
        {"numbers and built-ins",
         "1 2 +\n",
         {"--trace"},
         "Stack: [3]\n",
         "t.fs:1:1: 1  [1]\nt.fs:1:3: 2  [1, 2]\nt.fs:1:5: +  [3]\n",
         0},
        {"a word's elements, placed in its definition and indented",
         ": sq dup * ;\n: q 3 sq ;\n2 q\n",
         {"--trace"},
         "Stack: [2, 9]\n",
         "t.fs:1:1: : sq ( 1 -- 1 )\nt.fs:2:1: : q ( 0 -- 1 )\nt.fs:3:1: 2  [2]\n"
         "t.fs:2:5:   3 in 'q'  [2, 3]\nt.fs:1:6:     dup in 'sq'  [2, 3, 3]\n"
         "t.fs:1:10:     * in 'sq'  [2, 9]\n",
         0},
        {"the failing element ends it, then the report",
         ": bad 1 0 / ;\n5 bad\n",
         {"--trace"},
         "",
         "t.fs:1:1: : bad ( 0 -- 1 )\nt.fs:2:1: 5  [5]\nt.fs:1:7:   1 in 'bad'  [5, 1]\n"
         "t.fs:1:9:   0 in 'bad'  [5, 1, 0]\n"
         "t.fs:1:11:   / in 'bad'  error: Attempted to divide by zero\n"
         "t.fs:2:3: Attempted to divide by zero\n    2 | 5 bad\n      |   ^~~\n"
         "t.fs:1:11: note: in 'bad'\n    1 | : bad 1 0 / ;\n      |           ^\n",
         1},
        {"a definition that fails",
         ": w nope ;\n",
         {"--trace"},
         "",
         "t.fs:1:1: : w  error: Undefined word: nope\n"
         "t.fs:1:5: Undefined word: nope\n    1 | : w nope ;\n      |     ^~~~\n",
         1},
        {"the bound on lines",
         "1 2 3 4 5\n",
         {"--trace", "--trace-lines=2"},
         "Stack: [1, 2, 3, 4, 5]\n",
         "t.fs:1:1: 1  [1]\nt.fs:1:3: 2  [1, 2]\n\xe2\x80\xa6 3 more steps\n",
         0},
        {"no lines at all",
         "1\n",
         {"--trace-lines=0", "--trace"},
         "Stack: [1]\n",
         "\xe2\x80\xa6 1 more step\n",
         0},
        {"a deep stack, cut to its top",
         ": p 10000 10000 10000 10000 10000 10000 10000 ;\np\n",
         {"--trace", "--trace-lines=8"},
         "Stack: [10000, 10000, 10000, 10000, 10000, 10000, 10000]\n",
         "t.fs:1:1: : p ( 0 -- 7 )\n"
         "t.fs:1:5:   10000 in 'p'  [10000]\n"
         "t.fs:1:11:   10000 in 'p'  [10000, 10000]\n"
         "t.fs:1:17:   10000 in 'p'  [10000, 10000, 10000]\n"
         "t.fs:1:23:   10000 in 'p'  [10000, 10000, 10000, 10000]\n"
         "t.fs:1:29:   10000 in 'p'  [10000, 10000, 10000, 10000, 10000]\n"
         "t.fs:1:35:   10000 in 'p'  [10000, 10000, 10000, 10000, 10000, 10000]\n"
         "t.fs:1:41:   10000 in 'p'  [\xe2\x80\xa6 10000, 10000, 10000, 10000, 10000, 10000]\n",
         0},
        // The trace's file is opened before anything runs; nothing of the run
        // without it.
        {"a trace file that cannot be opened",
         "1\n",
         {"--trace=no/such/dir"},
         "",
         "mirvel: cannot open 'no/such/dir' for the trace: No such file or directory\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.emplace_back("t.fs");
        const Outcome o = run_repl({{"t.fs", c.program}}, args);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
    const std::string dir = case_dir();
    std::ofstream(dir + "t.fs") << ": sq dup * ;\n3 sq\n";
    Spawn s{repl, {"mirvel", "--trace=steps.txt", "t.fs"}, {"PATH=/usr/bin:/bin"}};
    s.cwd = dir;
    const Outcome o = run(s);
    EXPECT_EQ(o.out, "Stack: [9]\n");
    EXPECT_EQ(o.err, "");
    std::ifstream file(dir + "steps.txt");
    const std::string steps((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    EXPECT_EQ(steps,
              "t.fs:1:1: : sq ( 1 -- 1 )\nt.fs:2:1: 3  [3]\nt.fs:1:6:   dup in 'sq'  [3, 3]\n"
              "t.fs:1:10:   * in 'sq'  [9]\n");
    EXPECT_EQ(o.status, 0);
}

TEST(Script, a_backtrace_follows_as_the_settings_ask) {
    // The frames differ from build to build, so the report is checked in three parts: its fixed
    // start up to the backtrace header, one frame that must be present, and its fixed end. The
    // closing hints are other ones than hints_off, which ends a report without a backtrace.
    const Outcome o = run_repl({{"a.fs", "foo"}}, {"a.fs"}, "", {"MIRVEL_BACKTRACE=1"});
    EXPECT_TRUE(
        o.err.starts_with("a.fs:1:1: Undefined word: foo\n    1 | foo\n      | ^~~\n\n"
                          "Location:\n   mirvel-repl/src/main.cpp:" +
                          conversion_line() + "\n\n  " + backtrace_header + "\n"))
        << o.err;
    EXPECT_NE(o.err.find(": mirvel::repl::main<unknown>\n"), std::string::npos) << o.err;
    EXPECT_TRUE(o.err.ends_with("\n\n" + filter_hint + snippet_hint)) << o.err;
    EXPECT_EQ(o.status, 1);
}

// A program of the largest size: `head`, then `fill` as often as fits
// before `tail`, then line feeds up to the bound.
std::string largest_program(const std::string& head, const std::string& fill,
                            const std::string& tail) {
    std::string text = head;
    // Stops when one more fill would leave no room for the tail, so the gap left is shorter than
    // one fill. The fill must not be empty, or the loop would never end, and head and tail
    // together must fit the limit, or the resize below would cut them. With a limit of 10, fill "1
    // " and tail "x", four fills and the tail make 9 bytes, and one line feed completes the size.
    while (text.size() + fill.size() + tail.size() <= mirvel::repl::max_program_bytes) {
        text += fill;
    }
    text += tail;
    text.resize(mirvel::repl::max_program_bytes, '\n');
    return text;
}

std::string repeated(const std::string& s, std::size_t times) {
    std::string out;
    // The strings built here run to tens of megabytes, so the space is taken once instead of
    // growing step by step.
    out.reserve(s.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += s;
    return out;
}

// The largest body its bound allows, then runs that fill the stack to its
// bound: the most memory a program can make mirvel hold.
std::string fullest_stack() {
    return largest_program(
        ": a" + repeated(" 1", std::size_t{1} << 24) + " ;\n" + repeated("a\n", 9), "\n", "");
}

TEST(Script, the_largest_programs_run_within_a_gib) {
    if (!can_limit_memory || wrapped()) GTEST_SKIP() << "no address-space limit here";
    struct Wide {
        std::string program;
        std::string out;
        std::string err_start;
        int status;
    };
    // This is exactly the first 64 bytes of the printed stack: 8 for "Stack: [", 18 times 3 for
    // "1, " and 2 for the last "1,". It has to stay in step with keep_out below.
    const std::string ones = "Stack: [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,";
    const Wide cases[] = {
        // One definition from the first byte to the last, refused at its ';'.
        {largest_program(": a", " 1", " ;\n"), "",
         "wide.fs:1:1: Definition of a would store more than 16777216 elements\n"
         "    1 | : a 1 1 1",
         1},
        // A definition of user words as long as its bound allows, then run.
        {largest_program(": b 1 ;\n: a" + repeated(" b", std::size_t{1} << 24) + " ;\na drop 7\n",
                         "\n", ""),
         ones, "", 0},
        {fullest_stack(), "",
         "wide.fs:10:1: Stack overflow: the stack would hold more than 134217728 values\n"
         "   10 | a\n",
         1},
        // One line of the whole size, its error at its end.
        {largest_program("", "1 ", "x"), "",
         "wide.fs:1:" + std::to_string(mirvel::repl::max_program_bytes - 1) +
             ": Undefined word: x\n    1 | \xe2\x80\xa6"
             "1 1 1",
         1},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.program.size(), mirvel::repl::max_program_bytes);
        const std::string dir = case_dir();
        std::ofstream(dir + "wide.fs") << c.program;
        Spawn s{repl, {"mirvel", "wide.fs"}, {"PATH=/usr/bin:/bin"}};
        s.cwd = dir;
        s.address_space = one_gib;
        // The full stack line would be tens of megabytes long, so only its beginning is kept for
        // the comparison.
        s.keep_out = 64;
        const Outcome o = run(s);
        EXPECT_TRUE(o.err.starts_with(c.err_start)) << o.err.substr(0, 300);
        // An empty err_start is a prefix of any text, so this is what proves that a successful run
        // wrote nothing to standard error.
        EXPECT_EQ(o.err.empty(), c.err_start.empty());
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
    }
}

// Running out of memory is the one fault a program can cause: the crash
// report shows that the handler is in place, in either mode.
TEST(Script, an_internal_fault_gives_the_crash_report_in_either_mode) {
    if (!can_limit_memory || wrapped()) GTEST_SKIP() << "no address-space limit here";
    // One directory serves both modes. Calling case_dir() inside the loop would delete the file
    // and build the large program a second time.
    const std::string dir = case_dir();
    std::ofstream(dir + "wide.fs") << fullest_stack();
    for (const std::string mode : {"", "-i"}) {
        SCOPED_TRACE(mode);
        Spawn s{repl, {"mirvel"}, {"PATH=/usr/bin:/bin"}};
        // An empty mode must add no argument at all, since an empty string would be passed on as
        // an argument of its own. The option goes before the file name.
        if (!mode.empty()) s.argv.push_back(mode);
        s.argv.push_back("wide.fs");
        s.cwd = dir;
        // 200 MiB is too little for this program, so an allocation fails before the stack limit is
        // reached. With one GiB, as in the test above, the same program ends in the ordinary stack
        // overflow error.
        s.address_space = std::size_t{200} << 20;
        const Outcome o = run(s);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err,
                  "The application panicked (crashed).\nMessage:  std::bad_alloc\n"
                  "Location: <unknown>\n\n" +
                      hints_off);
        // Status 101 sets a crash apart from the 1 that a faulty program or a wrong argument
        // gives.
        EXPECT_EQ(o.status, 101);
    }
}

}  // namespace
