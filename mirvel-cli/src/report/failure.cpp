#include "report/failure.hpp"

#include "report/colour.hpp"

namespace mirvel::report {

namespace {

Location location_of(const std::source_location& where) {
    return Location{where.file_name(), where.line(), where.column()};
}

}  // namespace

// The capture happens here, inside the conversion, so that the caller's frame
// is on the stack; the frames of this constructor and of capture() are the
// report handler's own and filtered out.
Failure::Failure(EvaluatorError error, std::source_location where)
    : cause(std::move(error)), place(location_of(where)) {
    if (failure_level() != BacktraceLevel::Off) trace = capture();
}

Failure::Failure(HandlerError error, std::source_location where)
    : cause(error), place(location_of(where)) {
    if (failure_level() != BacktraceLevel::Off) trace = capture();
}

std::string Failure::message() const {
    if (const auto* e = std::get_if<EvaluatorError>(&cause)) return mirvel::message(*e);
    return "a report hook has already been installed";
}

std::string indented_entry(std::size_t number, std::string_view coloured_message) {
    std::string out;
    std::string num = std::to_string(number);
    out.append(num.size() < 4 ? 4 - num.size() : 0, ' ');
    out += num;
    out += ": ";
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const std::size_t end = coloured_message.find('\n', start);
        const std::string_view line = coloured_message.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!first) {
            out += '\n';
            if (!line.empty()) out += "      ";
        }
        out += line;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string hint_section(bool captured, BacktraceLevel level) {
    std::string out;
    if (captured) {
        out += "Run with ";
        out += frame_filter_setting;
        out += "=1 environment variable to disable frame filtering.";
    } else {
        out += "Backtrace omitted. Run with ";
        out += general_backtrace_setting;
        out += "=1 environment variable to display it.";
    }
    if (level != BacktraceLevel::Full) {
        out += "\nRun with ";
        out += general_backtrace_setting;
        out += "=full to include source snippets.";
    }
    return out;
}

std::string long_form(const Failure& failure, BacktraceLevel level, bool filtering) {
    std::string out = "\n";
    out += indented_entry(0, coloured(colour::error_text, failure.message()));
    out += "\n\nLocation:\n   ";
    out += coloured(colour::location, failure.location().file);
    out += ':';
    out += coloured(colour::location, std::to_string(failure.location().line));
    if (const auto& trace = failure.backtrace()) {
        out += "\n\n";
        out += indent_section(backtrace_section(*trace, level, filtering));
    }
    out += "\n\n";
    out += hint_section(failure.backtrace().has_value(), level);
    return out;
}

std::string long_form(const Failure& failure) {
    return long_form(failure, failure_level(), frame_filtering());
}

}  // namespace mirvel::report
