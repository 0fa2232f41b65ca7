#include "interactive.hpp"

#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "commands.hpp"
#include "display.hpp"
#include "history.hpp"
#include "line_editor.hpp"
#include "screen.hpp"
#include "signals.hpp"
#include "source.hpp"
#include "text.hpp"

namespace mirvel::repl {

namespace {

constexpr std::string_view primary_prompt = "> ";
// Of a body that .see shows: a flattened body may hold millions.
constexpr std::size_t max_shown_elements = 1000;
constexpr std::string_view continuation_prompt = ". ";

// The session a signal asks to stop: set by StopGuard only.
std::atomic<Session*> guarded{nullptr};
static_assert(std::atomic<Session*>::is_always_lock_free);

void stop_guarded() noexcept {
    if (Session* s = guarded.load()) s->request_stop();
}

// Output that cannot be written ends the session as it ends a program file.
[[noreturn]] void output_failed() { support::standard_output_failed("mirvel", errno); }

void say(std::string_view text) {
    if (!support::write_all(STDOUT_FILENO, text)) output_failed();
}

// A note for the user that is no error of the program: "mirvel: ...".
void note(std::string_view text) {
    std::string line = "mirvel: ";
    line += text;
    line += '\n';
    support::write_all(STDERR_FILENO, line);
}

// libedit reads and shows characters through the locale: UTF-8 whatever the
// environment names, since programs are UTF-8.
void use_utf8() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool all_blank(std::string_view code) { return std::ranges::all_of(code, is_blank); }

// What the session writes at length gives up at a Ctrl-C, SIGTERM or SIGHUP.
bool stop_asked() { return signals::interrupt_pending() || signals::ending() != 0; }

// The width an error's line is shown in: the terminal's, or 0 for none.
std::size_t error_columns() {
    return isatty(STDERR_FILENO) == 1 ? screen_size(STDERR_FILENO).columns : 0;
}

class Repl {
 public:
    Repl(Session& s, Origins& o) : session(s), origins(o) {}

    int run() {
        use_utf8();
        open_history();
        LineEditor editor(recalled, [this](const std::function<void(std::string_view)>& each) {
            session.dictionary().each_name(each);
        });
        const bool terminal = isatty(STDIN_FILENO) == 1;
        if (session.in_definition()) {
            // The files end inside one: what is typed next goes on with it.
            open_since = 0;
            note(
                "the files end inside a definition: the next lines go on with it (Ctrl-C drops "
                "it)");
        }
        for (;;) {
            const bool continued = session.in_definition() || comments.open();
            std::string line;
            const LineEditor::Read read =
                editor.read(continued ? continuation_prompt : primary_prompt, line);
            if (read == LineEditor::Read::Ended) return ended();
            if (read == LineEditor::Read::Interrupted) {
                // The line typed so far, or the definition or comment open, is dropped.
                say("^C\n");
                session.discard_definition();
                close_comment();
                origins.forget_before(session.next_statement());
                continue;
            }
            if (read == LineEditor::Read::End) {
                if (terminal) say("\n");
                return at_end();
            }
            if (read == LineEditor::Read::Refused) {
                support::write_all(STDERR_FILENO, line + "\n");
                continue;
            }
            keep_in_history(editor, line);
            if (!comments.open()) {
                if (auto command = parse_command(line)) {
                    if (auto* error = std::get_if<CommandError>(&*command)) {
                        show_message(error->message);
                        continue;
                    }
                    if (!obey(std::get<Command>(*command))) return 0;
                    if (signals::ending() != 0) return ended();
                    continue;
                }
            }
            run_typed(std::move(line));
            if (signals::ending() != 0) return ended();
        }
    }

 private:
    void open_history() {
        // Input that is no terminal is a script, not a user's lines: as in
        // bash and python, it neither reads the history nor adds to it.
        if (isatty(STDIN_FILENO) != 1) return;
        auto path = history_path(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
        if (!path) {
            note("the history is not kept: " + path.error());
            return;
        }
        history.emplace(std::move(*path));
        auto entries = history->load();
        if (!entries) {
            note("the history is not read: " + entries.error());
            return;
        }
        recalled = std::move(*entries);
    }

    void keep_in_history(LineEditor& editor, const std::string& line) {
        if (!keeps(line)) return;
        editor.remember(line);
        if (!history) return;
        if (auto added = history->add(line); !added && !history_failed) {
            // Once: the session goes on without it.
            history_failed = true;
            note("the history is not saved: " + added.error());
        }
    }

    void show_message(std::string_view message) {
        support::FdOut err(STDERR_FILENO);
        put_error_text(err, message);
        err.put('\n');
    }

    // What ran leaves: the stack, unless a definition waits for its ';';
    // past a screenful, its depth and its top (.stack shows it whole).
    void show_stack() {
        if (session.in_definition()) return;
        StoppableOut out(STDOUT_FILENO, stop_asked);
        put_stack_view(out, session.stack(), screen_size(STDOUT_FILENO));
        out.put('\n');
        ended_short(out);
    }

    // Written out, or given up at a signal: its line ends there. A write
    // that failed ends the session.
    static void ended_short(StoppableOut& out) {
        if (out.flush()) return;
        if (out.error() != 0) support::standard_output_failed("mirvel", out.error());
        say("\n");
    }

    void close_comment() {
        comments.reset();
        comment_line.clear();
    }

    void after_error() {
        close_comment();
        show_stack();
    }

    void run_typed(std::string line) {
        const bool was_open = session.in_definition();
        const bool comment_was_open = comments.open();
        std::string code = line;
        comments.blank(code);
        // Where a comment left open began, for the end of the input to show.
        if (comments.open() && !comment_was_open) {
            comment_line = line;
            comment_offset = comments.opened_at();
        }
        // Nothing to run: no stack to show again.
        if (!was_open && all_blank(code)) return;
        const std::size_t index = session.next_statement();
        origins.add(index, Source{"", std::move(line), {}}, true);
        run_and_show(index, was_open, code);
    }

    // Runs statement `index` (the statements are `code`) under Ctrl-C's
    // stop, then shows the error or the stack.
    void run_and_show(std::size_t index, bool was_open, std::string_view code) {
        std::expected<Outcome, SessionError> ran;
        {
            const StopGuard guard(session);
            ran = session.run(code);
        }
        if (!was_open && session.in_definition()) {
            open_since = index;
            undefined_at = index;
            named = false;
        }
        if (!ran) {
            show_error(origins, ran.error(), error_columns());
            after_error();
        } else {
            show_stack();
        }
        settle(index, was_open, code);
    }

    // Lets go of the lines no error can point into any more: all before the
    // next statement, or while a definition is open, all but its ':'s, the
    // one with its first undefined word (where its ';' places that error)
    // and the last.
    void settle(std::size_t index, bool was_open, std::string_view code) {
        if (!session.in_definition()) {
            origins.forget_before(session.next_statement());
            return;
        }
        if (undefined_at == open_since &&
            holds_undefined(code, was_open, named, session.dictionary())) {
            undefined_at = index;
        }
        origins.forget_before(open_since);
        origins.forget_typed_between(open_since, index, undefined_at);
    }

    // False for .quit.
    bool obey(const Command& c) {
        switch (c.kind) {
            case CommandKind::Help: say(help_text()); return true;
            case CommandKind::Words: {
                // Views of the dictionary's own names: nothing is copied.
                std::vector<std::string_view> names;
                names.reserve(session.dictionary().size());
                session.dictionary().each_name([&](std::string_view n) { names.push_back(n); });
                if (names.empty()) {
                    say("No words defined.\n");
                    return true;
                }
                std::sort(names.begin(), names.end());
                StoppableOut out(STDOUT_FILENO, stop_asked);
                put_columns(out, names, screen_size(STDOUT_FILENO).columns);
                ended_short(out);
                return true;
            }
            case CommandKind::See: see(c.argument); return true;
            case CommandKind::Stack: {
                StoppableOut out(STDOUT_FILENO, stop_asked);
                put_stack(out, session.stack());
                out.put('\n');
                ended_short(out);
                return true;
            }
            case CommandKind::Clear:
                session.clear_stack();
                show_stack();
                return true;
            case CommandKind::Reset:
                session.reset();
                close_comment();
                origins.clear();
                show_stack();
                return true;
            case CommandKind::Load: load(c.argument); return true;
            case CommandKind::Quit: return false;
        }
        return true;
    }

    void see(std::string_view name) {
        if (const StoredBody* body = session.dictionary().find(name)) {
            std::string text = ": ";
            text += visible(name);
            text += ' ';
            text += to_string(body->effect());
            text += ' ';
            text += to_string(*body, max_shown_elements);
            text += " ;";
            if (body->size() > max_shown_elements) {
                text += "  \\ ";
                text += std::to_string(body->size());
                text += " elements";
            }
            text += '\n';
            say(text);
            return;
        }
        if (const auto word = find_predefined(name)) {
            const PredefinedWordInfo& b = predefined_word_info(*word);
            say(std::string(b.spelling) +
                " is built in: " + to_string(StackEffect{b.takes, b.leaves}) + "\n");
            return;
        }
        show_message("Undefined word: " + std::string(name));
    }

    void load(std::string_view argument) {
        // Its lines would join the definition, or a ':' in it break it.
        if (session.in_definition()) {
            note(
                ".load is not run inside a definition: end it with ';' first, or drop it with "
                "Ctrl-C");
            return;
        }
        const std::string path = expand_home(argument, std::getenv("HOME"));
        std::size_t budget = max_program_bytes;
        // Whole before any of it runs; a Ctrl-C while it is read (a FIFO no
        // one writes to, say) gives it up and leaves the session as it was.
        auto source = read_source(path, budget, signals::wait_for_input);
        if (!source) {
            if (signals::ending() != 0) return;
            std::string text = source.error();
            if (signals::take_interrupt()) text += "; nothing was loaded";
            support::write_all(STDERR_FILENO, text + "\n");
            return;
        }
        const std::size_t index = session.next_statement();
        const Source& kept = origins.add(index, std::move(*source), false);
        run_and_show(index, false, kept.statements());
        if (session.in_definition()) {
            note("'" + visible(kept.name) + "'" +
                 " ends inside a definition: the next lines go on with it (Ctrl-C drops it)");
        }
    }

    // The input has ended: a comment or a definition still open is its error, status 1.
    int at_end() {
        int status = 0;
        if (comments.open()) {
            support::FdOut err(STDERR_FILENO);
            const std::size_t columns = error_columns();
            write_marked(err, Marked{comment_line, comment_offset, 1}, "  ", "  ",
                         columns == 0 ? max_shown_columns : columns - 3);
            err.put('\n');
            put_error_text(err,
                           "Unexpected end of input: the comment opened here has no closing )");
            err.put('\n');
            close_comment();
            status = 1;
        }
        auto finished = session.finish();
        if (finished) return status;
        show_error(origins, finished.error(), error_columns());
        return 1;
    }

    [[noreturn]] int ended() {
        // The history is on disk after every line; the terminal was given
        // back when the read returned.
        signals::die_by(signals::ending());
    }

    Session& session;
    Origins& origins;
    CommentBlanker comments;
    std::optional<HistoryFile> history;
    std::vector<std::string> recalled;
    bool history_failed = false;
    // The open definition's statements: its ':'s, and the one with its
    // first undefined word (open_since while none), and whether its name
    // has been read.
    std::size_t open_since = 0;
    std::size_t undefined_at = 0;
    bool named = true;
    // The line a comment left open began in, and where.
    std::string comment_line;
    std::size_t comment_offset = 0;
};

}  // namespace

StopGuard::StopGuard(Session& session) {
    session.cancel_stop();
    signals::take_interrupt();
    guarded.store(&session);
    signals::set_stop(stop_guarded);
}

StopGuard::~StopGuard() {
    signals::set_stop(nullptr);
    guarded.store(nullptr);
    // A Ctrl-C that came as the run ended was for the run, not the prompt.
    signals::take_interrupt();
}

int run_session(Session& session, Origins& origins) {
    Repl repl(session, origins);
    return repl.run();
}

}  // namespace mirvel::repl
