#include "line_editor.hpp"

#include <fcntl.h>
#include <histedit.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>

#include "commands.hpp"
#include "history.hpp"
#include "report/handler.hpp"
#include "signals.hpp"
#include "text.hpp"

namespace mirvel::repl {

namespace {

LineEditor* owner(EditLine* el) {
    void* data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    return static_cast<LineEditor*>(data);
}

void append_utf8(std::string& out, wchar_t wc) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A Ctrl-C makes the terminal drop what was typed and not yet read, so a key
// seen by the wait can be gone by the read. On a descriptor of its own that
// does not block (standard input's own flags are shared with whoever started
// us), such a read finds nothing and returns to the wait, which sees the
// Ctrl-C; a blocking read would wait for the next key.
int open_input() {
    char path[256];
    if (isatty(STDIN_FILENO) != 1 || ttyname_r(STDIN_FILENO, path, sizeof path) != 0) return -1;
    return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

void insert(EditLine* el, std::string_view ascii) {
    std::wstring wide(ascii.begin(), ascii.end());
    el_winsertstr(el, wide.c_str());
}

}  // namespace

LineEditor::LineEditor(const std::vector<std::string>& history,
                       std::function<std::vector<std::string>()> defined)
    : input(open_input()),
      own_input(input >= 0),
      el(el_init("mirvel", stdin, stdout, stderr)),
      lines(history_init()),
      words(std::move(defined)) {
    if (!own_input) input = STDIN_FILENO;
    HistEvent event;
    ::history(lines, &event, H_SETSIZE, static_cast<int>(max_history_entries));
    ::history(lines, &event, H_SETUNIQUE, 1);
    for (const std::string& entry : history) ::history(lines, &event, H_ENTER, entry.c_str());
    el_set(el, EL_CLIENTDATA, this);
    el_set(el, EL_EDITOR, "emacs");
    // Signals stay ours: libedit's own handlers would send each one on to
    // the whole process group.
    el_set(el, EL_SIGNAL, 0);
    el_set(el, EL_PROMPT, prompt_of);
    el_set(el, EL_GETCFN, read_char);
    el_set(el, EL_HIST, ::history, lines);
    // Wide names, which libedit keeps as they are: the narrow form's copies are never freed.
    el_wset(el, EL_ADDFN, L"mirvel-complete", L"Complete a word or a command", on_tab);
    el_set(el, EL_BIND, "^I", "mirvel-complete", nullptr);
    // The user's own bindings (~/.editrc), as every libedit program reads them.
    el_source(el, nullptr);
}

LineEditor::~LineEditor() {
    el_end(el);
    history_end(lines);
    if (own_input) ::close(input);
}

LineEditor::Read LineEditor::read(std::string_view text, std::string& line) {
    prompt = text;
    // A Ctrl-C that came while nothing read or ran (the stack being
    // written, say) asks nothing of this line.
    signals::take_interrupt();
    // libedit holds the terminal in raw mode while it reads, so a crash
    // meanwhile gives back what it found. Forgotten only once el_gets has
    // returned: an exception out of it leaves the terminal raw.
    termios found{};
    const bool terminal = tcgetattr(STDIN_FILENO, &found) == 0;
    if (terminal) report::restore_terminal_on_crash(STDIN_FILENO, found);
    int count = 0;
    const char* got = el_gets(el, &count);
    if (terminal) report::forget_terminal_on_crash();
    if (signals::ending() != 0) return Read::Ended;
    if (signals::take_interrupt()) return Read::Interrupted;
    if (got == nullptr || count <= 0) return Read::End;
    line.assign(got, static_cast<std::size_t>(count));
    if (line.ends_with('\n')) line.pop_back();
    return Read::Line;
}

void LineEditor::remember(const std::string& entry) {
    HistEvent event;
    ::history(lines, &event, H_ENTER, entry.c_str());
}

char* LineEditor::prompt_of(EditLine* el) { return owner(el)->prompt.data(); }

// One character from standard input, decoded from UTF-8 (a byte that is not
// part of valid UTF-8 becomes U+FFFD). A signal that asks the session to do
// something ends the read; a resize only redraws.
int LineEditor::read_char(EditLine* el, wchar_t* c) {
    const int input = owner(el)->input;
    std::mbstate_t state{};
    for (;;) {
        if (!signals::wait_readable(input)) {
            if (signals::interrupt_pending() || signals::ending() != 0) return -1;
            if (signals::take_resize()) el_resize(el);
            continue;
        }
        char byte;
        const ssize_t n = ::read(input, &byte, 1);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        wchar_t wc;
        const std::size_t r = std::mbrtowc(&wc, &byte, 1, &state);
        if (r == static_cast<std::size_t>(-2)) continue;
        if (r == static_cast<std::size_t>(-1)) {
            *c = L'\xFFFD';
            return 1;
        }
        *c = r == 0 ? L'\0' : wc;
        return 1;
    }
}

unsigned char LineEditor::on_tab(EditLine* el, int) {
    const LineInfoW* info = el_wline(el);
    std::string before;
    for (const wchar_t* p = info->buffer; p < info->cursor; ++p) append_utf8(before, *p);
    const Completion c = complete(before, owner(el)->words());
    if (c.matches.empty()) return CC_REFRESH_BEEP;
    const std::string_view typed = std::string_view(before).substr(c.start);
    if (c.matches.size() == 1) {
        insert(el, c.matches.front().substr(typed.size()) + " ");
        return CC_REFRESH;
    }
    const std::string prefix = common_prefix(c.matches);
    if (prefix.size() > typed.size()) {
        insert(el, prefix.substr(typed.size()));
        return CC_REFRESH;
    }
    // Nothing to add: the choices go on a line of their own, and the prompt
    // and the line come back under them.
    std::string list = "\n";
    for (const std::string& m : c.matches) {
        if (list.size() > 1) list += "  ";
        list += support::shown(m);
    }
    list += '\n';
    std::fputs(list.c_str(), stdout);
    return CC_REDISPLAY;
}

}  // namespace mirvel::repl
