#pragma once

namespace mirvel::repl::signals {

// The session's own signals: SIGINT (Ctrl-C), SIGTERM and SIGHUP (the end,
// asked from outside) and SIGWINCH (a new terminal size). Their handlers only
// set flags, and call the stop below, so that a blocking read returns
// (EINTR: no restart) and a run ends between two elements. Every other
// signal that ends a process by default (SIGQUIT, SIGUSR1, the real-time
// signals, ...) still ends it at once, but gives the terminal back first. A
// signal that the parent left ignored stays so.
void install();

// Called from the handlers of SIGINT, SIGTERM and SIGHUP, while set: it must
// be async-signal-safe (a lock-free store). Null: no run to stop.
using Stop = void (*)() noexcept;
void set_stop(Stop stop) noexcept;

// A Ctrl-C since the last take.
[[nodiscard]] bool interrupt_pending() noexcept;
bool take_interrupt() noexcept;
// The signal (SIGTERM or SIGHUP) that asked the session to end, or 0.
[[nodiscard]] int ending() noexcept;
// A new terminal size since the last take.
bool take_resize() noexcept;

// Waits until `fd` has something to read (or its end, or an error), or one
// of the session's signals comes: false then, and the flags tell which. A
// signal that came before the call counts too: the signals are blocked
// from the look at the flags until the wait itself lets them in, so none
// slips in between and leaves the wait blind to it.
bool wait_readable(int fd);

// As wait_readable, for reading a file: a new terminal size neither ends
// the wait nor is taken, so that the line editor still sees it; false when
// a Ctrl-C, SIGTERM or SIGHUP came.
bool wait_for_input(int fd);

// Ends the process by `sig` as if no handler had been installed.
[[noreturn]] void die_by(int sig);

}  // namespace mirvel::repl::signals
