#include "report/failure.hpp"

#include "report/colour.hpp"
#include "report/handler.hpp"
#include "text.hpp"

namespace mirvel::report {

namespace {

Location location_of(const std::source_location& where) {
    return Location{where.file_name(), where.line(), where.column()};
}

}  // namespace

// The capture happens here, inside the conversion, so that the caller's frame
// is on the stack; the frames of this constructor and of capture() are the
// report handler's own and filtered out.
Failure::Failure(Error error, std::source_location where)
    : cause(std::move(error)),
      place(location_of(where)),
      shown_level(settings().failure_level),
      filtered(settings().filtering) {
    if (shown_level != BacktraceLevel::Off) {
        trace = std::make_unique<FrameStore>();
        capture(*trace);
    }
}

Failure::Failure(EvaluatorError error, std::source_location where)
    : Failure(Error(std::move(error)), where) {}

Failure::Failure(HandlerError error, std::source_location where) : Failure(Error(error), where) {}

Failure::Failure(Error error, Location where, BacktraceLevel level, bool filtering,
                 std::unique_ptr<FrameStore> captured)
    : cause(std::move(error)),
      place(where),
      shown_level(level),
      filtered(filtering),
      trace(std::move(captured)) {}

std::string Failure::message() const {
    if (const auto* e = std::get_if<EvaluatorError>(&cause)) return mirvel::message(*e);
    return "a report hook has already been installed";
}

std::optional<Backtrace> Failure::backtrace() const {
    if (!trace) return std::nullopt;
    return trace->view();
}

void write_entry(cli::Out& out, std::size_t number, std::string_view message) {
    cli::put_right_aligned(out, number, 4);
    out.put(": ");
    out.put(colour::error_text);
    // A line feed here is mirvel's own: carried tokens never hold one.
    bool first = true;
    for (;;) {
        const std::size_t end = message.find('\n');
        const std::string_view line = message.substr(0, end);
        if (!first) {
            out.put('\n');
            if (!line.empty()) out.put("      ");
        }
        first = false;
        cli::put_shown(out, line);
        if (end == std::string_view::npos) break;
        message.remove_prefix(end + 1);
    }
    out.put(colour::reset);
}

void write_long_form(cli::Out& out, const Failure& failure, const SnippetSource& snippets) {
    out.put('\n');
    write_entry(out, 0, failure.message());
    out.put("\n\nLocation:\n   ");
    put_location(out, failure.location().file, failure.location().line);
    const auto trace = failure.backtrace();
    write_closing(out, trace ? &*trace : nullptr, failure.level(), failure.filtering(), snippets);
}

std::string long_form(const Failure& failure, const SnippetSource& snippets) {
    std::string text;
    cli::StringOut out(text);
    write_long_form(out, failure, snippets);
    return text;
}

}  // namespace mirvel::report
