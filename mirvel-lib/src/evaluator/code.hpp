#pragma once

// The codes of a stored body; included by the files that write, run or print codes.
//
// Those are evaluator.cpp, watched.cpp, stored_body.cpp, dictionary.cpp and the
// evaluator's headers that read codes. What each code is made of and how it
// moves the stack, what a shuffle does and which code stands for it, and the
// table of fused pairs; the elements each code stands for, and the three codes
// of a host word's call.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "evaluator/op.hpp"
#include "evaluator/words.hpp"
#include "host_word/record.hpp"
#include "mirvel/ast_elem.hpp"

namespace mirvel {

namespace {

using detail::Op;
using detail::OpCode;
using detail::Shape;

// The two codes a fused code runs, in order.
struct Parts {
    OpCode first;
    OpCode second;
};

constexpr std::optional<Parts> code_parts[] = {
#define MIRVEL_NO_PARTS(name) std::nullopt,
#define MIRVEL_PARTS(name, first, second) Parts{OpCode::first, OpCode::second},
    MIRVEL_CODES(MIRVEL_NO_PARTS, MIRVEL_PARTS)
#undef MIRVEL_NO_PARTS
#undef MIRVEL_PARTS
};

constexpr std::size_t all_codes = std::size(code_parts);

constexpr std::optional<Parts> parts_of(OpCode code) {
    return code_parts[static_cast<std::size_t>(code)];
}

constexpr OpCode code_at(std::size_t index) { return static_cast<OpCode>(index); }

constexpr PredefinedWord word_of(OpCode code) { return static_cast<PredefinedWord>(code); }

// The built-ins' codes are their words' values: the list names them as the
// table does. Int and Unflattened follow them, so that the codes below
// `element_codes` are those of elements, and no element's code has parts.
constexpr std::string_view code_names[] = {
#define MIRVEL_NAME(name, ...) #name,
    MIRVEL_CODES(MIRVEL_NAME, MIRVEL_NAME)
#undef MIRVEL_NAME
};
static_assert([] {
    for (std::size_t i = 0; i < predefined_word_count; ++i) {
        if (code_names[i] != predefined_word_table[i].name) return false;
    }
    for (std::size_t i = 0; i <= predefined_word_count + 1; ++i) {
        if (code_parts[i]) return false;
    }
    return code_at(predefined_word_count) == OpCode::Int &&
           code_at(predefined_word_count + 1) == OpCode::Unflattened;
}());

// The codes one element stores as: the built-ins, Int and Unflattened.
constexpr std::size_t element_codes = static_cast<std::size_t>(OpCode::Unflattened) + 1;

// The four stack words, which shuffles are made of, have the four lowest codes.
constexpr bool is_stack_word(OpCode code) { return static_cast<std::size_t>(code) < 4; }
static_assert(is_stack_word(OpCode::DROP) && is_stack_word(OpCode::DUP) &&
              is_stack_word(OpCode::OVER) && is_stack_word(OpCode::SWAP));
constexpr std::size_t max_shuffle = 8;  // two bits each in a 16-bit value

// Each fused code is made of element codes, at most one of them an Int, so
// that one value serves.
static_assert([] {
    for (const auto& parts : code_parts) {
        if (!parts) continue;
        if (parts->first == OpCode::Int && parts->second == OpCode::Int) return false;
        if (static_cast<std::size_t>(parts->first) >= element_codes) return false;
        if (static_cast<std::size_t>(parts->second) >= element_codes) return false;
    }
    return true;
}());

// The code one element is stored as.
inline Op to_op(const AstElem& elem) {
    if (const auto* i = std::get_if<AstElem::Int>(&elem.kind)) {
        return {OpCode::Int, 0, i->value};
    }
    if (const auto* p = std::get_if<AstElem::PreDefined>(&elem.kind);
        p && static_cast<std::size_t>(p->word) < predefined_word_count) {
        return {static_cast<OpCode>(p->word), 0, 0};
    }
    return {OpCode::Unflattened, 0, 0};
}

// How one element code moves the stack.
constexpr Shape shape_of(OpCode element) {
    if (element == OpCode::Int) return {0, 1, 1};
    if (element == OpCode::Unflattened) return {};  // fails when run, so it moves nothing
    const PredefinedWordInfo info = predefined_word_info(word_of(element));
    const std::ptrdiff_t net = std::ptrdiff_t{info.leaves} - info.takes;
    return {info.takes, std::max<std::ptrdiff_t>(0, net), net};
}

constexpr Shape shape_of(Parts p) {
    Shape shape = shape_of(p.first);
    shape.then(shape_of(p.second));
    return shape;
}

// What a shuffle does once enough values are there: it takes the top
// `takes` values and leaves `leaves` values in their place, each a copy of
// one of them (numbered from 1, the top), bottom first. Found by running the
// words' own definitions on those numbers.
struct Effect {
    int takes = 0;
    int leaves = 0;
    std::array<std::int16_t, 2 * max_shuffle + 2> out{};
    friend constexpr bool operator==(const Effect& a, const Effect& b) {
        return a.takes == b.takes && a.leaves == b.leaves &&
               std::equal(a.out.begin(), a.out.begin() + a.leaves, b.out.begin());
    }
};

constexpr Effect after_word(Effect e, OpCode word) {
    const PredefinedWordInfo info = predefined_word_info(word_of(word));
    // Values the shuffle has not reached yet come up from below, numbered on.
    while (e.leaves < info.takes) {
        std::copy_backward(e.out.begin(), e.out.begin() + e.leaves, e.out.begin() + e.leaves + 1);
        e.out[0] = static_cast<std::int16_t>(++e.takes);
        ++e.leaves;
    }
    std::int16_t in[most_taken] = {};
    std::int16_t out[most_left] = {};
    for (int i = 0; i < info.takes; ++i) {
        in[i] = e.out[static_cast<std::size_t>(e.leaves - info.takes + i)];
    }
    with_word(word_of(word), [&]<PredefinedWord w>() { apply<w>(in, out); }, [] {});
    e.leaves -= info.takes;
    for (int i = 0; i < info.leaves; ++i) e.out[static_cast<std::size_t>(e.leaves++)] = out[i];
    // A value left where it was is no part of the effect: two shuffles that
    // differ only in how deep they look do the same.
    while (e.takes > 0 && e.leaves > 0 && e.out[0] == e.takes &&
           std::find(e.out.begin() + 1, e.out.begin() + e.leaves, e.takes) ==
               e.out.begin() + e.leaves) {
        std::copy(e.out.begin() + 1, e.out.begin() + e.leaves, e.out.begin());
        --e.takes;
        --e.leaves;
    }
    return e;
}

// The codes a shuffle can stand as: Nothing, each stack word, and each fused
// pair of stack words.
constexpr bool stands_for_shuffles(OpCode code) {
    if (code == OpCode::Nothing || is_stack_word(code)) return true;
    const auto parts = parts_of(code);
    return parts && is_stack_word(parts->first) && is_stack_word(parts->second);
}

constexpr Effect effect_of(OpCode code) {
    if (code == OpCode::Nothing) return {};
    if (const auto parts = parts_of(code)) {
        return after_word(after_word({}, parts->first), parts->second);
    }
    return after_word({}, code);
}

// No two of them do the same, so a shuffle stands as one code at most.
static_assert([] {
    for (std::size_t a = 0; a < all_codes; ++a) {
        for (std::size_t b = a + 1; b < all_codes; ++b) {
            if (stands_for_shuffles(code_at(a)) && stands_for_shuffles(code_at(b)) &&
                effect_of(code_at(a)) == effect_of(code_at(b))) {
                return false;
            }
        }
    }
    return true;
}());

// For each code a shuffle can stand as and each stack word after it, the
// code the longer shuffle stands as, if any does what it does.
constexpr auto longer_shuffle = [] {
    std::array<std::array<std::optional<OpCode>, 4>, all_codes> out{};
    for (std::size_t c = 0; c < all_codes; ++c) {
        if (!stands_for_shuffles(code_at(c))) continue;
        for (std::size_t w = 0; w < 4; ++w) {
            const Effect longer = after_word(effect_of(code_at(c)), code_at(w));
            for (std::size_t other = 0; other < all_codes; ++other) {
                if (stands_for_shuffles(code_at(other)) && effect_of(code_at(other)) == longer) {
                    out[c][w] = code_at(other);
                }
            }
        }
    }
    return out;
}();

// For each pair of element codes with an operator or an Int among them, the
// fused code that runs them, if any. Pairs of stack words are shuffles.
constexpr auto fusions = [] {
    std::array<std::array<std::optional<OpCode>, element_codes>, element_codes> out{};
    for (std::size_t c = 0; c < all_codes; ++c) {
        const auto p = code_parts[c];
        if (!p || (is_stack_word(p->first) && is_stack_word(p->second))) continue;
        out[static_cast<std::size_t>(p->first)][static_cast<std::size_t>(p->second)] = code_at(c);
    }
    return out;
}();

// A call of a host word: the codes Host, any four bytes, and HostTail, the
// record's address in them, 16 bits in Host's value, 32 in the code between
// and 16 in HostTail's. The first and the last are codes that fuse with
// none, so that flattening may join bodies at either end of one, and the
// record's bytes are read only where a walk from a body's start reaches
// them.
constexpr std::size_t host_codes = 3;

inline std::array<Op, host_codes> host_call(const detail::HostRecord* record) {
    const std::uint64_t at = reinterpret_cast<std::uintptr_t>(record);
    const auto middle = static_cast<std::uint32_t>(at >> 16);
    std::array<Op, host_codes> out{};
    out[0] = {OpCode::Host, 0, static_cast<std::int16_t>(static_cast<std::uint16_t>(at))};
    std::memcpy(&out[1], &middle, sizeof middle);
    out[2] = {OpCode::HostTail, 0, static_cast<std::int16_t>(static_cast<std::uint16_t>(at >> 48))};
    return out;
}

// The record of the call whose Host code `at` points at.
[[gnu::always_inline]] inline const detail::HostRecord* host_of(const Op* at) {
    using Address = std::uintptr_t;
    std::uint32_t middle = 0;
    std::memcpy(&middle, at + 1, sizeof middle);
    // With 32-bit addresses the bits past 32 are 0: the last part adds nothing.
    constexpr int last = sizeof(Address) > 4 ? 48 : 0;
    const Address address = Address{static_cast<std::uint16_t>(at[0].value)} |
                            Address{middle} << 16 |
                            Address{static_cast<std::uint16_t>(at[2].value)} << last;
    return reinterpret_cast<const detail::HostRecord*>(address);
}

constexpr Shape shape_of(const detail::HostRecord& record) {
    const std::ptrdiff_t net = std::ptrdiff_t{record.leaves} - record.takes;
    return {record.takes, std::max<std::ptrdiff_t>(0, net), net};
}

// The elements a code stands for: itself, a fused code's two parts, or a
// shuffle. Not for a host call's codes: see the walk over a body's codes below.
template <typename F>
void for_each_element(Op op, F&& f) {
    if (op.shuffle > 0) {
        const auto words = static_cast<std::uint16_t>(op.value);
        for (unsigned i = 0; i < op.shuffle; ++i) {
            f(Op{static_cast<OpCode>((words >> (2 * i)) & 3U), 0, 0});
        }
    } else if (const auto parts = parts_of(op.code)) {
        const auto part = [&](OpCode code) {
            return Op{code, 0, code == OpCode::Int ? op.value : std::int16_t{0}};
        };
        f(part(parts->first));
        f(part(parts->second));
    } else {
        f(op);
    }
}

// The elements of a body's codes, in order: f(element, host), `host` the
// record of a call of a host word (its `element` the Host code), null for
// any other element. An `f` that returns bool stops the walk with false.
template <typename F>
void for_each_element(std::span<const Op> code, F&& f) {
    const auto go = [&](Op element, const detail::HostRecord* host) {
        if constexpr (std::is_void_v<decltype(f(element, host))>) {
            f(element, host);
            return true;
        } else {
            return static_cast<bool>(f(element, host));
        }
    };
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i].code == OpCode::Host) {
            if (!go(code[i], host_of(&code[i]))) return;
            i += host_codes - 1;
        } else {
            bool going = true;
            for_each_element(code[i], [&](Op element) { going = going && go(element, nullptr); });
            if (!going) return;
        }
    }
}

// The records of the host calls in a body's codes, each call once.
template <typename F>
void for_each_host(std::span<const Op> code, F&& f) {
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i].code == OpCode::Host) {
            f(*host_of(&code[i]));
            i += host_codes - 1;
        }
    }
}

}  // namespace
}  // namespace mirvel
