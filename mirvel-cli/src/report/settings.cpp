#include "report/settings.hpp"

#include <cstdlib>
#include <string>

#include "report/text.hpp"

namespace mirvel::report {

BacktraceLevel level_from(std::optional<std::string_view> value) {
    if (!value || *value == "0") return BacktraceLevel::Off;
    if (*value == "full") return BacktraceLevel::Full;
    return BacktraceLevel::On;
}

std::optional<std::string_view> setting(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string_view(value);
}

BacktraceLevel failure_level() {
    if (const auto report = setting(report_backtrace_setting)) return level_from(report);
    return level_from(setting(general_backtrace_setting));
}

BacktraceLevel crash_level() { return level_from(setting(general_backtrace_setting)); }

bool frame_filtering() {
    const auto value = setting(frame_filter_setting);
    return !(value && (*value == "1" || *value == "on" || *value == "y"));
}

}  // namespace mirvel::report
