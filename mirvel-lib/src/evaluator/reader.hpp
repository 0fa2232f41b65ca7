#pragma once

// The reader of definitions; included by evaluator.cpp and watched.cpp alone.
//
// A definition is read straight from the text of statements into its body, each
// element flattened as it is read, so that only the body is ever held; the
// failures of reading are placed at a token for a caller that places them.
// evaluator.cpp's statement loop hands a definition's tokens to it; watched.cpp
// runs its watched reading, which writes origins and traces.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "dictionary/table.hpp"
#include "evaluator/access.hpp"
#include "evaluator/flatten.hpp"
#include "evaluator/meter.hpp"
#include "evaluator/op.hpp"
#include "evaluator/top_level.hpp"
#include "evaluator/watch.hpp"
#include "mirvel/evaluator.hpp"
#include "mirvel/parser.hpp"
#include "origins/records.hpp"
#include "syntax/definition.hpp"
#include "syntax/scan.hpp"

namespace mirvel {
namespace {

using detail::Access;
using detail::Blame;
using detail::Definition;
using detail::Failure;
using detail::Meter;
using detail::OriginBuilder;
using detail::Table;
using detail::Token;
using detail::TokenKind;
using detail::Watch;

// Out of line: inlined, GCC 12 takes the wrapped error's strings for
// uninitialised (-Wmaybe-uninitialized).
[[gnu::noinline, gnu::cold]] EvaluatorError wrapped(ParserError error) {
    return EvaluatorError(EvaluatorError::SyntaxError{std::move(error)});
}

std::unexpected<Failure> failed(EvaluatorError error, Blame blame, std::string_view at = {}) {
    return std::unexpected(Failure{std::move(error), blame, at});
}

[[gnu::noinline, gnu::cold]] std::unexpected<Failure> syntax(ParserError error,
                                                             std::string_view at) {
    return failed(wrapped(std::move(error)), Blame::Token, at);
}

// Reading a definition straight into its body: each element goes through
// the flattening routine as it is read, so only the body is ever held.
struct Reader {
    [[gnu::always_inline]] static void open(Definition& def, std::string_view colon,
                                            Dictionary& dictionary) {
        def.step = Definition::Step::Name;
        def.any = false;
        def.pending.reset();
        Table::arena(dictionary).start(def.body.codes);
        def.body.count = 0;
        def.body.shape = {};
        def.colon = colon;
        def.colon_new = true;
        def.undefined_new = false;
    }

    // One element of the body. After the body's first error only syntax is
    // left to check: its syntax errors come before that error.
    [[gnu::always_inline]] static void element(Definition& def, const Piece& piece,
                                               std::size_t limit) {
        def.any = true;
        if (def.pending) return;
        if (!add(def.body, piece, limit)) {
            def.pending.emplace(EvaluatorError::BodyTooLarge{std::string(def.name), limit});
        }
    }

    static void word(Definition& def, std::string_view name, const Dictionary& dictionary) {
        def.any = true;
        if (def.pending) return;
        const StoredBody* body = Table::find(dictionary, name);
        if (body == nullptr) {
            def.pending.emplace(EvaluatorError::UndefinedWord{std::string(name)});
            def.undefined = name;
            def.undefined_new = true;
            return;
        }
        element(def, Piece{body, {}}, Table::body_limit(dictionary.limits()));
    }

    // Its ';': the place the definition will be stored at, or the first of
    // its errors that comes before paying for it.
    [[gnu::always_inline]] static std::expected<Table::Place, Failure> close(
        Definition& def, std::string_view semicolon, const Dictionary& dictionary) {
        def.close();
        if (!def.any) return syntax(detail::empty_body(def.name), semicolon);
        if (def.pending) {
            def.body.codes.drop();
            const bool undefined =
                std::holds_alternative<EvaluatorError::UndefinedWord>(def.pending->kind);
            return failed(std::move(*def.pending), undefined ? Blame::Undefined : Blame::Colon);
        }
        // One lookup of the name serves the bound and the store.
        const Table::Place place = Table::locate(dictionary, def.name);
        if (auto full =
                Table::past_bound(def.name, def.body.count, dictionary, Table::body(place))) {
            def.body.codes.drop();
            return failed(std::move(*full), Blame::Colon);
        }
        return place;
    }

    [[gnu::always_inline]] static void store(Definition& def, Table::Place place,
                                             Dictionary& dictionary) {
        detail::ArenaCodes& codes = def.body.codes;
        // Its host calls' records are the dictionary's already: it holds
        // every word this definition could have copied them from.
        auto kept = Access::kept(codes.size, def.body.count, def.body.shape);
        if (codes.size <= Access::held_codes && !codes.own) {
            // Held in the word itself: the arena's top is left as it was.
            Access::hold(kept.code, std::span<const Op>(codes.begin, codes.size));
            codes.forget();
        } else {
            kept.code.block = Table::arena(dictionary).keep(codes);
        }
        Table::put(dictionary, place, def.name, kept);
    }

    // Where reading a definition stopped: after its ';' with the place to
    // store it at, or at the end of its statement.
    struct Stop {
        const char* p;
        std::optional<Table::Place> place;
    };

    // Reads the open definition on from `p` up to its ';' or the end of the
    // statement, whichever comes first.
    // `watched`: a traced run, or a dictionary that keeps origins, which `b`
    // (null: none) writes; `w` is the run's watch, if any.
    template <bool watched, detail::Ending ending>
    [[gnu::always_inline]] static std::expected<Stop, Failure> on(const char* p,
                                                                  detail::Text<ending> text,
                                                                  const Dictionary& dictionary,
                                                                  Definition& def, const Watch* w,
                                                                  OriginBuilder* b) {
        if (def.step == Definition::Step::Name) {
            p = text.skip_blanks(p);
            if (text.at_end(p)) return Stop{p, std::nullopt};
            const Token name = detail::scan(p, text);
            const std::string_view at(p, static_cast<std::size_t>(name.end - p));
            p = name.end;
            if (!detail::is_word_shaped(name.kind)) {
                def.close();
                return syntax(detail::invalid_name(at), at);
            }
            def.name = at;
            def.step = Definition::Step::Body;
            if constexpr (watched) {
                if (b != nullptr) b->begin(colon_of(def, *w), Table::origins(dictionary)->room());
            }
        }
        const std::size_t limit = Table::body_limit(dictionary.limits());
        for (;;) {
            p = text.skip_blanks(p);
            if (text.at_end(p)) return Stop{p, std::nullopt};
            const Token token = detail::scan(p, text);
            const std::string_view at(p, static_cast<std::size_t>(token.end - p));
            p = token.end;
            switch (token.kind) {
                case TokenKind::Int:
                    element(def, Piece{nullptr, {OpCode::Int, 0, token.value}}, limit);
                    if constexpr (watched) {
                        if (b != nullptr && !def.pending) b->token(at);
                    }
                    break;
                case TokenKind::PreDefined:
                    element(def, Piece{nullptr, {static_cast<OpCode>(token.word), 0, 0}}, limit);
                    if constexpr (watched) {
                        if (b != nullptr && !def.pending) b->token(at);
                    }
                    break;
                case TokenKind::Word:
                    word(def, at, dictionary);
                    if constexpr (watched) {
                        if (b != nullptr && !def.pending) {
                            // A host word's call is an element of its own,
                            // as a built-in is; a user word's body, copied.
                            if (dictionary.is_host_word(at)) {
                                b->token(at);
                            } else {
                                const StoredBody* used = Table::find(dictionary, at);
                                b->word(at, at, used->size(),
                                        Table::origins(dictionary)->find(used));
                            }
                        }
                    }
                    break;
                case TokenKind::Semicolon: {
                    auto place = close(def, at, dictionary);
                    if (!place) return std::unexpected(std::move(place.error()));
                    if constexpr (watched) {
                        if (b != nullptr) b->finish(w->place(at), def.body.count);
                    }
                    return Stop{p, *place};
                }
                case TokenKind::Colon:
                case TokenKind::InvalidInt16:
                case TokenKind::InvalidWord:
                case TokenKind::Unidentified:
                    def.close();
                    return syntax(detail::token_error(token.kind, at, true), at);
            }
        }
    }

    // Where the open definition's ':' stands, for a run with a watch.
    static Position colon_of(const Definition& def, const Watch& w) {
        return def.colon_new ? w.place(def.colon) : w.colon_before;
    }

    // The definition just stored, in a dictionary that keeps origins: its
    // record, or, past the room the records have, where it was written
    // alone, or else none. So also when no builder wrote one. `replaced`:
    // a body was stored under its name before, whose record goes; a new
    // word has none to go.
    static void keep_origins(const Definition& def, const Dictionary& dictionary, Watch* w,
                             OriginBuilder* b, bool replaced) {
        detail::OriginStore& store = *Table::origins(dictionary);
        const StoredBody* body = Table::find(dictionary, def.name);
        if (replaced) store.erase(body);
        if (b == nullptr || !b->complete()) return;
        if (!store.put(body, b->header(), b->body())) {
            b->forget_elements();
            if (!store.put(body, b->header(), b->body())) return;
        }
        // One stretch for definitions that follow each other in a statement:
        // a file of many words is one.
        std::vector<Written>& stored = *w->stored;
        if (!stored.empty() && stored.back().semicolon.statement == b->colon().statement &&
            stored.back().semicolon.offset <= b->colon().offset) {
            stored.back().semicolon = b->semicolon();
        } else {
            stored.push_back(Written{b->colon(), b->semicolon()});
        }
    }

    // A traced run's step for a definition stored, or for one that failed
    // with `error`.
    [[gnu::noinline, gnu::cold]] static void trace_definition(const Definition& def,
                                                              const Dictionary& dictionary,
                                                              const Meter& meter,
                                                              const EvaluatorError* error) {
        const Watch& w = *meter.watch();
        Step step;
        step.kind = Step::Kind::Definition;
        step.name = def.name;
        step.body = error == nullptr ? Table::find(dictionary, def.name) : nullptr;
        step.stack = w.stack->view();
        step.at = colon_of(def, w);
        step.error = error;
        w.tracer->step(step, w.tracer->context);
    }

    // Reads on in the open definition, and stores it if its ';' comes, and
    // so on through the definitions that follow it at once: false when the
    // statement ended inside one. Out of line, so that the statement loop
    // keeps its state in registers. No element pays for a definition while
    // it is read, so one left open by an earlier statement (`goes_on`) looks
    // at the stop request itself as each statement begins: a long statement
    // comes in pieces (TopLevel::read), and a stop ends the reading between
    // two. A traced run, or a dictionary that keeps origins, is read by a
    // copy of its own in watched.cpp, so that this one compiles as it would
    // without them.
    template <detail::Ending ending>
    [[gnu::noinline]] static std::expected<bool, Failure> read(const char*& p,
                                                               detail::Text<ending> text,
                                                               Dictionary& dictionary, Meter& meter,
                                                               Definition& def, bool goes_on) {
        if (goes_on && meter.stop_requested()) [[unlikely]] {
            def.close();
            def.body.codes.drop();
            return failed(meter.refusal(), Blame::Colon);
        }
        if (Table::origins(dictionary) != nullptr || meter.run().traced()) [[unlikely]] {
            // A copy of the position goes out: the statement loop's own must
            // not escape into another translation unit, or the loop could no
            // longer keep it in a register.
            const char* at = p;
            auto done = detail::TopLevel::Watched::read(at, text, dictionary, meter, def);
            p = at;
            return done;
        }
        for (;;) {
            auto stop = on<false>(p, text, dictionary, def, nullptr, nullptr);
            if (!stop) [[unlikely]]
                return std::unexpected(std::move(stop.error()));
            p = stop->p;
            if (!stop->place) return false;
            if (!meter.take_definition(def.body.count)) [[unlikely]] {
                def.body.codes.drop();
                return failed(meter.refusal(), Blame::Colon);
            }
            store(def, *stop->place, dictionary);
            // A token that opens the next definition is taken here; any
            // other goes back to the statement.
            p = text.skip_blanks(p);
            if (text.at_end(p)) return true;
            const Token next = detail::scan(p, text);
            if (next.kind != TokenKind::Colon) return true;
            open(def, std::string_view(p, static_cast<std::size_t>(next.end - p)), dictionary);
            p = next.end;
        }
    }

    // The same for a traced run, or a dictionary that keeps origins, one
    // definition at a time: its origins written and kept, and traced once
    // stored. A ':' after it goes back to the statement loop, which opens
    // the next definition as it opens any; only the loop above takes one
    // itself, to save the round trip. Run by watched.cpp
    // (TopLevel::Watched::read).
    template <detail::Ending ending>
    static std::expected<bool, Failure> read_watched(const char*& p, detail::Text<ending> text,
                                                     Dictionary& dictionary, Meter& meter,
                                                     Definition& def) {
        Watch* const w = meter.watch();
        const bool kept = Table::origins(dictionary) != nullptr;
        OriginBuilder* const b = kept && w != nullptr ? w->builder : nullptr;
        auto stop = on<true>(p, text, dictionary, def, w, b);
        if (!stop) {
            // The definition's own errors end a traced run with its step.
            if (stop.error().blame != Blame::Token && meter.run().traced()) {
                trace_definition(def, dictionary, meter, &stop.error().error);
            }
            return std::unexpected(std::move(stop.error()));
        }
        p = stop->p;
        if (!stop->place) return false;
        const bool paid = meter.take_definition(def.body.count);
        if (!paid && !meter.traced()) {
            def.body.codes.drop();
            return failed(meter.refusal(), Blame::Colon);
        }
        const bool replaced = Table::body(*stop->place) != nullptr;
        store(def, *stop->place, dictionary);
        if (kept) keep_origins(def, dictionary, w, b, replaced);
        if (!paid) trace_definition(def, dictionary, meter, nullptr);
        return true;
    }
};

}  // namespace
}  // namespace mirvel
