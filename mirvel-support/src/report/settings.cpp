#include "report/settings.hpp"

#include <cstdlib>

#include "text.hpp"

namespace mirvel::report {

namespace {

// The names are literals, so their views end in a NUL: read in place, since
// the settings are read before anything may allocate.
std::optional<std::string_view> setting(std::string_view name) {
    const char* value = std::getenv(name.data());
    if (value == nullptr || !support::is_valid_utf8(value)) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

BacktraceLevel level_from(std::optional<std::string_view> value) {
    if (!value || *value == "0") return BacktraceLevel::Off;
    if (*value == "full") return BacktraceLevel::Full;
    return BacktraceLevel::On;
}

Settings Settings::from(std::optional<std::string_view> general,
                        std::optional<std::string_view> report,
                        std::optional<std::string_view> all_frames) {
    Settings s;
    s.crash_level = level_from(general);
    s.failure_level = report ? level_from(report) : s.crash_level;
    s.filtering =
        !(all_frames && (*all_frames == "1" || *all_frames == "on" || *all_frames == "y"));
    return s;
}

Settings Settings::from_environment() {
    return from(setting(general_backtrace_setting), setting(report_backtrace_setting),
                setting(frame_filter_setting));
}

}  // namespace mirvel::report
