#pragma once

#include <optional>
#include <string_view>

namespace mirvel::report {

enum class BacktraceLevel { Off, On, Full };

// The general setting: crash reports, and failure reports unless the report setting is given.
inline constexpr std::string_view general_backtrace_setting = "MIRVEL_BACKTRACE";
// Failure reports only; when present as valid text it alone decides.
inline constexpr std::string_view report_backtrace_setting = "MIRVEL_REPORT_BACKTRACE";
// Exactly "1", "on" or "y" lists every frame, unfiltered.
inline constexpr std::string_view frame_filter_setting = "MIRVEL_ALL_FRAMES";

// Absent (or not valid UTF-8, which reads as absent): off; "0": off; "full":
// full; anything else, the empty text included: on. Compared exactly.
BacktraceLevel level_from(std::optional<std::string_view> value);

// A setting's value, or nullopt when it is absent or not valid UTF-8.
std::optional<std::string_view> setting(std::string_view name);

BacktraceLevel failure_level();
BacktraceLevel crash_level();
// False when the frame-filter switch asks for every frame.
bool frame_filtering();

}  // namespace mirvel::report
