#pragma once

// Random scripts of definitions, redefinitions, lookups and runs, played on
// the library and on a plain model of the language side by side: the model
// keeps each word as the elements it flattens to, in a std::map, and runs
// them one at a time. The dictionary's fast paths (names hashed and compared
// a word or two at a time, an open-addressing slot table that grows, bodies
// held in the entry, in rooms of size classes in an arena, or in blocks of
// their own) all sit between a definition and its lookup, so the scripts aim
// at them: names of every length up to 40 bytes that share their bytes but
// one or two, the built-ins' spellings, bodies of every size class and past
// the arena's bound, and enough words to grow the table and fill several
// blocks. Used by dictionary_test.cpp, with a seeded generator, and by
// fuzz/dictionary_fuzz.cpp, with the fuzzer's bytes; gtest-free for that.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mirvel/ast_elem.hpp"
#include "mirvel/evaluator.hpp"
#include "mirvel/session.hpp"
#include "mirvel/stack.hpp"

namespace mirvel::model {

// Where a script's choices come from: a seeded generator, which never runs
// out, or a fuzzer's bytes, which end the script when they do.
class Choices {
 public:
    explicit Choices(std::uint64_t seed) : rng(seed) {}
    Choices(const std::uint8_t* data, std::size_t size) : bytes(data), left(size), bounded(true) {}

    [[nodiscard]] bool done() const { return bounded && left == 0; }

    // A number below `n` (at least 1); from bytes, as few as cover `n`, and
    // 0 once they have run out.
    std::size_t below(std::size_t n) {
        if (!bounded) return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
        std::size_t v = 0;
        for (std::uint64_t range = 1; range < n && left > 0; range <<= 8) v = v << 8 | next();
        return v % n;
    }
    bool one_in(std::size_t n) { return below(n) == 0; }
    // A seed for a generator of the script's own (from bytes, four of them).
    std::uint64_t seed() {
        if (!bounded) return rng();
        std::uint64_t v = 0;
        for (int i = 0; i < 4 && left > 0; ++i) v = v << 8 | next();
        return v;
    }
    template <typename T, std::size_t N>
    const T& pick(const T (&from)[N]) {
        return from[below(N)];
    }

 private:
    std::uint8_t next() {
        --left;
        return *bytes++;
    }

    std::mt19937_64 rng;
    const std::uint8_t* bytes = nullptr;
    std::size_t left = 0;
    bool bounded = false;
};

// One element of a flattened body: an integer or a built-in.
struct Element {
    bool number;
    std::int16_t value;
    PredefinedWord word;
};
using Body = std::vector<Element>;

// What a program writes: a number, a built-in's spelling, or a user word's name.
struct Piece {
    enum class Kind { Number, Builtin, Word } kind;
    std::int16_t value = 0;
    PredefinedWord word{};
    std::string name;
};

// One top-level item of a statement: a definition, or one piece.
struct Item {
    bool definition = false;
    std::string name;           // of a definition
    std::vector<Piece> pieces;  // a definition's body, or the one piece
};

// The language as plainly as it can be written.
class Model {
 public:
    using Outcome = std::optional<EvaluatorError>;  // nullopt: it ran

    std::map<std::string, Body> words;
    std::vector<std::int16_t> stack;
    std::size_t total = 0;  // elements over all bodies
    // A session's rule: a built-in that fails at the top level leaves the
    // stack as it was.
    bool keeps_operands = false;

    Outcome builtin(PredefinedWord w) {
        using E = EvaluatorError;
        if (w == PredefinedWord::DROP || w == PredefinedWord::DUP) {
            if (stack.empty()) {
                return w == PredefinedWord::DROP ? E(E::InsufficientForDrop{})
                                                 : E(E::InsufficientForDup{});
            }
            if (w == PredefinedWord::DROP) {
                stack.pop_back();
            } else {
                stack.push_back(stack.back());
            }
            return std::nullopt;
        }
        // b comes off before a is looked for: one value short still costs b.
        const E shortage(E::InsufficientForBinaryOp{to_string(w)});
        if (stack.empty()) return shortage;
        const int b = stack.back();
        stack.pop_back();
        if (stack.empty()) return shortage;
        const int a = stack.back();
        stack.pop_back();
        const auto put = [&](int v) { stack.push_back(static_cast<std::int16_t>(v)); };
        const auto fits = [](int v) { return v >= -32768 && v <= 32767; };
        switch (w) {
            case PredefinedWord::OVER:
                put(a);
                put(b);
                put(a);
                return std::nullopt;
            case PredefinedWord::SWAP:
                put(b);
                put(a);
                return std::nullopt;
            case PredefinedWord::PLUS:
                if (!fits(a + b)) return E(E::Overflow{});
                put(a + b);
                return std::nullopt;
            case PredefinedWord::MINUS:
                if (!fits(a - b)) return E(E::Underflow{});
                put(a - b);
                return std::nullopt;
            case PredefinedWord::MUL:
                if (!fits(a * b)) return E(E::Overflow{});
                put(a * b);
                return std::nullopt;
            case PredefinedWord::DIV:
                if (b == 0) return E(E::ZeroDivErr{});
                if (!fits(a / b)) return E(E::Overflow{});
                put(a / b);
                return std::nullopt;
            case PredefinedWord::DROP:
            case PredefinedWord::DUP: break;
        }
        return shortage;  // not reached: the eight are all above
    }

    Outcome run(const Body& body) {
        for (const Element& e : body) {
            if (e.number) {
                stack.push_back(e.value);
            } else if (auto failed = builtin(e.word)) {
                return failed;
            }
        }
        return std::nullopt;
    }

    // A top-level piece: a built-in's spelling runs the body stored under
    // it, if any.
    Outcome top(const Piece& p) {
        switch (p.kind) {
            case Piece::Kind::Number: stack.push_back(p.value); return std::nullopt;
            case Piece::Kind::Builtin: {
                const auto it = words.find(std::string(spelling(p.word)));
                if (it != words.end()) return run(it->second);
                const std::vector<std::int16_t> before =
                    keeps_operands ? stack : std::vector<std::int16_t>{};
                auto failed = builtin(p.word);
                if (failed && keeps_operands) stack = before;
                return failed;
            }
            case Piece::Kind::Word: {
                const auto it = words.find(p.name);
                if (it == words.end()) return EvaluatorError(EvaluatorError::UndefinedWord{p.name});
                return run(it->second);
            }
        }
        return std::nullopt;
    }

    // Flattened when it is made: a user word in the body is a copy of the
    // body stored under it now; a built-in stays one, whatever is stored
    // under its spelling.
    Outcome define(const std::string& name, const std::vector<Piece>& pieces) {
        Body flat;
        for (const Piece& p : pieces) {
            if (p.kind == Piece::Kind::Word) {
                const auto it = words.find(p.name);
                if (it == words.end()) return EvaluatorError(EvaluatorError::UndefinedWord{p.name});
                flat.insert(flat.end(), it->second.begin(), it->second.end());
            } else {
                flat.push_back({p.kind == Piece::Kind::Number, p.value, p.word});
            }
        }
        Body& slot = words[name];
        total = total - slot.size() + flat.size();
        slot = std::move(flat);
        return std::nullopt;
    }

    Outcome statement(const std::vector<Item>& items) {
        for (const Item& item : items) {
            auto done = item.definition ? define(item.name, item.pieces) : top(item.pieces[0]);
            if (done) return done;
        }
        return std::nullopt;
    }
};

// A body's elements as to_string(const StoredBody&) shows them.
inline std::string shown(const Body& body) {
    std::string out;
    for (const Element& e : body) {
        if (!out.empty()) out += ' ';
        out += e.number ? std::to_string(e.value) : std::string(spelling(e.word));
    }
    return out;
}

// What a body takes from the stack and leaves there.
inline StackEffect effect_of(const Body& body) {
    std::ptrdiff_t depth = 0;
    std::ptrdiff_t need = 0;
    for (const Element& e : body) {
        const std::ptrdiff_t takes = e.number ? 0 : predefined_word_info(e.word).takes;
        const std::ptrdiff_t leaves = e.number ? 1 : predefined_word_info(e.word).leaves;
        need = std::max(need, takes - depth);
        depth += leaves - takes;
    }
    return {static_cast<std::size_t>(need), static_cast<std::size_t>(need + depth)};
}

// Text with every byte outside printable ASCII as \xNN, cut at `most` bytes.
inline std::string printable(std::string_view text, std::size_t most = 240) {
    std::string out;
    for (const char c : text.substr(0, most)) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f) {
            out += c;
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    if (text.size() > most) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// How a script drives the library.
struct Settings {
    std::size_t names = 16;  // distinct names it may define, at most
    bool session = false;    // through a Session, else eval_prog_vec
    // Bodies of every size the arena has rooms for and past its bound, else
    // of its smaller rooms only.
    bool large = false;
};

// The elements of all bodies together stay under this, so that no limit is
// met and a step stays within milliseconds.
inline constexpr std::size_t most_in_all = 1 << 20;

class Script {
 public:
    using Failure = std::optional<std::string>;  // what differs, if anything

    Script(Settings settings, Choices& choices) : how(settings), choose(choices) {
        if (how.session) session.emplace();
        model.keeps_operands = how.session;
        make_names();
    }

    // One step of the script.
    Failure step() {
        if (model.stack.size() > 256) clear_stack();
        const std::size_t kind = choose.below(40);
        if (kind < 14) return statement(mixed());
        if (kind < 20) return statement(runs());
        if (kind < 26) return statement({definition(pick_name(), sized_body())});
        if (kind < 30) return look_up(choose.one_in(8) ? absent_name() : pick_name());
        if (kind < 32) return statement(many_definitions());
        if (kind < 33) return look_all(choose.one_in(8));
        if (kind < 34) return carry_over();
        if (kind < 38) {
            clear_stack();
            return std::nullopt;
        }
        return statement({definition(pick_name(), copies())});
    }

    // Every word and every name, against the model: each body's size and
    // effect, and when `whole`, its every element.
    Failure look_all(bool whole = true) const { return compare_words(dictionary(), whole); }

 private:
    // Names that share all their bytes but one or two: a base of 40 letters
    // from a few, cut to a length and changed at a position the script
    // prefers (so that `abcda` to `abcdh` come together), now and then
    // elsewhere too; and the built-ins' spellings.
    // The scheme comes from the script's choices, the letters from a
    // generator they seed, so that a thousand names take a few bytes of a
    // fuzzer's input.
    void make_names() {
        const bool one_length = choose.one_in(2);
        const std::size_t length = 1 + choose.below(40);
        const std::size_t at = choose.below(40);
        const bool from_end = choose.one_in(2);
        Choices local(choose.seed());
        const auto letter = [&] { return static_cast<char>('a' + local.below(8)); };
        std::string base(40, 'a');
        for (char& c : base) c = letter();
        for (std::size_t tries = 0; pool.size() < how.names && tries < 4 * how.names; ++tries) {
            if (local.one_in(12)) {
                add_name(
                    std::string(spelling(predefined_words[local.below(predefined_word_count)])));
                continue;
            }
            const std::size_t n = one_length ? length : 1 + local.below(40);
            std::string name = base.substr(0, n);
            const std::size_t p = local.one_in(4) ? local.below(n) : at % n;
            name[from_end ? n - 1 - p : p] = letter();
            if (local.one_in(4)) name[local.below(n)] = letter();
            add_name(std::move(name));
        }
    }
    void add_name(std::string name) {
        if (in_pool.insert(name).second) pool.push_back(std::move(name));
    }

    // A name from the pool, defined or not.
    const std::string& pick_name() { return pool[choose.below(pool.size())]; }
    // A name no word has: one from the pool not yet defined, or one longer
    // than any the pool holds.
    std::string absent_name() {
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string& name = pick_name();
            if (!model.words.contains(name)) return name;
        }
        return std::string(41 + choose.below(4), 'z');
    }

    Piece number() {
        static constexpr std::int16_t edges[] = {0, 1, -1, 32767, -32768, 181, 256, -200};
        if (choose.one_in(8)) return {Piece::Kind::Number, choose.pick(edges), {}, {}};
        return {Piece::Kind::Number,
                static_cast<std::int16_t>(static_cast<int>(choose.below(24)) - 6),
                {},
                {}};
    }
    Piece built_in() {
        return {Piece::Kind::Builtin, 0, predefined_words[choose.below(predefined_word_count)], {}};
    }
    // A name as a program writes it: a built-in's spelling is the built-in.
    static Piece written(const std::string& name) {
        if (const auto word = find_predefined(name)) return {Piece::Kind::Builtin, 0, *word, {}};
        return {Piece::Kind::Word, 0, {}, name};
    }
    // A word the model holds, if it holds any and adding its body to
    // `count` elements stays within the bounds.
    std::optional<Piece> existing(std::size_t count) {
        if (defined.empty()) return std::nullopt;
        const std::string& name = defined[choose.below(defined.size())];
        const std::size_t size = model.words.at(name).size();
        const std::size_t most = how.large ? 1 << 17 : 1 << 11;
        if (count + size > most || model.total + count + size > most_in_all) {
            return std::nullopt;
        }
        Piece p = written(name);
        if (p.kind == Piece::Kind::Builtin) return std::nullopt;  // in a body, the built-in
        return p;
    }

    // A body of a few numbers, built-ins and user words (now and then one
    // not defined).
    std::vector<Piece> small_body() {
        std::vector<Piece> out;
        std::size_t count = 0;
        const std::size_t n = 1 + choose.below(choose.one_in(4) ? 24 : 6);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t kind = choose.below(20);
            std::optional<Piece> p;
            if (kind < 7) {
                p = existing(count);
            } else if (kind == 7 && choose.one_in(6)) {
                p = written(absent_name());
            } else if (kind < 13) {
                p = built_in();
            }
            if (!p) p = number();
            count += size_of(*p);
            out.push_back(std::move(*p));
        }
        return out;
    }

    // The elements a piece flattens to (an undefined word fails, so none).
    std::size_t size_of(const Piece& p) const {
        if (p.kind != Piece::Kind::Word) return 1;
        const auto it = model.words.find(p.name);
        return it == model.words.end() ? 0 : it->second.size();
    }

    // Numbers only, so that the body stores exactly as many codes: every
    // size up to 40, each side of a room class's size, each side of the
    // arena's bound, and past an arena block.
    std::vector<Piece> sized_body() {
        constexpr std::size_t arena_bound = 7 << 11;  // codes the arena takes in one room
        std::size_t n = 0;
        const std::size_t kind = choose.below(32);
        if (kind < 16) {
            n = 1 + choose.below(40);
        } else if (kind < 27) {
            // A class size: 4 sizes for each power of two from 8 on, 5..8,
            // 10..16, 20..32 and so on, up to the bound.
            const std::size_t e = choose.below(12);
            n = (4 + 1 + choose.below(4)) << e;
            n = std::min(n, arena_bound) + choose.below(3) - 1;
        } else if (kind < 29) {
            n = arena_bound - 1 + choose.below(3);
        } else if (kind < 31) {
            n = 40 + choose.below(arena_bound);
        } else {
            n = arena_bound + choose.below(60000);  // up to past a block of 64 Ki codes
        }
        if (!how.large && n > 600) n = 40 + choose.below(560);
        if (model.total + n > most_in_all) n = 1 + choose.below(40);
        std::vector<Piece> out;
        out.reserve(n);
        const std::size_t first = choose.below(100);
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back({Piece::Kind::Number, static_cast<std::int16_t>(first + i % 50), {}, {}});
        }
        return out;
    }

    // A body of copies of the words defined, which makes it as large as they are.
    std::vector<Piece> copies() {
        std::vector<Piece> out;
        std::size_t count = 0;
        const std::size_t n = 1 + choose.below(6);
        for (std::size_t i = 0; i < n; ++i) {
            auto p = existing(count);
            if (!p) p = number();
            count += size_of(*p);
            out.push_back(std::move(*p));
        }
        return out;
    }

    Item definition(const std::string& name, std::vector<Piece> body) {
        return {true, name, std::move(body)};
    }

    // Numbers, built-ins and words at the top level, with definitions among them.
    std::vector<Item> mixed() {
        std::vector<Item> out;
        const std::size_t n = 1 + choose.below(8);
        for (std::size_t i = 0; i < n; ++i) {
            if (choose.one_in(3)) {
                out.push_back(definition(pick_name(), small_body()));
            } else {
                out.push_back(top_level());
            }
        }
        return out;
    }

    // The words defined, called, with a few numbers and built-ins.
    std::vector<Item> runs() {
        std::vector<Item> out;
        const std::size_t n = 1 + choose.below(6);
        for (std::size_t i = 0; i < n; ++i) out.push_back(top_level());
        return out;
    }

    Item top_level() {
        const std::size_t kind = choose.below(12);
        Piece p;
        if (kind < 6 && !defined.empty()) {
            p = written(defined[choose.below(defined.size())]);
        } else if (kind < 8) {
            p = number();
        } else if (kind < 11) {
            p = built_in();
        } else {
            p = written(absent_name());
        }
        return {false, {}, {std::move(p)}};
    }

    // Definitions of many names at once, one after another in one
    // statement, so that the slot table grows within a statement.
    std::vector<Item> many_definitions() {
        std::vector<Item> out;
        const std::size_t n = 1 + choose.below(std::min<std::size_t>(pool.size(), 600));
        const std::size_t start = choose.below(pool.size());
        Choices local(choose.seed());
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<Piece> body{{Piece::Kind::Number, static_cast<std::int16_t>(i), {}, {}}};
            if (local.one_in(2)) {
                body.push_back({Piece::Kind::Builtin,
                                0,
                                predefined_words[local.below(predefined_word_count)],
                                {}});
            }
            out.push_back(definition(pool[(start + i) % pool.size()], std::move(body)));
        }
        return out;
    }

    // The items as statements: the items' text, blanks of every kind between
    // them, cut at some blanks into several statements, in which the tokens
    // run on as in one. `open[i]` tells whether statement i ends inside a definition.
    struct Text {
        std::vector<std::string> statements;
        std::vector<bool> open;
    };
    // The blanks and the cuts come from a generator that a few of the
    // script's choices seed.
    Text text_of(const std::vector<Item>& items) {
        Text out{{std::string()}, {}};
        const bool cut = choose.one_in(3);
        Choices local(choose.seed());
        const auto gap = [&](bool inside) {
            if (cut && local.one_in(4)) {
                out.open.push_back(inside);
                out.statements.emplace_back();
                return;
            }
            static constexpr char blanks[] = {' ', ' ', ' ', ' ', '\t', '\n', '\r', '\f'};
            out.statements.back() += local.pick(blanks);
        };
        const auto put = [&](std::string_view token) { out.statements.back() += token; };
        const auto piece = [&](const Piece& p) {
            switch (p.kind) {
                case Piece::Kind::Number: put(std::to_string(p.value)); break;
                case Piece::Kind::Builtin: put(spelling(p.word)); break;
                case Piece::Kind::Word: put(p.name); break;
            }
        };
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i != 0) gap(false);
            const Item& item = items[i];
            if (!item.definition) {
                piece(item.pieces[0]);
                continue;
            }
            put(":");
            gap(true);
            put(item.name);
            for (const Piece& p : item.pieces) {
                gap(true);
                piece(p);
            }
            gap(true);
            put(";");
        }
        out.open.push_back(false);
        return out;
    }

    // The items through the library and the model, which must agree on the
    // outcome and on the stack after it, and on the words each definition
    // stored.
    Failure statement(const std::vector<Item>& items) {
        const Text text = text_of(items);
        const std::size_t before = model.words.size();
        const Model::Outcome want = model.statement(items);
        for (const Item& item : items) {
            if (!item.definition) continue;
            const auto it = model.words.find(item.name);
            if (it == model.words.end()) continue;
            texts[item.name] = shown(it->second);
            if (model.words.size() != before && known.insert(item.name).second) {
                defined.push_back(item.name);
            }
        }
        Model::Outcome got;
        if (session) {
            for (std::size_t i = 0; i < text.statements.size() && !got; ++i) {
                auto done = session->run(text.statements[i]);
                if (!done) {
                    got = std::move(done.error().error);
                    if (session->in_definition())
                        return differs(text, "an error left a definition open");
                } else if ((*done == Outcome::OpenDefinition) != text.open[i]) {
                    return differs(text,
                                   "statement " + std::to_string(i) + " ended " + debug(*done));
                }
            }
        } else {
            got = run_statements(text.statements);
        }
        if (got != want) {
            return differs(text, "gave " + (got ? debug(*got) : std::string("no error")) +
                                     ", the model " +
                                     (want ? debug(*want) : std::string("no error")));
        }
        const auto left = subject_stack().view();
        if (!std::equal(left.begin(), left.end(), model.stack.begin(), model.stack.end())) {
            return differs(text, "left " + debug(subject_stack()) + ", the model " +
                                     debug(Stack(model.stack)));
        }
        for (const Item& item : items) {
            if (!item.definition) continue;
            if (auto wrong = compare_word(dictionary(), item.name)) return differs(text, *wrong);
        }
        return std::nullopt;
    }

    // The statements through eval_prog_vec, as owned strings.
    std::optional<EvaluatorError> run_statements(const std::vector<std::string>& statements) {
        auto done =
            Evaluator::eval_prog_vec(std::span<const std::string>(statements), values, words);
        if (done) return std::nullopt;
        return std::move(done.error());
    }

    Failure differs(const Text& text, const std::string& what) const {
        std::string all;
        for (const auto& s : text.statements) all += (all.empty() ? "" : " | ") + s;
        return what + " on " + printable(all);
    }

    Failure look_up(const std::string& name) const { return compare_word(dictionary(), name); }

    Failure compare_word(const Dictionary& d, const std::string& name, bool whole = true) const {
        const StoredBody* body = d.find(name);
        const auto it = model.words.find(name);
        if (it == model.words.end()) {
            if (body != nullptr) return "found " + printable(name) + ", which the model lacks";
            return std::nullopt;
        }
        if (body == nullptr) return "no word " + printable(name);
        const std::string& text = texts.at(name);
        if (body->size() != it->second.size() || (whole && to_string(*body) != text)) {
            return printable(name) + " holds " + printable(to_string(*body)) + ", the model " +
                   printable(text);
        }
        if (body->effect() != effect_of(it->second)) {
            return printable(name) + " has the effect " + to_string(body->effect()) +
                   ", the model " + to_string(effect_of(it->second));
        }
        return std::nullopt;
    }

    Failure compare_words(const Dictionary& d, bool whole) const {
        std::vector<std::string> want;
        for (const auto& [name, body] : model.words) want.push_back(name);
        if (d.names() != want) return std::string("names() differs from the model's names");
        if (d.size() != model.words.size() || d.total_elements() != model.total) {
            return "holds " + std::to_string(d.size()) + " words of " +
                   std::to_string(d.total_elements()) + " elements, the model " +
                   std::to_string(model.words.size()) + " of " + std::to_string(model.total);
        }
        for (const auto& name : pool) {
            if (auto wrong = compare_word(d, name, whole)) return wrong;
        }
        return std::nullopt;
    }

    // A copy or a move of the dictionary (or a move of the session), which
    // the script goes on with; the other is changed, checked and dropped.
    Failure carry_over() {
        if (session) {
            Session moved(std::move(*session));
            session.emplace(std::move(moved));
            return look_all(choose.one_in(8));
        }
        switch (choose.below(4)) {
            case 0: {
                Dictionary copy(words);
                if (auto wrong = compare_words(copy, choose.one_in(8))) return "a copy: " + *wrong;
                // Each has its own storage: the original changed and gone
                // leaves the copy as it was.
                scribble(words);
                words = std::move(copy);
                break;
            }
            case 1: {
                Dictionary other;
                scribble(other);
                other = words;
                scribble(words);
                words = other;
                break;
            }
            case 2: {
                Dictionary moved(std::move(words));
                words = std::move(moved);
                break;
            }
            default: {
                Dictionary moved;
                moved = std::move(words);
                Dictionary back(std::move(moved));
                words = std::move(back);
                break;
            }
        }
        return look_all(choose.one_in(8));
    }

    // Redefines a word of the pool in a dictionary the script is about to drop.
    void scribble(Dictionary& d) {
        Stack scratch;
        const std::string text = ": " + pick_name() + " 1 2 3 ;";
        (void)Evaluator::eval_prog_vec(std::span<const std::string>(&text, 1), scratch, d);
    }

    void clear_stack() {
        model.stack.clear();
        if (session) {
            session->clear_stack();
        } else {
            values = Stack();
        }
    }

    [[nodiscard]] const Dictionary& dictionary() const {
        return session ? session->dictionary() : words;
    }
    [[nodiscard]] const Stack& subject_stack() const { return session ? session->stack() : values; }

    Settings how;
    Choices& choose;
    std::vector<std::string> pool;
    std::unordered_set<std::string> in_pool;
    std::vector<std::string> defined;       // the names the model holds, in the order first defined
    std::unordered_set<std::string> known;  // the same, to look up
    std::map<std::string, std::string> texts;  // each word's body as to_string shows it
    Model model;
    Stack values;
    Dictionary words;
    std::optional<Session> session;
};

}  // namespace mirvel::model
