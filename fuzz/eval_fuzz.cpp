// The interpreter on arbitrary statements (the input split at NUL bytes),
// checked against a plain model of the language built on the same parser.
//
// Invariants:
// - the evaluator agrees with the model on every outcome: the same final
//   stack, or the same error (kind and carried texts);
// - a final stack, given back as one integer statement per value, evaluates
//   to itself;
// - every error message has one of the known forms;
// - a session given the statements one at a time, then told that the input
//   has ended, agrees with eval, and places each error at a token of the
//   statements that shows it (the carried token or name, or the ':' of a
//   definition left open);
// - the input itself, read as one packed block of NUL-ended statements,
//   gives what the statements give;
// - a session that keeps origins and traces every step ends each statement
//   as a plain one does, and an error inside words names, innermost, a token
//   that spells the element that failed; the last step shows the stack the
//   statement left.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "mirvel/evaluator.hpp"
#include "mirvel/session.hpp"

namespace {

using mirvel::fuzz::fail;
using mirvel::fuzz::split_at_nul;

using mirvel::AstElem;
using mirvel::EvaluatorError;
using mirvel::PredefinedWord;

// Small bounds keep the worst input (a doubling chain, then many calls of
// its last word) within milliseconds.
constexpr mirvel::Limits limits{1 << 10, 1 << 14, 1 << 12};

// The model keeps bodies as elements and runs them naively.
struct Naive {
    std::vector<std::int16_t> stack;

    // The bound is tested before the value goes on, so a refused push leaves the stack as it was.
    // As in the other methods here, an empty optional means success.
    std::optional<EvaluatorError> push(std::int16_t v) {
        if (stack.size() >= limits.max_stack_values) {
            return EvaluatorError(EvaluatorError::StackOverflow{limits.max_stack_values});
        }
        stack.push_back(v);
        return std::nullopt;
    }

    // Flattened bodies by name. eval replaces each Word in a definition by a copy of that word's
    // elements, so redefining a word later does not change the bodies already built from it, and
    // run needs no lookups.
    std::map<std::string, std::vector<AstElem>, std::less<>> dict;
    // Sum of the sizes of the bodies in dict. eval updates it together with dict, and the
    // dictionary bound is tested against it.
    std::size_t total = 0;

    // Runs one built-in on the stack and never consults dict. Operands are taken off before the
    // result is checked, so a failing arithmetic word leaves them removed; model drops the stack
    // on any error, so only the error itself is compared.
    std::optional<EvaluatorError> builtin(PredefinedWord w) {
        using E = EvaluatorError;
        const auto name = mirvel::to_string(w);
        if (w == PredefinedWord::DROP) {
            if (stack.empty()) return E(E::InsufficientForDrop{});
            stack.pop_back();
            return std::nullopt;
        }
        if (w == PredefinedWord::DUP) {
            if (stack.empty()) return E(E::InsufficientForDup{});
            return push(stack.back());
        }
        if (stack.empty()) return E(E::InsufficientForBinaryOp{name});
        // Over with two or more values only copies the second from the top: 3 4 becomes 3 4 3.
        // With a single value it falls through to the shared path below, which reports the missing
        // second operand.
        if (w == PredefinedWord::OVER && stack.size() >= 2) {
            if (auto err = push(stack[stack.size() - 2])) return err;
            return std::nullopt;
        }
        // The top of the stack is the right operand, so 7 2 with MINUS gives 5. Working in int
        // keeps the exact result until fits has judged it: 200 * 200 is 40000 here and is refused
        // rather than wrapped.
        const int b = stack.back();
        stack.pop_back();
        if (stack.empty()) return E(E::InsufficientForBinaryOp{name});
        const int a = stack.back();
        stack.pop_back();
        // Never past the bound: the two values just came off the stack.
        const auto put = [&](int v) { stack.push_back(static_cast<std::int16_t>(v)); };
        const auto fits = [](int v) { return v >= -32768 && v <= 32767; };
        switch (w) {
            case PredefinedWord::SWAP:
                put(b);
                put(a);
                return std::nullopt;
            case PredefinedWord::PLUS:
                if (!fits(a + b)) return E(E::Overflow{});
                put(a + b);
                return std::nullopt;
            case PredefinedWord::MINUS:
                // Any difference out of range counts as Underflow, even one too large: 32767 -
                // (-1) is 32768 and still gives Underflow, not Overflow.
                if (!fits(a - b)) return E(E::Underflow{});
                put(a - b);
                return std::nullopt;
            case PredefinedWord::MUL:
                if (!fits(a * b)) return E(E::Overflow{});
                put(a * b);
                return std::nullopt;
            case PredefinedWord::DIV:
                // Zero must be ruled out before the quotient is formed, even for the range test,
                // since dividing by zero is undefined in C++.
                if (b == 0) return E(E::ZeroDivErr{});
                // Only -32768 / -1 fails this test, giving 32768. Other quotients fit, and they
                // truncate toward zero: -7 / 2 is -3.
                if (!fits(a / b)) return E(E::Overflow{});
                put(a / b);
                return std::nullopt;
            case PredefinedWord::DROP:
            case PredefinedWord::DUP:
            case PredefinedWord::OVER: break;  // done above
        }
        // Not reached by over: with two values it returned early, and with fewer it ended in an
        // error above.
        std::abort();
    }

    // Runs a flattened body up to its first error. Elements must be integers or built-ins, as
    // std::get throws on any other kind. Built-ins go straight to builtin, so a user definition
    // stored under a built-in's spelling has no effect inside bodies.
    std::optional<EvaluatorError> run(const std::vector<AstElem>& body) {
        for (const auto& e : body) {
            if (const auto* i = std::get_if<AstElem::Int>(&e.kind)) {
                if (auto err = push(i->value)) return err;
            } else if (auto err = builtin(std::get<AstElem::PreDefined>(e.kind).word)) {
                return err;
            }
        }
        return std::nullopt;
    }

    std::optional<EvaluatorError> eval(const AstElem& e) {
        using E = EvaluatorError;
        if (const auto* i = std::get_if<AstElem::Int>(&e.kind)) return push(i->value);
        if (const auto* p = std::get_if<AstElem::PreDefined>(&e.kind)) {
            // A definition under a built-in's spelling wins when the built-in is called as a
            // statement of its own. This lookup happens only here, not while a body is flattened
            // or run.
            if (const auto it = dict.find(mirvel::spelling(p->word)); it != dict.end()) {
                return run(it->second);
            }
            return builtin(p->word);
        }
        if (const auto* w = std::get_if<AstElem::Word>(&e.kind)) {
            const auto it = dict.find(w->name);
            if (it == dict.end()) return E(E::UndefinedWord{w->name});
            return run(it->second);
        }
        const auto& def = std::get<AstElem::WordDef>(e.kind);
        std::vector<AstElem> flat;
        for (const auto& b : def.body) {
            if (const auto* w = std::get_if<AstElem::Word>(&b.kind)) {
                // Words are resolved while the definition is read, so a name not yet stored is an
                // error now rather than at the first call. A body that uses its own name gets the
                // previous definition, or this error if there is none.
                const auto it = dict.find(w->name);
                if (it == dict.end()) return E(E::UndefinedWord{w->name});
                flat.insert(flat.end(), it->second.begin(), it->second.end());
            } else {
                flat.push_back(b);
            }
            // Tested after each element, not once at the end, so that an oversized body is
            // reported before an undefined word further on. It also limits the work: stored bodies
            // are within the bound, so flat never grows past twice it.
            if (flat.size() > limits.max_body_elements) {
                return E(E::BodyTooLarge{def.name, limits.max_body_elements});
            }
        }
        const auto old = dict.find(def.name);
        // A redefinition frees the old body's share first. With a total of 10, an old body of 4
        // and a new one of 6, kept is 6 and the new total 12.
        const std::size_t kept = total - (old == dict.end() ? 0 : old->second.size());
        if (kept + flat.size() > limits.max_dictionary_elements) {
            return E(E::DictionaryFull{def.name, limits.max_dictionary_elements});
        }
        // Reached only once both bounds hold, so a refused definition leaves the old body and the
        // total in place.
        total = kept + flat.size();
        dict[def.name] = std::move(flat);
        return std::nullopt;
    }
};

// Each element is evaluated before the next is parsed, so a runtime error early in the input wins
// over a syntax error after it. The outer optional of next ends the loop; the inner expected
// carries either an element or a parser error.
std::expected<std::vector<std::int16_t>, EvaluatorError> model(
    const std::vector<std::string>& prog) {
    Naive n;
    mirvel::Parser parser(prog);
    while (auto parsed = parser.next()) {
        if (!*parsed) return std::unexpected(EvaluatorError(std::move(parsed->error())));
        if (auto err = n.eval(**parsed)) return std::unexpected(std::move(*err));
    }
    return n.stack;
}

bool known_message(std::string_view m) {
    static constexpr std::string_view exact[] = {
        "Empty Token",
        "Tried to start another word definition with <:> while defining a previous word",
        "drop requires at least one data point on the stack",
        "dup requires at least one data point on the stack",
        "Can't have a word definition inside a word definition",
        "Attempted to divide by zero",
        "Integer Overflow",
        "Integer Underflow",
        "Attempted to use unsimplified word def",
    };
    for (const auto e : exact) {
        if (m == e) return true;
    }
    static constexpr std::string_view prefixes[] = {
        "Invalid 16 bit signed integer: ",
        "Couldn't identify token type: ",
        "Unexpected end of token stream: was expecting ",
        "Invalid Word <",
        "Empty definition for ",
        "Undefined word: ",
        "Definition of ",
        "Stack overflow: the stack would hold more than ",
        "Step limit: the run would take more than ",
    };
    for (const auto p : prefixes) {
        if (m.starts_with(p)) return true;
    }
    // This message opens with the word's name, so it is recognised by its two ends instead of a
    // fixed prefix.
    return m.starts_with("<") && m.ends_with("> requires at least two data points on the stack");
}

// The statements through a session, one at a time, then the end of the input.
std::expected<mirvel::Stack, mirvel::SessionError> session_run(
    const std::vector<std::string>& prog) {
    // The same bounds as the run it is compared with; otherwise the two could differ on inputs
    // that reach a limit.
    mirvel::Session session(limits);
    for (const auto& statement : prog) {
        if (auto done = session.run(statement); !done) return std::unexpected(done.error());
    }
    if (auto done = session.finish(); !done) return std::unexpected(done.error());
    return session.stack();
}

// The text an error's position must show, when the error names it.
std::optional<std::string> named_text(const EvaluatorError& e) {
    using P = mirvel::ParserError;
    if (const auto* s = std::get_if<EvaluatorError::SyntaxError>(&e.kind)) {
        if (const auto* k = std::get_if<P::InvalidInt16>(&s->error.kind)) return k->token;
        if (const auto* k = std::get_if<P::Unidentified>(&s->error.kind)) return k->token;
        if (const auto* k = std::get_if<P::InvalidWord>(&s->error.kind)) return k->token;
        if (std::holds_alternative<P::NestedWordDef>(s->error.kind)) return ":";
        if (std::holds_alternative<P::EmptyDef>(s->error.kind)) return ";";
        return std::nullopt;
    }
    if (const auto* k = std::get_if<EvaluatorError::UndefinedWord>(&e.kind)) return k->name;
    // No value means that the error names no text, and check_session then skips the comparison
    // with the token.
    return std::nullopt;
}

void check_session(const std::vector<std::string>& prog,
                   const std::expected<mirvel::Stack, EvaluatorError>& got) {
    const auto through = session_run(prog);
    if (through.has_value() != got.has_value()) fail("session outcome differs from eval");
    if (through) {
        if (!(*through == *got)) fail("session stack differs from eval");
        return;
    }
    if (!(through.error().error == got.error())) fail("session error differs from eval");
    const mirvel::Position at = through.error().where;
    // Checked before prog is indexed. At least one statement exists even for empty input, because
    // split_at_nul starts with one empty piece.
    if (at.statement >= prog.size()) fail("position past the statements");
    const std::string& statement = prog[at.statement];
    // The offset is tested first so that the subtraction cannot wrap, and no sum of offset and
    // length is formed that could overflow. In a statement of 5 bytes, offset 3 allows length 2
    // but not 3.
    if (at.length == 0 || at.offset > statement.size() ||
        at.length > statement.size() - at.offset) {
        fail("position outside its statement");
    }
    const std::string_view token = std::string_view(statement).substr(at.offset, at.length);
    for (const char c : token) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
            fail("position not a token");
    }
    if (const auto named = named_text(got.error()); named && token != *named) {
        fail("position does not show the token the error names");
    }
    const auto* syntax = std::get_if<EvaluatorError::SyntaxError>(&got.error().kind);
    // Reading the first character is fine here, as a length of zero has already been refused.
    if (syntax && std::holds_alternative<mirvel::ParserError::UnexpectedEnd>(syntax->error.kind) &&
        token[0] != ':') {
        fail("a missing ';' not placed at its ':'");
    }
}

// The element an error inside a body failed at, as its token spells it; for a
// push past the bound any integer, or the two built-ins that leave more values
// than they take. Nothing for an error no element gives.
bool spells_failure(const EvaluatorError& e, std::string_view token) {
    using E = EvaluatorError;
    if (const auto* k = std::get_if<E::InsufficientForBinaryOp>(&e.kind)) return token == k->word;
    if (std::holds_alternative<E::InsufficientForDrop>(e.kind)) return token == "drop";
    if (std::holds_alternative<E::InsufficientForDup>(e.kind)) return token == "dup";
    if (std::holds_alternative<E::ZeroDivErr>(e.kind)) return token == "/";
    if (std::holds_alternative<E::Underflow>(e.kind)) return token == "-";
    if (std::holds_alternative<E::Overflow>(e.kind)) {
        return token == "+" || token == "*" || token == "/";
    }
    if (std::holds_alternative<E::StackOverflow>(e.kind)) {
        if (token == "dup" || token == "over") return true;
        return !token.empty() && (token[0] == '-' || (token[0] >= '0' && token[0] <= '9'));
    }
    return false;
}

void check_watched(const std::vector<std::string>& prog) {
    mirvel::Session plain(limits);
    mirvel::Session watched(limits);
    watched.keep_origins();
    std::vector<std::int16_t> last;
    bool stepped = false;
    auto note = [&](const mirvel::Step& step) {
        last.assign(step.stack.begin(), step.stack.end());
        stepped = true;
    };
    watched.trace(note);
    for (const auto& statement : prog) {
        stepped = false;
        const auto a = plain.run(statement);
        const auto b = watched.run(statement);
        if (a.has_value() != b.has_value() || (a && *a != *b)) fail("a watched run ends otherwise");
        const auto values = watched.stack().view();
        if (!(plain.stack() == watched.stack())) fail("a watched run leaves another stack");
        if (stepped && !std::equal(last.begin(), last.end(), values.begin(), values.end())) {
            fail("the last step shows another stack");
        }
        if (a) continue;
        if (!(a.error().error == b.error().error) || !(a.error().where == b.error().where)) {
            fail("a watched run fails otherwise");
        }
        for (const mirvel::Origin& o : b.error().origins) {
            if (o.where.statement >= prog.size()) fail("an origin past the statements");
            const std::string& text = prog[o.where.statement];
            if (o.where.length == 0 || o.where.offset > text.size() ||
                o.where.length > text.size() - o.where.offset) {
                fail("an origin outside its statement");
            }
        }
        if (!b.error().origins.empty()) {
            const mirvel::Position at = b.error().origins.front().where;
            const std::string_view token =
                std::string_view(prog[at.statement]).substr(at.offset, at.length);
            if (!spells_failure(b.error().error, token)) {
                fail("an error's innermost origin is not the element that failed");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> prog = split_at_nul(data, size);

    const auto got = mirvel::Evaluator::eval(prog, limits);
    check_session(prog, got);
    check_watched(prog);
    const std::string_view block(reinterpret_cast<const char*>(data), size);
    const auto packed = mirvel::Evaluator::eval(mirvel::PackedStatements{block}, limits);
    if (packed.has_value() != got.has_value() || (got && !(*packed == *got)) ||
        (!got && !(packed.error() == got.error()))) {
        fail("a packed block reads otherwise than its statements");
    }
    const auto want = model(prog);
    if (got.has_value() != want.has_value()) fail("outcome differs from the model");
    if (!got) {
        if (!(got.error() == want.error())) fail("error differs from the model");
        if (!known_message(mirvel::message(got.error()))) fail("unknown message form");
        return 0;
    }
    const auto values = got->view();
    if (!std::equal(values.begin(), values.end(), want->begin(), want->end())) {
        fail("stack differs from the model");
    }
    std::vector<std::string> again;
    for (const std::int16_t v : values) again.push_back(std::to_string(v));
    const auto round_trip = mirvel::Evaluator::eval(again);
    if (!round_trip || !(*round_trip == *got)) fail("printed stack does not evaluate to itself");
    const std::string printed = mirvel::to_string(*got);
    if (!printed.starts_with("Stack: [") || !printed.ends_with("]")) fail("printed form");
    return 0;
}
