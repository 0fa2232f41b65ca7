#include "line_editor.hpp"

#include <fcntl.h>
#include <histedit.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "display.hpp"
#include "history.hpp"
#include "output.hpp"
#include "report/handler.hpp"
#include "screen.hpp"
#include "signals.hpp"
#include "text.hpp"
#include "width.hpp"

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

// UTF-8 as the line editor holds it; a byte of no valid sequence becomes
// U+FFFD, as a typed one does.
std::wstring widened(std::string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = support::sequence_length(text.substr(i));
        if (n == 0) {
            wide += L'\xFFFD';
            ++i;
            continue;
        }
        const char32_t c = code_point(text.substr(i, n));
        wide += static_cast<wchar_t>(c);
        i += n;
    }
    return wide;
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

void insert(EditLine* el, std::string_view text) { el_winsertstr(el, widened(text).c_str()); }

constexpr std::string_view paste_end = "\x1b[201~";
constexpr std::size_t block_size = 65536;
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// libedit takes TERM as it is, and names an unknown one in a message as it
// is: one with control bytes in it is treated as unknown here, and named
// shown. Its name is the session's to say; the terminal then is dumb.
void check_term() {
    const char* term = std::getenv("TERM");
    if (term == nullptr || visible(term) == term) return;
    support::write_all(STDERR_FILENO, "No entry for terminal type \"" + visible(term) +
                                          "\";\nusing dumb terminal settings.\n");
    setenv("TERM", "dumb", 1);
}

// A terminal that takes bracketed paste: anything but a dumb one (an
// editor's shell buffer, say, which would show the mode's sequences).
bool takes_bracketed_paste() {
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

}  // namespace

LineEditor::LineEditor(const std::vector<std::string>& history, EachWord defined)
    : input(open_input()), own_input(input >= 0), words(std::move(defined)) {
    if (!own_input) input = STDIN_FILENO;
    block = std::make_unique<char[]>(block_size);
    // libedit edits only where both ends are a terminal; anything else is
    // read here, in lines within the bound, and libedit never holds it.
    if (!own_input || isatty(STDOUT_FILENO) != 1) return;
    check_term();
    bracketed_paste = takes_bracketed_paste();
    el = el_init("mirvel", stdin, stdout, stderr);
    lines = history_init();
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
    el_wset(el, EL_ADDFN, L"mirvel-paste", L"Take a pasted block as typed", on_paste);
    el_set(el, EL_BIND, "\x1b[200~", "mirvel-paste", nullptr);
    // The user's own bindings (~/.editrc), as every libedit program reads them.
    el_source(el, nullptr);
}

LineEditor::~LineEditor() {
    if (el != nullptr) el_end(el);
    if (lines != nullptr) history_end(lines);
    if (own_input) ::close(input);
}

LineEditor::Read LineEditor::read(std::string_view text, std::string& line) {
    // A Ctrl-C that came while nothing read or ran (the stack being
    // written, say) asks nothing of this line.
    signals::take_interrupt();
    if (el == nullptr) return read_plain(line);
    prompt = text;
    return read_edited(line);
}

std::string LineEditor::refused(std::string_view what, std::size_t column) const {
    std::string text;
    if (el != nullptr) {
        text = "mirvel: " + std::string(what);
        if (column != 0) text += " at column " + std::to_string(column);
    } else {
        text = "<stdin>:" + std::to_string(line_number);
        if (column != 0) text += ":" + std::to_string(column);
        text += ": " + std::string(what);
    }
    return text + "; the line is not run";
}

std::string LineEditor::too_long() const {
    return refused("a line of more than " + std::to_string(max_line_bytes) + " bytes", 0);
}

LineEditor::Read LineEditor::checked(std::string& line) const {
    // A NUL would end the line for whatever reads it as a C string; shown,
    // it would be a control like any other. Neither is text to run.
    if (line.size() > max_line_bytes) {
        line = too_long();
        return Read::Refused;
    }
    const std::size_t nul = line.find('\0');
    const std::size_t invalid = support::first_invalid_utf8(std::string_view(line).substr(0, nul));
    if (invalid != std::string::npos) {
        line = refused("invalid UTF-8", support::char_count(line.substr(0, invalid)) + 1);
        return Read::Refused;
    }
    if (nul != std::string::npos) {
        line = refused("a NUL byte", support::char_count(line.substr(0, nul)) + 1);
        return Read::Refused;
    }
    return Read::Line;
}

LineEditor::Read LineEditor::read_edited(std::string& line) {
    overlong = false;
    refused_paste = false;
    queued.clear();
    // The rest of a paste comes first, through on_paste, as if pasted now.
    if (pasted_at < pasted.size() || paste_cut) queued = L"\x1b[200~";
    // libedit holds the terminal in raw mode while it reads, so a crash
    // meanwhile gives back what it found. Forgotten only once el_wgets has
    // returned: an exception out of it leaves the terminal raw.
    termios found{};
    const bool terminal = tcgetattr(STDIN_FILENO, &found) == 0;
    // Bracketed paste is asked for once the first key is read: a crash after
    // that leaves the terminal wrapping every paste in sequences unless told.
    if (terminal) {
        report::restore_terminal_on_crash(STDIN_FILENO, found,
                                          bracketed_paste ? "\x1b[?2004l" : "");
    }
    int count = 0;
    const wchar_t* got = el_wgets(el, &count);
    if (terminal) report::forget_terminal_on_crash();
    put_paste_mode(false);
    if (signals::ending() != 0) return Read::Ended;
    if (signals::take_interrupt()) {
        // What was pasted or typed ahead and has not run goes with the line,
        // as the terminal drops what it holds.
        pasted.clear();
        pasted_at = 0;
        paste_cut = false;
        block_at = block_end = 0;
        return Read::Interrupted;
    }
    if (got == nullptr || count <= 0) return Read::End;
    if (refused_paste) {
        line = refusal;
        return Read::Refused;
    }
    if (overlong) {
        line = too_long();
        return Read::Refused;
    }
    line.clear();
    for (int i = 0; i < count; ++i) append_utf8(line, got[i]);
    if (line.ends_with('\n')) line.pop_back();
    return checked(line);
}

LineEditor::Read LineEditor::read_plain(std::string& line) {
    line.clear();
    bool longer = false;
    bool any = false;
    for (;;) {
        if (block_at == block_end) {
            if (input_ended) break;
            if (!signals::wait_readable(input)) {
                if (signals::ending() != 0) return Read::Ended;
                if (signals::take_interrupt()) return Read::Interrupted;
                signals::take_resize();
                continue;
            }
            const ssize_t n = ::read(input, block.get(), block_size);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                input_ended = true;
                break;
            }
            block_at = 0;
            block_end = static_cast<std::size_t>(n);
            // As for a file: a byte-order mark at the very start is no text.
            if (line_number == 0 && !any && line.empty() &&
                std::string_view(block.get(), block_end).starts_with(byte_order_mark)) {
                block_at = byte_order_mark.size();
            }
        }
        any = true;
        const std::string_view rest(block.get() + block_at, block_end - block_at);
        const std::size_t end = rest.find('\n');
        const std::string_view piece = rest.substr(0, end);
        // Past the bound, the rest of the line is read and dropped.
        if (!longer && line.size() + piece.size() > max_line_bytes) longer = true;
        if (!longer) line.append(piece);
        block_at += end == std::string_view::npos ? rest.size() : end + 1;
        if (end != std::string_view::npos) break;
    }
    if (!any) return Read::End;
    ++line_number;
    if (longer) {
        line = too_long();
        return Read::Refused;
    }
    return checked(line);
}

int LineEditor::next_byte(unsigned char& byte) {
    // A Ctrl-C comes before what was read ahead of it, which it drops.
    if (signals::interrupt_pending() || signals::ending() != 0) return -1;
    while (block_at == block_end) {
        if (!signals::wait_readable(input)) {
            if (signals::interrupt_pending() || signals::ending() != 0) return -1;
            if (signals::take_resize() && el != nullptr) el_resize(el);
            continue;
        }
        // As much as has come: a paste of megabytes is read in blocks.
        const ssize_t n = ::read(input, block.get(), block_size);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        block_at = 0;
        block_end = static_cast<std::size_t>(n);
    }
    byte = static_cast<unsigned char>(block[block_at++]);
    return 1;
}

void LineEditor::put_paste_mode(bool on) {
    if (on == paste_mode_on) return;
    paste_mode_on = on;
    std::fflush(stdout);
    support::write_all(STDOUT_FILENO, on ? "\x1b[?2004h" : "\x1b[?2004l");
}

bool LineEditor::take_paste() {
    pasted.clear();
    pasted_at = 0;
    paste_cut = false;
    bool after_return = false;
    const auto keep = [&](unsigned char b) {
        // A line ends at a carriage return (what terminals send for a
        // paste's line feeds), a line feed, or both.
        if (b == '\n' && after_return) {
            after_return = false;
            return;
        }
        after_return = b == '\r';
        if (pasted.size() >= max_paste_bytes) {
            paste_cut = true;
            return;
        }
        pasted += b == '\r' ? '\n' : static_cast<char>(b);
    };
    std::size_t matched = 0;  // bytes of the end mark seen
    for (;;) {
        unsigned char b = 0;
        if (next_byte(b) <= 0) return false;
        if (b == static_cast<unsigned char>(paste_end[matched])) {
            if (++matched == paste_end.size()) return true;
            continue;
        }
        // What looked like the mark's start was text.
        for (std::size_t k = 0; k < matched; ++k) keep(static_cast<unsigned char>(paste_end[k]));
        matched = b == static_cast<unsigned char>(paste_end[0]) ? 1 : 0;
        if (matched == 0) keep(b);
    }
}

void LineEditor::remember(const std::string& entry) {
    if (lines == nullptr) return;
    HistEvent event;
    ::history(lines, &event, H_ENTER, entry.c_str());
}

char* LineEditor::prompt_of(EditLine* el) { return owner(el)->prompt.data(); }

// One character from the terminal, decoded from UTF-8 (a byte that is not
// part of valid UTF-8 becomes U+FFFD), after those queued. A signal that
// asks the session to do something ends the read; a resize only redraws.
int LineEditor::read_char(EditLine* el, wchar_t* c) {
    LineEditor& ed = *owner(el);
    if (!ed.queued.empty()) {
        *c = ed.queued.front();
        ed.queued.erase(0, 1);
        return 1;
    }
    if (ed.bracketed_paste) ed.put_paste_mode(true);
    // Past the bound (keys sent by a terminal without bracketed paste), the
    // rest of the line is read and dropped, and the line ends.
    const LineInfoW* info = el_wline(el);
    if (static_cast<std::size_t>(info->lastchar - info->buffer) >= max_line_bytes) {
        ed.overlong = true;
    }
    if (ed.overlong) {
        for (;;) {
            unsigned char b = 0;
            const int r = ed.next_byte(b);
            if (r <= 0) return r;
            if (b == '\r' || b == '\n') break;
        }
        *c = L'\n';
        return 1;
    }
    std::mbstate_t state{};
    for (;;) {
        unsigned char b = 0;
        const int r = ed.next_byte(b);
        if (r <= 0) return r;
        const char byte = static_cast<char>(b);
        wchar_t wc;
        const std::size_t n = std::mbrtowc(&wc, &byte, 1, &state);
        if (n == static_cast<std::size_t>(-2)) continue;
        if (n == static_cast<std::size_t>(-1)) {
            *c = L'\xFFFD';
            return 1;
        }
        *c = n == 0 ? L'\0' : wc;
        return 1;
    }
}

// A paste, as if its lines were typed one after the other: each is put into
// the line as it is (a Tab in it completes nothing, a control is no key),
// and its line feed ends the line. All of it is read at its start, while
// the terminal is raw; its lines wait in `pasted`, and each later read
// starts by asking for the next (read_edited).
unsigned char LineEditor::on_paste(EditLine* el, int) {
    LineEditor& ed = *owner(el);
    if (ed.pasted_at >= ed.pasted.size() && !ed.paste_cut && !ed.take_paste()) {
        ed.pasted.clear();
        return CC_EOF;
    }
    if (ed.pasted_at >= ed.pasted.size()) {
        // All of it given: what is left to say is that the rest was dropped.
        if (ed.paste_cut) {
            ed.paste_cut = false;
            ed.refused_paste = true;
            ed.refusal = "mirvel: a paste of more than " + std::to_string(max_paste_bytes) +
                         " bytes; the rest of it is not run";
            ed.queued += L'\n';
        }
        ed.pasted.clear();
        ed.pasted_at = 0;
        return CC_REFRESH;
    }
    const std::size_t end = ed.pasted.find('\n', ed.pasted_at);
    const bool whole = end != std::string::npos;
    const std::string_view text = std::string_view(ed.pasted).substr(
        ed.pasted_at, (whole ? end : ed.pasted.size()) - ed.pasted_at);
    const LineInfoW* info = el_wline(el);
    const auto before = static_cast<std::size_t>(info->lastchar - info->buffer);
    const std::size_t nul = text.find('\0');
    if (before + text.size() > max_line_bytes) {
        ed.refused_paste = true;
        ed.refusal = ed.too_long();
    } else if (nul != std::string::npos) {
        ed.refused_paste = true;
        ed.refusal =
            ed.refused("a NUL byte", before + support::char_count(text.substr(0, nul)) + 1);
    } else {
        insert(el, text);
    }
    ed.pasted_at = whole ? end + 1 : ed.pasted.size();
    if (whole || ed.refused_paste) ed.queued += L'\n';
    return CC_REFRESH;
}

unsigned char LineEditor::on_tab(EditLine* el, int) {
    LineEditor& ed = *owner(el);
    const LineInfoW* info = el_wline(el);
    std::string before;
    for (const wchar_t* p = info->buffer; p < info->cursor; ++p) append_utf8(before, *p);
    const Completion c = complete(before, ed.words);
    // Where nothing completes, a Tab is a blank, as in a program file.
    if (c.count == 0) {
        el_winsertstr(el, L"\t");
        return CC_REFRESH;
    }
    const std::string_view typed = std::string_view(before).substr(c.start);
    if (c.count == 1) {
        insert(el, c.common.substr(typed.size()) + " ");
        return CC_REFRESH;
    }
    if (c.common.size() > typed.size()) {
        insert(el, c.common.substr(typed.size()));
        return CC_REFRESH;
    }
    // Nothing to add: the choices go under the line, in columns, and the
    // prompt and the line come back under them. More than a screenful is
    // listed only when the user says so, as readline asks.
    const std::vector<std::string_view> matches = completions(before, ed.words);
    const ScreenSize screen = screen_size(STDOUT_FILENO);
    std::fflush(stdout);
    StoppableOut out(STDOUT_FILENO,
                     [] { return signals::interrupt_pending() || signals::ending() != 0; });
    out.put('\n');
    if (column_rows(matches, screen.columns) + 1 > screen.rows) {
        out.put("Display all " + std::to_string(matches.size()) + " possibilities? (y or n)");
        out.flush();
        wchar_t answer = 0;
        const bool yes =
            el_wgetc(el, &answer) == 1 && (answer == L'y' || answer == L'Y' || answer == L' ');
        out.put('\n');
        if (!yes) return CC_REDISPLAY;
    }
    put_columns(out, matches, screen.columns);
    return CC_REDISPLAY;
}

}  // namespace mirvel::repl
