#include "mirvel/evaluator.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "evaluator/access.hpp"
#include "evaluator/code.hpp"
#include "evaluator/dispatch.hpp"
#include "evaluator/meter.hpp"
#include "evaluator/words.hpp"

namespace mirvel {

using detail::Access;

namespace {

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

// Messages and debug forms.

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
    std::string operator()(const EvaluatorError::StepLimit& e) const {
        return "Step limit: the run would take more than " + std::to_string(e.limit) + " steps";
    }
    std::string operator()(const EvaluatorError::Interrupted&) const { return "Interrupted"; }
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
    std::string operator()(const EvaluatorError::StepLimit& e) const {
        return "StepLimit(" + std::to_string(e.limit) + ")";
    }
    std::string operator()(const EvaluatorError::Interrupted&) const { return "Interrupted"; }
};

// The error a word or a body that ended on `fault` reports.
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

}  // namespace

std::string message(const EvaluatorError& e) { return std::visit(MessageVisitor{}, e.kind); }
std::string debug(const EvaluatorError& e) { return std::visit(DebugVisitor{}, e.kind); }

// The dictionary.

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

Dictionary::Dictionary(Limits limits) : words(0, Hash{0}), bounds(limits) {}

const StoredBody* Dictionary::find(std::string_view name) const {
    const auto it = words.find(name);
    return it == words.end() ? nullptr : &it->second;
}

void Dictionary::store(std::string name, StoredBody body) {
    if (!keyed) [[unlikely]] {
        // The first word: the key is drawn now, while the map is still empty,
        // so that nothing needs hashing again. Most programs never get here.
        words = decltype(words)(0, Hash{random_key(this)});
        keyed = true;
    }
    const std::size_t added = body.size();
    const auto predefined = find_predefined(name);
    auto [it, inserted] = words.try_emplace(std::move(name));
    total -= it->second.size();
    it->second = std::move(body);
    total += added;
    if (predefined) overridden[static_cast<std::size_t>(*predefined)] = true;
}

std::vector<std::string> Dictionary::names() const {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const auto& entry : words) out.push_back(entry.first);
    std::sort(out.begin(), out.end());
    return out;
}

// Stored bodies and flattening.

StoredBody::StoredBody() = default;
StoredBody::StoredBody(const StoredBody&) = default;
StoredBody::StoredBody(StoredBody&&) noexcept = default;
StoredBody& StoredBody::operator=(const StoredBody&) = default;
StoredBody& StoredBody::operator=(StoredBody&&) noexcept = default;
StoredBody::~StoredBody() = default;

std::size_t StoredBody::need() const { return static_cast<std::size_t>(entry_need); }
std::size_t StoredBody::rise() const { return static_cast<std::size_t>(peak_rise); }

// The entry depth a body needs is what it takes: it reads nothing below it.
// It leaves that many, moved by its net change, which never sinks below the
// entry depth it needs.
StackEffect StoredBody::effect() const {
    return {static_cast<std::size_t>(entry_need),
            static_cast<std::size_t>(entry_need + net_change)};
}

std::string to_string(StackEffect effect) {
    return "( " + std::to_string(effect.takes) + " -- " + std::to_string(effect.leaves) + " )";
}

const std::vector<Op>& Access::code(const StoredBody& body) { return body.code; }

Shape Access::shape(const StoredBody& body) {
    return {body.entry_need, body.peak_rise, body.net_change};
}

StoredBody Access::make(std::vector<Op>&& code, std::size_t count, const Shape& shape) {
    StoredBody body;
    body.code = std::move(code);
    body.count = count;
    body.entry_need = shape.need;
    body.peak_rise = shape.rise;
    body.net_change = shape.net;
    return body;
}

namespace {

// One element of a definition as flattening copies it: its code, or the
// stored body of the user word it names.
struct Piece {
    const StoredBody* body;  // null for a code
    Op op;
};

// The piece for `elem`, each user word looked up once; the first undefined
// word or nested definition fails.
std::expected<Piece, EvaluatorError> resolve(const AstElem& elem, const Dictionary& dictionary) {
    if (const auto* word = std::get_if<AstElem::Word>(&elem.kind)) {
        const StoredBody* stored = dictionary.find(word->name);
        if (stored == nullptr) return fail(EvaluatorError::UndefinedWord{word->name});
        return Piece{stored, {}};
    }
    if (std::holds_alternative<AstElem::WordDef>(elem.kind)) {
        return fail(EvaluatorError::NestedWordDef{});
    }
    return Piece{nullptr, to_op(elem)};
}

// A body being flattened, fed one piece at a time. `Codes` holds its codes,
// or only their count (CodeCount), so that the same steps size a body
// exactly before they write it.
template <typename Codes>
struct Flat {
    Codes codes;
    std::size_t count = 0;  // elements
    Shape shape;

    void put(Op op) {
        count += 1;
        shape.then(shape_of(op.code));
        put_codes(codes, op);
    }
    void put(const StoredBody& body) {
        count += body.size();
        shape.then(Access::shape(body));
        put_codes(codes, std::span(Access::code(body)));
    }
    void put(const Piece& piece) { piece.body ? put(*piece.body) : put(piece.op); }
};

StoredBody finish(Flat<std::vector<Op>>&& flat) {
    return Access::make(std::move(flat.codes), flat.count, flat.shape);
}

std::vector<Op> elements_of(std::span<const Op> code) {
    std::vector<Op> out;
    for (const Op op : code) for_each_element(op, [&](Op e) { out.push_back(e); });
    return out;
}

}  // namespace

StoredBody::StoredBody(std::span<const AstElem> elems) {
    Flat<std::vector<Op>> flat;
    flat.codes.reserve(elems.size());
    for (const AstElem& elem : elems) flat.put(to_op(elem));
    *this = finish(std::move(flat));
}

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

std::string to_string(const StoredBody& body, std::size_t max_elements) {
    std::string out;
    std::size_t shown = 0;
    for (const Op op : Access::code(body)) {
        for_each_element(op, [&](Op e) {
            if (shown > max_elements) return;
            if (shown != 0) out += ' ';
            if (shown++ == max_elements) {
                out += "...";
            } else if (e.code == OpCode::Int) {
                out += std::to_string(e.value);
            } else if (e.code == OpCode::Unsimplified) {
                out += "<unsimplified>";
            } else {
                out += spelling(word_of(e.code));
            }
        });
        if (shown > max_elements) break;
    }
    return out;
}

std::expected<StoredBody, EvaluatorError> Evaluator::simplify_word_def(
    std::string_view name, std::span<const AstElem> body, const Dictionary& dictionary) {
    const Limits& limits = dictionary.limits();
    // Sized before anything is copied, so that a definition past a bound
    // fails without first allocating what it asks for, and exactly the codes
    // it needs are reserved. Errors come out in element order, as a copy made
    // element by element would meet them. A short body's pieces stay on the
    // stack, so that flattening it allocates nothing but the result.
    std::array<Piece, 32> near;
    std::vector<Piece> far(body.size() > near.size() ? body.size() : 0);
    const std::span<Piece> pieces = far.empty() ? std::span<Piece>(near) : std::span<Piece>(far);
    Flat<CodeCount> sizing;
    for (std::size_t i = 0; i < body.size(); ++i) {
        auto piece = resolve(body[i], dictionary);
        if (!piece) return std::unexpected(std::move(piece.error()));
        sizing.put(*piece);
        if (sizing.count > limits.max_body_elements) {
            return fail(EvaluatorError::BodyTooLarge{std::string(name), limits.max_body_elements});
        }
        pieces[i] = *piece;
    }
    const StoredBody* replaced = dictionary.find(name);
    const std::size_t kept = dictionary.total_elements() - (replaced ? replaced->size() : 0);
    if (kept + sizing.count > limits.max_dictionary_elements) {
        return fail(
            EvaluatorError::DictionaryFull{std::string(name), limits.max_dictionary_elements});
    }

    Flat<std::vector<Op>> flat;
    flat.codes.reserve(sizing.codes.size);
    for (const Piece& piece : pieces.first(body.size())) flat.put(piece);
    return finish(std::move(flat));
}

// The checked path: element by element on the vector, each built-in with the
// depth and room checks from its row.

namespace {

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

}  // namespace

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

std::expected<void, EvaluatorError> Evaluator::run_checked(const StoredBody& body, Stack& stack,
                                                           std::size_t max_depth) {
    // One element, as eval_ast_el runs it, less the dictionary.
    const auto run = [&](Op element) -> std::expected<void, EvaluatorError> {
        if (element.code == OpCode::Int) {
            if (stack.size() >= max_depth) return fail(EvaluatorError::StackOverflow{max_depth});
            push_within(stack.values, element.value, max_depth);
            return {};
        }
        if (element.code == OpCode::Unsimplified) return fail(EvaluatorError::UnsimplifiedDef{});
        if (static_cast<std::size_t>(element.code) < builtin_count) {
            return eval_predefined_word(word_of(element.code), stack, max_depth);
        }
        defect();  // for_each_element hands out element codes only
    };
    std::expected<void, EvaluatorError> done;
    for (const Op op : Access::code(body)) {
        for_each_element(op, [&](Op element) {
            if (done) done = run(element);
        });
        if (!done) return done;
    }
    return done;
}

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
    const auto& code = Access::code(body);
    const Fault fault =
        entry > body.need() ? dispatch<false>(code, top, base) : dispatch<true>(code, top, base);
    v.resize(static_cast<std::size_t>(top - base));
    if (fault != Fault::None) return fault_error(fault);
    return {};
}

// The entry points.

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

namespace {

// What running a stored body costs: its elements, and never nothing, so that
// every top-level element moves the countdown on toward a look at the flag.
std::size_t steps_of(const StoredBody& body) { return std::max<std::size_t>(body.size(), 1); }

}  // namespace

// Inlined into the loops of this file, so that the countdown stays in a
// register there; the session calls it through eval_element.
struct detail::TopLevel {
    [[gnu::always_inline]] static inline std::expected<void, EvaluatorError> element(
        const AstElem& elem, Stack& stack, Dictionary& dictionary, Meter& meter);
};

[[gnu::always_inline]] inline std::expected<void, EvaluatorError> detail::TopLevel::element(
    const AstElem& elem, Stack& stack, Dictionary& dictionary, Meter& meter) {
    using E = Evaluator;
    const std::size_t max_depth = dictionary.limits().max_stack_values;
    if (const auto* i = std::get_if<AstElem::Int>(&elem.kind)) {
        if (!meter.take(1)) [[unlikely]]
            return std::unexpected(meter.refusal());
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
            if (!meter.take(steps_of(*body))) return std::unexpected(meter.refusal());
            return E::run_body(*body, stack, max_depth);
        }
        if (!meter.take(1)) [[unlikely]]
            return std::unexpected(meter.refusal());
        return E::eval_predefined_word(p->word, stack, max_depth);
    }
    if (const auto* word = std::get_if<AstElem::Word>(&elem.kind)) {
        const StoredBody* body = dictionary.find(word->name);
        if (body == nullptr) return fail(EvaluatorError::UndefinedWord{word->name});
        if (!meter.take(steps_of(*body))) return std::unexpected(meter.refusal());
        return E::run_body(*body, stack, max_depth);
    }
    // A definition is paid for once it is flattened, when its size is known,
    // and before it is stored: refused, it leaves the dictionary as it was.
    const auto& def = std::get<AstElem::WordDef>(elem.kind);
    auto body = E::simplify_word_def(def.name, def.body, dictionary);
    if (!body) return std::unexpected(std::move(body.error()));
    if (!meter.take(steps_of(*body))) return std::unexpected(meter.refusal());
    dictionary.store(def.name, std::move(*body));
    return {};
}

std::expected<void, EvaluatorError> Evaluator::eval_element(const AstElem& elem, Stack& stack,
                                                            Dictionary& dictionary,
                                                            detail::Meter& meter) {
    return detail::TopLevel::element(elem, stack, dictionary, meter);
}

std::expected<void, EvaluatorError> Evaluator::eval_parsed(Parser& parser, Stack& stack,
                                                           Dictionary& dictionary) {
    detail::RunControl control(dictionary.limits().max_steps, nullptr);
    detail::Meter meter(control);
    while (auto parsed = parser.next()) {
        if (!*parsed) return std::unexpected(EvaluatorError(std::move(parsed->error())));
        if (auto done = detail::TopLevel::element(**parsed, stack, dictionary, meter); !done) {
            return done;
        }
    }
    return {};
}

std::expected<void, EvaluatorError> Evaluator::eval_ast_el(const AstElem& elem, Stack& stack,
                                                           Dictionary& dictionary) {
    detail::RunControl control(dictionary.limits().max_steps, nullptr);
    detail::Meter meter(control);
    return detail::TopLevel::element(elem, stack, dictionary, meter);
}

}  // namespace mirvel
