#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "mirvel/evaluator.hpp"
#include "output.hpp"
#include "report/backtrace.hpp"
#include "report/capture.hpp"
#include "report/settings.hpp"

namespace mirvel::report {

enum class HandlerError { AlreadyInstalled };

struct Location {
    std::string_view file;  // as the build recorded it, relative to the source tree
    std::uint32_t line;
    std::uint32_t column;  // recorded, never printed
};

// What a failed run hands to the process entry: the error, taken over, where
// the conversion into a report stood, and what the report is to show, decided
// there and then: the backtrace level, frame filtering and, when the level
// asks for one, the backtrace captured at the conversion.
class Failure {
 public:
    using Error = std::variant<EvaluatorError, HandlerError>;

    // The level and filtering come from the installed handler's settings.
    explicit Failure(EvaluatorError error,
                     std::source_location where = std::source_location::current());
    explicit Failure(HandlerError error,
                     std::source_location where = std::source_location::current());
    // A report from given parts; `trace` is absent at level off.
    Failure(Error error, Location where, BacktraceLevel level, bool filtering,
            std::unique_ptr<FrameStore> trace);

    // The error chain: always one entry, since no error here has a cause.
    [[nodiscard]] std::string message() const;
    [[nodiscard]] const Location& location() const { return place; }
    [[nodiscard]] const Error& error() const { return cause; }
    [[nodiscard]] BacktraceLevel level() const { return shown_level; }
    [[nodiscard]] bool filtering() const { return filtered; }
    [[nodiscard]] std::optional<Backtrace> backtrace() const;

 private:
    Failure(Error error, std::source_location where);

    Error cause;
    Location place;
    BacktraceLevel shown_level;
    bool filtered;
    std::unique_ptr<FrameStore> trace;
};

// The text written after "Error: ", without a final line feed; snippets, at
// level full, from `snippets`.
void write_long_form(support::Out& out, const Failure& failure, const SnippetSource& snippets);
std::string long_form(const Failure& failure, const SnippetSource& snippets = SourceFiles{});

// What stands for the message when there is no room to build it.
inline constexpr std::string_view no_memory_for_message = "<no memory left for the message>";

// The failure's message, built as the long form builds it: when there is no
// room for it, the crash report's reserve is given back and it is tried once
// more; nothing when even that fails.
std::optional<std::string> message_if_room(const Failure& failure);

// What follows the message in the long form: the location section, the
// backtrace section when there is one, and the hints, each after its
// separator; no final line feed. For a program that writes the message its
// own way.
void write_sections(support::Out& out, const Failure& failure, const SnippetSource& snippets);

// "   0: " and the message in the error colour; each later line after six
// blanks, an empty one after none. Carried texts are shown escaped.
void write_entry(support::Out& out, std::size_t number, std::string_view message);

}  // namespace mirvel::report
