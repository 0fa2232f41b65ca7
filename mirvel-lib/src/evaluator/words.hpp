#pragma once

// The built-in words, each defined once; included by evaluator.cpp and the headers of codes.
//
// Through code.hpp, watched.cpp, stored_body.cpp and dictionary.cpp have it
// too. What each does (apply), the one dispatch over them (with_word), and the
// step that runs one on an array of values. Internal linkage, so each source
// has its own copy.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "mirvel/ast_elem.hpp"

namespace mirvel {
namespace {

using W = PredefinedWord;

constexpr int int16_min = std::numeric_limits<std::int16_t>::min();
constexpr int int16_max = std::numeric_limits<std::int16_t>::max();

constexpr bool in_range(int v) { return v >= int16_min && v <= int16_max; }

// How a word, or a body on the unchecked path, ended. Host: a host word
// failed, as the run's HostCall tells.
enum class Fault : std::uint8_t { None, Overflow, Underflow, ZeroDiv, Unflattened, Host };

// The most values any built-in takes, and leaves: the sizes of the arrays
// a word's values pass through.
inline constexpr std::size_t most_taken = [] {
    std::size_t most = 1;
    for (const PredefinedWordInfo& info : predefined_word_table) {
        most = std::max<std::size_t>(most, info.takes);
    }
    return most;
}();
inline constexpr std::size_t most_left = [] {
    std::size_t most = 1;
    for (const PredefinedWordInfo& info : predefined_word_table) {
        most = std::max<std::size_t>(most, info.leaves);
    }
    return most;
}();

// For apply's last branch: false for every word, but only once a word reaches it.
template <PredefinedWord>
inline constexpr bool has_no_case = false;

// Each built-in word, defined once: what it makes of the values it takes.
// `in` holds its `takes` values, bottom first (a, then b on top); `out`
// receives the `leaves` values it puts back, bottom first. Both ways of
// running a word (on the vector, checked; in a body, unchecked) go through
// this, and on a fault both take the operands off, as the word's order of
// steps does; so does the compile-time table of what shuffles do.
// The values are 16-bit; a body holds them as ints in registers, so that a
// result goes on as it is, with no narrowing and widening between.
template <PredefinedWord word, typename Value>
[[gnu::always_inline]] constexpr Fault apply(const Value* in, Value* out) {
    if constexpr (word == W::DROP) {
        // takes x, leaves nothing
    } else if constexpr (word == W::DUP) {
        out[0] = in[0];
        out[1] = in[0];
    } else if constexpr (word == W::OVER) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[0];
    } else if constexpr (word == W::SWAP) {
        out[0] = in[1];
        out[1] = in[0];
    } else if constexpr (word == W::PLUS || word == W::MINUS || word == W::MUL || word == W::DIV) {
        const int a = in[0];
        const int b = in[1];
        int r = 0;
        if constexpr (word == W::PLUS) {
            r = a + b;
        } else if constexpr (word == W::MINUS) {
            r = a - b;
        } else if constexpr (word == W::MUL) {
            r = a * b;
        } else {
            if (b == 0) return Fault::ZeroDiv;
            r = a / b;  // truncates toward zero
        }
        if (!in_range(r)) return word == W::MINUS ? Fault::Underflow : Fault::Overflow;
        out[0] = static_cast<Value>(r);
    } else {
        // Every word of the table is dispatched to here (with_word), so a
        // row without its case stops the build rather than computing nothing.
        static_assert(has_no_case<word>, "apply<> has no case for this built-in word");
    }
    return Fault::None;
}

// The word of the table's row `row`, or its first word for a row past it.
constexpr PredefinedWord word_at(std::size_t row) {
    return predefined_word_table[row < predefined_word_count ? row : 0].word;
}

// Calls `f.template operator()<w>()` with `w` the built-in `word` is, and
// `none()` for a value outside the table: the one dispatch over the
// built-ins, made from the table's rows, wherever a word known only as a
// value runs as itself. A switch, so that it compiles to one jump through a
// table, as a switch written out by hand would.
template <typename F, typename None>
[[gnu::always_inline]] constexpr decltype(auto) with_word(PredefinedWord word, F&& f, None&& none) {
    static_assert(predefined_word_count <= 16, "with_word has cases for 16 words: add more");
    // clang-format off
    switch (static_cast<std::size_t>(word)) {
#define MIRVEL_WORD_CASE(row)                                                      \
        case row:                                                                  \
            if constexpr (row < predefined_word_count) {                           \
                return f.template operator()<word_at(row)>();                      \
            }                                                                      \
            break;
        MIRVEL_WORD_CASE(0) MIRVEL_WORD_CASE(1) MIRVEL_WORD_CASE(2) MIRVEL_WORD_CASE(3)
        MIRVEL_WORD_CASE(4) MIRVEL_WORD_CASE(5) MIRVEL_WORD_CASE(6) MIRVEL_WORD_CASE(7)
        MIRVEL_WORD_CASE(8) MIRVEL_WORD_CASE(9) MIRVEL_WORD_CASE(10) MIRVEL_WORD_CASE(11)
        MIRVEL_WORD_CASE(12) MIRVEL_WORD_CASE(13) MIRVEL_WORD_CASE(14) MIRVEL_WORD_CASE(15)
#undef MIRVEL_WORD_CASE
        default: break;
    }
    // clang-format on
    return none();
}

// A word on a stack of values in an array (the vector's, or a body's values
// held in locals): `sp` is one past the top of a stack that holds at least
// the word's `takes` values and has room for the values it adds; the caller
// has made sure of both, from the word's row in `predefined_word_table`.
template <PredefinedWord word, typename Value>
[[gnu::always_inline]] inline Fault step(Value*& sp) {
    constexpr PredefinedWordInfo info = predefined_word_info(word);
    Value in[most_taken] = {};
    Value out[most_left] = {};
    for (std::ptrdiff_t i = 0; i < info.takes; ++i) in[i] = sp[i - info.takes];
    const Fault fault = apply<word>(in, out);
    sp -= info.takes;
    if (fault != Fault::None) return fault;
    for (std::size_t i = 0; i < info.leaves; ++i) *sp++ = out[i];
    return Fault::None;
}

// The same on a body's stack whose top value is also kept in `tos`, so that
// the next word reads it from a register rather than through memory. Memory
// stays complete (every value is written through); `tos` equals sp[-1]
// whenever the stack is not empty. `base` is the bottom of the stack; it is
// compared only where the stack may run empty.
template <PredefinedWord word, bool may_empty>
[[gnu::always_inline]] inline Fault step(std::int16_t*& sp, int& tos, const std::int16_t* base) {
    constexpr PredefinedWordInfo info = predefined_word_info(word);
    int in[most_taken] = {};
    int out[most_left] = {};
    for (std::ptrdiff_t i = 0; i + 1 < info.takes; ++i) in[i] = sp[i - info.takes];
    if constexpr (info.takes > 0) in[info.takes - 1] = tos;
    const Fault fault = apply<word>(in, out);
    sp -= info.takes;
    if (fault != Fault::None) return fault;
    for (std::size_t i = 0; i < info.leaves; ++i) *sp++ = static_cast<std::int16_t>(out[i]);
    if constexpr (info.leaves > 0) {
        tos = out[info.leaves - 1];
    } else if (!may_empty || sp != base) {
        tos = sp[-1];
    }
    return Fault::None;
}

}  // namespace
}  // namespace mirvel
