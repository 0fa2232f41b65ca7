#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"

struct editline;
struct history;

namespace mirvel::repl {

// The longest line the session takes, typed, pasted or piped: a longer one
// is refused, and nothing of it runs. Well past any line a person writes;
// a program file of any size goes through .load. The line editor holds
// about twenty bytes a character, so the bound keeps it to some 20 MiB.
inline constexpr std::size_t max_line_bytes = std::size_t{1} << 20;

// The most a paste may bring at once (its lines wait to be run, one by
// one); the rest of a larger one is dropped, and said so.
inline constexpr std::size_t max_paste_bytes = std::size_t{64} << 20;

// Lines for the session. From a terminal (standard input and output both),
// through libedit: editing, the history of this and earlier sessions, Tab
// completion, and a paste taken as typed, line by line (bracketed paste,
// unless TERM is dumb). From anything else, read as they come, without
// libedit, in lines of at most max_line_bytes.
class LineEditor {
 public:
    enum class Read {
        Line,         // `line` holds it, without its line feed
        Refused,      // a line that is not run; `line` holds the message for the user
        Interrupted,  // Ctrl-C: the line typed so far is dropped
        End,          // Ctrl-D at an empty line, or the end of the input
        Ended,        // SIGTERM or SIGHUP (signals::ending())
    };

    // `history` is recalled with Up, oldest first; `words` gives the
    // defined words when Tab asks for them.
    LineEditor(const std::vector<std::string>& history, EachWord words);
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;
    ~LineEditor();

    Read read(std::string_view prompt, std::string& line);
    // A line for Up to bring back in this session.
    void remember(const std::string& entry);
    // Lines come from a terminal, with editing.
    [[nodiscard]] bool editing() const { return el != nullptr; }

 private:
    Read read_edited(std::string& line);
    Read read_plain(std::string& line);
    // The line, or why it is refused (then in `line`): too long, a NUL
    // byte, invalid UTF-8.
    Read checked(std::string& line) const;
    // A refusal's message: "mirvel: WHAT at column N; ..." from a terminal,
    // "<stdin>:LINE:COLUMN: WHAT; ..." from other input (column 0: none).
    [[nodiscard]] std::string refused(std::string_view what, std::size_t column) const;
    [[nodiscard]] std::string too_long() const;
    // One byte of input: 1, 0 at its end, -1 when a signal asks the read to end.
    int next_byte(unsigned char& byte);
    // The whole of a paste, up to its end mark, into `pasted`.
    bool take_paste();
    void put_paste_mode(bool on);

    static char* prompt_of(editline* el);
    static int read_char(editline* el, wchar_t* c);
    static unsigned char on_tab(editline* el, int key);
    static unsigned char on_paste(editline* el, int key);

    // Where keys are read: a terminal on standard input is read through a
    // descriptor of its own that does not block (see read_char).
    int input;
    bool own_input;
    editline* el = nullptr;
    history* lines = nullptr;
    std::string prompt;
    EachWord words;
    bool bracketed_paste = false;

    // The read in progress, on a terminal.
    std::wstring queued;         // characters read_char gives before any input
    bool paste_mode_on = false;  // the terminal was asked for bracketed paste
    bool overlong = false;       // the line passed max_line_bytes
    bool refused_paste = false;  // the pasted line given is refused (see refusal)
    std::string refusal;
    // A paste's lines that have not been given yet, from `pasted_at` on.
    std::string pasted;
    std::size_t pasted_at = 0;
    bool paste_cut = false;  // the paste passed max_paste_bytes

    // Input as read, in blocks, and what of it is not taken yet.
    std::unique_ptr<char[]> block;
    std::size_t block_at = 0;
    std::size_t block_end = 0;
    bool input_ended = false;
    std::size_t line_number = 0;
};

}  // namespace mirvel::repl
