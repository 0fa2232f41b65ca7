#include "report/failure.hpp"

#include <new>

#include "report/colour.hpp"
#include "report/handler.hpp"
#include "text.hpp"

namespace mirvel::report {

namespace {

Location location_of(const std::source_location& where) {
    return Location{where.file_name(), where.line(), where.column()};
}

// Memory that a failure report needs and may not find under a memory limit:
// the reserve held for crash reports is given back for a second try, since a
// failed run has no more use for it than a crash in what is left of it.
template <class Make>
auto with_memory(Make make) -> std::optional<decltype(make())> {
    try {
        return make();
    } catch (const std::bad_alloc&) {
    }
    if (!give_back_reserve()) return std::nullopt;
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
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
        // Without room for the frames, the report goes on without them.
        auto store = with_memory([] { return std::make_unique<FrameStore>(); });
        if (store) {
            trace = std::move(*store);
            capture(*trace);
        }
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

void write_entry(support::Out& out, std::size_t number, std::string_view message) {
    support::put_right_aligned(out, number, 4);
    out.put(": ");
    put_colour(out, colour::error_text);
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
        support::put_shown(out, line);
        if (end == std::string_view::npos) break;
        message.remove_prefix(end + 1);
    }
    put_colour(out, colour::reset);
}

void write_long_form(support::Out& out, const Failure& failure, const SnippetSource& snippets) {
    out.put('\n');
    const auto message = message_if_room(failure);
    if (message) {
        write_entry(out, 0, *message);
    } else {
        write_entry(out, 0, no_memory_for_message);
    }
    write_sections(out, failure, snippets);
}

std::optional<std::string> message_if_room(const Failure& failure) {
    // The message is the one text the report builds whole (the library gives
    // no other form); it quotes the token, so it may be large.
    return with_memory([&] { return failure.message(); });
}

void write_sections(support::Out& out, const Failure& failure, const SnippetSource& snippets) {
    out.put("\n\nLocation:\n   ");
    put_location(out, failure.location().file, failure.location().line);
    const auto trace = failure.backtrace();
    write_closing(out, trace ? &*trace : nullptr, failure.level(), failure.filtering(), snippets);
}

std::string long_form(const Failure& failure, const SnippetSource& snippets) {
    std::string text;
    support::StringOut out(text);
    write_long_form(out, failure, snippets);
    return text;
}

}  // namespace mirvel::report
