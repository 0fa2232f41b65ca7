#include "history.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using mirvel::repl::HistoryFile;
using mirvel::repl::max_history_entries;
using mirvel::repl::max_history_entry_bytes;

TEST(HistoryPath, xdg_state_home_then_home) {
    using mirvel::repl::history_path;
    EXPECT_EQ(history_path("/s", "/h").value(), "/s/mirvel/history");
    // A relative XDG_STATE_HOME counts as unset.
    EXPECT_EQ(history_path("rel", "/h").value(), "/h/.local/state/mirvel/history");
    EXPECT_EQ(history_path("", "/h").value(), "/h/.local/state/mirvel/history");
    EXPECT_EQ(history_path(nullptr, "/h").value(), "/h/.local/state/mirvel/history");
    // With neither variable usable there is no path to fall back on, so the result is an error
    // instead of a value. Two relative paths end the same way as two null ones.
    EXPECT_EQ(history_path(nullptr, nullptr).error(), "HOME is not set to an absolute path");
    EXPECT_EQ(history_path("x", "y").error(), "HOME is not set to an absolute path");
}

class History : public testing::Test {
 protected:
    void SetUp() override {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/mirvel_hist_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir);
    }
    std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::set<std::string> names_in(const std::string& directory) {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(directory)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }
    std::string dir;
};

TEST_F(History, lines_are_written_at_once_to_a_private_file_in_new_directories) {
    const HistoryFile history(dir + "/state/mirvel/history");
    EXPECT_EQ(history.load().value(), std::vector<std::string>{});  // no file yet
    ASSERT_TRUE(history.add(": sq dup * ;").has_value());
    ASSERT_TRUE(history.add("3 sq").has_value());
    ASSERT_TRUE(history.add("3 sq").has_value());  // again at once: kept once
    ASSERT_TRUE(history.add("").has_value());
    ASSERT_TRUE(history.add(std::string(max_history_entry_bytes + 1, 'x')).has_value());
    ASSERT_TRUE(history.add(std::string(max_history_entry_bytes, 'y')).has_value());
    EXPECT_EQ(read(history.path()),
              ": sq dup * ;\n3 sq\n" + std::string(max_history_entry_bytes, 'y') + "\n");
    EXPECT_EQ(history.load().value(),
              (std::vector<std::string>{": sq dup * ;", "3 sq",
                                        std::string(max_history_entry_bytes, 'y')}));
    struct stat file{};
    ASSERT_EQ(stat(history.path().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600U);
    struct stat state{};
    ASSERT_EQ(stat((dir + "/state").c_str(), &state), 0);
    EXPECT_EQ(state.st_mode & 0777, 0700U);
    // Only the file and its lock are left: the new file took the old one's place.
    EXPECT_EQ(names_in(dir + "/state/mirvel"), (std::set<std::string>{"history", "history.lock"}));
}

TEST_F(History, keeps_the_last_thousand_and_what_other_sessions_wrote) {
    const HistoryFile history(dir + "/history");
    std::string text;
    // Five lines more than the limit are numbered from 0, so 0 to 4 drop out and "5" is the first
    // one loaded.
    for (std::size_t i = 0; i < max_history_entries + 5; ++i) text += std::to_string(i) + "\n";
    std::ofstream(history.path()) << text;
    auto loaded = history.load().value();
    ASSERT_EQ(loaded.size(), max_history_entries);
    EXPECT_EQ(loaded.front(), "5");
    // Another session's line, written after this one loaded, stays.
    std::ofstream(history.path(), std::ios::app) << "other\n";
    ASSERT_TRUE(history.add("mine").has_value());
    loaded = history.load().value();
    ASSERT_EQ(loaded.size(), max_history_entries);
    // "other" and "mine" are two more entries, which push out "5" and "6".
    EXPECT_EQ(loaded.front(), "7");
    EXPECT_EQ(loaded[loaded.size() - 2], "other");
    EXPECT_EQ(loaded.back(), "mine");
}

TEST(HistoryEntry, only_lines_that_the_line_editor_shows_as_text_are_kept) {
    using mirvel::repl::keeps;
    struct Case {
        std::string entry;
        bool kept;
    };
    const Case cases[] = {
        {"1 2 +", true},
        {": sq\tdup * ;", true},  // a tab is a blank
        {"\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", true},
        {std::string(max_history_entry_bytes, 'y'), true},
        {std::string(max_history_entry_bytes + 1, 'x'), false},
        {"", false},
        {"1\n2", false},
        {"1\r", false},
        {"\x1B]0;title\x07", false},
        {"del\x7F", false},
        {"c1 \xC2\x85", false},        // U+0085
        {"bidi \xE2\x80\xAE", false},  // U+202E
        {"bad \xFF", false},
        {"overlong \xC0\x80", false},
        {"cut \xE4\xB8", false},  // a sequence cut short
        {std::string("nul\0", 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.entry));
        EXPECT_EQ(keeps(c.entry), c.kept);
    }
}

TEST_F(History, lines_of_another_kind_are_skipped_and_the_older_ones_still_read) {
    const HistoryFile history(dir + "/history");
    std::ofstream(history.path(), std::ios::binary)
        << "1\n2 \xFF\n3 \x1B[31m\n\n"
        << std::string(max_history_entry_bytes + 1, 'x')
        << "\n4\tdup\n5";  // the last line without its line feed
    EXPECT_EQ(history.load().value(), (std::vector<std::string>{"1", "4\tdup", "5"}));
    // Nor are they written back.
    ASSERT_TRUE(history.add("6").has_value());
    EXPECT_EQ(read(history.path()), "1\n4\tdup\n5\n6\n");
}

TEST_F(History, a_huge_file_is_read_from_its_end) {
    const HistoryFile history(dir + "/history");
    {
        // The inner block closes the stream, so that everything is on disk before load() opens the
        // file.
        std::ofstream out(history.path());
        const std::string line(max_history_entry_bytes, 'z');
        for (std::size_t i = 0; i < 3 * max_history_entries; ++i) out << line << "\n";
        out << "last\n";
    }
    const auto loaded = history.load().value();
    EXPECT_EQ(loaded.size(), max_history_entries);
    EXPECT_EQ(loaded.back(), "last");
}

// Read from its end, the file starts inside a line: what of that line falls
// inside may read as an entry of a size that is kept, but it is a cut piece.
TEST_F(History, a_line_cut_by_reading_from_the_end_is_dropped) {
    const HistoryFile history(dir + "/history");
    const std::string entry(max_history_entry_bytes, 'e');
    const std::size_t window = max_history_entries * (max_history_entry_bytes + 1);
    {
        // A line too long to keep takes room in the window and no entry's
        // place, so that the last 2,193 bytes of the first line, an oversized
        // one, fall inside it.
        std::ofstream out(history.path());
        out << std::string(10000, 'c') << "\n" << std::string(6000, 'x') << "\n";
        for (std::size_t i = 2; i < max_history_entries; ++i) out << entry << "\n";
    }
    ASSERT_GT(std::filesystem::file_size(history.path()), window);
    auto loaded = history.load().value();
    ASSERT_EQ(loaded.size(), max_history_entries - 2);
    EXPECT_TRUE(loaded.front() == entry) << loaded.front().substr(0, 20);

    // A window that starts right where a line does keeps that line.
    {
        std::ofstream out(history.path());
        out << "old\n";
        for (std::size_t i = 0; i < max_history_entries; ++i) {
            out << std::string(max_history_entry_bytes - 4, 'f') << std::to_string(1000 + i)
                << "\n";
        }
    }
    ASSERT_EQ(std::filesystem::file_size(history.path()), window + 4);
    loaded = history.load().value();
    ASSERT_EQ(loaded.size(), max_history_entries);
    EXPECT_TRUE(loaded.front().ends_with("f1000")) << loaded.front().substr(4080);
}

// Each writer reads, adds and replaces the file under the lock: two
// processes that write at once keep every line of both.
TEST_F(History, two_writers_at_once_keep_every_line) {
    const HistoryFile history(dir + "/history");
    constexpr int per_writer = 400;
    std::vector<pid_t> writers;
    for (const char name : {'a', 'b'}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < per_writer; ++i) {
                if (!history.add(std::string(1, name) + std::to_string(i))) _exit(1);
            }
            _exit(0);
        }
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const auto loaded = history.load().value();
    EXPECT_EQ(loaded.size(), 2U * per_writer);
    const std::set<std::string> distinct(loaded.begin(), loaded.end());
    EXPECT_EQ(distinct.size(), 2U * per_writer);
    // Each writer's lines in the order it wrote them.
    int next_a = 0;
    int next_b = 0;
    for (const std::string& e : loaded) {
        int& next = e[0] == 'a' ? next_a : next_b;
        EXPECT_EQ(e.substr(1), std::to_string(next++));
    }
}

// A writer waits for the lock, then adds to what the holder left; one that
// never gets it gives up with a line for the user.
TEST_F(History, a_writer_waits_for_the_lock_and_then_gives_up) {
    const HistoryFile history(dir + "/history");
    ASSERT_TRUE(history.add("first").has_value());
    const int held = open((history.path() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(history.path(), std::ios::app) << "from the holder\n";
        flock(held, LOCK_UN);
    });
    EXPECT_TRUE(history.add("second").has_value());
    holder.join();
    EXPECT_EQ(read(history.path()), "first\nfrom the holder\nsecond\n");

    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(history.add("third").error(),
              "cannot lock '" + history.path() + ".lock': another session holds it");
    close(held);
    EXPECT_EQ(read(history.path()), "first\nfrom the holder\nsecond\n");
}

// A rewrite killed between its new file and the rename leaves that file
// behind. The next writer removes it, and nothing that only looks like one.
TEST_F(History, what_a_killed_rewrite_left_is_removed_and_nothing_else) {
    namespace fs = std::filesystem;
    const HistoryFile history(dir + "/history");
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    const auto make = [&](const std::string& name, bool aged) {
        std::ofstream(dir + "/" + name) << "1\n";
        if (aged) fs::last_write_time(dir + "/" + name, old);
    };
    make("history.Ab3dE9", true);   // left by a killed rewrite
    make("history.Zz9999", false);  // a rewrite at work right now, say
    make("history.abc", true);      // not a name mkstemp makes
    make("history.ABCDEF.bak", true);
    make("history.abc-de", true);
    make("other.Ab3dE9", true);
    fs::create_directory(dir + "/history.DIRxyz");
    fs::create_symlink(dir + "/history.abc", dir + "/history.LNKxyz");
    if (geteuid() == 0) {
        make("history.Uid123", true);
        ASSERT_EQ(chown((dir + "/history.Uid123").c_str(), 1, 1), 0);
        fs::last_write_time(dir + "/history.Uid123", old);
    }
    ASSERT_TRUE(history.add("1").has_value());
    std::set<std::string> expected{"history",      "history.lock",       "history.Zz9999",
                                   "history.abc",  "history.ABCDEF.bak", "history.abc-de",
                                   "other.Ab3dE9", "history.DIRxyz",     "history.LNKxyz"};
    if (geteuid() == 0) expected.insert("history.Uid123");
    EXPECT_EQ(names_in(dir), expected);
}

TEST_F(History, a_file_that_cannot_be_written_is_an_error_for_the_user) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    // Mode 0500 lets the owner list and enter the directory but create nothing in it, so making
    // "sub" fails.
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    const HistoryFile history(dir + "/sub/history");
    EXPECT_EQ(history.add("1").error(), "cannot create '" + dir + "/sub': Permission denied");
}

TEST_F(History, a_history_that_is_no_file_is_not_read) {
    const HistoryFile history(dir);
    EXPECT_EQ(history.load().error(), "cannot read '" + dir + "': Invalid argument");
}

}  // namespace
