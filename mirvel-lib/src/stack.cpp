#include "mirvel/stack.hpp"

#include <algorithm>
#include <charconv>

namespace mirvel {

namespace {

// Writes `open`, the values separated by ", ", and `close`, through a buffer
// that is handed to `sink` whenever it might not hold another value.
void format_list(std::string_view open, std::span<const std::int16_t> values,
                 std::string_view close, const std::function<void(std::string_view)>& sink) {
    constexpr std::size_t piece = std::size_t{1} << 16;
    constexpr std::size_t widest = 8;  // ", -32768"
    char buf[piece + widest];
    char* p = std::copy(open.begin(), open.end(), buf);
    bool first = true;
    for (const std::int16_t v : values) {
        if (static_cast<std::size_t>(p - buf) > piece) {
            sink(std::string_view(buf, static_cast<std::size_t>(p - buf)));
            p = buf;
        }
        if (!first) {
            *p++ = ',';
            *p++ = ' ';
        }
        first = false;
        p = std::to_chars(p, buf + sizeof buf, v).ptr;
    }
    sink(std::string_view(buf, static_cast<std::size_t>(p - buf)));
    sink(close);
}

std::string joined(std::string_view open, std::span<const std::int16_t> values,
                   std::string_view close) {
    std::string out;
    out.reserve(open.size() + values.size() * 7 + close.size());
    format_list(open, values, close, [&](std::string_view piece) { out += piece; });
    return out;
}

}  // namespace

std::string message(StackError) { return "Stack is empty"; }
std::string_view debug(StackError) { return "Empty"; }

Stack Stack::with_cap(std::size_t n) {
    Stack stack;
    stack.values.reserve(n);
    return stack;
}

std::expected<std::int16_t, StackError> Stack::pop() {
    if (values.empty()) return std::unexpected(StackError::Empty);
    const std::int16_t top = values.back();
    values.pop_back();
    return top;
}

std::expected<std::int16_t, StackError> Stack::peek() const {
    if (values.empty()) return std::unexpected(StackError::Empty);
    return values.back();
}

std::string to_string(const Stack& stack) { return joined("Stack: [", stack.view(), "]"); }

void format_pieces(const Stack& stack, const std::function<void(std::string_view)>& sink) {
    format_list("Stack: [", stack.view(), "]", sink);
}

std::string debug(const Stack& stack) { return joined("Stack([", stack.view(), "])"); }

}  // namespace mirvel
