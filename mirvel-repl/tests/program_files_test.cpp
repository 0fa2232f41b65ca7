// The library's program files against mirvel's own file handling: random
// program files, read and run through the library's API as an embedder
// would, give the output `mirvel FILE...` gives, byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "display.hpp"
#include "e2e.hpp"
#include "mirvel/program_file.hpp"
#include "mirvel/session.hpp"

namespace {

using namespace mirvel::testing;
using mirvel::LineColumn;
using mirvel::ProgramFile;

const std::string repl = MIRVEL_REPL_PATH;

using Files = std::vector<std::pair<std::string, std::string>>;

// A program file of random lines: tokens that run, fail or stay undefined,
// definitions that span lines (and files), comments of both kinds across
// lines, and now and then a first line of #!, a byte-order mark, a
// comment left open, a NUL or a byte that is no UTF-8.
std::string random_file(std::mt19937& random) {
    const auto pick = [&](const std::vector<std::string>& from) {
        return from[random() % from.size()];
    };
    // Most tokens run; one now and then fails, or is no word at all.
    const std::vector<std::string> running = {
        "1",
        "2",
        "7",
        "-3",
        "2 3 +",
        "4 dup *",
        "9 2 over - drop drop",
        "5 6 swap drop",
        ": sq dup * ;",
        ": f 1\n+ ;",
        "( a ( b )",
        "( spans",
        "\\ a rest \xc3\xa9",
        "\\",
    };
    const std::vector<std::string> failing = {
        "sq",
        "f",
        "0 /",
        "nope",
        "40000",
        "32767 +",
        ":",
        ";",
        "drop drop drop",
        ": g",
        "\xc3\xa9t\xc3\xa9",
        "\xe6\xbc\xa2\xe5\xad\x97",
        "x(y)",
        "a\\b",
        "(",
        ")",
        "\xe2\x80\x8b"
        "dup",
    };
    const std::vector<std::string> blanks = {" ", " ", " ", "  ", "\t"};
    const std::vector<std::string> faults = {"\xff", "\xc3", "\xed\xa0\x80", std::string(1, '\0'),
                                             "( open"};
    std::string text;
    if (random() % 5 == 0) text += "\xef\xbb\xbf";
    if (random() % 5 == 0) text += "#!/usr/bin/env mirvel ( x\n";
    const std::size_t lines = 1 + random() % 6;
    for (std::size_t l = 0; l < lines; ++l) {
        const std::size_t n = random() % 7;
        for (std::size_t t = 0; t < n; ++t) {
            if (t > 0 || random() % 3 == 0) text += pick(blanks);
            // A ( that spans lines is closed on a later one most of the time.
            std::string token = random() % 30 == 0 ? pick(failing) : pick(running);
            if (token == "( spans") token += "\n" + pick(running) + " )";
            text += token;
        }
        if (random() % 40 == 0) text += pick(faults);
        text += random() % 8 == 0 ? "\r\n" : "\n";
    }
    return text;
}

// A line the test can show as mirvel does: one column to a character, nothing escaped or cut.
bool plain(std::string_view line) {
    if (line.size() > 100) return false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool e_acute =
            c == 0xC3 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) == 0xA9;
        if (e_acute) {
            ++i;
        } else if (c < 0x20 || c >= 0x7F) {
            return false;
        }
    }
    return true;
}

// What mirvel prints for `files`, built from the library's API alone: the
// files checked in order, then run as one statement each through one
// session; an error placed by its file's lines and columns.
struct Expected {
    std::string out;
    std::string err;
    std::string err_head;  // the first line, where err is not worked out whole
    int status;
};

Expected expected_of(const Files& files) {
    std::vector<ProgramFile> read;
    for (const auto& [name, text] : files) {
        auto file = ProgramFile::try_from(text);
        if (!file) {
            const LineColumn at = file.error().where;
            const std::string line = mirvel::repl::visible(name) + ":" + std::to_string(at.line) +
                                     ":" + std::to_string(at.column) + ": " +
                                     message(file.error()) + "\n";
            return {"", line, line, 1};
        }
        read.push_back(std::move(*file));
    }
    mirvel::Session session;
    std::expected<void, mirvel::SessionError> ran;
    for (const ProgramFile& file : read) {
        if (auto done = session.run(file.code()); !done) {
            ran = std::unexpected(done.error());
            break;
        }
    }
    if (ran) ran = session.finish();
    if (ran) return {mirvel::to_string(session.stack()) + "\n", "", "", 0};

    const mirvel::Position where = ran.error().where;
    const ProgramFile& file = read.at(where.statement);
    const LineColumn at = file.line_column(where.offset);
    const std::string head = files[where.statement].first + ":" + std::to_string(at.line) + ":" +
                             std::to_string(at.column) + ": " +
                             mirvel::repl::visible(message(ran.error().error));
    const std::string tail =
        "\nLocation:\n   mirvel-repl/src/main.cpp:" +
        mirvel::testing::line_of("mirvel-repl/src/main.cpp", "report::Failure(") + "\n\n" +
        hints_off;
    std::string_view line = file.line(at.line);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!plain(line)) return {"", "", head + "\n", 1};
    // The gutter, the line, and a caret under each character of the token.
    const std::string number = std::to_string(at.line);
    const std::string gutter = std::string(5 - number.size(), ' ') + number + " | ";
    const std::size_t offset =
        where.offset - static_cast<std::size_t>(line.data() - file.text().data());
    const std::size_t chars = std::max<std::size_t>(
        mirvel::line_column(line.substr(offset, where.length), where.length).column - 1, 1);
    const std::string caret =
        "      | " + std::string(at.column - 1, ' ') + "^" + std::string(chars - 1, '~');
    return {"", head + "\n" + gutter + std::string(line) + "\n" + caret + "\n" + tail, head + "\n",
            1};
}

TEST(ProgramFiles, the_library_reads_random_files_as_mirvel_does) {
    const std::string dir = run_dir() + "program_files/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::mt19937 random(2027);
    // Each case starts mirvel once; under valgrind that is slow.
    const int cases = wrapped() ? 40 : 400;
    int failed = 0;
    int refused = 0;
    int whole = 0;  // failures whose report was worked out whole
    for (int round = 0; round < cases; ++round) {
        Files files;
        const std::size_t count = 1 + random() % 3;
        for (std::size_t i = 0; i < count; ++i) {
            files.emplace_back(std::string(1, static_cast<char>('a' + i)) + ".fs",
                               random_file(random));
        }
        std::vector<std::string> argv = {"mirvel"};
        for (const auto& [name, text] : files) {
            std::ofstream(dir + name, std::ios::binary) << text;
            argv.push_back(name);
        }
        Spawn s{repl, argv, {"PATH=/usr/bin:/bin"}};
        s.cwd = dir;
        const Outcome o = run(s);
        const Expected e = expected_of(files);
        std::string shown;
        for (const auto& [name, text] : files)
            shown += name + ": " + testing::PrintToString(text) + "\n";
        SCOPED_TRACE(shown);
        ASSERT_EQ(o.status, e.status);
        ASSERT_EQ(o.out, e.out);
        if (e.err.empty() && e.status != 0) {
            ASSERT_EQ(o.err.substr(0, o.err.find('\n') + 1), e.err_head);
        } else {
            ASSERT_EQ(lines_of(o.err), lines_of(e.err));
        }
        failed += e.status != 0 ? 1 : 0;
        whole += e.status != 0 && e.err != e.err_head && !e.err.empty() ? 1 : 0;
        refused += e.status != 0 && e.err == e.err_head ? 1 : 0;
    }
    // The files meet every outcome: runs that succeed, fail and are refused.
    EXPECT_GT(whole, cases / 10);
    EXPECT_GT(refused, cases / 20);
    EXPECT_GT(cases - failed, cases / 20);
}

}  // namespace
