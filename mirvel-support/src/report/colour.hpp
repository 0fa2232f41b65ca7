#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "output.hpp"
#include "text.hpp"

namespace mirvel::report {

// Foreground colours of the reports, written through the colour switch below.
namespace colour {
inline constexpr std::string_view error_text = "\x1b[91m";
inline constexpr std::string_view location = "\x1b[35m";
inline constexpr std::string_view crash_header = "\x1b[31m";
inline constexpr std::string_view crash_message = "\x1b[36m";
inline constexpr std::string_view own_code = "\x1b[91m";
inline constexpr std::string_view other_code = "\x1b[32m";
inline constexpr std::string_view hash = "\x1b[90m";
inline constexpr std::string_view hidden_frames = "\x1b[96m";
inline constexpr std::string_view current_line = "\x1b[37;1m";
inline constexpr std::string_view reset = "\x1b[0m";
}  // namespace colour

// The colour switch: whether the reports write their colour sequences. It is
// on unless a program turns it off, once, early, before anything is
// reported; so a program that never touches it (mirvel_cli) colours every
// report, whatever the stream. A plain flag, read by the crash path too.
void set_colours(bool on) noexcept;
[[nodiscard]] bool colours() noexcept;

// A colour's start sequence, or the reset, when colours are on.
inline void put_colour(support::Out& out, std::string_view sequence) {
    if (colours()) out.put(sequence);
}

// Our own text in a colour; text from outside goes through put_shown instead.
inline void put_coloured(support::Out& out, std::string_view colour, std::string_view text) {
    put_colour(out, colour);
    out.put(text);
    put_colour(out, colour::reset);
}

// "file:line" with both parts in the location colour, the file as shown; the
// stand-ins for what is not known are ours.
inline void put_location(support::Out& out, std::optional<std::string_view> file,
                         std::optional<std::uint32_t> line) {
    put_colour(out, colour::location);
    if (file) {
        support::put_shown(out, *file);
    } else {
        out.put("<unknown source file>");
    }
    put_colour(out, colour::reset);
    out.put(':');
    put_colour(out, colour::location);
    if (line) {
        support::put_decimal(out, *line);
    } else {
        out.put("<unknown line>");
    }
    put_colour(out, colour::reset);
}

}  // namespace mirvel::report
