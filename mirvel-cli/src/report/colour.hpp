#pragma once

#include <string>
#include <string_view>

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

inline void append_coloured(std::string& out, std::string_view colour, std::string_view text) {
    out += colour;
    out += text;
    out += colour::reset;
}

// "file:line" with both parts in the location colour.
inline void append_location(std::string& out, std::string_view file, std::string_view line) {
    append_coloured(out, colour::location, file);
    out += ':';
    append_coloured(out, colour::location, line);
}

inline std::string coloured(std::string_view colour, std::string_view text) {
    std::string out;
    append_coloured(out, colour, text);
    return out;
}

}  // namespace mirvel::report
