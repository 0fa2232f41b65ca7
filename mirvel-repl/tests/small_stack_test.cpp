// mirvel under a stack limit of 64 KiB, which the arguments and the
// environment share: every run of files and standard input works as it
// does under the usual limit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e.hpp"

namespace {

using namespace mirvel::testing;

const std::string repl = MIRVEL_REPL_PATH;

TEST(SmallStack, every_kind_of_run_of_files_works_under_a_64_kib_stack) {
    if (wrapped()) GTEST_SKIP() << "the wrapper needs a stack of its own";
    const std::string dir = run_dir() + "small_stack/";
    std::filesystem::create_directories(dir);
    std::string program;
    while (program.size() < 200 * 1024) program += "1 drop ";
    std::ofstream(dir + "big.fs") << program << "\n1 2\n";
    std::ofstream(dir + "bad.fs") << "1\nfoo\n";
    std::ofstream(dir + "invalid.fs") << "1 \xFF\n";
    // 16 KiB of arguments and environment in all.
    const std::string padding = "PADDING=" + std::string(15 * 1024, 'p');
    const std::string bad = "bad.fs:2:1: Undefined word: foo\n    2 | foo\n      | ^~~\n\n";
    struct Case {
        std::vector<std::string> args;
        std::string env;
        std::string input;
        std::string out;
        std::string err_start;
        std::string err_end;
        int status;
    };
    const Case cases[] = {
        {{"big.fs"}, "", "", "Stack: [1, 2]\n", "", "", 0},
        {{"-"}, "", program + "3 4\n", "Stack: [3, 4]\n", "", "", 0},
        {{"-i"}, "", ": sq dup * ;\n3 sq\n", "Stack: []\nStack: [9]\n", "", "", 0},
        {{"big.fs", "bad.fs"}, "", "", "", bad, hints_off, 1},
        {{"bad.fs"}, "MIRVEL_BACKTRACE=1", "", "", bad, filter_hint + snippet_hint, 1},
        {{"bad.fs"}, "MIRVEL_BACKTRACE=full", "", "", bad, filter_hint, 1},
        {{"invalid.fs"}, "", "", "", "invalid.fs:1:3: invalid UTF-8\n", "", 1},
        {{"--help"}, "", "", "Usage: mirvel", "", "", 0},
        {{"-x"}, "", "", "", "mirvel: unknown option '-x'\n", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env + " " + c.args.back());
        Spawn s{repl, {"mirvel"}, {"PATH=/usr/bin:/bin", "TERM=xterm", padding}};
        s.argv.insert(s.argv.end(), c.args.begin(), c.args.end());
        if (!c.env.empty()) s.env.push_back(c.env);
        s.cwd = dir;
        s.input = c.input;
        s.stack_size = 64 * 1024;
        const Outcome o = run(s);
        // Of the help, its first words.
        EXPECT_EQ(c.args.front() == "--help" ? o.out.substr(0, c.out.size()) : o.out, c.out);
        EXPECT_TRUE(o.err.starts_with(c.err_start)) << o.err.substr(0, 500);
        EXPECT_TRUE(o.err.ends_with(c.err_end)) << o.err.substr(0, 500);
        EXPECT_EQ(o.status, c.status);
    }
}

}  // namespace
