// The evaluator: flattening's entries, the checked path's entries
// (evaluator/checked.hpp) and execute_body, which picks a path for a body,
// each kind of top-level element, and the loop that reads statements and
// runs their elements as it reads them, with the entry points. The hot
// paths meet here, in one translation unit, so that they inline into each
// other: the statement loop, the reader of definitions
// (evaluator/reader.hpp), the dispatch of a body's codes
// (evaluator/dispatch.hpp) and a dictionary lookup (dictionary/table.hpp).

#include "mirvel/evaluator.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "dictionary/table.hpp"
#include "evaluator/access.hpp"
#include "evaluator/checked.hpp"
#include "evaluator/code.hpp"
#include "evaluator/dispatch.hpp"
#include "evaluator/flatten.hpp"
#include "evaluator/meter.hpp"
#include "evaluator/reader.hpp"
#include "evaluator/statements.hpp"
#include "evaluator/top_level.hpp"
#include "evaluator/words.hpp"
#include "host_word/record.hpp"
#include "syntax/definition.hpp"
#include "syntax/scan.hpp"

namespace mirvel {

using detail::Access;
using detail::Table;

namespace {

using detail::Flattening;

}  // namespace

// Flattening (evaluator/flatten.hpp), of any elements or of a definition's body.

StoredBody::StoredBody(std::span<const AstElem> elems) {
    if (elems.size() > max_elements) {
        MIRVEL_THROW(std::length_error("mirvel: a body past max_elements"));
    }
    Flattening<std::vector<Op>> flat;
    flat.codes.reserve(elems.size());
    for (const AstElem& elem : elems) flat.put(to_op(elem));
    *this = finish(flat);
}

std::expected<StoredBody, EvaluatorError> Evaluator::simplify_word_def(
    std::string_view name, std::span<const AstElem> body, const Dictionary& dictionary) {
    // Errors come out in element order, as a copy made element by element
    // would meet them: the body bound after each element, the dictionary's
    // once all are in.
    const std::size_t limit = Table::body_limit(dictionary.limits());
    Flattening<std::vector<Op>> flat;
    for (const AstElem& elem : body) {
        auto piece = resolve(elem, dictionary);
        if (!piece) return std::unexpected(std::move(piece.error()));
        if (!add(flat, *piece, limit)) {
            return fail(EvaluatorError::BodyTooLarge{std::string(name), limit});
        }
    }
    if (auto full =
            Table::past_bound(name, flat.count, dictionary, Table::find(dictionary, name))) {
        return std::unexpected(std::move(*full));
    }
    return finish(flat);
}

// The checked path's entries, and execute_body, which takes the unchecked
// path where it can.

std::expected<void, EvaluatorError> Evaluator::eval_predefined_word(PredefinedWord word,
                                                                    Stack& stack,
                                                                    std::size_t max_depth) {
    return with_word(
        word, [&]<PredefinedWord known>() { return checked<known>(stack.values, max_depth); },
        []() -> std::expected<void, EvaluatorError> { defect(); });
}

std::expected<void, EvaluatorError> Evaluator::execute_checked(const StoredBody& body, Stack& stack,
                                                               std::size_t max_depth,
                                                               HostCall& calls) {
    const auto builtin = [&](PredefinedWord word) {
        return eval_predefined_word(word, stack, max_depth);
    };
    std::expected<void, EvaluatorError> done;
    for_each_element(Access::code(body), [&](Op element, const detail::HostRecord* host) {
        done = checked_element(element, host, stack.values, max_depth, calls, builtin);
        return done.has_value();
    });
    return done;
}

std::expected<void, EvaluatorError> Evaluator::execute_body(const StoredBody& body, Stack& stack,
                                                            std::size_t max_depth,
                                                            HostCall& calls) {
    auto& v = stack.values;
    // Too shallow for the whole body, or too close to the bound: some element
    // will fail for want of values or of room. Going element by element finds
    // the first such one, as the program reads.
    if (v.size() < body.need() || body.rise() > max_depth - std::min(max_depth, v.size())) {
        return execute_checked(body, stack, max_depth, calls);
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
    // Bodies of a dictionary that holds host words have a loop of their own,
    // so that the others' loops carry nothing of them.
    const Fault fault = calls.hosts           ? dispatch<true, true>(code, top, base, &calls)
                        : entry > body.need() ? dispatch<false>(code, top, base)
                                              : dispatch<true>(code, top, base);
    v.resize(static_cast<std::size_t>(top - base));
    if (fault != Fault::None) [[unlikely]] {
        if (fault == Fault::Host) return host_failure(calls);
        return fault_error(fault);
    }
    return {};
}

// Top-level elements, and statements read straight from their text.

namespace {

// What running a stored body costs: its elements, and never nothing, so that
// every top-level element moves the countdown on toward a look at the flag.
std::size_t steps_of(const StoredBody& body) { return std::max<std::size_t>(body.size(), 1); }

using Done = std::expected<void, EvaluatorError>;
using detail::Blame;
using detail::Definition;
using detail::Failure;
using detail::Meter;
using detail::Token;
using detail::TokenKind;

}  // namespace

// Each kind of top-level element, once: eval_ast_el's elements and the
// tokens read from statements both go through these.
struct detail::TopLevel::Elements {
    // The window over the stack as it is, with no room yet.
    [[gnu::always_inline]] static Window open(Stack& stack) {
        std::int16_t* const base = stack.values.data();
        std::int16_t* const top = base + stack.values.size();
        return {base, top, top};
    }
    // The stack as the window leaves it: its room is no value.
    [[gnu::always_inline]] static void close(Stack& stack, const Window& w) {
        auto& v = stack.values;
        v.erase(v.begin() + (w.top - w.base), v.end());
    }
    // A full window with more room, within the vector's capacity and the
    // bound, made as values; still full when there is none. By value, so
    // that the caller's window stays in registers.
    [[gnu::noinline]] static Window extend(Stack& stack, Window w, std::size_t max_depth) {
        auto& v = stack.values;
        const auto depth = static_cast<std::size_t>(w.top - w.base);
        const std::size_t room = std::min(v.capacity(), max_depth);
        if (depth >= room) return w;
        // A little at a time: the room is written as it is made, and most
        // runs push few values between calls of user words.
        v.resize(depth + std::min<std::size_t>(room - depth, 64));
        std::int16_t* const base = v.data();
        return {base, base + depth, base + v.size()};
    }

    // `at`: the element's token, for a traced step; empty for an element
    // built by a library user, whose run is never traced.
    [[gnu::always_inline]] static Done integer(std::int16_t value, Stack& stack,
                                               std::size_t max_depth, Meter& meter,
                                               std::string_view at) {
        if (!meter.take(1)) [[unlikely]] {
            if (!meter.traced()) return std::unexpected(meter.refusal());
            return Watched::integer(value, stack, max_depth, meter, at);
        }
        if (stack.size() >= max_depth) return fail(EvaluatorError::StackOverflow{max_depth});
        push_within(stack.values, value, max_depth);
        return {};
    }

    [[gnu::always_inline]] static Done predefined(PredefinedWord word, Stack& stack,
                                                  const Dictionary& dictionary, Meter& meter,
                                                  std::string_view at) {
        const std::size_t max_depth = dictionary.limits().max_stack_values;
        // A user body under a built-in's spelling wins at the top level only.
        if (const StoredBody* body = dictionary.find(word)) [[unlikely]] {
            return call(spelling(word), *body, stack, dictionary, meter, at);
        }
        if (!meter.take(1)) [[unlikely]] {
            if (!meter.traced()) return std::unexpected(meter.refusal());
            return Watched::builtin(word, stack, max_depth, meter, at);
        }
        if (meter.keeps_operands()) [[unlikely]]
            return keeping_operands(word, stack, max_depth);
        return Evaluator::eval_predefined_word(word, stack, max_depth);
    }

    // A built-in that leaves the stack as it found it when it fails, as a
    // session's top level runs one: the user keeps the values the failed
    // word would have taken. A built-in takes at most most_taken values, and
    // a failed one never leaves more than it found.
    [[gnu::noinline]] static Done keeping_operands(PredefinedWord word, Stack& stack,
                                                   std::size_t max_depth) {
        auto& v = stack.values;
        const std::size_t depth = v.size();
        const std::size_t kept = std::min(depth, most_taken);
        const auto taken = static_cast<std::ptrdiff_t>(kept);
        std::array<std::int16_t, most_taken> operands{};
        std::copy(v.end() - taken, v.end(), operands.begin());
        auto done = Evaluator::eval_predefined_word(word, stack, max_depth);
        if (!done) {
            v.resize(depth - kept);
            v.insert(v.end(), operands.begin(), operands.begin() + taken);
        }
        return done;
    }

    [[gnu::always_inline]] static Done word(std::string_view name, Stack& stack,
                                            const Dictionary& dictionary, Meter& meter) {
        const StoredBody* body = Table::find(dictionary, name);
        if (body == nullptr) [[unlikely]]
            return fail(EvaluatorError::UndefinedWord{std::string(name)});
        return call(name, *body, stack, dictionary, meter, name);
    }

    // A user word's body called at the top level under `name`, at `at`.
    [[gnu::always_inline]] static Done call(std::string_view name, const StoredBody& body,
                                            Stack& stack, const Dictionary& dictionary,
                                            Meter& meter, std::string_view at) {
        if (!meter.take(steps_of(body))) [[unlikely]] {
            if (!meter.traced()) return std::unexpected(meter.refusal());
            return Watched::body(name, body, stack, dictionary, meter, at);
        }
        // Origins are kept: an error is placed inside the body.
        if (Table::origins(dictionary) != nullptr) [[unlikely]] {
            return Watched::placed(name, body, stack, dictionary, meter);
        }
        return Evaluator::execute_body(body, stack, dictionary.limits().max_stack_values,
                                       meter.calls());
    }
};

std::expected<void, EvaluatorError> detail::TopLevel::element(const AstElem& elem, Stack& stack,
                                                              Dictionary& dictionary,
                                                              Meter& meter) {
    if (const auto* i = std::get_if<AstElem::Int>(&elem.kind)) {
        return Elements::integer(i->value, stack, dictionary.limits().max_stack_values, meter, {});
    }
    if (const auto* p = std::get_if<AstElem::PreDefined>(&elem.kind)) {
        // A value none of the eight has (a library user's cast) is refused as
        // a stored body refuses it, before anything indexes by it.
        if (!is_predefined(p->word)) return fail(EvaluatorError::UnsimplifiedDef{});
        return Elements::predefined(p->word, stack, dictionary, meter, {});
    }
    if (const auto* word = std::get_if<AstElem::Word>(&elem.kind)) {
        return Elements::word(word->name, stack, dictionary, meter);
    }
    const auto& def = std::get<AstElem::WordDef>(elem.kind);
    // A definition built by hand keeps the rules the parser's keep.
    if (!detail::is_name(def.name)) return std::unexpected(wrapped(detail::invalid_name(def.name)));
    if (def.body.empty()) return std::unexpected(wrapped(detail::empty_body(def.name)));
    auto body = Evaluator::simplify_word_def(def.name, def.body, dictionary);
    if (!body) return std::unexpected(std::move(body.error()));
    if (!meter.take_definition(body->size())) return std::unexpected(meter.refusal());
    Table::store(dictionary, Table::locate(dictionary, def.name), def.name, *body);
    return {};
}

EvaluatorError detail::Definition::unexpected_end() const {
    return wrapped(step == Step::Name ? no_name() : no_end(name));
}

namespace {

// A built-in on a run's window (see detail::Window) when the stack has what
// it takes and the window the room for what it adds, and its arithmetic
// succeeds: true, and done. Otherwise false, and nothing has changed, so
// that checked<word> then runs it with its errors.
template <PredefinedWord word>
[[gnu::always_inline]] inline bool quick(detail::Window& w) {
    constexpr PredefinedWordInfo info = predefined_word_info(word);
    if (w.top - w.base < info.takes) return false;
    if constexpr (info.leaves > info.takes) {
        if (w.limit - w.top < info.leaves - info.takes) return false;
    }
    int in[most_taken] = {};
    int out[most_left] = {};
    for (std::ptrdiff_t i = 0; i < info.takes; ++i) in[i] = w.top[i - info.takes];
    if (apply<word>(in, out) != Fault::None) return false;
    std::int16_t* const at = w.top - info.takes;
    for (std::size_t i = 0; i < info.leaves; ++i) at[i] = static_cast<std::int16_t>(out[i]);
    w.top = at + info.leaves;
    return true;
}

[[gnu::always_inline]] inline bool quick(PredefinedWord word, detail::Window& w) {
    return with_word(
        word, [&]<PredefinedWord known>() { return quick<known>(w); }, [] { return false; });
}

// Where a statement goes on after a token the window did not serve: at `p`,
// or nowhere when it ended inside a definition.
struct Resume {
    const char* p;
    bool goes_on;
};

// A token that the window does not serve, at `start`, on the stack itself.
// Everything by value but what it changes, so that the caller's state stays
// in registers.
template <detail::Ending ending>
[[gnu::noinline]] std::expected<Resume, Failure> slow(Token token, const char* start,
                                                      detail::Text<ending> text, Stack& stack,
                                                      Dictionary& dictionary, Meter& meter,
                                                      Definition& def) {
    using Elements = detail::TopLevel::Elements;
    const std::string_view at(start, static_cast<std::size_t>(token.end - start));
    const std::size_t max_depth = dictionary.limits().max_stack_values;
    switch (token.kind) {
        case TokenKind::Int:
            if (auto done = Elements::integer(token.value, stack, max_depth, meter, at); !done) {
                return failed(std::move(done.error()), Blame::Token, at);
            }
            return Resume{token.end, true};
        case TokenKind::PreDefined:
            if (auto done = Elements::predefined(token.word, stack, dictionary, meter, at); !done) {
                return failed(std::move(done.error()), Blame::Token, at);
            }
            return Resume{token.end, true};
        case TokenKind::Word:
            if (auto done = Elements::word(at, stack, dictionary, meter); !done) {
                return failed(std::move(done.error()), Blame::Token, at);
            }
            return Resume{token.end, true};
        case TokenKind::Colon: {
            // Whatever follows the colon in its token, it opens a definition.
            Reader::open(def, at, dictionary);
            const char* p = token.end;
            auto read = Reader::read(p, text, dictionary, meter, def, false);
            if (!read) return std::unexpected(std::move(read.error()));
            return Resume{p, *read};
        }
        case TokenKind::Semicolon:
        case TokenKind::InvalidInt16:
        case TokenKind::InvalidWord:
        case TokenKind::Unidentified: break;
    }
    return syntax(detail::token_error(token.kind, at, false), at);
}

}  // namespace

template <typename Form>
std::expected<void, Failure> detail::TopLevel::statements(Form prog, Stack& stack,
                                                          Dictionary& dictionary, Meter& meter,
                                                          Definition& def) {
    const std::size_t max_depth = dictionary.limits().max_stack_values;
    // The countdown and one window over the stack for all the statements,
    // kept here so that they stay in registers: handed over whenever a slow
    // path runs, and on the way out.
    Meter m = meter;
    Window w = Elements::open(stack);
    // Each statement is read to its end, where `p` stands when the next one is taken.
    for (auto at = cursor(prog); at.more();) {
        // A std::string or a C string ends in a NUL, so its bytes are scanned
        // for NUL and blanks alone; a view is compared with its end.
        const auto text = text_of(at.get());
        const char* p = begin_of(at.get());
        if (def.open()) {
            meter = m;
            auto read = Reader::read(p, text, dictionary, meter, def, true);
            m = meter;
            if (!read) {
                Elements::close(stack, w);
                return std::unexpected(std::move(read.error()));
            }
            if (!*read) {
                at.next(p);
                continue;
            }
        }
        for (;;) {
            Token token{};
            const char* start = nullptr;
            // Integers and built-ins that the window holds, each paid from the
            // countdown: no call, so that all of this stays in registers.
            for (;;) {
                p = text.skip_blanks(p);
                if (text.at_end(p)) {
                    start = nullptr;
                    break;
                }
                start = p;
                token = scan(p, text);
                p = token.end;
                if (token.kind == TokenKind::Int) {
                    if (w.top == w.limit || !m.take_quick(1)) break;
                    *w.top++ = token.value;
                } else if (token.kind == TokenKind::PreDefined) {
                    if (Table::overridden(dictionary, token.word) || !m.take_quick(1)) break;
                    if (!quick(token.word, w)) {
                        m.refund(1);
                        break;
                    }
                } else {
                    break;
                }
            }
            if (start == nullptr) break;  // the statement has ended
            // A full window that can take more: the token again, with the room.
            if ((token.kind == TokenKind::Int || token.kind == TokenKind::PreDefined) &&
                w.top == w.limit) {
                w = Elements::extend(stack, w, max_depth);
                if (w.top != w.limit) {
                    p = start;
                    continue;
                }
            }
            // Anything else on the stack itself.
            meter = m;
            Elements::close(stack, w);
            auto done = slow(token, start, text, stack, dictionary, meter, def);
            if (!done) return std::unexpected(std::move(done.error()));
            m = meter;
            w = Elements::open(stack);
            p = done->p;
            if (!done->goes_on) break;  // the statement ended inside a definition
        }
        at.next(p);
    }
    meter = m;
    Elements::close(stack, w);
    return {};
}

std::expected<void, Failure> detail::TopLevel::read(char* text, std::size_t size, Stack& stack,
                                                    Dictionary& dictionary, Meter& meter,
                                                    Definition& def) {
    // Reading this much takes a millisecond or so.
    constexpr std::size_t piece = std::size_t{1} << 18;
    if (size <= piece) {
        const detail::NulEnded whole{text, text + size};
        return statements(std::span(&whole, 1), stack, dictionary, meter, def);
    }
    // Tokens run on from one piece into the next as from one statement into
    // the next; each piece ends where a blank was. The text's own NUL ends
    // the last.
    for (std::size_t from = 0; from < size;) {
        std::size_t to = std::min(from + piece, size);
        while (to < size && !is_blank(text[to])) ++to;
        text[to] = '\0';
        const detail::NulEnded part{text + from, text + to};
        auto done = statements(std::span(&part, 1), stack, dictionary, meter, def);
        if (!done) return done;
        from = to + 1;
    }
    return {};
}

namespace {

// A block's statements, and after them the bytes after its last NUL, if
// any, as a statement of their own.
std::expected<void, Failure> read_block(std::string_view text, Stack& stack, Dictionary& dictionary,
                                        Meter& meter, Definition& def) {
    const std::size_t last = text.rfind('\0');
    const std::size_t ended = last == std::string_view::npos ? 0 : last + 1;
    const PackedStatements whole{text.substr(0, ended)};
    if (auto done = detail::TopLevel::statements(whole, stack, dictionary, meter, def); !done) {
        return done;
    }
    if (ended == text.size()) return {};
    const std::string_view rest = text.substr(ended);
    return detail::TopLevel::statements(std::span<const std::string_view>(&rest, 1), stack,
                                        dictionary, meter, def);
}

}  // namespace

std::expected<void, Failure> detail::TopLevel::program(Statements prog, Stack& stack,
                                                       Dictionary& dictionary, Meter& meter,
                                                       Definition& def) {
    using Form = Statements::Form;
    switch (prog.form) {
        case Form::Strings:
            return statements(std::span(static_cast<const std::string*>(prog.data), prog.count),
                              stack, dictionary, meter, def);
        case Form::Views:
            return statements(
                std::span(static_cast<const std::string_view*>(prog.data), prog.count), stack,
                dictionary, meter, def);
        case Form::CStrings:
            return statements(std::span(static_cast<const char* const*>(prog.data), prog.count),
                              stack, dictionary, meter, def);
        case Form::Packed:
            return read_block({static_cast<const char*>(prog.data), prog.count}, stack, dictionary,
                              meter, def);
    }
    defect();
}

// The entry points.

std::expected<Stack, EvaluatorError> Evaluator::eval(std::span<const std::string> prog,
                                                     Limits limits) {
    return eval(Statements(prog), limits);
}

std::expected<Stack, EvaluatorError> Evaluator::eval(Statements prog, Limits limits) {
    Stack stack;
    Dictionary dictionary(limits);
    if (auto done = eval_prog_vec(prog, stack, dictionary); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return stack;
}

std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(std::span<const std::string> prog,
                                                             Stack& stack, Dictionary& dictionary) {
    return eval_prog_vec(Statements(prog), stack, dictionary);
}

// The parser's elements and these read the same: the tokens are classified
// by the same scan and each element runs through TopLevel::Elements, with nothing
// built in between.
std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(Statements prog, Stack& stack,
                                                             Dictionary& dictionary) {
    // A host word of this dictionary's run calling back into it.
    if (Table::calling(dictionary)) return fail(EvaluatorError::ReentrantCall{});
    HostCall calls(Table::calling(dictionary), Table::has_hosts(dictionary));
    detail::RunControl control(dictionary.limits().max_steps, nullptr, calls);
    Meter meter(control);
    Definition def;
    if (auto done = detail::TopLevel::program(prog, stack, dictionary, meter, def); !done) {
        return std::unexpected(std::move(done.error().error));
    }
    if (def.open()) return std::unexpected(def.unexpected_end());
    return {};
}

std::expected<void, EvaluatorError> Evaluator::eval_ast_el(const AstElem& elem, Stack& stack,
                                                           Dictionary& dictionary) {
    if (Table::calling(dictionary)) return fail(EvaluatorError::ReentrantCall{});
    HostCall calls(Table::calling(dictionary), Table::has_hosts(dictionary));
    detail::RunControl control(dictionary.limits().max_steps, nullptr, calls);
    Meter meter(control);
    return detail::TopLevel::element(elem, stack, dictionary, meter);
}

}  // namespace mirvel
