#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "mirvel/evaluator.hpp"
#include "report/backtrace.hpp"
#include "report/settings.hpp"

namespace mirvel::report {

enum class HandlerError { AlreadyInstalled };

struct Location {
    std::string_view file;  // as the build recorded it, relative to the source tree
    std::uint32_t line;
    std::uint32_t column;  // recorded, never printed
};

// What a failed run hands to the process entry: the error, taken over, where
// the conversion into a report stood and, when the backtrace level at that
// moment asks for one, the backtrace captured there.
class Failure {
 public:
    explicit Failure(EvaluatorError error,
                     std::source_location where = std::source_location::current());
    explicit Failure(HandlerError error,
                     std::source_location where = std::source_location::current());

    // The error chain: always one entry, since no error here has a cause.
    [[nodiscard]] std::string message() const;
    [[nodiscard]] const Location& location() const { return place; }
    [[nodiscard]] const std::variant<EvaluatorError, HandlerError>& error() const { return cause; }
    [[nodiscard]] const std::optional<Backtrace>& backtrace() const { return trace; }

 private:
    Failure(std::variant<EvaluatorError, HandlerError> error, std::source_location where);

    std::variant<EvaluatorError, HandlerError> cause;
    Location place;
    std::optional<Backtrace> trace;
};

// The text written after "Error: ", without a final line feed. Hints and
// snippets follow `level` and `filtering`, read from the environment again when omitted.
std::string long_form(const Failure& failure, BacktraceLevel level, bool filtering);
std::string long_form(const Failure& failure);

// The closing hints; `captured` tells whether the report carries a backtrace.
std::string hint_section(bool captured, BacktraceLevel level);

// How both reports end: the backtrace section, when there is one, and the hints.
void append_closing(std::string& out, const Backtrace* backtrace, BacktraceLevel level,
                    bool filtering);

// "   0: " before the first line of an error message, six blanks before each
// later non-empty line; the indentation stays outside the colour on the first line.
std::string indented_entry(std::size_t number, std::string_view coloured_message);

}  // namespace mirvel::report
