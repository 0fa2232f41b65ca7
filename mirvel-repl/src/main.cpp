#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "interactive.hpp"
#include "mirvel/session.hpp"
#include "options.hpp"
#include "output.hpp"
#include "program.hpp"
#include "report/colour.hpp"
#include "report/failure.hpp"
#include "report/handler.hpp"
#include "signals.hpp"
#include "source.hpp"

namespace mirvel::repl {

namespace {

void write_err(std::string_view text) { support::write_all(STDERR_FILENO, text); }

[[noreturn]] void stdout_failed() { support::standard_output_failed("mirvel", errno); }

Options read_options(std::span<const char* const> argv) {
    auto read = parse_options(argv);
    if (auto* options = std::get_if<Options>(&read)) return std::move(*options);
    const auto& early = std::get<EarlyExit>(read);
    if (!early.out.empty() && !support::write_all(STDOUT_FILENO, early.out)) stdout_failed();
    write_err(early.err);
    std::_Exit(early.status);
}

// Every file is read and checked before anything runs; the first that fails
// ends the process.
std::vector<Source> read_all(const std::vector<std::string>& files) {
    std::vector<Source> sources;
    std::size_t budget = max_program_bytes;
    for (const std::string& file : files) {
        auto source = read_source(file, budget);
        if (!source) {
            write_err(source.error() + "\n");
            std::_Exit(1);
        }
        sources.push_back(std::move(*source));
    }
    return sources;
}

// A failed program: the error in its file and line, then the rest of the
// failure report.
void report(const Origins& origins, const Position& where, const report::Failure& failure) {
    support::FdOut err(STDERR_FILENO);
    const auto message = report::message_if_room(failure);
    write_error(err, origins, where, message ? *message : report::no_memory_for_message);
    report::write_sections(err, failure, report::SourceFiles{});
    err.put('\n');
}

// The files, in order, as one program: a statement each. A line feed is a
// blank like any other, so a file's lines read as the statements of a command
// line do, a definition spanning them; one statement for the whole file saves
// each line's entry into the session.
std::expected<void, SessionError> run_files(Session& session, Origins& origins,
                                            std::vector<Source>& sources) {
    for (Source& s : sources) {
        const Source& source = origins.add(session.next_statement(), std::move(s), false);
        if (auto ran = session.run(source.statements()); !ran) {
            return std::unexpected(std::move(ran.error()));
        }
    }
    return {};
}

// libedit reads the terminal's description with buffers on the stack, more
// than 110 KiB of it, which a small stack limit (64 KiB) does not leave the
// main thread. The session runs on a thread with a stack of its own, of the size
// the usual limit gives, whatever the limit; files and standard input run on
// the main thread, in a few KiB.
constexpr std::size_t session_stack_bytes = std::size_t{8} << 20;

struct SessionThread {
    Session& session;
    Origins& origins;
    sigset_t mask;
    int status;
};

void* run_session_thread(void* data) {
    auto& run = *static_cast<SessionThread*>(data);
    report::adopt_signal_stack();
    pthread_sigmask(SIG_SETMASK, &run.mask, nullptr);
    run.status = run_session(run.session, run.origins);
    return nullptr;
}

int run_session_on_its_thread(Session& session, Origins& origins) {
    SessionThread run{session, origins, {}, 0};
    // Every signal for the process goes to the session's thread, and its
    // handlers run on the signal stack that thread takes over.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &run.mask);
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstacksize(&attributes, session_stack_bytes) == 0 &&
                  pthread_create(&thread, &attributes, run_session_thread, &run) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        // No room for a thread: the session on this stack, which is enough
        // under the usual limit.
        pthread_sigmask(SIG_SETMASK, &run.mask, nullptr);
        return run_session(session, origins);
    }
    pthread_join(thread, nullptr);
    return run.status;
}

}  // namespace

int main(std::span<const char* const> argv) {
    if (auto installed = report::install(); !installed) {
        support::FdOut err(STDERR_FILENO);
        err.put("Error: ");
        report::write_long_form(err, installed.error(), report::SourceFiles{});
        err.put('\n');
        return 1;
    }
    const Options options = read_options(argv);
    report::set_colours(use_colours(options.colour, std::getenv("NO_COLOR"), std::getenv("TERM"),
                                    isatty(STDERR_FILENO) == 1));
    const bool terminal = isatty(STDIN_FILENO) == 1;
    const bool interactive = options.interactive || (options.files.empty() && terminal);
    std::vector<std::string> files = options.files;
    if (files.empty() && !terminal && !options.interactive) files.emplace_back("-");
    std::vector<Source> sources = read_all(files);

    Session session;
    Origins origins;
    if (interactive) {
        // Ctrl-C stops the files' run too; an error is shown as the session
        // shows one, and the session starts all the same.
        signals::install();
        std::expected<void, SessionError> ran;
        {
            const StopGuard guard(session);
            ran = run_files(session, origins, sources);
        }
        if (signals::ending() != 0) signals::die_by(signals::ending());
        if (!ran) show_error(origins, ran.error());
        return run_session_on_its_thread(session, origins);
    }
    auto ran = run_files(session, origins, sources);
    if (ran) ran = session.finish();
    if (!ran) {
        const Position where = ran.error().where;
        report(origins, where, report::Failure(std::move(ran.error().error)));
        return 1;
    }
    if (!support::write_stack_line(STDOUT_FILENO, session.stack())) stdout_failed();
    return 0;
}

}  // namespace mirvel::repl

int main(int argc, char** argv) {
    mirvel::support::prepare_standard_streams();
    return mirvel::repl::main(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
