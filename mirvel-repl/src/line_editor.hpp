#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct editline;
struct history;

namespace mirvel::repl {

// Lines from the terminal through libedit: editing, the history of this and
// earlier sessions, and Tab completion. Reads standard input and writes the
// prompt and the line on standard output; on input that is no terminal it
// reads lines as they come.
class LineEditor {
 public:
    enum class Read {
        Line,         // `line` holds it, without its line feed
        Interrupted,  // Ctrl-C: the line typed so far is dropped
        End,          // Ctrl-D at an empty line, or the end of the input
        Ended,        // SIGTERM or SIGHUP (signals::ending())
    };

    // `history` is recalled with Up, oldest first; `words` gives the
    // defined words, sorted, when Tab asks for them.
    LineEditor(const std::vector<std::string>& history,
               std::function<std::vector<std::string>()> words);
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;
    ~LineEditor();

    Read read(std::string_view prompt, std::string& line);
    // A line for Up to bring back in this session.
    void remember(const std::string& entry);

 private:
    static char* prompt_of(editline* el);
    static int read_char(editline* el, wchar_t* c);
    static unsigned char on_tab(editline* el, int key);

    // Where keys are read: a terminal on standard input is read through a
    // descriptor of its own that does not block (see read_char).
    int input;
    bool own_input;
    editline* el;
    history* lines;
    std::string prompt;
    std::function<std::vector<std::string>()> words;
};

}  // namespace mirvel::repl
