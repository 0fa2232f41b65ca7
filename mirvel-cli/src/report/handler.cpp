#include "report/handler.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "output.hpp"

namespace mirvel::report {

namespace {

// Process-wide state of the handler: whether it is in place, and whether a
// crash is being reported already.
std::atomic<bool> installed{false};
std::atomic<bool> crashing{false};
Settings read_settings;
bool settings_read = false;

// Room for the crash report's frames, made before any crash.
FrameStore crash_frames;

// Reached for an exception that nothing catches and for any direct call of
// std::terminate. Runs before the stack unwinds, so the crash point is still
// on it.
[[noreturn]] void on_terminate() noexcept {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            crash(Crash{e.what(), std::nullopt});
        } catch (...) {
        }
    }
    crash(Crash{std::nullopt, std::nullopt});
}

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

std::string_view signal_message(int sig) {
    switch (sig) {
        case SIGSEGV: return "Segmentation fault (SIGSEGV): invalid memory access";
        case SIGBUS: return "Bus error (SIGBUS)";
        case SIGFPE: return "Arithmetic exception (SIGFPE)";
        default: return "Illegal instruction (SIGILL)";
    }
}

// Best effort: the report is written by the same code as any crash's. While
// it runs, all four signals are blocked and this one is reset to its default,
// so a second fault of any kind ends the process instead of looping.
void on_signal(int sig, siginfo_t*, void*) { crash(Crash{signal_message(sig), std::nullopt}); }

// A stack overflow leaves no stack to report on; the handler runs here instead.
// Large enough for resolving frames from debug information.
constexpr std::size_t signal_stack_size = 256 * 1024;
alignas(16) char signal_stack[signal_stack_size];

void install_signal_handlers() {
    stack_t ss{};
    ss.ss_sp = signal_stack;
    ss.ss_size = signal_stack_size;
    sigaltstack(&ss, nullptr);
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK | SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    for (const int sig : fatal_signals) sigaddset(&action.sa_mask, sig);
    for (const int sig : fatal_signals) sigaction(sig, &action, nullptr);
}

}  // namespace

std::expected<void, Failure> install(std::source_location where) {
    if (installed.exchange(true)) {
        return std::unexpected(Failure(HandlerError::AlreadyInstalled, where));
    }
    read_settings = Settings::from_environment();
    settings_read = true;
    prepare_capture();
    std::set_terminate(on_terminate);
    install_signal_handlers();
    return {};
}

const Settings& settings() {
    if (!settings_read) {
        read_settings = Settings::from_environment();
        settings_read = true;
    }
    return read_settings;
}

void panic(std::string_view message, std::source_location where) {
    crash(Crash{message, CrashPosition{where.file_name(), where.line()}});
}

void crash(const Crash& c) {
    // A crash while reporting one (a panic or an escaping exception inside
    // the report) ends the process with what has been written.
    if (crashing.exchange(true)) std::_Exit(crash_status);
    // Whether the report reaches standard error or not, the status stays a
    // crash's: a reader that has gone must not turn it into a SIGPIPE death.
    std::signal(SIGPIPE, SIG_IGN);
    const Settings& s = settings();
    cli::FdOut out(STDERR_FILENO);
    write_crash_head(out, c);
    out.flush();
    const bool captured = s.crash_level != BacktraceLevel::Off;
    if (captured) capture(crash_frames);
    const Backtrace trace = crash_frames.view();
    write_crash_tail(out, s.crash_level, captured ? &trace : nullptr, s.filtering, SourceFiles{});
    out.flush();
    std::_Exit(crash_status);
}

}  // namespace mirvel::report
