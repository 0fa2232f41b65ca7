#include "mirvel/evaluator.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace mirvel {

namespace {

constexpr int int16_min = std::numeric_limits<std::int16_t>::min();
constexpr int int16_max = std::numeric_limits<std::int16_t>::max();

constexpr bool in_range(int v) { return v >= int16_min && v <= int16_max; }

std::unexpected<EvaluatorError> fail(auto kind) {
    return std::unexpected(EvaluatorError(std::move(kind)));
}

// The arithmetic of the four operators on a (below) and b (top), checked.
// Both the element-by-element path and the unchecked body path use it, so
// the two can never disagree on a result or its error.
enum class Fault : std::uint8_t { None, Overflow, Underflow, ZeroDiv };

struct Arith {
    std::int16_t value;
    Fault fault;
};

// One function per operator, so that the unchecked path calls each from its
// own case without a second dispatch.
template <OpCode code>
constexpr Arith arith(int a, int b) {
    int r = 0;
    if constexpr (code == OpCode::PLUS) r = a + b;
    if constexpr (code == OpCode::MINUS) r = a - b;
    if constexpr (code == OpCode::MUL) r = a * b;
    if constexpr (code == OpCode::DIV) {
        if (b == 0) return {0, Fault::ZeroDiv};
        r = a / b;  // truncates toward zero
    }
    if (!in_range(r)) return {0, code == OpCode::MINUS ? Fault::Underflow : Fault::Overflow};
    return {static_cast<std::int16_t>(r), Fault::None};
}

constexpr Arith arith(OpCode code, int a, int b) {
    switch (code) {
        case OpCode::PLUS: return arith<OpCode::PLUS>(a, b);
        case OpCode::MINUS: return arith<OpCode::MINUS>(a, b);
        case OpCode::MUL: return arith<OpCode::MUL>(a, b);
        default: return arith<OpCode::DIV>(a, b);
    }
}

// Replaces the two top values of an unchecked stack by their result; on a
// fault the stack is left for the caller to cut.
template <OpCode code>
inline Fault on_top(std::int16_t*& sp) {
    const Arith r = arith<code>(sp[-2], sp[-1]);
    if (r.fault == Fault::None) {
        sp[-2] = r.value;
        --sp;
    }
    return r.fault;
}

std::unexpected<EvaluatorError> fault_error(Fault fault) {
    switch (fault) {
        case Fault::Underflow: return fail(EvaluatorError::Underflow{});
        case Fault::ZeroDiv: return fail(EvaluatorError::ZeroDivErr{});
        default: return fail(EvaluatorError::Overflow{});
    }
}

std::unexpected<EvaluatorError> insufficient(PredefinedWord word) {
    return fail(EvaluatorError::InsufficientForBinaryOp{to_string(word)});
}

Op to_op(const AstElem& elem) {
    if (const auto* i = std::get_if<AstElem::Int>(&elem.kind)) return {OpCode::Int, i->value};
    if (const auto* p = std::get_if<AstElem::PreDefined>(&elem.kind)) {
        return {static_cast<OpCode>(p->word), 0};
    }
    return {OpCode::Unsimplified, 0};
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

StoredBody::StoredBody(std::span<const AstElem> elems) {
    std::vector<Op> ops;
    ops.reserve(elems.size());
    for (const AstElem& elem : elems) ops.push_back(to_op(elem));
    *this = StoredBody(std::move(ops));
}

StoredBody::Shape StoredBody::shape_of(Op op) {
    // Values taken from the stack and values left on it, in OpCode's order.
    // An Unsimplified marker fails when run, so it moves nothing.
    struct Effect {
        std::ptrdiff_t takes;
        std::ptrdiff_t leaves;
    };
    static constexpr Effect effects[] = {{1, 0}, {1, 2}, {2, 3}, {2, 2}, {2, 1},
                                         {2, 1}, {2, 1}, {2, 1}, {0, 1}, {0, 0}};
    const Effect e = effects[static_cast<std::size_t>(op.code)];
    return {e.takes, std::max<std::ptrdiff_t>(0, e.leaves - e.takes), e.leaves - e.takes};
}

StoredBody::StoredBody(std::vector<Op> ops) : code(std::move(ops)) {
    for (const Op op : code) form.then(shape_of(op));
}

std::string debug(const StoredBody& body) {
    std::string out = "[";
    bool first = true;
    for (const Op op : body.ops()) {
        if (!first) out += ", ";
        first = false;
        if (op.code == OpCode::Int) {
            out += debug(AstElem{AstElem::Int{op.value}});
        } else if (op.code == OpCode::Unsimplified) {
            out += "Unsimplified";
        } else {
            out += debug(AstElem{AstElem::PreDefined{static_cast<PredefinedWord>(op.code)}});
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

std::expected<Stack, EvaluatorError> Evaluator::eval(std::span<const std::string> prog,
                                                     Limits limits) {
    Stack stack;
    Dictionary dictionary(limits);
    if (auto done = eval_prog_vec(prog, stack, dictionary); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return stack;
}

std::expected<Stack, EvaluatorError> Evaluator::eval(std::span<const std::string_view> prog,
                                                     Limits limits) {
    // eval_prog_vec's loop, over a parser that reads the views in place.
    Stack stack;
    Dictionary dictionary(limits);
    Parser parser(prog);
    while (auto parsed = parser.next()) {
        if (!*parsed) return std::unexpected(EvaluatorError(std::move(parsed->error())));
        if (auto done = eval_ast_el(**parsed, stack, dictionary); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    return stack;
}

std::expected<Stack, EvaluatorError> Evaluator::eval(std::initializer_list<std::string_view> prog,
                                                     Limits limits) {
    return eval(std::span<const std::string_view>(prog.begin(), prog.size()), limits);
}

std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(std::span<const std::string> prog,
                                                             Stack& stack, Dictionary& dictionary) {
    Parser parser(prog);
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
        stack.push(i->value);
        return {};
    }
    if (const auto* p = std::get_if<AstElem::PreDefined>(&elem.kind)) {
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

    std::vector<Op> ops;
    ops.reserve(size);
    StoredBody::Shape shape;
    for (const AstElem& elem : body) {
        if (const auto* word = std::get_if<AstElem::Word>(&elem.kind)) {
            const StoredBody& stored = *dictionary.find(word->name);
            ops.insert(ops.end(), stored.code.begin(), stored.code.end());
            shape.then(stored.form);
        } else {
            ops.push_back(to_op(elem));
            shape.then(StoredBody::shape_of(ops.back()));
        }
    }
    return StoredBody(std::move(ops), shape);
}

std::expected<void, EvaluatorError> Evaluator::eval_predefined_word(PredefinedWord word,
                                                                    Stack& stack,
                                                                    std::size_t max_depth) {
    auto& v = stack.values;
    switch (word) {
        case PredefinedWord::DROP:
            if (v.empty()) return fail(EvaluatorError::InsufficientForDrop{});
            v.pop_back();
            return {};
        case PredefinedWord::DUP:
            if (v.empty()) return fail(EvaluatorError::InsufficientForDup{});
            if (v.size() >= max_depth) return fail(EvaluatorError::StackOverflow{max_depth});
            v.push_back(v.back());
            return {};
        default: break;
    }
    if (v.empty()) return insufficient(word);
    // Only over grows the stack; with room for none it fails untouched.
    if (word == PredefinedWord::OVER && v.size() >= 2 && v.size() >= max_depth) {
        return fail(EvaluatorError::StackOverflow{max_depth});
    }
    const int b = v.back();
    v.pop_back();
    // b left the stack before a is checked, so a failed binary op with one
    // value on the stack still costs that value.
    if (v.empty()) return insufficient(word);
    const int a = v.back();
    v.pop_back();
    if (word == PredefinedWord::OVER) {
        v.push_back(static_cast<std::int16_t>(a));
        v.push_back(static_cast<std::int16_t>(b));
        v.push_back(static_cast<std::int16_t>(a));
        return {};
    }
    if (word == PredefinedWord::SWAP) {
        v.push_back(static_cast<std::int16_t>(b));
        v.push_back(static_cast<std::int16_t>(a));
        return {};
    }
    const Arith r = arith(static_cast<OpCode>(word), a, b);
    if (r.fault != Fault::None) return fault_error(r.fault);
    v.push_back(r.value);
    return {};
}

std::expected<void, EvaluatorError> Evaluator::run_body(const StoredBody& body, Stack& stack,
                                                        std::size_t max_depth) {
    auto& v = stack.values;
    // Too shallow for the whole body, or too close to the bound: some element
    // will fail for want of values or of room. Going element by element finds
    // the first such one, as the program reads.
    if (v.size() < body.needs() || body.growth() > max_depth - std::min(max_depth, v.size())) {
        return run_checked(body, stack, max_depth);
    }

    // Deep enough: no element can find too few values and the room the body
    // rises to is made once, so only the arithmetic is left to check.
    const std::size_t entry = v.size();
    v.resize(entry + body.growth());
    std::int16_t* const base = v.data();
    std::int16_t* sp = base + entry;  // one past the top
    const auto leave = [&](std::int16_t* top) { v.resize(static_cast<std::size_t>(top - base)); };
    // A failed operation has taken both its values, as it does element by element.
    // `top` is passed, not captured: a captured sp would live in memory.
    const auto stop = [&](std::int16_t* top, Fault fault) {
        leave(top - 2);
        return fault_error(fault);
    };

    for (const Op op : body.ops()) {
        switch (op.code) {
            case OpCode::Int: *sp++ = op.value; break;
            case OpCode::DROP: --sp; break;
            case OpCode::DUP:
                *sp = sp[-1];
                ++sp;
                break;
            case OpCode::OVER:
                *sp = sp[-2];
                ++sp;
                break;
            case OpCode::SWAP: std::swap(sp[-1], sp[-2]); break;
            case OpCode::PLUS:
                if (const Fault f = on_top<OpCode::PLUS>(sp); f != Fault::None) return stop(sp, f);
                break;
            case OpCode::MINUS:
                if (const Fault f = on_top<OpCode::MINUS>(sp); f != Fault::None) return stop(sp, f);
                break;
            case OpCode::MUL:
                if (const Fault f = on_top<OpCode::MUL>(sp); f != Fault::None) return stop(sp, f);
                break;
            case OpCode::DIV:
                if (const Fault f = on_top<OpCode::DIV>(sp); f != Fault::None) return stop(sp, f);
                break;
            case OpCode::Unsimplified: leave(sp); return fail(EvaluatorError::UnsimplifiedDef{});
            // Every Op is made from an OpCode; the jump table needs no range check.
            default: __builtin_unreachable();
        }
    }
    leave(sp);
    return {};
}

std::expected<void, EvaluatorError> Evaluator::run_checked(const StoredBody& body, Stack& stack,
                                                           std::size_t max_depth) {
    for (const Op op : body.ops()) {
        if (op.code == OpCode::Int) {
            if (stack.size() >= max_depth) return fail(EvaluatorError::StackOverflow{max_depth});
            stack.push(op.value);
        } else if (op.code == OpCode::Unsimplified) {
            return fail(EvaluatorError::UnsimplifiedDef{});
        } else if (auto done =
                       eval_predefined_word(static_cast<PredefinedWord>(op.code), stack, max_depth);
                   !done) {
            return done;
        }
    }
    return {};
}

}  // namespace mirvel
