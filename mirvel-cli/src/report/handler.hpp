#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "report/backtrace.hpp"
#include "report/failure.hpp"
#include "report/settings.hpp"

namespace mirvel::report {

// Exit status of a crash.
inline constexpr int crash_status = 101;

// Installs the failure hook and then the crash hook: uncaught exceptions,
// std::terminate, and the signals of a defect (SIGSEGV, SIGBUS, SIGFPE, SIGILL)
// on an alternate stack. Once per process: a second call fails and installs nothing.
std::expected<void, Failure> install(std::source_location where = std::source_location::current());

// A failed internal check: writes the crash report and ends the process with
// crash_status. Never for errors of the interpreted program.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

struct CrashPosition {
    std::string_view file;
    std::uint32_t line;
};

// The crash report, ending in a line feed. A missing message shows as
// "<non string panic payload>", a missing position as "<unknown>". The
// backtrace, when given, was captured inside the hook at level on or full.
std::string crash_report(std::optional<std::string_view> message,
                         std::optional<CrashPosition> position, BacktraceLevel level,
                         const Backtrace* backtrace, bool filtering);

// The crash hook itself: writes the report to standard error and ends the
// process with crash_status.
[[noreturn]] void crash(std::optional<std::string_view> message,
                        std::optional<CrashPosition> position);

}  // namespace mirvel::report
