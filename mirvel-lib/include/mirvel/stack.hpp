#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirvel/export.hpp"

MIRVEL_VISIBILITY_PUSH
namespace mirvel {

namespace detail {
struct TopLevel;
}  // namespace detail

enum class StackError { Empty };

MIRVEL_API std::string message(StackError e);  // "Stack is empty"
MIRVEL_API std::string debug(StackError e);    // "Empty"

// The data stack: 16-bit values, bottom first. The stack sets no depth limit
// of its own: the evaluator bounds it (Limits::max_stack_values). Growth that
// cannot be satisfied is an out-of-memory stop of the process.
class MIRVEL_API Stack {
 public:
    Stack() = default;
    static Stack with_cap(std::size_t n);
    // Takes the sequence over as it is: front is the bottom, back the top.
    explicit Stack(std::vector<std::int16_t> sequence) : values(std::move(sequence)) {}

    void push(std::int16_t value) { values.push_back(value); }
    [[nodiscard]] std::expected<std::int16_t, StackError> pop();
    [[nodiscard]] std::expected<std::int16_t, StackError> peek() const;

    [[nodiscard]] std::size_t size() const { return values.size(); }
    [[nodiscard]] bool empty() const { return values.empty(); }
    // Values the stack holds room for; the evaluator keeps it within its bound.
    [[nodiscard]] std::size_t capacity() const { return values.capacity(); }
    // Bottom first; valid until the stack changes.
    [[nodiscard]] std::span<const std::int16_t> view() const { return values; }

    friend bool operator==(const Stack&, const Stack&) = default;

 private:
    // Run stored bodies and top-level elements on the vector directly.
    friend class Evaluator;
    friend struct detail::TopLevel;
    std::vector<std::int16_t> values;
};

// "Stack: [1, 2, -3]".
MIRVEL_API std::string to_string(const Stack& stack);
// Formats the same text into consecutive pieces of at most about 64 KiB each
// and hands each to `sink`, so that output need not hold it whole: a deep
// stack's text is four times its size.
MIRVEL_API void format_pieces(const Stack& stack,
                              void (*sink)(std::string_view piece, void* context), void* context);
// The same with any callable: format_pieces(stack, [&](std::string_view piece) { ... }).
template <typename Sink>
void format_pieces(const Stack& stack, Sink sink) {
    format_pieces(
        stack, [](std::string_view piece, void* f) { (*static_cast<Sink*>(f))(piece); }, &sink);
}
// "Stack([1, 2, -3])"
MIRVEL_API std::string debug(const Stack& stack);

}  // namespace mirvel
MIRVEL_VISIBILITY_POP
