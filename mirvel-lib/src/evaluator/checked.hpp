#pragma once

// The checked path, element by element; included by evaluator.cpp and watched.cpp alone.
//
// Each element on the stack's vector with the checks it asks for, a host word's
// call with its own, the errors a word or a body ends on, and the vector grown
// within its bound. evaluator.cpp runs bodies too shallow for the unchecked
// path and the top level's built-ins through it, watched.cpp the elements of
// traced and placed bodies.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <utility>
#include <vector>

#include "evaluator/code.hpp"
#include "evaluator/words.hpp"
#include "host_word/record.hpp"
#include "mirvel/evaluator.hpp"

namespace mirvel {
namespace {

std::unexpected<EvaluatorError> fail(auto kind) {
    return std::unexpected(EvaluatorError(std::move(kind)));
}

// A broken invariant of the evaluator, never an outcome of a program: off to
// the crash path.
[[noreturn]] void defect() { std::abort(); }

// Makes room for `size` values in all (at most `bound`) without the capacity
// passing `bound`. The vector's own growth would double past it, and while
// it copies, the old block is held too: near the bound that is three times
// the bound's memory instead of at most two. It grows fourfold: every
// move of a deep stack costs fresh pages and a copy, and room reserved but
// not yet used is address space only, never resident memory. The first room
// is a few dozen values at once: most runs need no more, and so grow it once.
[[gnu::noinline]] void reserve_within(std::vector<std::int16_t>& v, std::size_t size,
                                      std::size_t bound) {
    if (size <= v.capacity()) return;
    constexpr std::size_t first = 32;
    v.reserve(std::min(std::max({size, 4 * v.capacity(), first}), std::max(size, bound)));
}

// Pushes a value when the stack holds fewer than `bound` values.
[[gnu::always_inline]] inline void push_within(std::vector<std::int16_t>& v, std::int16_t value,
                                               std::size_t bound) {
    if (v.size() == v.capacity()) [[unlikely]]
        reserve_within(v, v.size() + 1, bound);
    v.push_back(value);
}

// The error a word or a body that ended on `fault` reports. (Each includer
// uses only some of these; clang warns of the others otherwise.)
[[maybe_unused]] std::unexpected<EvaluatorError> fault_error(Fault fault) {
    switch (fault) {
        case Fault::Overflow: return fail(EvaluatorError::Overflow{});
        case Fault::Underflow: return fail(EvaluatorError::Underflow{});
        case Fault::ZeroDiv: return fail(EvaluatorError::ZeroDivErr{});
        case Fault::Unflattened: return fail(EvaluatorError::UnsimplifiedDef{});
        case Fault::Host:  // host_failure() tells it, from the run's HostCall
        case Fault::None: break;
    }
    defect();
}

// The error of the host word whose call failed last in the run of `calls`.
[[gnu::cold]] std::unexpected<EvaluatorError> host_failure(HostCall& calls) {
    const detail::HostRecord* record = std::exchange(calls.failed, nullptr);
    if (record == nullptr) defect();
    auto error = fail(EvaluatorError::HostError{record->name, std::move(calls.message)});
    calls.message.clear();
    return error;
}

// What a built-in reports when the stack holds fewer than its `takes` values.
[[maybe_unused]] std::unexpected<EvaluatorError> shortage(const PredefinedWordInfo& info) {
    switch (info.shortage) {
        case Insufficient::ForDrop: return fail(EvaluatorError::InsufficientForDrop{});
        case Insufficient::ForDup: return fail(EvaluatorError::InsufficientForDup{});
        case Insufficient::ForBinaryOp:
            return fail(EvaluatorError::InsufficientForBinaryOp{std::string(info.spelling)});
    }
    defect();
}

// One built-in on the vector itself: the checks its row asks for, then its step.
template <PredefinedWord word>
std::expected<void, EvaluatorError> checked(std::vector<std::int16_t>& v, std::size_t max_depth) {
    constexpr PredefinedWordInfo info = predefined_word_info(word);
    if (v.size() < info.takes) {
        // The one quirk: a two-value word finds the shortage only after taking
        // the top value, so with one value on the stack it still costs that value.
        if (info.takes == 2 && v.size() == 1) v.pop_back();
        return shortage(info);
    }
    constexpr auto rise = static_cast<std::size_t>(shape_of(static_cast<OpCode>(word)).rise);
    if constexpr (rise > 0) {
        if (rise > max_depth - std::min(max_depth, v.size())) {
            return fail(EvaluatorError::StackOverflow{max_depth});
        }
        // The room is made as values, so that step works within the vector's size.
        for (std::size_t i = 0; i < rise; ++i) push_within(v, 0, max_depth);
    }
    std::int16_t* sp = v.data() + v.size() - rise;
    const Fault fault = step<word>(sp);
    // A word never ends above the room made for it: this only shrinks.
    v.erase(v.begin() + (sp - v.data()), v.end());
    if (fault != Fault::None) return fault_error(fault);
    return {};
}

// A call of a host word on the vector itself: the values it takes and the
// room for what it leaves checked before the call, which then reads its
// values where they stand.
std::expected<void, EvaluatorError> checked_host(const detail::HostRecord& record,
                                                 std::vector<std::int16_t>& v,
                                                 std::size_t max_depth, HostCall& calls) {
    if (v.size() < record.takes) {
        return fail(EvaluatorError::InsufficientForHostWord{record.name, record.takes});
    }
    if (record.leaves > record.takes &&
        std::size_t{record.leaves} - record.takes > max_depth - std::min(max_depth, v.size())) {
        return fail(EvaluatorError::StackOverflow{max_depth});
    }
    std::int16_t out[max_host_values] = {};
    if (!detail::call_host(record, v.data() + (v.size() - record.takes), out, calls)) {
        return host_failure(calls);
    }
    const std::size_t base = v.size() - record.takes;
    reserve_within(v, base + record.leaves, max_depth);
    v.resize(base + record.leaves);
    std::copy(out, out + record.leaves, v.begin() + static_cast<std::ptrdiff_t>(base));
    return {};
}

// One element of a stored body, as eval_ast_el runs it, less the dictionary:
// an element code, or with `host` a call of that host word. `builtin(word)`
// runs a built-in: Evaluator::eval_predefined_word, which only the
// evaluator's friends reach.
template <typename Builtin>
inline std::expected<void, EvaluatorError> checked_element(detail::Op element,
                                                           const detail::HostRecord* host,
                                                           std::vector<std::int16_t>& v,
                                                           std::size_t max_depth, HostCall& calls,
                                                           Builtin&& builtin) {
    if (host != nullptr) return checked_host(*host, v, max_depth, calls);
    if (element.code == OpCode::Int) {
        if (v.size() >= max_depth) return fail(EvaluatorError::StackOverflow{max_depth});
        push_within(v, element.value, max_depth);
        return {};
    }
    if (element.code == OpCode::Unflattened) return fail(EvaluatorError::UnsimplifiedDef{});
    if (static_cast<std::size_t>(element.code) < predefined_word_count) {
        return builtin(word_of(element.code));
    }
    defect();  // for_each_element hands out element codes only
}

}  // namespace
}  // namespace mirvel
