#include "report/handler.hpp"

#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>

#include "output.hpp"
#include "report/demangle.hpp"

namespace mirvel::report {

namespace {

// Process-wide state of the handler: whether it is in place, and whether a
// crash is being reported already.
std::atomic<bool> installed{false};
std::atomic<bool> crashing{false};
Settings read_settings;
bool settings_read = false;

// Everything below is made at install, so that a crash report needs no
// allocation, no environment and no more address space than the crash left.

// Room for the crash report's frames.
FrameStore crash_frames;

// Address space held back for resolving frames: an out-of-memory crash has
// spent the rest, and reading debug information maps files and tables. It
// costs no memory, only room under an address-space limit.
constexpr std::size_t reserve_size = std::size_t{64} << 20;
void* reserve = MAP_FAILED;

// A stack overflow leaves no stack to report on, so the signal handlers run on
// a stack of their own, with room for resolving frames; a failure report
// resolves its frames there too. A guard page below it turns an overflow into
// a fault instead of a write into other memory.
constexpr std::size_t signal_stack_size = resolution_stack_bytes;
constexpr std::size_t guard_size = 4096;

// The watchdog: a report that stalls (on a lock the interrupted code held,
// a reader that takes nothing) still ends the process as a crash, by then
// with the report's first lines written.
constexpr unsigned watchdog_seconds = 10;

// The terminal a crash gives back: its descriptor, -1 for none, published
// only once the settings beside it are whole.
termios terminal_settings{};
std::string_view terminal_leave;
std::atomic<int> terminal_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The signal stack as install() set it up; empty when it could not.
stack_t signal_stack{};

struct FatalSignal {
    int number;
    std::string_view message;
};

constexpr FatalSignal fatal_signals[] = {
    {SIGSEGV, "Segmentation fault (SIGSEGV): invalid memory access"},
    {SIGBUS, "Bus error (SIGBUS)"},
    {SIGFPE, "Arithmetic exception (SIGFPE)"},
    {SIGILL, "Illegal instruction (SIGILL)"},
    {SIGABRT, "Aborted (SIGABRT)"},
};

// Sent by this process itself: raise(), abort() and kill() on the own pid.
// The kernel lets no other process forge SI_USER or SI_TKILL, but it lets any
// of them send SI_QUEUE (or other codes below 1) with a pid of its choosing.
bool sent_by_self(const siginfo_t& info) {
    return (info.si_code == SI_USER || info.si_code == SI_TKILL) && info.si_pid == getpid();
}

bool from_outside(const siginfo_t* info) {
    return info != nullptr && info->si_code <= 0 && !sent_by_self(*info);
}

// While a crash is reported: a fault inside the report, or the watchdog's own
// alarm (which the kernel sends as SI_KERNEL; kill() sends SI_USER), ends the
// process with the crash's status. A signal from outside cuts nothing short.
void on_late_signal(int sig, siginfo_t* info, void*) {
    if (sig == SIGALRM ? info != nullptr && info->si_code != SI_KERNEL : from_outside(info)) {
        return;
    }
    _exit(crash_status);
}

// The first thing of every crash. From here on, a fault inside the report, a
// second crash or the watchdog ends the process with the crash's status and
// whatever has been written.
void begin_crash() {
    if (crashing.exchange(true)) _exit(crash_status);
    give_back_reserve();

    struct sigaction late{};
    late.sa_sigaction = on_late_signal;
    late.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&late.sa_mask);
    sigset_t unblock;
    sigemptyset(&unblock);
    for (const FatalSignal& f : fatal_signals) {
        sigaction(f.number, &late, nullptr);
        sigaddset(&unblock, f.number);
    }
    sigaction(SIGALRM, &late, nullptr);
    sigaddset(&unblock, SIGALRM);
    // The crash may have come inside a handler that blocks some of them.
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    alarm(watchdog_seconds);

    // Whether the report reaches standard error or not, the status stays a
    // crash's: a reader that has gone, or a file-size limit, must not turn it
    // into a death by SIGPIPE or SIGXFSZ.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

// Reached for an exception that nothing catches and for any direct call of
// std::terminate. Runs before the stack unwinds, so the crash point is still
// on it. Asking the exception for its text is the one step that may need the
// run-time; the report itself allocates nothing.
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

// A fatal signal that another process sent is no defect of ours: it ends the
// process as it would without the handler.
void on_signal(int sig, siginfo_t* info, void*) {
    if (from_outside(info)) {
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(sig, &fallback, nullptr);
        give_terminal_back();
        // Not blocked (SA_NODEFER), so it ends the process here; were it
        // blocked, it would as soon as this handler returns.
        raise(sig);
        return;
    }
    std::optional<std::string_view> message;
    for (const FatalSignal& f : fatal_signals) {
        if (f.number == sig) message = f.message;
    }
    crash(Crash{message, std::nullopt});
}

// The mask and pending signals survive execve. A fatal signal pending now was
// sent before this program ran, so by another program: it ends the process
// as it would have, had it not been blocked.
void take_pending_fatal_signals() {
    sigset_t fatal;
    sigemptyset(&fatal);
    for (const FatalSignal& f : fatal_signals) sigaddset(&fatal, f.number);
    const timespec now{0, 0};
    const int sig = sigtimedwait(&fatal, nullptr, &now);
    if (sig <= 0) return;
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + sig);  // not reached: the signal ends the process
}

void install_signal_handlers() {
    take_pending_fatal_signals();
    void* stack = mmap(nullptr, guard_size + signal_stack_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (stack != MAP_FAILED) {
        mprotect(stack, guard_size, PROT_NONE);
        stack_t ss{};
        ss.ss_sp = static_cast<char*>(stack) + guard_size;
        ss.ss_size = signal_stack_size;
        if (sigaltstack(&ss, nullptr) == 0) {
            signal_stack = ss;
            use_resolution_stack(std::span(static_cast<char*>(ss.ss_sp), signal_stack_size));
        }
    }
    // SA_NODEFER: a fault inside the report must not meet a blocked signal,
    // which the kernel would turn into a death by that signal.
    struct sigaction action{};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigset_t handled;
    sigemptyset(&handled);
    for (const FatalSignal& f : fatal_signals) {
        sigaction(f.number, &action, nullptr);
        sigaddset(&handled, f.number);
    }
    // A parent may have blocked them, and a blocked fault kills without a word.
    // SIGALRM stays as it is: a pending one would end an ordinary run.
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

}  // namespace

std::expected<void, Failure> install(std::source_location where) {
    if (installed.exchange(true)) {
        return std::unexpected(Failure(HandlerError::AlreadyInstalled, where));
    }
    // The hooks first: from here on, a fault in anything the program does,
    // its first allocation included, gets a report.
    std::set_terminate(on_terminate);
    install_signal_handlers();
    read_settings = Settings::from_environment();
    settings_read = true;
    prepare_capture();
    reserve =
        mmap(nullptr, reserve_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return {};
}

void restore_terminal_on_crash(int fd, const termios& settings, std::string_view leave) noexcept {
    terminal_fd.store(-1);
    terminal_settings = settings;
    terminal_leave = leave;
    terminal_fd.store(fd);
}

void forget_terminal_on_crash() noexcept { terminal_fd.store(-1); }

// A crash while a line editor waits for a key would leave the shell a
// terminal without echo or line editing. A process in the background would
// be stopped by SIGTTOU for its tcsetattr, so only the foreground restores.
void give_terminal_back() noexcept {
    const int fd = terminal_fd.exchange(-1);
    if (fd < 0 || tcgetpgrp(fd) != getpgrp()) return;
    const int saved = errno;  // a handler's caller may still read it
    tcsetattr(fd, TCSANOW, &terminal_settings);
    if (!terminal_leave.empty()) support::write_all(STDOUT_FILENO, terminal_leave);
    errno = saved;
}

void adopt_signal_stack() noexcept {
    if (signal_stack.ss_sp != nullptr) sigaltstack(&signal_stack, nullptr);
}

bool give_back_reserve() {
    if (reserve == MAP_FAILED) return false;
    munmap(reserve, reserve_size);
    reserve = MAP_FAILED;
    return true;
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
    begin_crash();
    // Before the report, so that it reaches a terminal that shows it as text.
    give_terminal_back();
    const Settings& s = settings();
    support::FdOut out(STDERR_FILENO);
    // The first lines go out before anything that could stall.
    write_crash_head(out, c);
    out.flush();
    const bool captured = s.crash_level != BacktraceLevel::Off;
    if (captured) capture(crash_frames);
    const Backtrace trace = crash_frames.view();
    write_crash_tail(out, s.crash_level, captured ? &trace : nullptr, s.filtering, SourceFiles{});
    out.flush();
    _exit(crash_status);
}

}  // namespace mirvel::report
