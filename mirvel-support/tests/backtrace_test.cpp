// The backtrace section on made-up frame lists, and one real capture of a known call chain.

#include "report/backtrace.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e.hpp"
#include "report/capture.hpp"
#include "report/settings.hpp"
#include "text.hpp"

namespace {

using mirvel::report::Backtrace;
using mirvel::report::BacktraceLevel;
using mirvel::report::Frame;

const std::string& header = mirvel::testing::backtrace_header;

// A hidden-frames line with its fill written out: blanks left, text, blanks right.
std::string hidden(std::size_t left, std::string_view text, std::size_t right) {
    return "\n\x1b[96m" + std::string(left, ' ') + "\xe2\x8b\xae " + std::string(text) +
           " hidden \xe2\x8b\xae" + std::string(right, ' ') + "\x1b[0m";
}

const std::string one_hidden = hidden(31, "1 frame", 31);
// 19 characters leave 61 blanks: the odd one goes to the right.
const std::string two_hidden = hidden(30, "2 frames", 31);

Frame frame(std::optional<std::string_view> name,
            std::optional<std::string_view> file = "/src/a.cpp",
            std::optional<std::uint32_t> line = 1) {
    return Frame{name, file, line};
}

// The section as written, with the two blanks that start each non-empty line
// checked and taken off, so that the expected texts read as the section itself.
std::string unindented(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty()) {
            EXPECT_TRUE(line.starts_with("  ")) << line;
            out += line.substr(2);
        }
        if (end == std::string::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

std::string section_of(const Backtrace& bt, BacktraceLevel level, bool filtering) {
    std::string text;
    mirvel::support::StringOut out(text);
    mirvel::report::write_backtrace_section(out, bt, level, filtering,
                                            mirvel::report::SourceFiles{});
    return unindented(text);
}

std::string section(const std::vector<Frame>& frames, bool filtering = true,
                    BacktraceLevel level = BacktraceLevel::On) {
    return section_of(Backtrace{frames, frames.size()}, level, filtering);
}

#define EXPECT_LINES(actual, expected) \
    EXPECT_EQ(mirvel::testing::lines_of(actual), mirvel::testing::lines_of(expected))

// The line after the header: the first line of the first entry shown.
std::string first_entry_line(const std::string& text) {
    const std::size_t begin = text.find('\n') + 1;
    return text.substr(begin, text.find('\n', begin) - begin);
}

TEST(BacktraceSection, header_is_80_columns_and_an_empty_result_says_so) {
    EXPECT_EQ(mirvel::support::char_count(header), 80U);
    EXPECT_EQ(section({}), header + "\n<empty backtrace>");
    // Everything filtered away: no hidden-frames line, although four frames were dropped.
    EXPECT_EQ(section({frame("mirvel::cli::main"), frame("std::terminate"), frame(std::nullopt),
                       frame("mirvel::report::failure_hook")}),
              header + "\n<empty backtrace>");
}

TEST(BacktraceSection, whole_text_with_gaps_before_between_and_after_kept_frames) {
    const std::vector<Frame> frames = {
        frame("mirvel::report::capture", "/src/mirvel-support/src/report/backtrace.cpp", 200),
        frame("mirvel::cli::main", "/src/mirvel-cli/src/main.cpp", 24),
        frame(std::nullopt, "/src/mirvel-cli/src/main.cpp", 30),
        frame(std::nullopt),
        frame("std::vector<int>::push_back", "/usr/include/c++/12/bits/stl_vector.h", 1287),
        frame("mirvel::cli::step::h0123456789abcdef", std::nullopt, std::nullopt),
    };
    EXPECT_LINES(section_of(Backtrace{frames, 9}, BacktraceLevel::On, true),
                 header + one_hidden +
                     "\n 2: \x1b[91mmirvel::cli::main\x1b[0m\x1b[90m<unknown>\x1b[0m"
                     "\n    at \x1b[35m/src/mirvel-cli/src/main.cpp\x1b[0m:\x1b[35m24\x1b[0m" +
                     two_hidden +
                     "\n 5: \x1b[32mstd::vector<int>::push_back\x1b[0m\x1b[90m<unknown>\x1b[0m"
                     "\n    at \x1b[35m/usr/include/c++/12/bits/stl_vector.h\x1b[0m:\x1b[35m1287"
                     "\x1b[0m"
                     "\n 6: \x1b[91mmirvel::cli::step\x1b[0m\x1b[90m::h0123456789abcdef\x1b[0m"
                     "\n    at \x1b[35m<unknown source file>\x1b[0m:\x1b[35m<unknown line>\x1b[0m" +
                     // Frames 7 to 9 lie beyond the resolution cap.
                     hidden(30, "3 frames", 31));
}

TEST(BacktraceSection, hidden_frames_lines_are_80_columns_for_any_count) {
    struct Case {
        std::size_t total;
        std::string line;
    };
    const Case cases[] = {
        {2, one_hidden},
        {3, two_hidden},
        {11, hidden(30, "10 frames", 30)},
        {1001, hidden(29, "1000 frames", 29)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        const std::vector<Frame> one = {frame("mirvel::cli::main", "m.cpp", 3)};
        const std::string text = section_of(Backtrace{one, c.total}, BacktraceLevel::On, true);
        EXPECT_EQ(text, header +
                            "\n 1: \x1b[91mmirvel::cli::main\x1b[0m\x1b[90m<unknown>\x1b[0m"
                            "\n    at \x1b[35mm.cpp\x1b[0m:\x1b[35m3\x1b[0m" +
                            c.line);
        // The colour sequences take no columns.
        EXPECT_EQ(mirvel::support::char_count(c.line), 1 + 5 + 80 + 4U);
    }
}

TEST(BacktraceSection, frames_past_the_resolution_cap_are_hidden_only_when_filtering) {
    const std::vector<Frame> frames = {frame("mirvel::cli::main", "m.cpp", 3),
                                       frame("mirvel::cli::run", "m.cpp", 4)};
    const std::string entries =
        "\n 1: \x1b[91mmirvel::cli::main\x1b[0m\x1b[90m<unknown>\x1b[0m"
        "\n    at \x1b[35mm.cpp\x1b[0m:\x1b[35m3\x1b[0m"
        "\n 2: \x1b[91mmirvel::cli::run\x1b[0m\x1b[90m<unknown>\x1b[0m"
        "\n    at \x1b[35mm.cpp\x1b[0m:\x1b[35m4\x1b[0m";
    EXPECT_LINES(section_of(Backtrace{frames, 514}, BacktraceLevel::On, false), header + entries);
    EXPECT_LINES(section_of(Backtrace{frames, 514}, BacktraceLevel::On, true),
                 header + entries + hidden(29, "512 frames", 30));
}

TEST(BacktraceSection, without_filtering_every_frame_is_listed_with_its_number) {
    const std::string text = section(
        {frame("mirvel::report::capture", "/src/mirvel-support/src/report/backtrace.cpp", 9),
         frame(std::nullopt, std::nullopt, std::nullopt), frame("mirvel::cli::main"),
         frame("__libc_start_call_main", "../sysdeps/nptl/libc_start_call_main.h", 58)},
        false);
    EXPECT_LINES(
        text,
        header +
            "\n 1: \x1b[91mmirvel::report::capture\x1b[0m\x1b[90m<unknown>\x1b[0m"
            "\n    at \x1b[35m/src/mirvel-support/src/report/backtrace.cpp\x1b[0m:\x1b[35m9\x1b[0m"
            "\n 2: \x1b[91m<unknown>\x1b[0m\x1b[90m<unknown>\x1b[0m"
            "\n    at \x1b[35m<unknown source file>\x1b[0m:\x1b[35m<unknown line>\x1b[0m"
            "\n 3: \x1b[91mmirvel::cli::main\x1b[0m\x1b[90m<unknown>\x1b[0m"
            "\n    at \x1b[35m/src/a.cpp\x1b[0m:\x1b[35m1\x1b[0m"
            "\n 4: \x1b[32m__libc_start_call_main\x1b[0m\x1b[90m<unknown>\x1b[0m"
            "\n    at \x1b[35m../sysdeps/nptl/libc_start_call_main.h\x1b[0m:\x1b[35m58\x1b[0m");
}

TEST(BacktraceFilter, cuts_machinery_start_up_handler_and_nameless_frames) {
    const std::string own = "mirvel::cli::main";
    struct Case {
        std::string what;
        std::vector<Frame> frames;
        std::vector<std::size_t> kept;
    };
    std::vector<Case> cases = {
        {"nothing to cut",
         {frame(own), frame("std::sort<int*>"), frame("mirvel::cli::run")},
         {1, 2, 3}},
        {"the last machinery frame counts",
         {frame(own), frame("abort"), frame(own), frame("raise"), frame(own)},
         {5}},
        {"machinery is matched by the whole name",
         {frame("raise_level"), frame("abortive"), frame("mirvel::cli::abort")},
         {1, 2, 3}},
        {"start-up with name and file cuts itself and what follows",
         {frame(own), frame("__libc_start_call_main", "../sysdeps/nptl/libc_start_call_main.h"),
          frame(own)},
         {1}},
        {"start-up without file does not cut",
         {frame(own), frame("__libc_start_call_main", std::nullopt), frame(own)},
         {1, 2, 3}},
        {"start-up without name does not cut",
         {frame(own), frame(std::nullopt, "../csu/libc-start.c"), frame(own)},
         {1, 3}},
        {"the first start-up frame counts",
         {frame(own), frame("_start", "start.S"), frame(own),
          frame("__libc_start_main_impl", "../csu/libc-start.c")},
         {1}},
        {"machinery and start-up together",
         {frame("__cxa_throw"), frame(own), frame(own), frame("__libc_start_main_impl", "x.c"),
          frame(own)},
         {2, 3}},
        {"handler frames by namespace and by file, anywhere",
         {frame(own), frame("mirvel::report::failure_hook", "/x/other.cpp"),
          frame("helper", "/src/mirvel-support/src/report/handler.cpp"), frame(own),
          frame("mirvel::report::(anonymous namespace)::format", std::nullopt),
          frame("helper", "C:\\src\\mirvel-support\\src\\report\\capture.cpp")},
         {1, 4}},
        {"a neighbouring namespace or directory is not the handler",
         {frame("mirvel::reporting::f"), frame("helper", "/src/mirvel-support/src/reports/x.cpp")},
         {1, 2}},
        {"nameless frames anywhere",
         {frame(std::nullopt), frame(own), frame(std::nullopt, std::nullopt, std::nullopt),
          frame(own), frame(std::nullopt)},
         {2, 4}},
    };
    for (const std::string_view machinery :
         {"mirvel::report::capture", "std::terminate", "__cxa_throw", "_Unwind_RaiseException",
          "abort", "raise", "__restore_rt", "__GI_raise", "std::__throw_out_of_range_fmt"}) {
        cases.push_back({"machinery " + std::string(machinery),
                         {frame(own), frame("mirvel::cli::f"), frame(machinery), frame(own)},
                         {4}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mirvel::report::kept_frames(c.frames), c.kept);
    }
}

TEST(BacktraceEntry, splits_off_a_hash_tail_only_when_it_is_one) {
    struct Case {
        std::optional<std::string_view> name;
        std::string line;
    };
    const Case cases[] = {
        {"mirvel::cli::run::h0123456789abcdef",
         " 1: \x1b[91mmirvel::cli::run\x1b[0m\x1b[90m::h0123456789abcdef\x1b[0m"},
        {"mirvel::cli::run::h0123456789ABCDEF",
         " 1: \x1b[91mmirvel::cli::run\x1b[0m\x1b[90m::h0123456789ABCDEF\x1b[0m"},
        // Twenty characters, the shortest name that can carry a hash.
        {"a::h0123456789abcdef", " 1: \x1b[91ma\x1b[0m\x1b[90m::h0123456789abcdef\x1b[0m"},
        {"::h0123456789abcdef", " 1: \x1b[91m::h0123456789abcdef\x1b[0m\x1b[90m<unknown>\x1b[0m"},
        {"short", " 1: \x1b[91mshort\x1b[0m\x1b[90m<unknown>\x1b[0m"},
        {"mirvel::cli::evaluate_all",
         " 1: \x1b[91mmirvel::cli::evaluate_all\x1b[0m\x1b[90m<unknown>\x1b[0m"},
        {"mirvel::cli::run::h0123456789abcdeg",
         " 1: \x1b[91mmirvel::cli::run::h0123456789abcdeg\x1b[0m\x1b[90m<unknown>\x1b[0m"},
        {"mirvel::cli::run::h0123456789abcdef0",
         " 1: \x1b[91mmirvel::cli::run::h0123456789abcdef0\x1b[0m\x1b[90m<unknown>\x1b[0m"},
        {"mirvel::cli::run:.h0123456789abcdef",
         " 1: \x1b[91mmirvel::cli::run:.h0123456789abcdef\x1b[0m\x1b[90m<unknown>\x1b[0m"},
        {std::nullopt, " 1: \x1b[91m<unknown>\x1b[0m\x1b[90m<unknown>\x1b[0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name.value_or("<absent>")));
        EXPECT_EQ(first_entry_line(section({frame(c.name, "f.cpp", 3)}, false)), c.line);
    }
}

TEST(BacktraceEntry, own_and_other_code_by_name_and_file) {
    struct Case {
        std::optional<std::string_view> name;
        std::optional<std::string_view> file;
        bool own;
    };
    const Case cases[] = {
        {"mirvel::cli::main", "/home/u/mirvel/mirvel-cli/src/main.cpp", true},
        {"(anonymous namespace)::run", "mirvel-cli/src/main.cpp", true},
        {"stdx::sort", std::nullopt, true},
        {"helper", "/usr/local/src/helper.cpp", true},
        {std::nullopt, std::nullopt, true},
        {"std::sort<int*>", std::nullopt, false},
        {"std::vector<int, std::allocator<int> >::push_back", std::nullopt, false},
        {"std::ostream& std::operator<< <std::char_traits<char> >(std::ostream&, char const*)",
         std::nullopt, false},
        {"__gnu_cxx::__ops::__iter_less_iter", "/src/x.cpp", false},
        {"main", "/src/mirvel-cli/src/main.cpp", false},
        {"main_loop", "/src/a.cpp", false},
        {"_start", std::nullopt, false},
        {"__libc_start_main_impl", std::nullopt, false},
        {"helper", "/usr/include/c++/12/bits/stl_algo.h", false},
        {"helper", "/usr/lib/gcc/x86_64-linux-gnu/12/include/stddef.h", false},
        {"helper", "./string/../sysdeps/x86_64/multiarch/memmove-vec-unaligned-erms.S", false},
        {"helper", "../sysdeps/nptl/libc_start_call_main.h", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name.value_or("<absent>")) + " in " +
                     std::string(c.file.value_or("<absent>")));
        const Frame f{c.name, c.file, 1};
        EXPECT_EQ(mirvel::report::is_own_code(f), c.own);
        const std::string line = first_entry_line(section({f}, false));
        EXPECT_TRUE(line.starts_with(c.own ? " 1: \x1b[91m" : " 1: \x1b[32m")) << line;
    }
}

TEST(BacktraceEntry, missing_file_or_line_have_stand_ins_in_the_location_colour) {
    struct Case {
        std::optional<std::string_view> file;
        std::optional<std::uint32_t> line;
        std::string at;
    };
    const Case cases[] = {
        {"/src/a.cpp", 42, "    at \x1b[35m/src/a.cpp\x1b[0m:\x1b[35m42\x1b[0m"},
        {std::nullopt, 42, "    at \x1b[35m<unknown source file>\x1b[0m:\x1b[35m42\x1b[0m"},
        {"/src/a.cpp", std::nullopt,
         "    at \x1b[35m/src/a.cpp\x1b[0m:\x1b[35m<unknown line>\x1b[0m"},
        {std::nullopt, std::nullopt,
         "    at \x1b[35m<unknown source file>\x1b[0m:\x1b[35m<unknown line>\x1b[0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        // At level full too: without both file and line there is no snippet to add.
        EXPECT_LINES(
            section({Frame{"mirvel::cli::run", c.file, c.line}}, true, BacktraceLevel::Full),
            header + "\n 1: \x1b[91mmirvel::cli::run\x1b[0m\x1b[90m<unknown>\x1b[0m\n" + c.at);
    }
}

TEST(BacktraceEntry, names_and_paths_are_shown_escaped) {
    EXPECT_LINES(section({frame("evil\x1b]0;t\a::f", "/src/a\nb\x9b.cpp", 3)}, false),
                 header +
                     "\n 1: \x1b[91mevil\\x1B]0;t\\x07::f\x1b[0m\x1b[90m<unknown>\x1b[0m"
                     "\n    at \x1b[35m/src/a\\x0Ab\\x9B.cpp\x1b[0m:\x1b[35m3\x1b[0m");
}

class BacktraceSnippet : public ::testing::Test {
 protected:
    void SetUp() override {
        path = mirvel::testing::run_dir() + "snippet_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".cpp";
        std::ofstream out(path);
        for (const auto& line : lines) out << line << '\n';
    }
    void TearDown() override { std::remove(path.c_str()); }

    // The section of one frame of ours at `line` of the fixture's file.
    std::string section_at(std::uint32_t line, BacktraceLevel level = BacktraceLevel::Full) {
        return section({frame("mirvel::cli::run", path, line)}, true, level);
    }
    std::string entry_at(std::uint32_t line) {
        return header +
               "\n 1: \x1b[91mmirvel::cli::run\x1b[0m\x1b[90m<unknown>\x1b[0m\n    at \x1b[35m" +
               path + "\x1b[0m:\x1b[35m" + std::to_string(line) + "\x1b[0m";
    }

    static std::string context(std::size_t n) {
        return "\n       " + std::to_string(n) + " \xe2\x94\x82 " + std::string(lines[n - 1]);
    }
    static std::string current(std::size_t n) {
        return "\n\x1b[37;1m       " + std::to_string(n) + "\x1b[0m \x1b[37;1m>\x1b[0m \x1b[37;1m" +
               std::string(lines[n - 1]) + "\x1b[0m";
    }

    static constexpr std::string_view lines[] = {
        "int first() {", "    return 1;", "}", "", "  int middle = 5;", "    // six", "seven();",
    };
    std::string path;
};

TEST_F(BacktraceSnippet, shows_up_to_two_lines_around_the_current_one) {
    struct Case {
        std::uint32_t line;
        std::string snippet;
    };
    const Case cases[] = {
        {1, current(1) + context(2) + context(3) + context(4) + context(5)},
        {2, context(1) + current(2) + context(3) + context(4) + context(5)},
        {4, context(2) + context(3) + current(4) + context(5) + context(6)},
        {6, context(4) + context(5) + current(6) + context(7)},
        {7, context(5) + context(6) + current(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_LINES(section_at(c.line), entry_at(c.line) + c.snippet);
    }
}

TEST_F(BacktraceSnippet, last_line_written_out) {
    EXPECT_LINES(section_at(7),
                 entry_at(7) +
                     "\n       5 \xe2\x94\x82   int middle = 5;"
                     "\n       6 \xe2\x94\x82     // six"
                     "\n\x1b[37;1m       7\x1b[0m \x1b[37;1m>\x1b[0m \x1b[37;1mseven();"
                     "\x1b[0m");
}

TEST_F(BacktraceSnippet, numbers_are_right_aligned_in_eight_columns) {
    std::ofstream out(path, std::ios::app);
    for (int i = 8; i <= 12; ++i) out << "line " << i << '\n';
    out.close();
    EXPECT_LINES(section_at(10),
                 entry_at(10) +
                     "\n       8 \xe2\x94\x82 line 8"
                     "\n       9 \xe2\x94\x82 line 9"
                     "\n\x1b[37;1m      10\x1b[0m \x1b[37;1m>\x1b[0m \x1b[37;1mline 10"
                     "\x1b[0m"
                     "\n      11 \xe2\x94\x82 line 11"
                     "\n      12 \xe2\x94\x82 line 12");
}

TEST_F(BacktraceSnippet, none_at_level_on_nor_for_a_file_that_has_gone) {
    EXPECT_EQ(section_at(4, BacktraceLevel::On), entry_at(4));
    std::remove(path.c_str());
    EXPECT_EQ(section_at(4), entry_at(4));
}

// The text shown for line 1 of a file holding `content`, or nullopt for no snippet.
std::optional<std::string> shown_first_line(const std::string& path, const std::string& content) {
    {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    mirvel::report::Snippet snippet;
    if (!mirvel::report::SourceFiles{}.read(path, 1, snippet)) return std::nullopt;
    const std::vector<Frame> frames = {frame("mirvel::cli::run", path, 2)};
    std::string text;
    mirvel::support::StringOut out(text);
    mirvel::report::write_backtrace_section(out, Backtrace{frames, 1}, BacktraceLevel::Full, true,
                                            mirvel::report::SourceFiles{});
    const auto lines = mirvel::testing::lines_of(unindented(text));
    // Header, entry, "at" line, then line 1 of the snippet.
    if (lines.size() < 4) return std::nullopt;
    const std::string prefix = "       1 \xe2\x94\x82 ";
    EXPECT_TRUE(lines[3].starts_with(prefix)) << lines[3];
    return lines[3].substr(prefix.size());
}

std::string escaped_ones(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\\x01";
    return s;
}

std::string four_byte_chars(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\xf0\x9f\x98\x80";  // U+1F600
    return s;
}

TEST_F(BacktraceSnippet, lines_are_shown_safely_and_cut_short) {
    struct Case {
        std::string content;
        std::string shown;
    };
    const std::string long_line(300, 'x');
    const Case cases[] = {
        {"\tint x;\n2\n", "        int x;"},
        {"a\tb\tc\n2\n", "a       b       c"},
        {"a\x1b]0;t\a\x9b"
         "b\n2\n",
         "a\\x1B]0;t\\x07\\x9Bb"},
        {"a\xc2\x9b"
         "b\xc3\xa9\n2\n",
         "a\\xC2\\x9Bb\xc3\xa9"},
        {"dos line\r\n2\r\n", "dos line"},
        {"mid\rline\n2\n", "mid\\x0Dline"},
        {long_line + "\n2\n", std::string(200, 'x') + "\xe2\x80\xa6"},
        {std::string(199, 'x') + "\tx\n2\n", std::string(199, 'x') + " \xe2\x80\xa6"},
        // Each escaped byte takes four columns: 50 of them fill the line.
        {std::string(60, '\x01') + "\n2\n", escaped_ones(50) + "\xe2\x80\xa6"},
        {"\xe2\x80\xae" + std::string(200, 'x') + "\n2\n",
         "\\xE2\\x80\\xAE" + std::string(188, 'x') + "\xe2\x80\xa6"},
        // 200 characters of four bytes fill the line's room exactly; the CR LF
        // after them is a line end, not more text.
        {four_byte_chars(200) + "\r\n2\n", four_byte_chars(200)},
        {four_byte_chars(201) + "\r\n2\n", four_byte_chars(200) + "\xe2\x80\xa6"},
        // Every character takes one column here, where a terminal would give
        // a wide one two and a combining mark none.
        {std::string(198, 'x') + "\xe4\xb8\xad\xe4\xb8\xad\n2\n",
         std::string(198, 'x') + "\xe4\xb8\xad\xe4\xb8\xad"},
        {std::string(199, 'x') + "e\xcc\x81\n2\n", std::string(199, 'x') + "e\xe2\x80\xa6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(shown_first_line(path, c.content), c.shown);
    }
}

TEST_F(BacktraceSnippet, only_regular_files_named_by_absolute_paths_are_read) {
    mirvel::report::Snippet snippet;
    const mirvel::report::SourceFiles files;
    EXPECT_TRUE(files.read(path, 1, snippet));
    // Relative to a build directory we do not know: never looked up from here.
    const std::string planted = mirvel::testing::run_dir() + "relative.cpp";
    std::ofstream(planted) << "planted\n";
    const std::string relative = std::filesystem::relative(planted).string();
    ASSERT_FALSE(relative.starts_with('/'));
    EXPECT_FALSE(files.read(relative, 1, snippet));
    EXPECT_FALSE(files.read("./" + relative, 1, snippet));
    // A FIFO would block a reader that opened it before checking; a directory has no lines.
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(files.read(path, 1, snippet));
    EXPECT_FALSE(files.read(mirvel::testing::run_dir(), 1, snippet));
    EXPECT_FALSE(files.read("/dev/zero", 1, snippet));
}

TEST_F(BacktraceSnippet, the_scan_bound_shows_whole_lines_or_marks_the_cut) {
    constexpr std::size_t bound = mirvel::report::SourceFiles::max_scan;
    // Line 1 ends 30 bytes before the bound; line 2 straddles it.
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(bound - 31, 'x') << '\n' << std::string(50, 'y');
        for (int n = 3; n <= 12; ++n) out << "\nline " << n;
    }
    mirvel::report::Snippet snippet;
    const mirvel::report::SourceFiles files;
    // The frame's line past the bound: nothing, rather than context without it.
    EXPECT_FALSE(files.read(path, 3, snippet));
    EXPECT_FALSE(files.read(path, 10, snippet));
    // The straddling line, as far as it was read, with its mark.
    ASSERT_TRUE(files.read(path, 2, snippet));
    ASSERT_EQ(snippet.count, 2U);
    EXPECT_TRUE(snippet.lines[0].cut);  // 4 MiB of x, far beyond its room
    EXPECT_EQ(snippet.lines[1].text(), std::string(30, 'y'));
    EXPECT_TRUE(snippet.lines[1].cut);

    // A file that ends at the bound has nothing cut.
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << std::string(bound - 11, '\n') << "last line.";
    }
    const auto last = static_cast<std::uint32_t>(bound - 10);
    ASSERT_TRUE(files.read(path, last, snippet));
    EXPECT_EQ(snippet.lines[snippet.count - 1].text(), "last line.");
    EXPECT_FALSE(snippet.lines[snippet.count - 1].cut);
}

// The path is copied into a buffer of PATH_MAX bytes with its NUL: a path of
// PATH_MAX - 1 bytes is the longest that fits.
TEST_F(BacktraceSnippet, paths_up_to_the_buffer_size_are_read_and_longer_ones_refused) {
    std::string dir = mirvel::testing::run_dir() + "deep";
    std::filesystem::create_directories(dir);
    const std::string file = "/f.cpp";
    // Components of at most 200 bytes, until one more file name reaches PATH_MAX - 1.
    while (dir.size() + file.size() < PATH_MAX - 1) {
        const std::size_t room = PATH_MAX - 1 - file.size() - dir.size() - 1;
        dir += "/" + std::string(std::min<std::size_t>(room, 200), 'd');
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir.size();
    }
    const std::string longest = dir + file;
    ASSERT_EQ(longest.size(), PATH_MAX - 1U);
    std::ofstream(longest) << "line 1\n";
    mirvel::report::Snippet snippet;
    const mirvel::report::SourceFiles files;
    EXPECT_TRUE(files.read(longest, 1, snippet));
    EXPECT_FALSE(files.read(dir + "/ff.cpp", 1, snippet));   // PATH_MAX bytes
    EXPECT_FALSE(files.read(dir + "/fff.cpp", 1, snippet));  // one more
}

// Each on one line, so that the line after it can name the call's line.
using mirvel::report::FrameStore;
[[gnu::always_inline]] inline void captured_inline(FrameStore& s) { capture(s); }
constexpr std::uint32_t capture_call_line = __LINE__ - 1;
[[gnu::noinline]] void captured_through_inline(FrameStore& s) { captured_inline(s); }
constexpr std::uint32_t inline_call_line = __LINE__ - 1;

TEST(BacktraceCapture, resolves_an_inlined_call_chain_of_ours) {
    const auto store = std::make_unique<mirvel::report::FrameStore>();
    captured_through_inline(*store);
    const Backtrace bt = store->view();
    ASSERT_FALSE(bt.frames.empty());
    EXPECT_GE(bt.total, bt.frames.size());
    const std::vector<std::size_t> kept = mirvel::report::kept_frames(bt.frames);
    ASSERT_GE(kept.size(), 2U);
    // Filtering cuts capture() and everything inside it, so our inlined function comes first.
    for (const std::size_t n : kept) {
        const Frame& f = bt.frames[n - 1];
        ASSERT_TRUE(f.name);
        EXPECT_EQ(f.name->find("mirvel::report::"), std::string::npos) << *f.name;
    }
    const Frame& inlined = bt.frames[kept[0] - 1];
    const Frame& caller = bt.frames[kept[1] - 1];
    EXPECT_EQ(kept[1], kept[0] + 1);
    const std::string this_file = "mirvel-support/tests/backtrace_test.cpp";

    // The debug info names an inlined function of internal linkage without its namespaces.
    EXPECT_TRUE(inlined.name->ends_with("captured_inline")) << *inlined.name;
    ASSERT_TRUE(inlined.file);
    EXPECT_TRUE(inlined.file->ends_with(this_file)) << *inlined.file;
    EXPECT_EQ(inlined.line, capture_call_line);

    // The machine frame's own function has its qualified name from the symbol table.
    EXPECT_EQ(*caller.name, "(anonymous namespace)::captured_through_inline");
    ASSERT_TRUE(caller.file);
    EXPECT_TRUE(caller.file->ends_with(this_file)) << *caller.file;
    EXPECT_EQ(caller.line, inline_call_line);

    // The machinery itself is there before the cut, under its plain name.
    bool has_capture = false;
    for (std::size_t i = 0; i + 1 < kept[0]; ++i) {
        has_capture = has_capture || bt.frames[i].name == "mirvel::report::capture";
    }
    EXPECT_TRUE(has_capture);
}

// Calls itself `depth` times, then captures: each call a machine frame of its own.
[[gnu::noinline]] std::size_t captured_at_depth(FrameStore& s, std::size_t depth) {
    volatile std::size_t kept = depth;  // read after the call: no loop, no tail call
    if (depth == 0) {
        capture(s);
        return 0;
    }
    return captured_at_depth(s, depth - 1) + kept;
}

// A runaway recursion has more frames than are resolved: those past the cap
// still count, so that the section's last line says how many lie beyond.
TEST(BacktraceCapture, frames_past_the_resolution_cap_are_counted) {
    constexpr std::size_t depth = 3 * mirvel::report::max_machine_frames;
    const auto store = std::make_unique<FrameStore>();
    captured_at_depth(*store, depth);
    const Backtrace bt = store->view();
    ASSERT_LT(bt.frames.size(), depth);
    // The recursion, capture()'s own frames and the test runner's, each once.
    EXPECT_GE(bt.total, depth);
    EXPECT_LT(bt.total, depth + 200);

    const std::vector<std::size_t> kept = mirvel::report::kept_frames(bt.frames);
    ASSERT_FALSE(kept.empty());
    const std::string text = section_of(bt, BacktraceLevel::On, true);
    const std::string last = text.substr(text.rfind('\n') + 1);
    const std::string beyond = std::to_string(bt.total - kept.back());
    EXPECT_NE(last.find("\xe2\x8b\xae " + beyond + " frames hidden \xe2\x8b\xae"),
              std::string::npos)
        << last;
}

struct Tag {};

// The debug information names these `captured_in<Tag>` and
// `captured_in<long int>`; the frame shows them as every other frame of the
// same function would, qualified and spelt by the demangler.
template <class T>
[[gnu::noinline]] void captured_in(FrameStore& s) {
    capture(s);
    asm volatile("");  // no tail call: this frame stays
}

TEST(BacktraceCapture, a_machine_frame_shows_its_function_by_its_qualified_name) {
    struct Case {
        void (*call)(FrameStore&);
        std::string name;
    };
    const Case cases[] = {
        {captured_in<Tag>, "(anonymous namespace)::captured_in<(anonymous namespace)::Tag>"},
        {captured_in<long>, "(anonymous namespace)::captured_in<long>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = std::make_unique<FrameStore>();
        c.call(*store);
        const std::vector<std::size_t> kept = mirvel::report::kept_frames(store->view().frames);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(store->view().frames[kept[0] - 1].name, c.name);
    }
}

}  // namespace
