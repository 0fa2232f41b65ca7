#include "mirvel/stack.hpp"

#include <charconv>

namespace mirvel {

namespace {

// Appends "[a, b, c]". Sized up front: a value takes at most 6 characters
// ("-32768") plus the 2 of its separator.
void append_list(std::string& out, std::span<const std::int16_t> values) {
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + 2 + values.size() * 8, [&](char* buf, std::size_t size) {
        char* p = buf + start;
        char* const end = buf + size;
        *p++ = '[';
        if (!values.empty()) {
            p = std::to_chars(p, end, values[0]).ptr;
            for (const std::int16_t v : values.subspan(1)) {
                *p++ = ',';
                *p++ = ' ';
                p = std::to_chars(p, end, v).ptr;
            }
        }
        *p++ = ']';
        return static_cast<std::size_t>(p - buf);
    });
}

}  // namespace

std::string_view message(StackError) { return "Stack is empty"; }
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

std::string to_string(const Stack& stack) {
    std::string out = "Stack: ";
    append_list(out, stack.view());
    return out;
}

std::string debug(const Stack& stack) {
    std::string out = "Stack(";
    append_list(out, stack.view());
    out += ')';
    return out;
}

}  // namespace mirvel
