#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "output.hpp"
#include "report/backtrace.hpp"
#include "report/capture.hpp"
#include "report/settings.hpp"

namespace mirvel::report {

struct CrashPosition {
    std::string_view file;
    std::uint32_t line;
};

// What a crash tells: a message ("<non string panic payload>" when it has
// none) and where it was raised ("<unknown>" when that is not known).
struct Crash {
    std::optional<std::string_view> message;
    std::optional<CrashPosition> position;
};

// The crash report comes in two parts, so that its first three lines are out
// before anything that could stall (resolving frames) begins. Both write into
// `out` without allocating.
// The header, message and location lines, without a final line feed.
void write_crash_head(support::Out& out, const Crash& crash);
// The backtrace section, when `backtrace` was captured, the hints and the final line feed.
void write_crash_tail(support::Out& out, BacktraceLevel level, const Backtrace* backtrace,
                      bool filtering, const SnippetSource& snippets);

// The whole report as text.
std::string crash_report(const Crash& crash, BacktraceLevel level, const Backtrace* backtrace,
                         bool filtering, const SnippetSource& snippets = SourceFiles{});

}  // namespace mirvel::report
