/*
 * Checks where the history file is placed and how HistoryFile stores, trims and reloads entries,
 * using real files. Each fixture test gets its own temporary directory, makes a HistoryFile on a
 * path under it and then compares the results of add() and load() with the bytes, modes or error
 * text that follow. Nothing is shared between tests, since the directory is removed after each
 * one.
 */
#include "history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
        // name is copied to dir only after it succeeds.
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/mirvel_hist_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // One test takes away write permission on the directory. It is given back first, or
        // remove_all could not delete what is inside.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir);
    }
    std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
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
    // An entry one byte over the limit is skipped without an error, as the empty one is. The next
    // line adds one of exactly the limit, which is kept.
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
    // Only the file itself is left: the new file took the old one's place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/state/mirvel"),
                            std::filesystem::directory_iterator{}),
              1);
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
