#pragma once

#include <expected>
#include <source_location>
#include <string_view>

#include "report/crash_report.hpp"
#include "report/failure.hpp"
#include "report/settings.hpp"

struct termios;

namespace mirvel::report {

// Exit status of a crash.
inline constexpr int crash_status = 101;

// Installs the failure hook and then the crash hook: uncaught exceptions,
// std::terminate, and the signals of a defect (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) on an alternate stack. Reads the settings, once, and prepares all
// that a crash report needs, so that writing one allocates nothing. Once per
// process: a second call fails and installs nothing.
std::expected<void, Failure> install(std::source_location where = std::source_location::current());

// Gives back the address space held for resolving a crash report's frames,
// for a failure report that ran out of memory while it was built. False when
// none was held (never mapped, or given back already).
bool give_back_reserve();

// The settings read at install; without an installed handler, read from the
// environment on first use.
const Settings& settings();

// A failed internal check: writes the crash report and ends the process with
// crash_status. Never for errors of the interpreted program.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// Terminal settings that a crash puts back before its report: a program that
// has put the terminal on `fd` into a mode of its own (a line editor's raw
// mode) names the settings it found there, and forgets them once it has put
// them back itself. The crash path restores them with tcsetattr, which is
// async-signal-safe, and only while the process is in the terminal's
// foreground. Both calls copy into room of the handler's own and allocate
// nothing; called by the thread that owns the terminal. `leave`, a constant
// text, is written to standard output as they are put back: what undoes a
// mode the program asked of the terminal by escape sequences (bracketed
// paste, say), which its settings do not hold.
void restore_terminal_on_crash(int fd, const termios& settings,
                               std::string_view leave = {}) noexcept;
void forget_terminal_on_crash() noexcept;
// Puts those settings back now, as a crash does, and forgets them: for a
// program's own handlers of the signals that end it. Async-signal-safe.
void give_terminal_back() noexcept;

// The signal stack, on which the crash hook runs, belongs to the thread that
// installed the handler. A program that does its work on a thread of its own
// gives it that stack with this call, made first thing on that thread, and
// keeps every signal blocked in the installing thread for as long as the
// other runs, so that no two threads ever run a handler on the one stack.
void adopt_signal_stack() noexcept;

// The crash hook itself: writes the report to standard error and ends the
// process with crash_status.
[[noreturn]] void crash(const Crash& crash);

}  // namespace mirvel::report
