#pragma once

// What a token is, decided in one place; included by every module that reads text.
//
// Those are tokenizer.cpp, parser.cpp, ast_elem.cpp, dictionary.cpp,
// evaluator.cpp and the evaluator's headers that read text. Where a token ends
// (Text), and one pass over its bytes that classifies it and converts an
// integer as it goes (scan). The token stream, the parser's elements, the
// built-ins' spellings and the evaluator's reading of statements all come
// through here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "mirvel/ast_elem.hpp"
#include "mirvel/tokenizer.hpp"

namespace mirvel::detail {

// Byte classes. Blanks are those of is_blank; NUL is marked so that text
// known to end in one can be read without comparing with its end at every
// byte.
inline constexpr std::uint8_t blank_class = 1;
inline constexpr std::uint8_t nul_class = 2;
inline constexpr std::uint8_t lower_class = 4;
inline constexpr std::uint8_t digit_class = 8;

inline constexpr auto byte_classes = [] {
    std::array<std::uint8_t, 256> out{};
    for (unsigned c = 0; c < 256; ++c) {
        if (is_blank(static_cast<char>(c))) out[c] = blank_class;
    }
    out[0] = nul_class;
    for (unsigned c = 'a'; c <= 'z'; ++c) out[c] = lower_class;
    for (unsigned c = '0'; c <= '9'; ++c) out[c] = digit_class;
    return out;
}();

[[gnu::always_inline]] inline std::uint8_t class_of(const char* p) {
    return byte_classes[static_cast<unsigned char>(*p)];
}

// How a text's end is found.
enum class Ending : std::uint8_t {
    Bound,    // compared with `end` at every step
    Nul,      // a NUL stands at `end`, as in a std::string; a scan stops at
              // any NUL and only then asks whether it is the end, so a NUL
              // before it is a byte like any other
    CString,  // the first NUL is the end
};

// Text from a token's first byte to `end` (not used for a C string).
template <Ending ending>
struct Text {
    const char* end;

    // Whether `p` is at the end.
    [[gnu::always_inline]] bool at_end(const char* p) const {
        if constexpr (ending == Ending::CString) {
            return *p == '\0';
        } else if constexpr (ending == Ending::Nul) {
            return *p == '\0' && p == end;  // most bytes are no NUL: `end` is seldom read
        } else {
            return p == end;
        }
    }
    // Whether `p` (at most the end) is past the last byte of a token.
    [[gnu::always_inline]] bool stops(const char* p) const {
        if constexpr (ending == Ending::Bound) {
            return p == end || (class_of(p) & blank_class) != 0;
        } else if constexpr (ending == Ending::Nul) {
            const std::uint8_t c = class_of(p);
            return (c & blank_class) != 0 || ((c & nul_class) != 0 && p == end);
        } else {
            return (class_of(p) & (blank_class | nul_class)) != 0;
        }
    }
    [[gnu::always_inline]] bool has(const char* p, std::uint8_t cls) const {
        if constexpr (ending == Ending::Bound) {
            return p != end && (class_of(p) & cls) != 0;
        } else {
            return (class_of(p) & cls) != 0;  // NUL is in no class but its own
        }
    }
    // The first byte at or after `p` that is not a blank, or the end.
    [[gnu::always_inline]] const char* skip_blanks(const char* p) const {
        while (has(p, blank_class)) ++p;
        return p;
    }
    // The end of the token that `p` is inside of.
    [[gnu::always_inline]] const char* rest(const char* p) const {
        while (!stops(p)) ++p;
        return p;
    }
};

enum class TokenKind : std::uint8_t {
    Int,           // value
    PreDefined,    // a built-in: word
    Word,          // lowercase letters that spell no built-in
    Colon,         // begins with ':' (at the top level it opens a definition)
    Semicolon,     // exactly ';'
    InvalidInt16,  // begins with a digit, or is '-' and more, but is no 16-bit integer
    InvalidWord,   // begins with a lowercase letter but holds something else
    Unidentified,  // fits no class
};

struct Token {
    TokenKind kind;
    PredefinedWord word;
    std::int16_t value;
    const char* end;  // one past its last byte
};

// The built-in spelled by one byte alone, or no_predefined_word's word.
inline constexpr auto one_byte_words = [] {
    std::array<PredefinedWord, 256> out{};
    out.fill(no_predefined_word.word);
    for (const PredefinedWordInfo& b : predefined_word_table) {
        if (b.spelling.size() == 1) out[static_cast<unsigned char>(b.spelling[0])] = b.word;
    }
    return out;
}();

// The built-ins spelled by letters, three or four of them, by their bytes
// as one number, so that a word is matched by a compare or three.
struct Spelled {
    std::uint32_t bytes;
    PredefinedWord word;
};

constexpr std::uint32_t packed(std::string_view s) {
    std::uint32_t v = 0;
    for (std::size_t i = s.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(s[i]);
    return v;
}

template <std::size_t length>
inline constexpr std::size_t spelled_count = [] {
    std::size_t n = 0;
    for (const PredefinedWordInfo& b : predefined_word_table)
        n += b.spelling.size() == length ? 1U : 0U;
    return n;
}();

template <std::size_t length>
inline constexpr auto spelled = [] {
    std::array<Spelled, spelled_count<length>> out{};
    std::size_t n = 0;
    for (const PredefinedWordInfo& b : predefined_word_table) {
        if (b.spelling.size() == length) out[n++] = {packed(b.spelling), b.word};
    }
    return out;
}();

static_assert(spelled_count<1> + spelled_count<3> + spelled_count<4> == predefined_word_count,
              "a spelling of letters is matched as three or four bytes");

template <std::size_t length>
[[gnu::always_inline]] inline PredefinedWord spelled_as(std::uint32_t bytes) {
    PredefinedWord word = no_predefined_word.word;
#pragma GCC unroll 8
    for (const Spelled& s : spelled<length>) {
        if (s.bytes == bytes) word = s.word;
    }
    return word;
}

// The built-in that [t, t + n) spells in letters, or no_predefined_word's word.
[[gnu::always_inline]] inline PredefinedWord letter_word(const char* t, std::size_t n) {
    if (n == 4) {
        std::uint32_t bytes = 0;
        std::memcpy(&bytes, t, 4);
        return spelled_as<4>(bytes);
    }
    if (n == 3) {
        std::uint16_t two = 0;
        std::memcpy(&two, t, 2);
        return spelled_as<3>(two | static_cast<std::uint32_t>(static_cast<unsigned char>(t[2]))
                                       << 16);
    }
    return no_predefined_word.word;
}

constexpr bool is_predefined(PredefinedWord word) {
    return static_cast<std::size_t>(word) < predefined_word_count;
}

// The built-in that [t, t + n) spells exactly, or no_predefined_word's word.
[[gnu::always_inline]] inline PredefinedWord spelled_word(const char* t, std::size_t n) {
    if (n == 1) return one_byte_words[static_cast<unsigned char>(*t)];
    return letter_word(t, n);
}

// The token that begins at `t`, a byte that is no blank, before the end of
// `text`. An integer is an optional '-' and decimal digits, leading zeros
// allowed, from -32768 to 32767, accumulated so that it never wraps.
template <Ending ending>
[[gnu::always_inline]] inline Token scan(const char* t, Text<ending> text) {
    const char* p = t + 1;
    const unsigned char first = static_cast<unsigned char>(*t);
    const std::uint8_t cls = byte_classes[first];
    if (cls & lower_class) {
        while (text.has(p, lower_class)) ++p;
        if (!text.stops(p)) return {TokenKind::InvalidWord, {}, 0, text.rest(p)};
        const PredefinedWord word = letter_word(t, static_cast<std::size_t>(p - t));
        if (is_predefined(word)) return {TokenKind::PreDefined, word, 0, p};
        return {TokenKind::Word, {}, 0, p};
    }
    const bool negative = first == '-';
    if ((cls & digit_class) || negative) {
        if (negative && text.stops(p)) return {TokenKind::PreDefined, PredefinedWord::MINUS, 0, p};
        // The most the magnitude may be, and one past it for any more digits.
        const unsigned most = negative ? 32768U : 32767U;
        unsigned magnitude = negative ? 0U : first - unsigned{'0'};
        const char* const digits = negative ? p : t;
        while (text.has(p, digit_class)) {
            const unsigned next = magnitude * 10 + (static_cast<unsigned char>(*p) - '0');
            magnitude = next > most ? most + 1 : next;
            ++p;
        }
        if (p == digits || magnitude > most || !text.stops(p)) {
            return {TokenKind::InvalidInt16, {}, 0, text.rest(p)};
        }
        const int value = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
        return {TokenKind::Int, {}, static_cast<std::int16_t>(value), p};
    }
    if (text.stops(p)) {
        const PredefinedWord word = one_byte_words[first];
        if (is_predefined(word)) return {TokenKind::PreDefined, word, 0, p};
        if (first == ';') return {TokenKind::Semicolon, {}, 0, p};
    }
    if (first == ':') return {TokenKind::Colon, {}, 0, text.rest(p)};
    return {TokenKind::Unidentified, {}, 0, text.rest(p)};
}

}  // namespace mirvel::detail
