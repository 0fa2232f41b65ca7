#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "report/demangle.hpp"

namespace mirvel::report {

// One function of a backtrace; a machine frame with inlined calls gives one
// per function. The texts are views into the store that holds the capture.
struct Frame {
    std::optional<std::string_view> name;
    std::optional<std::string_view> file;
    std::optional<std::uint32_t> line;
};

// A captured backtrace as the reports read it. Innermost first; frame n is
// frames[n - 1]. `total` counts the frames of the whole stack, also those
// beyond the cap that were not resolved.
struct Backtrace {
    std::span<const Frame> frames;
    std::size_t total = 0;
};

// Machine frames resolved at most; a runaway recursion can have tens of thousands.
inline constexpr std::size_t max_machine_frames = 512;

// Fixed room for one capture: the frames and the text they point into. The
// crash path owns one made before any crash, so capturing allocates nothing.
// Not copyable: the frames point into its own text.
class FrameStore {
 public:
    static constexpr std::size_t max_frames = 2 * max_machine_frames;
    static constexpr std::size_t text_capacity = std::size_t{128} * 1024;

    FrameStore() = default;
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    [[nodiscard]] Backtrace view() const { return {std::span(frames.data(), count), total}; }
    void clear() {
        count = 0;
        total = 0;
        used = 0;
    }
    // False when the store has no room for another frame.
    [[nodiscard]] bool full() const { return count == max_frames; }
    // Adds a frame; a text that no longer fits is kept cut short.
    void add(std::optional<std::string_view> name, std::optional<std::string_view> file,
             std::optional<std::uint32_t> line);
    // The text room not yet used, for a writer that fills it in place; commit
    // then keeps the first n bytes of it and returns them.
    [[nodiscard]] std::span<char> spare() {
        return std::span(text.data() + used, text.size() - used);
    }
    std::string_view commit(std::size_t n);
    std::string_view keep(std::string_view s);
    void set_total(std::size_t n) { total = n; }
    // The last frame added, to adjust after the fact.
    Frame& back() { return frames[count - 1]; }
    [[nodiscard]] std::size_t size() const { return count; }

 private:
    std::array<Frame, max_frames> frames{};
    std::size_t count = 0;
    std::size_t total = 0;
    std::array<char, text_capacity> text{};
    std::size_t used = 0;
};

// Creates the state that resolves frames, without reading debug information
// yet, and keeps the working directory to come back to after resolving, which
// happens from "/". False when there is none to be had; capture then finds no frames.
bool prepare_capture();

// Where resolving runs when capture() is called off the signal stack: the
// demangler may need hundreds of KiB for a long name, more than a small stack
// limit leaves the main thread. Without one, capture maps a stack of its own.
void use_resolution_stack(std::span<char> stack);
// Room for the demangler's longest name, and beyond it for the unwinder,
// libbacktrace, the formatting and snippet reading (33 KiB together, measured
// at level full with debug information read for the first time) and signal frames.
inline constexpr std::size_t resolution_stack_bytes =
    demangle_stack_bytes + std::size_t{192} * 1024;

// The current stack, resolved to names, files and lines, into `into`.
[[gnu::noinline]] void capture(FrameStore& into);

}  // namespace mirvel::report
