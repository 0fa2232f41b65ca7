#include "report/handler.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "report/colour.hpp"
#include "report/text.hpp"

namespace mirvel::report {

namespace {

// Process-wide state of the handler: whether it is in place, and whether a
// crash is being reported already.
std::atomic<bool> installed{false};
std::atomic<bool> crashing{false};

// Reached for an exception that nothing catches and for any direct call of
// std::terminate. Runs before the stack unwinds, so the crash point is still
// on it.
[[noreturn]] void on_terminate() noexcept {
    std::string what;
    bool has_text = false;
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = e.what();
            has_text = true;
        } catch (...) {
        }
    }
    crash(has_text ? std::optional<std::string_view>(what) : std::nullopt, std::nullopt);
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
void on_signal(int sig, siginfo_t*, void*) { crash(signal_message(sig), std::nullopt); }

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
    std::set_terminate(on_terminate);
    install_signal_handlers();
    return {};
}

void panic(std::string_view message, std::source_location where) {
    crash(message, CrashPosition{where.file_name(), where.line()});
}

std::string crash_report(std::optional<std::string_view> message,
                         std::optional<CrashPosition> position, BacktraceLevel level,
                         const Backtrace* backtrace, bool filtering) {
    std::string out;
    append_coloured(out, colour::crash_header, "The application panicked (crashed).");
    out += "\nMessage:  ";
    append_coloured(out, colour::crash_message, message.value_or("<non string panic payload>"));
    out += "\nLocation: ";
    if (position) {
        append_location(out, position->file, std::to_string(position->line));
    } else {
        out += "<unknown>";
    }
    append_closing(out, backtrace, level, filtering);
    out += '\n';
    return out;
}

void crash(std::optional<std::string_view> message, std::optional<CrashPosition> position) {
    // A crash while reporting one (a panic or an escaping exception inside
    // the report) ends the process with what has been written.
    if (crashing.exchange(true)) std::_Exit(crash_status);
    // Whether the report reaches standard error or not, the status stays a
    // crash's: a reader that has gone must not turn it into a SIGPIPE death.
    std::signal(SIGPIPE, SIG_IGN);
    const BacktraceLevel level = crash_level();
    std::optional<Backtrace> backtrace;
    if (level != BacktraceLevel::Off) backtrace = capture();
    write_all(STDERR_FILENO, crash_report(message, position, level,
                                          backtrace ? &*backtrace : nullptr, frame_filtering()));
    std::_Exit(crash_status);
}

}  // namespace mirvel::report
