#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "output.hpp"
#include "report/capture.hpp"
#include "report/settings.hpp"

namespace mirvel::report {

// The lines of a source file around one of them, as read: fixed room, so that
// a crash report can hold them without allocating.
struct Snippet {
    static constexpr std::size_t max_lines = 5;
    // Columns of a line shown at most; what lies beyond is cut, with a mark.
    static constexpr std::size_t max_columns = 200;
    // Bytes of a line kept: enough for max_columns characters of any width.
    static constexpr std::size_t line_capacity = 4 * max_columns;
    struct Line {
        std::array<char, line_capacity> bytes;
        std::size_t size = 0;
        bool cut = false;
        [[nodiscard]] std::string_view text() const { return {bytes.data(), size}; }
    };
    std::uint32_t first = 1;  // the number of lines[0]
    std::size_t count = 0;
    std::array<Line, max_lines> lines;
};

// Where snippets come from: source files for the reports, made-up lines in tests.
class SnippetSource {
 public:
    // Fills `into` with up to five lines from `line` - 2 (not below 1); false
    // when there is nothing to show.
    virtual bool read(std::string_view file, std::uint32_t line, Snippet& into) const = 0;

 protected:
    SnippetSource() = default;
    SnippetSource(const SnippetSource&) = default;
    SnippetSource& operator=(const SnippetSource&) = default;
    ~SnippetSource() = default;
};

// Reads absolute paths only: a relative one is relative to a build directory
// we do not know, and would name a file in whatever directory we run from.
// Regular files only, checked on the open descriptor; at most max_scan bytes
// are read to reach the lines. Allocation-free, for the crash path too.
class SourceFiles final : public SnippetSource {
 public:
    static constexpr std::size_t max_scan = std::size_t{4} << 20;
    bool read(std::string_view file, std::uint32_t line, Snippet& into) const override;
};

// The frames that filtering leaves, by number from 1, innermost first.
struct FrameFilter {
    std::size_t from = 0;  // index of the first frame past the capture and crash machinery
    std::size_t to = 0;    // index of the first start-up frame, or the end
    explicit FrameFilter(std::span<const Frame> frames);
    [[nodiscard]] bool keeps(std::span<const Frame> frames, std::size_t index) const;
};
std::vector<std::size_t> kept_frames(std::span<const Frame> frames);
bool is_own_code(const Frame& frame);

// The section's text: header, hidden-frames lines, entries and, at level
// full, source snippets. No leading separator, no final line feed; every
// non-empty line after two blanks, as both reports print it.
void write_backtrace_section(support::Out& out, const Backtrace& backtrace, BacktraceLevel level,
                             bool filtering, const SnippetSource& snippets);

// The closing hints; `captured` tells whether the report carries a backtrace.
void write_hints(support::Out& out, bool captured, BacktraceLevel level);

// How both reports end: the backtrace section, when there is one, and the hints.
void write_closing(support::Out& out, const Backtrace* backtrace, BacktraceLevel level,
                   bool filtering, const SnippetSource& snippets);

}  // namespace mirvel::report
