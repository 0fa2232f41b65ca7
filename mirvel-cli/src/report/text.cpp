/*
 * Checks and escapes UTF-8, lays out small pieces of text and writes bytes to a descriptor. The
 * checker and the escaper both walk their input with valid_sequence: a 0 makes the one refuse the
 * text and the other escape a single byte. The layout helpers build new strings and so may
 * allocate; the checker and write_all do not. Nothing here keeps state between calls.
 */
#include "report/text.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace mirvel::report {

namespace {

// Length of the valid UTF-8 sequence at the front of `s`, or 0 if it is not one.
std::size_t valid_sequence(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    // These bounds hold for the second byte alone; later ones take the whole of 80 to BF. E0 80 80
    // fails because its second byte, 80, lies below A0.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Checked before bytes past the first are read, so a sequence cut off by the end of the text
    // counts as invalid.
    if (s.size() < len) return 0;
    if (byte(1) < lo || byte(1) > hi) return 0;
    for (std::size_t i = 2; i < len; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    // Statements are mostly ASCII: skip eight such bytes at a time.
    while (bytes.size() >= 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, bytes.data(), 8);
        // The mask picks the top bit of each byte, so byte order does not matter; one set bit
        // hands the rest to the decoder.
        if ((chunk & 0x8080808080808080ULL) != 0) break;
        bytes.remove_prefix(8);
    }
    while (!bytes.empty()) {
        const std::size_t n = valid_sequence(bytes);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string escape_invalid_utf8(std::string_view bytes) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t n = valid_sequence(bytes);
        if (n == 0) {
            const auto b = static_cast<unsigned char>(bytes[0]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
            // Only one byte is given up, so valid text right after a broken start survives: E2 41
            // becomes \xE2A.
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string right_aligned(std::size_t value, std::size_t width) {
    std::string s = std::to_string(value);
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

std::string indent_lines(std::string_view text, std::string_view first, std::string_view rest) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + first.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Only the line at offset 0 can take `first`; when it is empty, `first` is not used at
        // all. "a\n\nb" with "> " and "| " becomes "> a\n\n| b".
        if (!line.empty()) out += start == 0 ? first : rest;
        out += line;
        if (end == std::string_view::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // Nothing written at all would repeat for ever: count it as a failure.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace mirvel::report
