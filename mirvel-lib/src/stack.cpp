#include "mirvel/stack.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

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
[[gnu::always_inline]] inline char* put_decimal(char* p, std::int16_t value) {
    unsigned v = static_cast<unsigned>(value < 0 ? -value : value);
    *p = '-';
    p += value < 0 ? 1 : 0;
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    if (v < 100) {
        std::memcpy(p, digit_pairs.data() + 2 * v, 2);
        return p + 2;
    }
    const std::size_t length = v < 1000 ? 3 : v < 10000 ? 4 : 5;
    char* const end = p + length;
    char* q = end;
    while (v >= 100) {
        const unsigned pair = 2 * (v % 100);
        v /= 100;
        q -= 2;
        std::memcpy(q, digit_pairs.data() + pair, 2);
    }
    if (v >= 10) {
        std::memcpy(q - 2, digit_pairs.data() + 2 * v, 2);
    } else {
        q[-1] = static_cast<char>('0' + v);
    }
    return end;
}

// Writes `open`, the values separated by ", ", and `close`, through a buffer
// that is handed to `sink` whenever it might not hold another value, the
// last piece with `close` in it.
template <typename Sink>
void format_list(std::string_view open, std::span<const std::int16_t> values,
                 std::string_view close, Sink sink) {
    // Few large pieces mean few writes. A text that fits whole in a small
    // buffer is made on the stack, the rest on the heap: a run must work
    // under a stack limit of 64 KiB.
    constexpr std::size_t piece = std::size_t{1} << 16;
    constexpr std::size_t widest = 8;  // ", -32768"
    constexpr std::size_t small = std::size_t{1} << 10;
    const std::size_t extra = widest + open.size() + close.size();
    char local[small];
    std::unique_ptr<char[]> heap;
    const bool fits = values.size() * widest + extra <= small;
    if (!fits) heap = std::make_unique_for_overwrite<char[]>(piece + extra);
    char* const begin = fits ? local : heap.get();
    char* const full = begin + (fits ? small : piece);
    char* p = std::copy(open.begin(), open.end(), begin);
    const std::int16_t* v = values.data();
    const std::int16_t* const end = v + values.size();
    if (v != end) p = put_decimal(p, *v++);
    for (; v != end; ++v) {
        if (p >= full) [[unlikely]] {
            sink(std::string_view(begin, static_cast<std::size_t>(p - begin)));
            p = begin;
        }
        p[0] = ',';
        p[1] = ' ';
        // One digit, the most frequent value, straight after.
        const int x = *v;
        if (static_cast<unsigned>(x) < 10) {
            p[2] = static_cast<char>('0' + x);
            p += 3;
        } else {
            p = put_decimal(p + 2, *v);
        }
    }
    p = std::copy(close.begin(), close.end(), p);
    sink(std::string_view(begin, static_cast<std::size_t>(p - begin)));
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
std::string debug(StackError) { return "Empty"; }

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

void format_pieces(const Stack& stack, void (*sink)(std::string_view piece, void* context),
                   void* context) {
    format_list("Stack: [", stack.view(), "]",
                [&](std::string_view piece) { sink(piece, context); });
}

std::string debug(const Stack& stack) { return joined("Stack([", stack.view(), "])"); }

}  // namespace mirvel
