#include "mirvel/stack.hpp"

#include <algorithm>
#include <array>

namespace mirvel {

namespace {

// Two decimal digits for each value from 0 to 99.
constexpr auto digit_pairs = [] {
    std::array<char, 200> out{};
    for (std::size_t i = 0; i < 100; ++i) {
        out[2 * i] = static_cast<char>('0' + i / 10);
        out[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return out;
}();

// `value` in decimal at `p`, as std::to_chars writes it; returns the end.
// Written out here because std::to_chars reads a table of the standard
// library's that position-independent code reaches through the global offset
// table, which cost the printing of a deep stack 6 % more instructions.
char* put_decimal(char* p, std::int16_t value) {
    unsigned v = static_cast<unsigned>(value < 0 ? -value : value);
    if (value < 0) *p++ = '-';
    const std::size_t length = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5;
    char* const end = p + length;
    char* q = end;
    while (v >= 100) {
        const unsigned pair = 2 * (v % 100);
        v /= 100;
        *--q = digit_pairs[pair + 1];
        *--q = digit_pairs[pair];
    }
    if (v >= 10) {
        *--q = digit_pairs[2 * v + 1];
        *--q = digit_pairs[2 * v];
    } else {
        *--q = static_cast<char>('0' + v);
    }
    return end;
}

// Writes `open`, the values separated by ", ", and `close`, through a buffer
// that is handed to `sink` whenever it might not hold another value.
void format_list(std::string_view open, std::span<const std::int16_t> values,
                 std::string_view close, const std::function<void(std::string_view)>& sink) {
    // Small enough for any stack: a run must work under a stack limit of 64 KiB.
    constexpr std::size_t piece = std::size_t{1} << 12;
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
        p = put_decimal(p, v);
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
