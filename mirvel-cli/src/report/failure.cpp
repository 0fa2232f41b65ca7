#include "report/failure.hpp"

#include "report/colour.hpp"
#include "report/text.hpp"

namespace mirvel::report {

namespace {

Location location_of(const std::source_location& where) {
    return Location{where.file_name(), where.line(), where.column()};
}

}  // namespace

// The capture happens here, inside the conversion, so that the caller's frame
// is on the stack; the frames of this constructor and of capture() are the
// report handler's own and filtered out.
Failure::Failure(std::variant<EvaluatorError, HandlerError> error, std::source_location where)
    : cause(std::move(error)), place(location_of(where)) {
    if (failure_level() != BacktraceLevel::Off) trace = capture();
}

Failure::Failure(EvaluatorError error, std::source_location where)
    : Failure(std::variant<EvaluatorError, HandlerError>(std::move(error)), where) {}

Failure::Failure(HandlerError error, std::source_location where)
    : Failure(std::variant<EvaluatorError, HandlerError>(error), where) {}

std::string Failure::message() const {
    if (const auto* e = std::get_if<EvaluatorError>(&cause)) return mirvel::message(*e);
    return "a report hook has already been installed";
}

std::string indented_entry(std::size_t number, std::string_view coloured_message) {
    return indent_lines(coloured_message, right_aligned(number, 4) + ": ", "      ");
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

void append_closing(std::string& out, const Backtrace* backtrace, BacktraceLevel level,
                    bool filtering) {
    if (backtrace != nullptr) {
        out += "\n\n";
        out += indent_section(backtrace_section(*backtrace, level, filtering));
    }
    out += "\n\n";
    out += hint_section(backtrace != nullptr, level);
}

std::string long_form(const Failure& failure, BacktraceLevel level, bool filtering) {
    std::string out = "\n";
    out += indented_entry(0, coloured(colour::error_text, failure.message()));
    out += "\n\nLocation:\n   ";
    append_location(out, failure.location().file, std::to_string(failure.location().line));
    const auto& trace = failure.backtrace();
    append_closing(out, trace ? &*trace : nullptr, level, filtering);
    return out;
}

std::string long_form(const Failure& failure) {
    return long_form(failure, failure_level(), frame_filtering());
}

}  // namespace mirvel::report
