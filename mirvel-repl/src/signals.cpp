#include "signals.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "report/handler.hpp"

namespace mirvel::repl::signals {

namespace {

// The process's signal state, set by the handlers below only.
volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t end_signal = 0;
volatile std::sig_atomic_t resized = 0;
std::atomic<Stop> stop_run{nullptr};
static_assert(std::atomic<Stop>::is_always_lock_free);

void on_signal(int sig) {
    if (sig == SIGWINCH) {
        resized = 1;
        return;
    }
    if (sig == SIGINT) {
        interrupted = 1;
    } else {
        end_signal = sig;
    }
    if (const Stop stop = stop_run.load()) stop();
}

}  // namespace

constexpr int session_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};

namespace {

// The other signals whose default ends the process (SIGPIPE and SIGXFSZ are
// ignored from the start; the real-time ones are added in install()). Each
// still ends it at once, by that signal, but gives the terminal back first:
// at the prompt, the line editor's raw mode would outlive the process.
constexpr int other_ending_signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF,
                                        SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT, SIGSYS,    SIGTRAP};

void end_now(int sig) {
    report::give_terminal_back();
    die_by(sig);
}

// A signal that the parent ignores (nohup, a job in the background) stays
// ignored, and one that something in this process took before main keeps
// its handler.
void take_if_default(int sig, const struct sigaction& action) {
    struct sigaction before{};
    if (sigaction(sig, nullptr, &before) != 0 || before.sa_handler != SIG_DFL) return;
    sigaction(sig, &action, nullptr);
}

}  // namespace

void install() {
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read waiting for a key returns
    for (const int sig : session_signals) take_if_default(sig, action);

    struct sigaction ending{};
    ending.sa_handler = end_now;
    sigfillset(&ending.sa_mask);
    for (const int sig : other_ending_signals) take_if_default(sig, ending);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take_if_default(sig, ending);
}

void set_stop(Stop stop) noexcept { stop_run.store(stop); }

bool interrupt_pending() noexcept { return interrupted != 0; }

bool take_interrupt() noexcept {
    const bool was = interrupted != 0;
    interrupted = 0;
    return was;
}

int ending() noexcept { return end_signal; }

bool take_resize() noexcept {
    const bool was = resized != 0;
    resized = 0;
    return was;
}

namespace {

bool wait_until_readable(int fd, bool resize_ends_it) {
    sigset_t ours;
    sigset_t before;
    sigemptyset(&ours);
    for (const int sig : session_signals) sigaddset(&ours, sig);
    sigprocmask(SIG_BLOCK, &ours, &before);
    bool readable = false;
    while (interrupted == 0 && end_signal == 0 && (resized == 0 || !resize_ends_it)) {
        pollfd p{fd, POLLIN, 0};
        // The mask from before lets the signals in for the wait alone.
        const int ready = ppoll(&p, 1, nullptr, &before);
        // An error other than a signal is the read's to report.
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            readable = true;
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return readable;
}

}  // namespace

bool wait_readable(int fd) { return wait_until_readable(fd, true); }

bool wait_for_input(int fd) { return wait_until_readable(fd, false); }

void die_by(int sig) {
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the signal ends the process
}

}  // namespace mirvel::repl::signals
