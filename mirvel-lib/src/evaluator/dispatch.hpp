#pragma once

// The unchecked path: each code's meaning on a stack that is deep enough and
// has the room, and the loop that dispatches a body's codes. Included by
// evaluator.cpp alone.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "evaluator/code.hpp"
#include "evaluator/words.hpp"
#include "host_word/record.hpp"

namespace mirvel {
namespace {

// One element code on a window of locals, `at` one past its top.
template <OpCode code>
[[gnu::always_inline]] inline Fault on_window(int*& at, std::int16_t value) {
    if constexpr (code == OpCode::Int) {
        *at++ = value;
        return Fault::None;
    } else {
        return step<word_of(code)>(at);
    }
}

// Puts a window whose `d` bottom values are live back on the stack it was taken from.
template <int k, int d, bool may_empty, std::size_t n>
[[gnu::always_inline]] inline void put_back(const std::array<int, n>& w, std::int16_t*& sp,
                                            int& tos, const std::int16_t* base) {
    for (int i = 0; i < d; ++i)
        sp[i - k] = static_cast<std::int16_t>(w[static_cast<std::size_t>(i)]);
    sp += d - k;
    if constexpr (d > 0) {
        tos = w[d - 1];
    } else if (!may_empty || sp != base) {
        tos = sp[-1];
    }
}

// A call of a host word on an unchecked stack, `ip` at its Host code and
// left at its last: the body's depth checks have made sure of its values and
// its room. Memory holds every value (tos is sp[-1]), so the function reads
// its values where they stand; it fails with the stack as it was.
template <bool may_empty>
[[gnu::always_inline]] inline Fault host_step(std::int16_t*& sp, int& tos, const std::int16_t* base,
                                              const Op*& ip, HostCall& calls) {
    const detail::HostRecord& record = *host_of(ip);
    ip += host_codes - 1;
    std::int16_t* const at = sp - record.takes;
    std::int16_t out[max_host_values] = {};
    if (!detail::call_host(record, at, out, calls)) [[unlikely]]
        return Fault::Host;
    // Value by value, and the top from `out`: a few values, where a call of
    // memmove would cost more than the copy, and the top read back from
    // memory just written by it would wait for the store.
    for (std::size_t i = 0; i < record.leaves; ++i) at[i] = out[i];
    sp = at + record.leaves;
    if (record.leaves > 0) {
        tos = out[record.leaves - 1];
    } else if (!may_empty || sp != base) {
        tos = sp[-1];
    }
    return Fault::None;
}

// One code on an unchecked stack: an element code as itself, a fused code as
// its parts one after the other, so that a fault in the second part leaves
// the first part's effect, as element by element. A fused code's parts run on
// a copy of the values they reach, held in locals, so that what one part
// leaves for the next stays in registers; only the result goes to memory.
template <OpCode code, bool may_empty>
[[gnu::always_inline]] inline Fault exec(std::int16_t*& sp, int& tos, const std::int16_t* base,
                                         std::int16_t value) {
    if constexpr (code == OpCode::Int) {
        *sp++ = value;
        tos = value;
        return Fault::None;
    } else if constexpr (code == OpCode::Unflattened) {
        return Fault::Unflattened;
    } else if constexpr (code == OpCode::Nothing) {
        return Fault::None;
    } else if constexpr (static_cast<std::size_t>(code) < predefined_word_count) {
        return step<word_of(code), may_empty>(sp, tos, base);
    } else if constexpr (code == OpCode::Host || code == OpCode::HostTail) {
        // Never met: a body that calls host words runs in the loop that
        // calls them (see dispatch), and a HostTail is stepped over with its
        // Host. Refused as a code that should not be there, rather than
        // with a call that would cost the loop a frame.
        return Fault::Unflattened;
    } else {
        constexpr Parts p = *parts_of(code);
        constexpr Shape shape = shape_of(p);
        constexpr int k = static_cast<int>(shape.need);
        constexpr int d1 = k + static_cast<int>(shape_of(p.first).net);
        constexpr int d2 = d1 + static_cast<int>(shape_of(p.second).net);
        std::array<int, static_cast<std::size_t>(k + shape.rise) + 1> w{};
        for (int i = 0; i + 1 < k; ++i) w[static_cast<std::size_t>(i)] = sp[i - k];
        if constexpr (k > 0) w[k - 1] = tos;
        int* at = w.data() + k;
        if (const Fault f = on_window<p.first>(at, value); f != Fault::None) {
            put_back<k, k - static_cast<int>(shape_of(p.first).need), may_empty>(w, sp, tos, base);
            return f;
        }
        if (const Fault f = on_window<p.second>(at, value); f != Fault::None) {
            put_back<k, d1 - static_cast<int>(shape_of(p.second).need), may_empty>(w, sp, tos,
                                                                                   base);
            return f;
        }
        put_back<k, d2, may_empty>(w, sp, tos, base);
        return Fault::None;
    }
}

#if defined(__wasm__)
// wasm has no indirect jump: the native loop's `goto*` per handler becomes a
// branch to one shared br_table, so each code pays for that jump and its
// table's bounds check, with one jump site for the engine's predictor. This
// loop takes two codes a jump instead, a case for each pair that runs the
// first code, then the second, as the native loop would: 5.8 µs against 7.3
// for the exec workload in node (docs/playground.md).
constexpr unsigned pair_bits = 5;
static_assert(all_codes <= 1U << pair_bits, "dispatch_pairs has cases for 32 codes: add more");

template <bool may_empty>
[[gnu::noinline]] Fault dispatch_pairs(std::span<const Op> code, std::int16_t*& top,
                                       const std::int16_t* const base) {
    std::int16_t* sp = top;
    int tos = sp != base ? sp[-1] : 0;
    const Op* ip = code.data();
    const Op* const end = ip + code.size();
    Fault f = Fault::None;
    for (; end - ip >= 2; ip += 2) {
        switch (static_cast<unsigned>(ip[0].code) << pair_bits |
                static_cast<unsigned>(ip[1].code)) {
// A case per pair of 5-bit codes: MIRVEL_PAIRS_4(a, b) makes (a, b) to
// (a, b + 3), and so on up to every pair. A case with a code past the last
// is never met: every code is valid (only flattening and StoredBody's
// constructor make them).
// clang-format off
#define MIRVEL_PAIR(a, b)                                                         \
            case (a) << pair_bits | (b):                                          \
                if constexpr ((a) < all_codes && (b) < all_codes) {               \
                    f = exec<code_at(a), may_empty>(sp, tos, base, ip[0].value);  \
                    if (f != Fault::None) [[unlikely]] goto out;                  \
                    f = exec<code_at(b), may_empty>(sp, tos, base, ip[1].value);  \
                    if (f != Fault::None) [[unlikely]] goto out;                  \
                    continue;                                                     \
                } else {                                                          \
                    __builtin_unreachable();                                      \
                }
#define MIRVEL_PAIRS_4(a, b) \
    MIRVEL_PAIR(a, b) MIRVEL_PAIR(a, b + 1) MIRVEL_PAIR(a, b + 2) MIRVEL_PAIR(a, b + 3)
#define MIRVEL_PAIRS_32(a, b)                                                    \
    MIRVEL_PAIRS_4(a, b) MIRVEL_PAIRS_4(a, b + 4) MIRVEL_PAIRS_4(a, b + 8)       \
    MIRVEL_PAIRS_4(a, b + 12) MIRVEL_PAIRS_4(a, b + 16) MIRVEL_PAIRS_4(a, b + 20) \
    MIRVEL_PAIRS_4(a, b + 24) MIRVEL_PAIRS_4(a, b + 28)
#define MIRVEL_ROW(a) MIRVEL_PAIRS_32(a, 0)
#define MIRVEL_ROWS_4(a) MIRVEL_ROW(a) MIRVEL_ROW(a + 1) MIRVEL_ROW(a + 2) MIRVEL_ROW(a + 3)
            MIRVEL_ROWS_4(0) MIRVEL_ROWS_4(4) MIRVEL_ROWS_4(8) MIRVEL_ROWS_4(12)
            MIRVEL_ROWS_4(16) MIRVEL_ROWS_4(20) MIRVEL_ROWS_4(24) MIRVEL_ROWS_4(28)
#undef MIRVEL_ROWS_4
#undef MIRVEL_ROW
#undef MIRVEL_PAIRS_32
#undef MIRVEL_PAIRS_4
#undef MIRVEL_PAIR
            default:
                __builtin_unreachable();
            // clang-format on
        }
    }
    if (ip != end) {  // the last code of an odd count
        switch (ip->code) {
#define MIRVEL_CASE(name, ...) \
    case OpCode::name: f = exec<OpCode::name, may_empty>(sp, tos, base, ip->value); break;
            MIRVEL_CODES(MIRVEL_CASE, MIRVEL_CASE)
#undef MIRVEL_CASE
        }
    }
out:
    top = sp;
    return f;
}
#endif

// Labels as values are a GNU extension, allowed in this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#ifdef __clang__
#pragma clang diagnostic ignored "-Wunknown-attributes"  // the fuzz build's optimize attribute
#endif
// Runs `code` on a stack that is deep enough and has the room: `top` is one
// past its top value and is left where the code ends, or where a fault
// leaves it. With `may_empty` false the stack never runs empty, so a word
// that leaves no value reloads the top without a bounds test.
// Not vectorised: GCC would pair the top value with itself in a vector
// register for dup's two stores and carry the pair through every handler.
// With `hosts`, the body may call host words, on the run's `calls`.
template <bool may_empty, bool hosts = false>
[[gnu::optimize("no-tree-slp-vectorize", "no-crossjumping")]] Fault dispatch(
    std::span<const Op> code, std::int16_t*& top, const std::int16_t* const base,
    HostCall* calls = nullptr) {
#if defined(__wasm__)
    if constexpr (!hosts) return dispatch_pairs<may_empty>(code, top, base);  // see above
#endif
    std::int16_t* sp = top;
    int tos = sp != base ? sp[-1] : 0;
    // Each code's handler jumps straight to the next one's: one indirect jump
    // per code, each at its own place for the predictor. Every code is valid
    // (only flattening and StoredBody's constructor make them), so the table
    // is indexed without a range check.
    static const void* const labels[] = {
#define MIRVEL_LABEL(name, ...) &&handle_##name,
        MIRVEL_CODES(MIRVEL_LABEL, MIRVEL_LABEL)
#undef MIRVEL_LABEL
    };
    static_assert(std::size(labels) == all_codes);
    const Op* ip = code.data();
    const Op* const end = ip + code.size();
    if (ip == end) goto done;
    goto* labels[static_cast<std::size_t>(ip->code)];
// One handler per code, all alike: run the code, stop at a fault, else jump
// on to the next code's handler.
// clang-format off
#define MIRVEL_HANDLER(name, ...)                                                    \
    handle_##name:                                                                   \
    if constexpr (OpCode::name == OpCode::Host && hosts) {                           \
        if (const Fault f = host_step<may_empty>(sp, tos, base, ip, *calls);         \
            f != Fault::None) {                                                      \
            top = sp;                                                                \
            return f;                                                                \
        }                                                                            \
    } else if (const Fault f = exec<OpCode::name, may_empty>(sp, tos, base,          \
                                                             ip->value);             \
               f != Fault::None) {                                                   \
        top = sp;                                                                    \
        return f;                                                                    \
    }                                                                                \
    if (++ip == end) goto done;                                                      \
    goto* labels[static_cast<std::size_t>(ip->code)];
    MIRVEL_CODES(MIRVEL_HANDLER, MIRVEL_HANDLER)
#undef MIRVEL_HANDLER
    // clang-format on
done:
    top = sp;
    return Fault::None;
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace mirvel
