#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "display.hpp"
#include "interactive.hpp"
#include "kept.hpp"
#include "mirvel/session.hpp"
#include "notes.hpp"
#include "options.hpp"
#include "output.hpp"
#include "program.hpp"
#include "report/colour.hpp"
#include "report/failure.hpp"
#include "report/handler.hpp"
#include "signals.hpp"
#include "source.hpp"
#include "trace.hpp"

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

// A failed program, for its author: the error in its file and line, and the
// notes of the words it happened in. The interpreter's own sections (where
// in mirvel's code the report was made, its backtrace) only when
// MIRVEL_BACKTRACE asks for them, for whoever debugs mirvel itself.
void report(const Origins& origins, const Position& where, std::span<const Origin> chain,
            const report::Failure& failure) {
    support::FdOut err(STDERR_FILENO);
    const auto message = report::message_if_room(failure);
    write_error(err, origins, where, message ? *message : report::no_memory_for_message);
    write_notes(err, chain, origins, nullptr);
    if (failure.level() != report::BacktraceLevel::Off) {
        report::write_sections(err, failure, report::SourceFiles{});
    }
    err.put('\n');
}

// The trace's destination: standard error, or the file --trace=PATH names,
// opened before anything runs.
int trace_target(const Options& options) {
    if (!options.trace_path) return STDERR_FILENO;
    const int fd = open(options.trace_path->c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        write_err("mirvel: cannot open '" + visible(*options.trace_path) +
                  "' for the trace: " + std::strerror(errno) + "\n");
        std::_Exit(1);
    }
    return fd;
}

// The files, in order, as one program: a statement each. A line feed is a
// blank like any other, so a file's lines read as the statements of a command
// line do, a definition spanning them; one statement for the whole file saves
// each line's entry into the session.
// Before a session, `kept` takes the text of the definitions each file
// stores, which the session lets go of.
std::expected<void, SessionError> run_files(Session& session, Origins& origins,
                                            std::vector<Source>& sources, KeptDefinitions* kept) {
    for (Source& s : sources) {
        const std::size_t index = session.next_statement();
        const Source& source = origins.add(index, std::move(s), false);
        auto ran = session.run(source.statements());
        if (kept != nullptr) {
            kept->ran(index, session.last_definitions(), session.in_definition(), origins);
        }
        if (!ran) return std::unexpected(std::move(ran.error()));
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
    SessionParts parts;
    sigset_t mask;
    int status;
};

void* run_session_thread(void* data) {
    auto& run = *static_cast<SessionThread*>(data);
    report::adopt_signal_stack();
    pthread_sigmask(SIG_SETMASK, &run.mask, nullptr);
    run.status = run_session(run.session, run.origins, run.parts);
    return nullptr;
}

int run_session_on_its_thread(Session& session, Origins& origins, SessionParts parts) {
    SessionThread run{session, origins, parts, {}, 0};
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
        return run_session(session, origins, parts);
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
    // Where each element of a word came from, for the notes of an error
    // inside words, the trace and .see.
    session.keep_origins();
    Origins origins;
    KeptDefinitions kept;
    TraceWriter trace(trace_target(options), options.trace_lines, origins, &kept);
    if (options.trace) session.trace(trace);
    if (interactive) {
        // Ctrl-C stops the files' run too; an error is shown as the session
        // shows one, and the session starts all the same.
        signals::install();
        std::expected<void, SessionError> ran;
        {
            const StopGuard guard(session);
            ran = run_files(session, origins, sources, &kept);
        }
        trace.end();
        if (signals::ending() != 0) signals::die_by(signals::ending());
        if (!ran) show_error(origins, ran.error(), 0, &kept);
        return run_session_on_its_thread(session, origins, {kept, trace, options.trace});
    }
    auto ran = run_files(session, origins, sources, nullptr);
    if (ran) ran = session.finish();
    trace.end();
    if (!ran) {
        const Position where = ran.error().where;
        const std::vector<Origin> chain = std::move(ran.error().origins);
        report(origins, where, chain, report::Failure(std::move(ran.error().error)));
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
