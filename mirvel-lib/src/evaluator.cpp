#include "mirvel/evaluator.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

// Header-only: the hash is compiled into this file and nothing is linked.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace mirvel {

namespace {

using detail::Op;
using detail::OpCode;
using detail::Shape;
using W = PredefinedWord;

constexpr int int16_min = std::numeric_limits<std::int16_t>::min();
constexpr int int16_max = std::numeric_limits<std::int16_t>::max();

constexpr bool in_range(int v) { return v >= int16_min && v <= int16_max; }

std::unexpected<EvaluatorError> fail(auto kind) {
    return std::unexpected(EvaluatorError(std::move(kind)));
}

// A broken invariant of this file, never an outcome of a program: off to the crash path.
[[noreturn]] void defect() { std::abort(); }

// Makes room for `size` values in all (at most `bound`) without the capacity
// passing `bound`. The vector's own growth would double past it, and while
// it copies, the old block is held too: near the bound that is three times
// the bound's memory instead of at most two. It grows fourfold: every
// move of a deep stack costs fresh pages and a copy, and room reserved but
// not yet used is address space only, never resident memory.
[[gnu::noinline]] void reserve_within(std::vector<std::int16_t>& v, std::size_t size,
                                      std::size_t bound) {
    if (size <= v.capacity()) return;
    v.reserve(std::min(std::max(size, 4 * v.capacity()), std::max(size, bound)));
}

// Pushes a value when the stack holds fewer than `bound` values.
[[gnu::always_inline]] inline void push_within(std::vector<std::int16_t>& v, std::int16_t value,
                                               std::size_t bound) {
    if (v.size() == v.capacity()) [[unlikely]]
        reserve_within(v, v.size() + 1, bound);
    v.push_back(value);
}

// How a word, or a body on the unchecked path, ended.
enum class Fault : std::uint8_t { None, Overflow, Underflow, ZeroDiv, Unsimplified };

// Each built-in word, defined once: what it makes of the values it takes.
// `in` holds its `takes` values, bottom first (a, then b on top); `out`
// receives the `leaves` values it puts back, bottom first. Both ways of
// running a word (on the vector, checked; in a body, unchecked) go through
// this, and on a fault both take the operands off, as the word's order of
// steps does; so does the compile-time table of what runs of stack words do.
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
    } else {
        const int a = in[0];
        const int b = in[1];
        int r = 0;
        if constexpr (word == W::PLUS) r = a + b;
        if constexpr (word == W::MINUS) r = a - b;
        if constexpr (word == W::MUL) r = a * b;
        if constexpr (word == W::DIV) {
            if (b == 0) return Fault::ZeroDiv;
            r = a / b;  // truncates toward zero
        }
        if (!in_range(r)) return word == W::MINUS ? Fault::Underflow : Fault::Overflow;
        out[0] = static_cast<Value>(r);
    }
    return Fault::None;
}

// A word on a stack of values in an array (the vector's, or a body's values
// held in locals): `sp` is one past the top of a stack that holds at least
// the word's `takes` values and has room for the values it adds; the caller
// has made sure of both, from the word's row in `builtins`.
template <PredefinedWord word, typename Value>
[[gnu::always_inline]] inline Fault step(Value*& sp) {
    constexpr Builtin b = builtin(word);
    Value in[2] = {};
    Value out[3] = {};
    for (std::ptrdiff_t i = 0; i < b.takes; ++i) in[i] = sp[i - b.takes];
    const Fault fault = apply<word>(in, out);
    sp -= b.takes;
    if (fault != Fault::None) return fault;
    for (std::size_t i = 0; i < b.leaves; ++i) *sp++ = out[i];
    return Fault::None;
}

// The same on a body's stack whose top value is also kept in `tos`, so that
// the next word reads it from a register rather than through memory. Memory
// stays complete (every value is written through); `tos` equals sp[-1]
// whenever the stack is not empty. `base` is the bottom of the stack; it is
// compared only where the stack may run empty.
template <PredefinedWord word, bool may_empty>
[[gnu::always_inline]] inline Fault step(std::int16_t*& sp, int& tos, const std::int16_t* base) {
    constexpr Builtin b = builtin(word);
    int in[2] = {};
    int out[3] = {};
    if constexpr (b.takes == 2) in[0] = sp[-2];
    in[b.takes - 1] = tos;
    const Fault fault = apply<word>(in, out);
    sp -= b.takes;
    if (fault != Fault::None) return fault;
    for (std::size_t i = 0; i < b.leaves; ++i) *sp++ = static_cast<std::int16_t>(out[i]);
    if constexpr (b.leaves > 0) {
        tos = out[b.leaves - 1];
    } else if (!may_empty || sp != base) {
        tos = sp[-1];
    }
    return Fault::None;
}

std::unexpected<EvaluatorError> fault_error(Fault fault) {
    switch (fault) {
        case Fault::Overflow: return fail(EvaluatorError::Overflow{});
        case Fault::Underflow: return fail(EvaluatorError::Underflow{});
        case Fault::ZeroDiv: return fail(EvaluatorError::ZeroDivErr{});
        case Fault::Unsimplified: return fail(EvaluatorError::UnsimplifiedDef{});
        case Fault::None: break;
    }
    defect();
}

// What a built-in reports when the stack holds fewer than its `takes` values.
std::unexpected<EvaluatorError> shortage(PredefinedWord word) {
    switch (word) {
        case W::DROP: return fail(EvaluatorError::InsufficientForDrop{});
        case W::DUP: return fail(EvaluatorError::InsufficientForDup{});
        case W::OVER:
        case W::SWAP:
        case W::PLUS:
        case W::MINUS:
        case W::MUL:
        case W::DIV: return fail(EvaluatorError::InsufficientForBinaryOp{to_string(word)});
    }
    defect();
}

constexpr PredefinedWord word_of(OpCode code) { return static_cast<PredefinedWord>(code); }

// How one element moves the stack.
constexpr Shape shape_of(OpCode element) {
    if (element == OpCode::Int) return {0, 1, 1};
    if (element == OpCode::Unsimplified) return {};  // fails when run, so it moves nothing
    const Builtin b = builtin(word_of(element));
    const std::ptrdiff_t net = std::ptrdiff_t{b.leaves} - b.takes;
    return {b.takes, std::max<std::ptrdiff_t>(0, net), net};
}

// One built-in on the vector itself: the checks its row asks for, then its step.
template <PredefinedWord word>
std::expected<void, EvaluatorError> checked(std::vector<std::int16_t>& v, std::size_t max_depth) {
    constexpr Builtin b = builtin(word);
    if (v.size() < b.takes) {
        // The one quirk: a two-value word finds the shortage only after taking
        // the top value, so with one value on the stack it still costs that value.
        if (b.takes == 2 && v.size() == 1) v.pop_back();
        return shortage(word);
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

bool is_builtin(PredefinedWord word) { return static_cast<std::size_t>(word) < builtin_count; }

Op to_op(const AstElem& elem) {
    if (const auto* i = std::get_if<AstElem::Int>(&elem.kind)) {
        return {OpCode::Int, 0, i->value};
    }
    if (const auto* p = std::get_if<AstElem::PreDefined>(&elem.kind); p && is_builtin(p->word)) {
        return {static_cast<OpCode>(p->word), 0, 0};
    }
    return {OpCode::Unsimplified, 0, 0};
}

// The two codes a fused code runs, in order; none for the others.
struct Parts {
    OpCode first;
    OpCode second;
};

constexpr std::optional<Parts> parts_of(OpCode code) {
    switch (code) {
        case OpCode::IntPLUS: return Parts{OpCode::Int, OpCode::PLUS};
        case OpCode::IntMINUS: return Parts{OpCode::Int, OpCode::MINUS};
        case OpCode::IntMUL: return Parts{OpCode::Int, OpCode::MUL};
        case OpCode::IntDIV: return Parts{OpCode::Int, OpCode::DIV};
        case OpCode::DUP_PLUS: return Parts{OpCode::DUP, OpCode::PLUS};
        case OpCode::DUP_MUL: return Parts{OpCode::DUP, OpCode::MUL};
        case OpCode::OVER_PLUS: return Parts{OpCode::OVER, OpCode::PLUS};
        case OpCode::SWAP_DROP: return Parts{OpCode::SWAP, OpCode::DROP};
        case OpCode::SWAP_OVER: return Parts{OpCode::SWAP, OpCode::OVER};
        case OpCode::OVER_OVER: return Parts{OpCode::OVER, OpCode::OVER};
        case OpCode::DROP_DROP: return Parts{OpCode::DROP, OpCode::DROP};
        case OpCode::DROP:
        case OpCode::DUP:
        case OpCode::OVER:
        case OpCode::SWAP:
        case OpCode::PLUS:
        case OpCode::MINUS:
        case OpCode::MUL:
        case OpCode::DIV:
        case OpCode::Int:
        case OpCode::Unsimplified:
        case OpCode::Nothing: break;
    }
    return std::nullopt;
}

constexpr std::size_t element_codes = static_cast<std::size_t>(OpCode::Unsimplified) + 1;
constexpr std::size_t first_fused = static_cast<std::size_t>(OpCode::Nothing) + 1;
constexpr std::size_t all_codes = static_cast<std::size_t>(OpCode::DROP_DROP) + 1;

// The four stack words, which runs are made of, have the four lowest codes:
// two bits hold one.
constexpr bool is_stack_word(OpCode code) { return static_cast<std::size_t>(code) < 4; }
static_assert(is_stack_word(OpCode::DROP) && is_stack_word(OpCode::DUP) &&
              is_stack_word(OpCode::OVER) && is_stack_word(OpCode::SWAP));
constexpr std::size_t max_run = 8;  // two bits each in a 16-bit value

// What a run of stack words does once enough values are there: it takes the
// top `takes` values and leaves `leaves` values in their place, each a copy of
// one of them (numbered from 1, the top), bottom first. Found by running the
// words' own definitions on those numbers.
struct Effect {
    int takes = 0;
    int leaves = 0;
    std::array<std::int16_t, 2 * max_run + 2> out{};
    friend constexpr bool operator==(const Effect& a, const Effect& b) {
        return a.takes == b.takes && a.leaves == b.leaves &&
               std::equal(a.out.begin(), a.out.begin() + a.leaves, b.out.begin());
    }
};

constexpr Effect after_word(Effect e, OpCode word) {
    const Builtin b = builtin(word_of(word));
    // Values the run has not reached yet come up from below, numbered on.
    while (e.leaves < b.takes) {
        std::copy_backward(e.out.begin(), e.out.begin() + e.leaves, e.out.begin() + e.leaves + 1);
        e.out[0] = static_cast<std::int16_t>(++e.takes);
        ++e.leaves;
    }
    std::int16_t in[2] = {};
    std::int16_t out[3] = {};
    for (int i = 0; i < b.takes; ++i) {
        in[i] = e.out[static_cast<std::size_t>(e.leaves - b.takes + i)];
    }
    if (word == OpCode::DROP) apply<W::DROP>(in, out);
    if (word == OpCode::DUP) apply<W::DUP>(in, out);
    if (word == OpCode::OVER) apply<W::OVER>(in, out);
    if (word == OpCode::SWAP) apply<W::SWAP>(in, out);
    e.leaves -= b.takes;
    for (int i = 0; i < b.leaves; ++i) e.out[static_cast<std::size_t>(e.leaves++)] = out[i];
    // A value left where it was is no part of the effect: two runs that differ
    // only in how deep they look do the same.
    while (e.takes > 0 && e.leaves > 0 && e.out[0] == e.takes &&
           std::find(e.out.begin() + 1, e.out.begin() + e.leaves, e.takes) ==
               e.out.begin() + e.leaves) {
        std::copy(e.out.begin() + 1, e.out.begin() + e.leaves, e.out.begin());
        --e.takes;
        --e.leaves;
    }
    return e;
}

// The codes a run can stand as: each stack word, the stack pairs, and Nothing.
constexpr OpCode stand_ins[] = {OpCode::Nothing,   OpCode::DROP,      OpCode::DUP,
                                OpCode::OVER,      OpCode::SWAP,      OpCode::SWAP_DROP,
                                OpCode::SWAP_OVER, OpCode::OVER_OVER, OpCode::DROP_DROP};

constexpr Effect effect_of(OpCode code) {
    if (code == OpCode::Nothing) return {};
    if (const auto parts = parts_of(code)) {
        return after_word(after_word({}, parts->first), parts->second);
    }
    return after_word({}, code);
}

// For each code a run can stand as and each stack word after it, the code the
// longer run stands as, or Unsimplified when none does what it does.
constexpr auto run_after = [] {
    std::array<std::array<OpCode, 4>, all_codes> out{};
    for (auto& row : out) row.fill(OpCode::Unsimplified);
    for (const OpCode code : stand_ins) {
        for (std::size_t w = 0; w < 4; ++w) {
            const Effect longer = after_word(effect_of(code), static_cast<OpCode>(w));
            for (const OpCode other : stand_ins) {
                if (effect_of(other) == longer) out[static_cast<std::size_t>(code)][w] = other;
            }
        }
    }
    return out;
}();

// For each pair of element codes with an operator or an Int among them, the
// fused code that runs them, or Unsimplified for none. Pairs of stack words
// are runs.
constexpr auto fusions = [] {
    std::array<std::array<OpCode, element_codes>, element_codes> out{};
    for (auto& row : out) row.fill(OpCode::Unsimplified);
    for (std::size_t c = first_fused; c < all_codes; ++c) {
        const Parts p = *parts_of(static_cast<OpCode>(c));
        if (is_stack_word(p.first) && is_stack_word(p.second)) continue;
        out[static_cast<std::size_t>(p.first)][static_cast<std::size_t>(p.second)] =
            static_cast<OpCode>(c);
    }
    return out;
}();

// At most one part of a fused code is an Int, so one value serves.
static_assert([] {
    for (std::size_t c = first_fused; c < all_codes; ++c) {
        const Parts p = *parts_of(static_cast<OpCode>(c));
        if (p.first == OpCode::Int && p.second == OpCode::Int) return false;
        if (static_cast<std::size_t>(p.first) >= element_codes) return false;
        if (static_cast<std::size_t>(p.second) >= element_codes) return false;
    }
    return true;
}());

// The elements a code stands for: itself, a fused code's two parts, or a run.
template <typename F>
void for_each_element(Op op, F&& f) {
    if (op.run > 0) {
        const auto words = static_cast<std::uint16_t>(op.value);
        for (unsigned i = 0; i < op.run; ++i) {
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

// A run of stack words, as a code stores it: one stack word is a run of one.
struct Run {
    OpCode code;  // what it stands as, or Unsimplified when nothing does
    unsigned count;
    unsigned words;

    static std::optional<Run> of(Op op) {
        if (op.run > 0) return Run{op.code, op.run, static_cast<std::uint16_t>(op.value)};
        if (is_stack_word(op.code)) {
            return Run{op.code, 1, static_cast<unsigned>(op.code)};
        }
        return std::nullopt;
    }
    void then(OpCode word) {
        words |= static_cast<unsigned>(word) << (2 * count);
        ++count;
        if (code != OpCode::Unsimplified) {
            code = run_after[static_cast<std::size_t>(code)][static_cast<std::size_t>(word)];
        }
    }
};

// `last` and `next` as one code: a pair with a fused code, or two runs of
// stack words that still stand as one code as one run.
std::optional<Op> fuse(Op last, Op next) {
    const auto first_run = Run::of(last);
    const auto second_run = Run::of(next);
    if (first_run && second_run) {
        if (first_run->count + second_run->count > max_run) return std::nullopt;
        Run run = *first_run;
        for_each_element(next, [&](Op word) { run.then(word.code); });
        if (run.code == OpCode::Unsimplified) return std::nullopt;
        return Op{run.code, static_cast<std::uint8_t>(run.count),
                  static_cast<std::int16_t>(static_cast<std::uint16_t>(run.words))};
    }
    const auto a = static_cast<std::size_t>(last.code);
    const auto b = static_cast<std::size_t>(next.code);
    if (last.run > 0 || next.run > 0 || a >= element_codes || b >= element_codes) {
        return std::nullopt;
    }
    const OpCode fused = fusions[a][b];
    if (fused == OpCode::Unsimplified) return std::nullopt;
    return Op{fused, 0, last.code == OpCode::Int ? last.value : next.value};
}

constexpr Shape shape_of(Parts p) {
    Shape shape = shape_of(p.first);
    shape.then(shape_of(p.second));
    return shape;
}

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
    } else if constexpr (code == OpCode::Unsimplified) {
        return Fault::Unsimplified;
    } else if constexpr (code == OpCode::Nothing) {
        return Fault::None;
    } else if constexpr (static_cast<std::size_t>(code) < builtin_count) {
        return step<word_of(code), may_empty>(sp, tos, base);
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

struct MessageVisitor {
    std::string operator()(const EvaluatorError::SyntaxError& e) const { return message(e.error); }
    std::string operator()(const EvaluatorError::InsufficientForBinaryOp& e) const {
        return "<" + e.word + "> requires at least two data points on the stack";
    }
    std::string operator()(const EvaluatorError::InsufficientForDrop&) const {
        return "drop requires at least one data point on the stack";
    }
    std::string operator()(const EvaluatorError::InsufficientForDup&) const {
        return "dup requires at least one data point on the stack";
    }
    std::string operator()(const EvaluatorError::UndefinedWord& e) const {
        return "Undefined word: " + e.name;
    }
    std::string operator()(const EvaluatorError::NestedWordDef&) const {
        return "Can't have a word definition inside a word definition";
    }
    std::string operator()(const EvaluatorError::ZeroDivErr&) const {
        return "Attempted to divide by zero";
    }
    std::string operator()(const EvaluatorError::Overflow&) const { return "Integer Overflow"; }
    std::string operator()(const EvaluatorError::Underflow&) const { return "Integer Underflow"; }
    std::string operator()(const EvaluatorError::UnsimplifiedDef&) const {
        return "Attempted to use unsimplified word def";
    }
    std::string operator()(const EvaluatorError::BodyTooLarge& e) const {
        return "Definition of " + e.name + " would store more than " + std::to_string(e.limit) +
               " elements";
    }
    std::string operator()(const EvaluatorError::DictionaryFull& e) const {
        return "Definition of " + e.name + " would bring the dictionary past " +
               std::to_string(e.limit) + " stored elements";
    }
    std::string operator()(const EvaluatorError::StackOverflow& e) const {
        return "Stack overflow: the stack would hold more than " + std::to_string(e.limit) +
               " values";
    }
};

struct DebugVisitor {
    std::string operator()(const EvaluatorError::SyntaxError& e) const {
        return "SyntaxError(" + debug(e.error) + ")";
    }
    std::string operator()(const EvaluatorError::InsufficientForBinaryOp& e) const {
        return "InsufficientForBinaryOp(" + quoted(e.word) + ")";
    }
    std::string operator()(const EvaluatorError::InsufficientForDrop&) const {
        return "InsufficientForDrop";
    }
    std::string operator()(const EvaluatorError::InsufficientForDup&) const {
        return "InsufficientForDup";
    }
    std::string operator()(const EvaluatorError::UndefinedWord& e) const {
        return "UndefinedWord(" + quoted(e.name) + ")";
    }
    std::string operator()(const EvaluatorError::NestedWordDef&) const { return "NestedWordDef"; }
    std::string operator()(const EvaluatorError::ZeroDivErr&) const { return "ZeroDivErr"; }
    std::string operator()(const EvaluatorError::Overflow&) const { return "Overflow"; }
    std::string operator()(const EvaluatorError::Underflow&) const { return "Underflow"; }
    std::string operator()(const EvaluatorError::UnsimplifiedDef&) const {
        return "UnsimplifiedDef";
    }
    std::string operator()(const EvaluatorError::BodyTooLarge& e) const {
        return "BodyTooLarge(" + quoted(e.name) + ", " + std::to_string(e.limit) + ")";
    }
    std::string operator()(const EvaluatorError::DictionaryFull& e) const {
        return "DictionaryFull(" + quoted(e.name) + ", " + std::to_string(e.limit) + ")";
    }
    std::string operator()(const EvaluatorError::StackOverflow& e) const {
        return "StackOverflow(" + std::to_string(e.limit) + ")";
    }
};

}  // namespace

std::string message(const EvaluatorError& e) { return std::visit(MessageVisitor{}, e.kind); }
std::string debug(const EvaluatorError& e) { return std::visit(DebugVisitor{}, e.kind); }

void StoredBody::append(Op op) {
    count += 1;
    form.then(shape_of(op.code));
    if (!code.empty()) {
        if (const auto fused = fuse(code.back(), op)) {
            code.back() = *fused;
            return;
        }
    }
    code.push_back(op);
}

void StoredBody::append(const StoredBody& body) {
    if (body.code.empty()) return;
    std::size_t from = 0;
    if (!code.empty()) {
        if (const auto fused = fuse(code.back(), body.code.front())) {
            code.back() = *fused;
            from = 1;
        }
    }
    code.insert(code.end(), body.code.begin() + static_cast<std::ptrdiff_t>(from), body.code.end());
    count += body.count;
    form.then(body.form);
}

StoredBody::StoredBody(std::span<const AstElem> elems) {
    code.reserve(elems.size());
    for (const AstElem& elem : elems) append(to_op(elem));
}

namespace {

std::vector<Op> elements_of(std::span<const Op> code) {
    std::vector<Op> out;
    for (const Op op : code) for_each_element(op, [&](Op e) { out.push_back(e); });
    return out;
}

}  // namespace

bool operator==(const StoredBody& a, const StoredBody& b) {
    return a.count == b.count && elements_of(a.code) == elements_of(b.code);
}

std::string debug(const StoredBody& body) {
    std::string out = "[";
    bool first = true;
    for (const Op op : elements_of(body.code)) {
        if (!first) out += ", ";
        first = false;
        if (op.code == OpCode::Int) {
            out += debug(AstElem{AstElem::Int{op.value}});
        } else if (op.code == OpCode::Unsimplified) {
            out += "Unsimplified";
        } else {
            out += debug(AstElem{AstElem::PreDefined{word_of(op.code)}});
        }
    }
    out += ']';
    return out;
}

const StoredBody* Dictionary::find(std::string_view name) const {
    const auto it = words.find(name);
    return it == words.end() ? nullptr : &it->second;
}

void Dictionary::store(std::string name, StoredBody body) {
    const std::size_t added = body.size();
    const auto predefined = find_predefined(name);
    auto [it, inserted] = words.try_emplace(std::move(name));
    total -= it->second.size();
    it->second = std::move(body);
    total += added;
    if (predefined) overridden[static_cast<std::size_t>(*predefined)] = true;
}

namespace {

// A fresh stack and dictionary, and the statements through eval_prog_vec.
template <typename Statements>
std::expected<Stack, EvaluatorError> fresh_run(Statements prog, Limits limits) {
    Stack stack;
    Dictionary dictionary(limits);
    if (auto done = Evaluator::eval_prog_vec(prog, stack, dictionary); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return stack;
}

}  // namespace

std::expected<Stack, EvaluatorError> Evaluator::eval(std::span<const std::string> prog,
                                                     Limits limits) {
    return fresh_run(prog, limits);
}

std::expected<Stack, EvaluatorError> Evaluator::eval(std::span<const std::string_view> prog,
                                                     Limits limits) {
    return fresh_run(prog, limits);
}

std::expected<Stack, EvaluatorError> Evaluator::eval(std::initializer_list<std::string_view> prog,
                                                     Limits limits) {
    return eval(std::span<const std::string_view>(prog.begin(), prog.size()), limits);
}

std::expected<Stack, EvaluatorError> Evaluator::eval(std::string_view statement, Limits limits) {
    return eval(std::span<const std::string_view>(&statement, 1), limits);
}

std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(std::span<const std::string> prog,
                                                             Stack& stack, Dictionary& dictionary) {
    Parser parser(prog);
    return eval_parsed(parser, stack, dictionary);
}

std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(std::span<const std::string_view> prog,
                                                             Stack& stack, Dictionary& dictionary) {
    Parser parser(prog);
    return eval_parsed(parser, stack, dictionary);
}

std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(
    std::initializer_list<std::string_view> prog, Stack& stack, Dictionary& dictionary) {
    return eval_prog_vec(std::span<const std::string_view>(prog.begin(), prog.size()), stack,
                         dictionary);
}

std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(std::string_view statement,
                                                             Stack& stack, Dictionary& dictionary) {
    return eval_prog_vec(std::span<const std::string_view>(&statement, 1), stack, dictionary);
}

std::expected<void, EvaluatorError> Evaluator::eval_parsed(Parser& parser, Stack& stack,
                                                           Dictionary& dictionary) {
    while (auto parsed = parser.next()) {
        if (!*parsed) return std::unexpected(EvaluatorError(std::move(parsed->error())));
        if (auto done = eval_ast_el(**parsed, stack, dictionary); !done) return done;
    }
    return {};
}

std::expected<void, EvaluatorError> Evaluator::eval_ast_el(const AstElem& elem, Stack& stack,
                                                           Dictionary& dictionary) {
    const std::size_t max_depth = dictionary.limits().max_stack_values;
    if (const auto* i = std::get_if<AstElem::Int>(&elem.kind)) {
        if (stack.size() >= max_depth) return fail(EvaluatorError::StackOverflow{max_depth});
        push_within(stack.values, i->value, max_depth);
        return {};
    }
    if (const auto* p = std::get_if<AstElem::PreDefined>(&elem.kind)) {
        // A value none of the eight has (a library user's cast) is refused as
        // a stored body refuses it, before anything indexes by it.
        if (static_cast<std::size_t>(p->word) >= builtin_count) {
            return fail(EvaluatorError::UnsimplifiedDef{});
        }
        // A user body under a built-in's spelling wins at the top level only.
        if (const StoredBody* body = dictionary.find(p->word)) {
            return run_body(*body, stack, max_depth);
        }
        return eval_predefined_word(p->word, stack, max_depth);
    }
    if (const auto* word = std::get_if<AstElem::Word>(&elem.kind)) {
        const StoredBody* body = dictionary.find(word->name);
        if (body == nullptr) return fail(EvaluatorError::UndefinedWord{word->name});
        return run_body(*body, stack, max_depth);
    }
    const auto& def = std::get<AstElem::WordDef>(elem.kind);
    auto body = simplify_word_def(def.name, def.body, dictionary);
    if (!body) return std::unexpected(std::move(body.error()));
    dictionary.store(def.name, std::move(*body));
    return {};
}

std::expected<StoredBody, EvaluatorError> Evaluator::simplify_word_def(
    std::string_view name, std::span<const AstElem> body, const Dictionary& dictionary) {
    // Size the result before copying anything, so that a definition past a
    // bound fails without first allocating what it asks for. Errors come out
    // in element order, as a copy made element by element would meet them.
    std::size_t size = 0;
    for (const AstElem& elem : body) {
        if (const auto* word = std::get_if<AstElem::Word>(&elem.kind)) {
            const StoredBody* stored = dictionary.find(word->name);
            if (stored == nullptr) return fail(EvaluatorError::UndefinedWord{word->name});
            size += stored->size();
        } else if (std::holds_alternative<AstElem::WordDef>(elem.kind)) {
            return fail(EvaluatorError::NestedWordDef{});
        } else {
            size += 1;
        }
        if (size > dictionary.limits().max_body_elements) {
            return fail(EvaluatorError::BodyTooLarge{std::string(name),
                                                     dictionary.limits().max_body_elements});
        }
    }
    const StoredBody* replaced = dictionary.find(name);
    const std::size_t kept = dictionary.total_elements() - (replaced ? replaced->size() : 0);
    if (kept + size > dictionary.limits().max_dictionary_elements) {
        return fail(EvaluatorError::DictionaryFull{std::string(name),
                                                   dictionary.limits().max_dictionary_elements});
    }

    // The codes the result will hold, fusions counted, so that exactly that is
    // reserved: a fused pair needs one code for two elements.
    std::size_t codes = 0;
    std::optional<Op> last;
    for (const AstElem& elem : body) {
        if (const auto* word = std::get_if<AstElem::Word>(&elem.kind)) {
            const StoredBody& stored = *dictionary.find(word->name);
            if (stored.code.empty()) continue;
            const auto fused = last ? fuse(*last, stored.code.front()) : std::nullopt;
            codes += stored.code.size() - (fused ? 1 : 0);
            last = fused && stored.code.size() == 1 ? *fused : stored.code.back();
        } else {
            const Op op = to_op(elem);
            const auto fused = last ? fuse(*last, op) : std::nullopt;
            if (!fused) codes += 1;
            last = fused ? *fused : op;
        }
    }

    StoredBody result;
    result.code.reserve(codes);
    for (const AstElem& elem : body) {
        if (const auto* word = std::get_if<AstElem::Word>(&elem.kind)) {
            result.append(*dictionary.find(word->name));
        } else {
            result.append(to_op(elem));
        }
    }
    return result;
}

std::expected<void, EvaluatorError> Evaluator::eval_predefined_word(PredefinedWord word,
                                                                    Stack& stack,
                                                                    std::size_t max_depth) {
    switch (word) {
        case W::DROP: return checked<W::DROP>(stack.values, max_depth);
        case W::DUP: return checked<W::DUP>(stack.values, max_depth);
        case W::OVER: return checked<W::OVER>(stack.values, max_depth);
        case W::SWAP: return checked<W::SWAP>(stack.values, max_depth);
        case W::PLUS: return checked<W::PLUS>(stack.values, max_depth);
        case W::MINUS: return checked<W::MINUS>(stack.values, max_depth);
        case W::MUL: return checked<W::MUL>(stack.values, max_depth);
        case W::DIV: return checked<W::DIV>(stack.values, max_depth);
    }
    defect();
}

namespace {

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
template <bool may_empty>
[[gnu::optimize("no-tree-slp-vectorize", "no-crossjumping")]] Fault run_code(
    std::span<const Op> code, std::int16_t*& top, const std::int16_t* const base) {
    std::int16_t* sp = top;
    int tos = sp != base ? sp[-1] : 0;
    // Each code's handler jumps straight to the next one's: one indirect jump
    // per code, each at its own place for the predictor. Every code is valid
    // (only flattening and StoredBody's constructor make them), so the table
    // is indexed without a range check.
    static const void* const labels[] = {
        &&run_DROP,      &&run_DUP,      &&run_OVER,      &&run_SWAP,      &&run_PLUS,
        &&run_MINUS,     &&run_MUL,      &&run_DIV,       &&run_Int,       &&run_Unsimplified,
        &&run_Nothing,   &&run_IntPLUS,  &&run_IntMINUS,  &&run_IntMUL,    &&run_IntDIV,
        &&run_DUP_PLUS,  &&run_DUP_MUL,  &&run_OVER_PLUS, &&run_SWAP_DROP, &&run_SWAP_OVER,
        &&run_OVER_OVER, &&run_DROP_DROP};
    static_assert(std::size(labels) == all_codes);
    const Op* ip = code.data();
    const Op* const end = ip + code.size();
    if (ip == end) goto done;
    goto* labels[static_cast<std::size_t>(ip->code)];
// One handler per code, all alike: run the code, stop at a fault, else jump
// on to the next code's handler.
// clang-format off
#define MIRVEL_HANDLER(name)                                                         \
    run_##name:                                                                      \
    if (const Fault f = exec<OpCode::name, may_empty>(sp, tos, base, ip->value);     \
        f != Fault::None) {                                                          \
        top = sp;                                                                    \
        return f;                                                                    \
    }                                                                                \
    if (++ip == end) goto done;                                                      \
    goto* labels[static_cast<std::size_t>(ip->code)];
    // clang-format on
    MIRVEL_HANDLER(DROP)
    MIRVEL_HANDLER(DUP)
    MIRVEL_HANDLER(OVER)
    MIRVEL_HANDLER(SWAP)
    MIRVEL_HANDLER(PLUS)
    MIRVEL_HANDLER(MINUS)
    MIRVEL_HANDLER(MUL)
    MIRVEL_HANDLER(DIV)
    MIRVEL_HANDLER(Int)
    MIRVEL_HANDLER(Unsimplified)
    MIRVEL_HANDLER(Nothing)
    MIRVEL_HANDLER(IntPLUS)
    MIRVEL_HANDLER(IntMINUS)
    MIRVEL_HANDLER(IntMUL)
    MIRVEL_HANDLER(IntDIV)
    MIRVEL_HANDLER(DUP_PLUS)
    MIRVEL_HANDLER(DUP_MUL)
    MIRVEL_HANDLER(OVER_PLUS)
    MIRVEL_HANDLER(SWAP_DROP)
    MIRVEL_HANDLER(SWAP_OVER)
    MIRVEL_HANDLER(OVER_OVER)
    MIRVEL_HANDLER(DROP_DROP)
#undef MIRVEL_HANDLER
done:
    top = sp;
    return Fault::None;
}
#pragma GCC diagnostic pop

}  // namespace

std::expected<void, EvaluatorError> Evaluator::run_body(const StoredBody& body, Stack& stack,
                                                        std::size_t max_depth) {
    auto& v = stack.values;
    // Too shallow for the whole body, or too close to the bound: some element
    // will fail for want of values or of room. Going element by element finds
    // the first such one, as the program reads.
    if (v.size() < body.need() || body.rise() > max_depth - std::min(max_depth, v.size())) {
        return run_checked(body, stack, max_depth);
    }

    // Deep enough: no element can find too few values and the room the body
    // rises to is made once, so only the arithmetic is left to check. The
    // stack sinks at most `need` values below its entry depth.
    const std::size_t entry = v.size();
    reserve_within(v, entry + body.rise(), max_depth);
    v.resize(entry + body.rise());
    std::int16_t* const base = v.data();
    std::int16_t* top = base + entry;
    const Fault fault = entry > body.need() ? run_code<false>(body.code, top, base)
                                            : run_code<true>(body.code, top, base);
    v.resize(static_cast<std::size_t>(top - base));
    if (fault != Fault::None) return fault_error(fault);
    return {};
}

std::expected<void, EvaluatorError> Evaluator::run_checked(const StoredBody& body, Stack& stack,
                                                           std::size_t max_depth) {
    std::expected<void, EvaluatorError> done;
    const auto run = [&](Op op) -> std::expected<void, EvaluatorError> {
        switch (op.code) {
            case OpCode::Int:
                if (stack.size() >= max_depth) {
                    return fail(EvaluatorError::StackOverflow{max_depth});
                }
                push_within(stack.values, op.value, max_depth);
                return {};
            case OpCode::Unsimplified: return fail(EvaluatorError::UnsimplifiedDef{});
            case OpCode::DROP:
            case OpCode::DUP:
            case OpCode::OVER:
            case OpCode::SWAP:
            case OpCode::PLUS:
            case OpCode::MINUS:
            case OpCode::MUL:
            case OpCode::DIV: return eval_predefined_word(word_of(op.code), stack, max_depth);
            case OpCode::Nothing:
            case OpCode::IntPLUS:
            case OpCode::IntMINUS:
            case OpCode::IntMUL:
            case OpCode::IntDIV:
            case OpCode::DUP_PLUS:
            case OpCode::DUP_MUL:
            case OpCode::OVER_PLUS:
            case OpCode::OVER_OVER:
            case OpCode::SWAP_DROP:
            case OpCode::SWAP_OVER:
            case OpCode::DROP_DROP: break;
        }
        defect();  // for_each_element hands out element codes only
    };
    for (const Op op : body.code) {
        for_each_element(op, [&](Op element) {
            if (done) done = run(element);
        });
        if (!done) return done;
    }
    return done;
}

std::size_t detail::name_hash(std::string_view name, std::uint64_t key) noexcept {
    const std::size_t hash = XXH3_64bits_withSeed(name.data(), name.size(), key);
    return hash;
}

std::size_t Dictionary::Hash::operator()(std::string_view s) const noexcept {
    return detail::name_hash(s, key);
}

namespace {

std::uint64_t random_key(const void* owner) {
    std::uint64_t key = 0;
    ssize_t got = 0;
    // Blocks only until the kernel's pool is first ready; an interrupted call is repeated.
    do {
        got = getrandom(&key, sizeof key, 0);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof key)) return key;
    // No getrandom (an old kernel, or a sandbox that forbids it): a weaker key
    // from the clock and an address, so that no run fails for want of one.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<std::uint64_t>(now) ^ reinterpret_cast<std::uintptr_t>(owner);
}

}  // namespace

Dictionary::Dictionary(Limits limits) : words(0, Hash{random_key(this)}), bounds(limits) {}

std::size_t Dictionary::largest_bucket() const {
    std::size_t most = 0;
    for (std::size_t b = 0; b < words.bucket_count(); ++b)
        most = std::max(most, words.bucket_size(b));
    return most;
}

}  // namespace mirvel
