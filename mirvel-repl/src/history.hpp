#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::repl {

// Lines kept across sessions at most, and the longest line kept: a line past
// it (a pasted program, say) is left out, so that the file, rewritten after
// every line, stays small.
inline constexpr std::size_t max_history_entries = 1000;
inline constexpr std::size_t max_history_entry_bytes = 4096;

// Where the history lives: $XDG_STATE_HOME/mirvel/history when that is an
// absolute path, else ~/.local/state/mirvel/history. The error says why there
// is none (HOME unset or not absolute). Either value may be null (unset).
std::expected<std::string, std::string> history_path(const char* xdg_state_home, const char* home);

// The history file: one line per entry, oldest first. Sessions that share it
// take turns through a lock on a file beside it (PATH.lock, never removed:
// a lock file that goes away lets two writers each lock a file of its own).
class HistoryFile {
 public:
    // How long add() waits for another session to let go of the lock: a
    // rewrite takes milliseconds, but a session stopped (Ctrl-Z) while it
    // holds the lock must not hang every other one.
    static constexpr std::chrono::milliseconds lock_wait{2000};

    explicit HistoryFile(std::string path) : file(std::move(path)) {}

    // The entries in the file, the last max_history_entries of them; none
    // when there is no file yet. A line that keeps() refuses (another
    // program's, or one cut by a file read from its end) is skipped. The
    // error is a line for the user.
    [[nodiscard]] std::expected<std::vector<std::string>, std::string> load() const;

    // Adds `entry` after what the file holds now, other sessions' lines
    // included, under the lock: writes it back whole, at most
    // max_history_entries, to a new file (mode 0600, synced) that then takes
    // the old one's place, so that the process may end at any point without
    // losing the file. A new file that a rewrite killed on the way left
    // behind is removed. Creates the missing directories (mode 0700). An
    // entry that keeps() refuses is not kept.
    std::expected<void, std::string> add(std::string_view entry) const;

    [[nodiscard]] const std::string& path() const { return file; }

 private:
    std::string file;
};

// Whether `entry` goes into the history: one line, not empty, at most
// max_history_entry_bytes, valid UTF-8 with no control characters but the
// tab. What the line editor brings back with Up it shows as text; a line of
// any other kind would stop it there.
bool keeps(std::string_view entry);

}  // namespace mirvel::repl
