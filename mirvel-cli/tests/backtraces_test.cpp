// Backtrace sections of the real binaries: the frames that stay after
// filtering, their order, the snippets and the settings that decide.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e.hpp"

namespace {

using namespace mirvel::testing;

// The two blanks are part of the constant because entry_lines compares it with whole lines, so a
// header printed with another indent would leave the section unfound.
const std::string header = "  " + backtrace_header;

// The first six lines of the failure report of `foo`, which stay as they are.
std::string report_head() {
    // Only the length of hints_off is used to cut the tail, so this holds as long as
    // failure_report ends with exactly that text. What remains still ends in a newline, which lets
    // callers append the header directly.
    const std::string full = failure_report("Undefined word: foo");
    return full.substr(0, full.size() - hints_off.size());
}

// The first lines of the frame entries of the backtrace section, in order.
std::vector<std::string> entry_lines(const std::string& err) {
    const auto lines = lines_of(err);
    std::vector<std::string> entries;
    // The flag is set at the header and never cleared, so lines after the section are tested too;
    // the shape check below has to turn them away.
    bool in_section = false;
    for (const auto& line : lines) {
        if (line == header) in_section = true;
        // A frame number is right-aligned in four columns, so in "   1: name" the ": " sits at
        // offset 4, and it still does for "  12: name". An "      at" line has blanks there and is
        // passed over. The size check comes first and demands some text after the colon.
        if (in_section && line.size() > 6 && line.substr(4, 2) == ": ") entries.push_back(line);
    }
    return entries;
}

// The entry of the first frame shown, as its two lines.
std::pair<std::string, std::string> first_entry(const std::string& err) {
    const auto lines = lines_of(err);
    const auto entries = entry_lines(err);
    // Stopping one line early keeps lines[i + 1] in range, and the test for an empty list guards
    // front(). Without an entry the result is two empty strings, which then fail the callers'
    // comparisons.
    for (std::size_t i = 0; i + 1 < lines.size() && !entries.empty(); ++i) {
        if (lines[i] == entries.front()) return {lines[i], lines[i + 1]};
    }
    return {};
}

bool shows_report_handler_frames(const std::string& err) {
    for (const auto& e : entry_lines(err)) {
        if (e.find("mirvel::report::") != std::string::npos) return true;
    }
    return false;
}

// The expected line number comes from the text of the call, not from a literal. It stays a string
// because it is spliced into the expected output; the snippet test converts it where it needs
// arithmetic.
const std::string main_line = line_of("mirvel-cli/src/main.cpp", "report::Failure(");
const std::string main_file = std::string(MIRVEL_SOURCE_DIR) + "/mirvel-cli/src/main.cpp";

TEST(Backtraces, failure_report_shows_the_program_main_first) {
    const Outcome o = run_cli({"foo"}, {"MIRVEL_BACKTRACE=1"});
    EXPECT_EQ(o.status, 1);
    // This one is an ASSERT since everything below reads a backtrace section, which has to exist
    // first.
    ASSERT_TRUE(o.err.starts_with(report_head() + header + "\n")) << o.err;
    EXPECT_TRUE(o.err.ends_with("\n\n" + filter_hint + snippet_hint)) << o.err;
    const auto [entry, at] = first_entry(o.err);
    EXPECT_TRUE(entry.ends_with(": \x1b[91mmirvel::cli::main\x1b[0m\x1b[90m<unknown>\x1b[0m"))
        << entry;
    EXPECT_EQ(at, "      at \x1b[35m" + main_file + "\x1b[0m:\x1b[35m" + main_line + "\x1b[0m");
    // The frames of the report handler and of the evaluator stay hidden.
    EXPECT_FALSE(shows_report_handler_frames(o.err));
    EXPECT_EQ(o.err.find("mirvel::Evaluator"), std::string::npos);
    // Every line of the section is indented by two blanks; the empty line after it is not.
    const auto lines = lines_of(o.err);
    // Index 6 is the header, just after the six report lines. With 20 lines the loop covers 6 to
    // 15 and leaves out the last four. Adding 4 to i, rather than subtracting it from the unsigned
    // size, avoids wrap-around on very short output.
    for (std::size_t i = 6; i + 4 < lines.size(); ++i) {  // up to the empty line
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(lines[i].starts_with("  "));
    }
}

TEST(Backtraces, full_level_adds_real_source_snippets) {
    const Outcome o = run_cli({"foo"}, {"MIRVEL_BACKTRACE=full"});
    EXPECT_EQ(o.status, 1);
    // At this level the snippet hint is gone and the filter hint alone closes the report, unlike
    // at level 1.
    EXPECT_TRUE(o.err.ends_with("\n\n" + filter_hint)) << o.err;

    std::ifstream source(main_file);
    std::vector<std::string> text;
    for (std::string l; std::getline(source, l);) text.push_back(l);
    const std::size_t n = std::stoul(main_line);
    // Pads to eight columns, so 42 becomes six blanks and "42". A number of more than eight digits
    // would make the unsigned subtraction wrap.
    auto numbered = [](std::size_t num) {
        std::string s = std::to_string(num);
        return std::string(8 - s.size(), ' ') + s;
    };
    // Five lines are expected, n - 2 to n + 2, with line n in bold and marked by ">". The vector
    // counts from 0, so line n is text[n - 1]: for n = 40 the first row is number 38 with
    // text[37]. The call therefore needs two lines before it and two after it in its file.
    const std::string snippet = "\n  " + numbered(n - 2) + " \xe2\x94\x82 " + text[n - 3] + "\n  " +
                                numbered(n - 1) + " \xe2\x94\x82 " + text[n - 2] +
                                "\n  \x1b[37;1m" + numbered(n) +
                                "\x1b[0m \x1b[37;1m>\x1b[0m \x1b[37;1m" + text[n - 1] +
                                "\x1b[0m\n  " + numbered(n + 1) + " \xe2\x94\x82 " + text[n] +
                                "\n  " + numbered(n + 2) + " \xe2\x94\x82 " + text[n + 1] + "\n";
    const std::string at =
        "      at \x1b[35m" + main_file + "\x1b[0m:\x1b[35m" + main_line + "\x1b[0m";
    // The snippet begins with a newline and is searched for joined to the "at" line, so the match
    // also proves that it follows directly below its own frame.
    EXPECT_NE(o.err.find(at + snippet), std::string::npos) << o.err;
}

TEST(Backtraces, report_setting_decides_for_failures_only) {
    // Report setting "full", general absent: the failure has a backtrace, the crash none.
    const Outcome failure = run_cli({"foo"}, {"MIRVEL_REPORT_BACKTRACE=full"});
    EXPECT_TRUE(failure.err.starts_with(report_head() + header + "\n")) << failure.err;
    EXPECT_TRUE(failure.err.ends_with("\n\n" + filter_hint)) << failure.err;
    const Outcome crash = run_crash("panic", {"MIRVEL_REPORT_BACKTRACE=full"});
    EXPECT_EQ(crash.err.find(header), std::string::npos);
    EXPECT_TRUE(crash.err.ends_with("\n\n" + hints_off)) << crash.err;

    // Report setting "0", general "1": the failure has none, the crash has one.
    const std::vector<std::string> env = {"MIRVEL_REPORT_BACKTRACE=0", "MIRVEL_BACKTRACE=1"};
    // Comparing all lines rules out a stray header and also confirms that the report ends in the
    // hints for a backtrace that is off.
    EXPECT_EQ(lines_of(run_cli({"foo"}, env).err), lines_of(failure_report("Undefined word: foo")));
    const Outcome crash_on = run_crash("panic", env);
    EXPECT_NE(crash_on.err.find("\n\n" + header + "\n"), std::string::npos) << crash_on.err;
    EXPECT_TRUE(crash_on.err.ends_with("\n\n" + filter_hint + snippet_hint)) << crash_on.err;
    EXPECT_EQ(crash_on.status, 101);
}

TEST(Backtraces, frame_filter_switch_takes_exact_values) {
    // This colour sequence serves as the sign that frames were filtered out: it must be missing
    // when the switch is on and present otherwise.
    const std::string hidden = "\x1b[96m";
    for (const std::string value : {"1", "on", "y"}) {
        SCOPED_TRACE(value);
        const Outcome o = run_cli({"foo"}, {"MIRVEL_BACKTRACE=1", "MIRVEL_ALL_FRAMES=" + value});
        EXPECT_EQ(o.err.find(hidden), std::string::npos) << o.err;
        // Unfiltered, the capture itself is the innermost frame.
        EXPECT_NE(o.err.find("\n   1: \x1b[91mmirvel::report::capture\x1b[0m"), std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find(": \x1b[91mmirvel::cli::main\x1b[0m"), std::string::npos);
    }
    // "ON" differs from an accepted value only in case, and "yes" merely begins with one, so
    // neither case folding nor prefix matching may creep into the switch.
    for (const std::string value : {"yes", "true", "ON", "0", ""}) {
        SCOPED_TRACE(value);
        const Outcome o = run_cli({"foo"}, {"MIRVEL_BACKTRACE=1", "MIRVEL_ALL_FRAMES=" + value});
        EXPECT_NE(o.err.find(hidden), std::string::npos) << o.err;
        EXPECT_FALSE(shows_report_handler_frames(o.err)) << o.err;
    }
}

TEST(Backtraces, crash_reports_carry_their_own_backtrace) {
    const std::string helper_file =
        std::string(MIRVEL_SOURCE_DIR) + "/mirvel-cli/tests/crash_helper.cpp";
    struct Case {
        std::string how;
        std::string message;
    };
    // A failed check, an exception and a signal must all end in the same report layout and status
    // 101; only the message differs.
    const Case cases[] = {
        {"panic", "internal check failed"},
        {"throw", "escaped exception"},
        {"segv", "Segmentation fault (SIGSEGV): invalid memory access"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const Outcome o = run_crash(c.how, {"MIRVEL_BACKTRACE=full"});
        EXPECT_EQ(o.status, 101);
        EXPECT_TRUE(
            o.err.starts_with("\x1b[31mThe application panicked (crashed).\x1b[0m\n"
                              "Message:  \x1b[36m" +
                              c.message + "\x1b[0m\n"))
            << o.err;
        // The innermost frame shown is where the crash was raised, not the hook.
        const auto [entry, at] = first_entry(o.err);
        EXPECT_NE(entry.find("crash_as"), std::string::npos) << o.err;
        EXPECT_TRUE(at.starts_with("      at \x1b[35m" + helper_file + "\x1b[0m:")) << at;
        EXPECT_FALSE(shows_report_handler_frames(o.err)) << o.err;
        EXPECT_TRUE(o.err.ends_with("\n\n" + filter_hint)) << o.err;
    }
}

TEST(Backtraces, defect_signals_without_settings_give_the_six_line_report) {
    const Outcome o = run_crash("segv");
    EXPECT_EQ(
        lines_of(o.err),
        lines_of(crash_report("Segmentation fault (SIGSEGV): invalid memory access", "<unknown>")));
    EXPECT_EQ(o.status, 101);
}

TEST(Backtraces, relative_source_paths_are_never_opened) {
    // The C library's frames name files relative to a build directory of its
    // own (../csu/libc-start.c). Planted under the working directory, they
    // must not be shown: a snippet comes only from an absolute path.
    const std::string root = run_dir() + "planted/";
    // The working directory lies one level below root, so a name such as ../csu/libc-start.c lands
    // in root/csu, where the final remove_all reaches it.
    const std::string cwd = root + "work";
    std::filesystem::create_directories(cwd);
    const std::string marker = "planted text that must not be shown";
    const Spawn probe{cli,
                      {"mirvel_cli", "foo"},
                      {"MIRVEL_BACKTRACE=full", "MIRVEL_ALL_FRAMES=1", "PATH=/usr/bin:/bin"}};
    std::vector<std::string> planted;
    // A first run collects the relative names that this machine's frames really print, because
    // they vary with the installed C library.
    for (const std::string& line : lines_of(run(probe).err)) {
        const std::size_t at = line.find("at \x1b[35m");
        if (at == std::string::npos) continue;
        // The searched prefix is 8 characters long, so the name starts at at + 8 and runs to the
        // colour reset. With at = 6 and the reset at 19, the length is 19 - 6 - 8 = 5.
        const std::string file = line.substr(at + 8, line.find("\x1b[0m", at) - at - 8);
        if (file.starts_with("/") || file.starts_with("<")) continue;
        planted.push_back(file);
    }
    // These two names are planted even if the probe printed no relative path. A duplicate does no
    // harm, since the file is simply written again with the same content.
    for (const std::string file :
         {"../csu/libc-start.c", "../sysdeps/nptl/libc_start_call_main.h"}) {
        planted.push_back(file);
    }
    for (const std::string& file : planted) {
        const std::filesystem::path path = std::filesystem::path(cwd) / file;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path);
        // Many lines are needed so that the line number of a frame falls inside the file. With a
        // short file the marker could be absent merely because that line does not exist.
        for (int i = 0; i < 2000; ++i) out << marker << '\n';
    }
    Spawn s = probe;
    s.cwd = cwd;
    const Outcome o = run(s);
    EXPECT_EQ(o.status, 1);
    // Without a backtrace the marker would be missing anyway, so the header must be there for the
    // next check to mean something.
    EXPECT_NE(o.err.find(header), std::string::npos);
    EXPECT_EQ(o.err.find(marker), std::string::npos) << o.err;
    std::filesystem::remove_all(root);
}

TEST(Backtraces, a_planted_vdso_in_the_working_directory_changes_nothing) {
    const Outcome plain = run_cli({"foo"}, {"MIRVEL_BACKTRACE=1"});
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "crafted ELF");
        const std::string dir = run_dir() + (fifo ? "fifo" : "elf");
        plant_vdso(dir, fifo);
        Spawn s{cli, {"mirvel_cli", "foo"}, {"MIRVEL_BACKTRACE=1", "PATH=/usr/bin:/bin"}};
        s.cwd = dir;
        // Opening a FIFO for reading blocks while it has no writer, so the limit is there for a
        // program that tries to read the planted file.
        s.timeout_seconds = 30;
        const Outcome o = run(s);
        EXPECT_EQ(o.status, 1);
        // The whole output has to match the run without a planted file, so even a changed frame
        // name or an extra warning fails the test.
        EXPECT_EQ(lines_of(o.err), lines_of(plain.err));
    }
}

}  // namespace
