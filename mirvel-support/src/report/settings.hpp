#pragma once

#include <optional>
#include <string_view>

namespace mirvel::report {

enum class BacktraceLevel { Off, On, Full };

// Each name is a literal, and so ends in a NUL that getenv reads.

// The general setting: crash reports, and failure reports unless the report setting is given.
inline constexpr std::string_view general_backtrace_setting = "MIRVEL_BACKTRACE";
// Failure reports only; when present as valid text it alone decides.
inline constexpr std::string_view report_backtrace_setting = "MIRVEL_REPORT_BACKTRACE";
// Exactly "1", "on" or "y" lists every frame, unfiltered.
inline constexpr std::string_view frame_filter_setting = "MIRVEL_ALL_FRAMES";

// Absent (or not valid UTF-8, which reads as absent): off; "0": off; "full":
// full; anything else, the empty text included: on. Compared exactly.
BacktraceLevel level_from(std::optional<std::string_view> value);

// What the three settings ask of the reports. Read once, when the handler is
// installed: the process changes no environment variable, and a crash report
// must not read the environment while the process is broken.
struct Settings {
    BacktraceLevel failure_level = BacktraceLevel::Off;
    BacktraceLevel crash_level = BacktraceLevel::Off;
    bool filtering = true;  // false when the frame-filter switch asks for every frame

    // A setting's value counts only when present and valid UTF-8.
    static Settings from(std::optional<std::string_view> general,
                         std::optional<std::string_view> report,
                         std::optional<std::string_view> all_frames);
    static Settings from_environment();

    friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace mirvel::report
