#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/settings.hpp"

namespace mirvel::report {

// One function of a backtrace; a machine frame with inlined calls gives one per function.
struct Frame {
    std::optional<std::string> name;
    std::optional<std::string> file;
    std::optional<std::uint32_t> line;
};

// Innermost first; frame n of the list is frames[n - 1]. `total` counts the
// frames of the whole stack, also those beyond the cap that were not resolved.
struct Backtrace {
    std::vector<Frame> frames;
    std::size_t total = 0;
};

// Machine frames resolved at most; a runaway recursion can have tens of thousands.
inline constexpr std::size_t max_machine_frames = 512;

// The current stack, resolved to names, files and lines at once.
[[gnu::noinline]] Backtrace capture();

// The numbers (from 1) of the frames that filtering keeps.
std::vector<std::size_t> kept_frames(const std::vector<Frame>& frames);
bool is_own_code(const Frame& frame);

// The section's text: header, hidden-frames lines, entries and, at level
// full, source snippets. No leading separator, no final line feed, no indentation.
std::string backtrace_section(const Backtrace& backtrace, BacktraceLevel level, bool filtering);

// The section as the reports print it: two blanks before every non-empty line.
std::string indent_section(std::string_view section);

}  // namespace mirvel::report
