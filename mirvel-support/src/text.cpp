#include "text.hpp"

#include <charconv>
#include <cstring>

namespace mirvel::support {

bool is_control(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    const unsigned char b0 = byte(0);
    switch (sequence.size()) {
        case 1: return b0 < 0x20 || b0 == 0x7F;
        case 2:
            // U+0080 to U+009F: C2 80 to C2 9F; U+061C (arabic letter mark): D8 9C.
            return (b0 == 0xC2 && byte(1) <= 0x9F) || (b0 == 0xD8 && byte(1) == 0x9C);
        case 3: {
            // Bidirectional controls, which can make a line read in another
            // order: U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069.
            if (b0 != 0xE2) return false;
            const unsigned char b1 = byte(1);
            const unsigned char b2 = byte(2);
            return (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
                   (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
        }
        default: return false;
    }
}

namespace {

void put_escaped_bytes(Out& out, std::string_view bytes) {
    constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const char escaped[4] = {'\\', 'x', hex[b >> 4], hex[b & 0xF]};
        out.put(std::string_view(escaped, 4));
    }
}

}  // namespace

namespace {

template <typename Also>
void put_shown_with(Out& out, std::string_view text, Also also) {
    // Runs of plain text go out as one piece.
    std::size_t plain = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = sequence_length(text.substr(i));
        if (n != 0 && !is_control(text.substr(i, n)) && !also(text.substr(i, n))) {
            i += n;
            continue;
        }
        out.put(text.substr(plain, i - plain));
        const std::size_t bad = n == 0 ? 1 : n;
        put_escaped_bytes(out, text.substr(i, bad));
        i += bad;
        plain = i;
    }
    out.put(text.substr(plain));
}

}  // namespace

void put_shown(Out& out, std::string_view text) {
    put_shown_with(out, text, [](std::string_view) { return false; });
}

void put_shown(Out& out, std::string_view text, Escaped also) { put_shown_with(out, text, also); }

std::string shown(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    StringOut out(s);
    put_shown(out, text);
    return s;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

void put_decimal(Out& out, std::uint64_t value) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void put_right_aligned(Out& out, std::uint64_t value, std::size_t width) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    for (std::size_t i = length; i < width; ++i) out.put(' ');
    out.put(std::string_view(digits, length));
}

}  // namespace mirvel::support
