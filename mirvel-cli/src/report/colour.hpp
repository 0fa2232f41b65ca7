#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "output.hpp"
#include "text.hpp"

namespace mirvel::report {

// Foreground colours of the reports. They are always written: no terminal
// check and no setting turns them off.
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

// Our own text in a colour; text from outside goes through put_shown instead.
inline void put_coloured(cli::Out& out, std::string_view colour, std::string_view text) {
    out.put(colour);
    out.put(text);
    out.put(colour::reset);
}

// "file:line" with both parts in the location colour, the file as shown; the
// stand-ins for what is not known are ours.
inline void put_location(cli::Out& out, std::optional<std::string_view> file,
                         std::optional<std::uint32_t> line) {
    out.put(colour::location);
    if (file) {
        cli::put_shown(out, *file);
    } else {
        out.put("<unknown source file>");
    }
    out.put(colour::reset);
    out.put(':');
    out.put(colour::location);
    if (line) {
        cli::put_decimal(out, *line);
    } else {
        out.put("<unknown line>");
    }
    out.put(colour::reset);
}

}  // namespace mirvel::report
