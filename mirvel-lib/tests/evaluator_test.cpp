#include "mirvel/evaluator.hpp"

#include <gtest/gtest.h>
#include <sys/random.h>
#include <unistd.h>
#if defined(__wasi__)
#include <wasi/api.h>
#else
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dictionary/table.hpp"  // the test hooks, from the library's sources
#include "mirvel/session.hpp"
#include "printers.hpp"

// Every draw the library makes from the system's random source comes here,
// in place of the C library's function, and is counted: getrandom, or under
// WASI, which has none, getentropy. The C library's own draws (malloc's) do
// not come through the symbol and are not counted.
namespace {
std::atomic<int> getrandom_calls{0};
}  // namespace

#if defined(__wasi__)
extern "C" int getentropy(void* buffer, std::size_t length) {
    getrandom_calls.fetch_add(1);
    return __wasi_random_get(static_cast<std::uint8_t*>(buffer), length) == 0 ? 0 : -1;
}
#else
extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags) {
    getrandom_calls.fetch_add(1);
    return syscall(SYS_getrandom, buffer, length, flags);
}
#endif

namespace mirvel {
namespace {

using E = AstElem;
using Err = EvaluatorError;
using Values = std::vector<std::int16_t>;

// The printed stack, or "error " and the error's debug form.
std::string run(const std::vector<std::string>& prog) {
    const auto result = Evaluator::eval(prog);
    return result ? to_string(*result) : "error " + debug(result.error());
}

// The elements of one statement; the text must parse.
std::vector<AstElem> elems(std::string text) {
    const std::vector<std::string> statements = {std::move(text)};
    Parser parser{std::span<const std::string>(statements)};
    std::vector<AstElem> out;
    while (auto result = parser.next()) out.push_back(std::move(result->value()));
    return out;
}

// One call of eval_prog_vec on the caller's stack and dictionary.
std::expected<void, EvaluatorError> run_in(const std::vector<std::string>& prog, Stack& stack,
                                           Dictionary& dictionary) {
    return Evaluator::eval_prog_vec(prog, stack, dictionary);
}

TEST(Evaluator, built_ins_leave_the_stack_as_their_order_of_steps_says) {
    struct Case {
        PredefinedWord word;
        Values before;
        Values after;
        std::optional<EvaluatorError> error;
    };
    const auto short_of = [](const char* w) { return Err(Err::InsufficientForBinaryOp{w}); };
    const Err overflow(Err::Overflow{});
    const Err underflow(Err::Underflow{});
    const Err zero_div(Err::ZeroDivErr{});
    using W = PredefinedWord;
    const Case cases[] = {
        {W::DROP, {1, 2}, {1}, {}},
        {W::DROP, {}, {}, Err(Err::InsufficientForDrop{})},
        {W::DUP, {1, 2}, {1, 2, 2}, {}},
        {W::DUP, {}, {}, Err(Err::InsufficientForDup{})},
        {W::OVER, {9, 1, 2}, {9, 1, 2, 1}, {}},
        {W::SWAP, {9, 1, 2}, {9, 2, 1}, {}},
        {W::PLUS, {9, 2, 3}, {9, 5}, {}},
        {W::MINUS, {9, 1, 2}, {9, -1}, {}},
        {W::MUL, {9, -2, 3}, {9, -6}, {}},
        {W::DIV, {9, 7, 2}, {9, 3}, {}},
        // Too few values: with one value, b is already gone when the shortage shows.
        {W::OVER, {}, {}, short_of("over")},
        {W::OVER, {5}, {}, short_of("over")},
        {W::SWAP, {5}, {}, short_of("swap")},
        {W::PLUS, {}, {}, short_of("+")},
        {W::PLUS, {5}, {}, short_of("+")},
        {W::MINUS, {5}, {}, short_of("-")},
        {W::MUL, {5}, {}, short_of("*")},
        {W::DIV, {5}, {}, short_of("/")},
        // Out of range: the kind follows the operation, not the side; a and b stay removed.
        {W::PLUS, {9, 32767, 1}, {9}, overflow},
        {W::PLUS, {-32768, -1}, {}, overflow},
        {W::PLUS, {32767, -32768}, {-1}, {}},
        {W::MINUS, {-32768, 1}, {}, underflow},
        {W::MINUS, {32767, -1}, {}, underflow},
        {W::MINUS, {0, -32768}, {}, underflow},
        {W::MINUS, {-1, 32767}, {-32768}, {}},
        {W::MUL, {-32768, -1}, {}, overflow},
        {W::MUL, {200, 200}, {}, overflow},
        {W::MUL, {-200, 200}, {}, overflow},
        {W::MUL, {-128, 256}, {-32768}, {}},
        // Division truncates toward zero.
        {W::DIV, {-7, 2}, {-3}, {}},
        {W::DIV, {7, -2}, {-3}, {}},
        {W::DIV, {-7, -2}, {3}, {}},
        {W::DIV, {-32768, 1}, {-32768}, {}},
        {W::DIV, {-32768, -1}, {}, overflow},
        {W::DIV, {9, 1, 0}, {9}, zero_div},
        {W::DIV, {0, 0}, {}, zero_div},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(debug(c.word) + " on " + debug(Stack(c.before)));
        Stack stack(c.before);
        Dictionary dictionary;
        const auto done = Evaluator::eval_ast_el(E{E::PreDefined{c.word}}, stack, dictionary);
        if (c.error) {
            ASSERT_FALSE(done.has_value());
            EXPECT_EQ(done.error(), *c.error);
        } else {
            EXPECT_TRUE(done.has_value());
        }
        EXPECT_EQ(stack, Stack(c.after));
    }
}

// The stack a run leaves, after the error's debug form if it failed.
std::string outcome(const std::expected<void, EvaluatorError>& done, const Stack& stack) {
    return (done ? "" : debug(done.error()) + " ") + debug(stack);
}

// Every built-in and every error of each, once at the top level and once as
// the whole body of a user word, on the same entry stack. Where the stack is
// deep enough and has room, the body takes the unchecked path, so this holds
// the two implementations of running a word to one result.
TEST(Evaluator, body_and_top_level_agree_on_every_built_in_and_error) {
    using W = PredefinedWord;
    constexpr Limits small{64, 256, 4};
    struct Case {
        W word;
        Values entry;
    };
    const Case cases[] = {
        {W::DROP, {4, 9}},
        {W::DROP, {}},
        {W::DUP, {4, 9}},
        {W::DUP, {}},
        {W::DUP, {1, 2, 3, 4}},  // no room
        {W::OVER, {4, 9}},
        {W::OVER, {7, 4, 9}},
        {W::OVER, {}},
        {W::OVER, {5}},
        {W::OVER, {1, 2, 3, 4}},  // no room
        {W::SWAP, {7, 4, 9}},
        {W::SWAP, {}},
        {W::SWAP, {5}},
        {W::PLUS, {7, 4, 9}},
        {W::PLUS, {}},
        {W::PLUS, {5}},
        {W::PLUS, {7, 32767, 1}},
        {W::PLUS, {-32768, -1}},
        {W::MINUS, {7, 4, 9}},
        {W::MINUS, {5}},
        {W::MINUS, {7, -32768, 1}},
        {W::MINUS, {32767, -1}},
        {W::MUL, {7, -4, 9}},
        {W::MUL, {5}},
        {W::MUL, {7, 200, 200}},
        {W::MUL, {-32768, -1}},
        {W::DIV, {7, -9, 4}},
        {W::DIV, {5}},
        {W::DIV, {7, 1, 0}},
        {W::DIV, {-32768, -1}},
    };
    for (const auto& c : cases) {
        const std::string spelled(spelling(c.word));
        SCOPED_TRACE(spelled + " on " + debug(Stack(c.entry)));

        Stack top(c.entry);
        Dictionary top_words(small);
        const auto at_top = Evaluator::eval_ast_el(E{E::PreDefined{c.word}}, top, top_words);

        Stack in_body(c.entry);
        Dictionary body_words(small);
        const std::vector<std::string> prog = {": f " + spelled + " ;", "f"};
        const auto as_body = Evaluator::eval_prog_vec(prog, in_body, body_words);

        EXPECT_EQ(outcome(as_body, in_body), outcome(at_top, top));
        // The table's counts are what the word does to the depth when it succeeds.
        if (at_top) {
            const PredefinedWordInfo& row = predefined_word_info(c.word);
            EXPECT_EQ(top.size() + row.takes, c.entry.size() + row.leaves);
        }
    }
}

// One statement as a std::string, as a view, in a session (which reads a
// copy of it) and, when `in_body`, inside a definition that is then called:
// each outcome, the printed stack or "error " and the error's debug form.
std::vector<std::string> every_reading(const std::string& statement, bool in_body) {
    std::vector<std::string> out;
    const auto shown = [&](const std::expected<Stack, EvaluatorError>& r) {
        out.push_back(r ? to_string(*r) : "error " + debug(r.error()));
    };
    shown(Evaluator::eval(std::vector<std::string>{statement}));
    const std::string_view view = statement;
    shown(Evaluator::eval(std::span<const std::string_view>(&view, 1)));
    Session session;
    const auto ran = session.run(statement);
    out.push_back(ran ? to_string(session.stack()) : "error " + debug(ran.error().error));
    if (in_body) shown(Evaluator::eval(std::vector<std::string>{": w " + statement + " ; w"}));
    return out;
}

// Digits are summed so that no count of them wraps: summed in 32 or 64
// bits, 2^32 and 2^64 would come back as small values.
TEST(Evaluator, integers_of_many_digits_never_wrap) {
    const std::string invalid = R"(error SyntaxError(InvalidInt16("X")))";
    const auto refused = [&](const std::string& token) {
        std::string out = invalid;
        return out.replace(out.find('X'), 1, token);
    };
    const std::pair<std::string, std::string> cases[] = {
        {"4294967296", refused("4294967296")},
        {"4294967297", refused("4294967297")},
        {"-4294967296", refused("-4294967296")},
        {"4295000063", refused("4295000063")},  // 2^32 + 32767
        {"65536", refused("65536")},
        {"18446744073709551616", refused("18446744073709551616")},
        {"99999999999999999999999", refused("99999999999999999999999")},
        {"0000000000000000000032767", "Stack: [32767]"},
        {"-000000000000000000032768", "Stack: [-32768]"},
    };
    for (const auto& [token, outcome] : cases) {
        SCOPED_TRACE(token);
        for (const auto& got : every_reading(token, true)) EXPECT_EQ(got, outcome);
    }
}

// Only a std::string's end ends it: a NUL before the end is a byte like any
// other, and so part of a token (a C string, by contrast, ends at its first).
TEST(Evaluator, a_nul_inside_a_string_statement_is_a_byte_of_its_token) {
    using namespace std::string_literals;
    const auto error = [](auto kind) { return "error " + debug(Err(ParserError{kind})); };
    using P = ParserError;
    const std::pair<std::string, std::string> cases[] = {
        {"1\0"
         "2"s,
         error(P::InvalidInt16{"1\0"
                               "2"s})},
        {"3 dup\0"s, error(P::InvalidWord{"dup\0"s})},
        {"3 4 +\0 5"s, error(P::Unidentified{"+\0"s})},
        {"\0"s, error(P::Unidentified{"\0"s})},
        {"1 \0 2"s, error(P::Unidentified{"\0"s})},
        {": a\0 1 ; a"s, error(P::InvalidWord{"a\0"s})},
        {": a 1\0 ; a"s, error(P::InvalidInt16{"1\0"s})},
        {": a 1 ;\0 a"s, error(P::Unidentified{";\0"s})},
        {"7 \0"s, error(P::Unidentified{"\0"s})},
    };
    for (const auto& [statement, outcome] : cases) {
        SCOPED_TRACE(testing::PrintToString(statement));
        for (const auto& got : every_reading(statement, false)) EXPECT_EQ(got, outcome);
    }
}

TEST(Evaluator, runs_share_no_words) {
    ASSERT_EQ(run({": a 1 ;", "a"}), "Stack: [1]");
    EXPECT_EQ(run({"a"}), R"(error UndefinedWord("a"))");
}

TEST(Evaluator, effects_before_a_failure_remain_for_the_caller) {
    struct Case {
        std::vector<std::string> prog;
        Values stack;
        EvaluatorError error;
    };
    const Case cases[] = {
        {{"1 2 foo 3"}, {1, 2}, Err(Err::UndefinedWord{"foo"})},
        {{"1 2 X 3"}, {1, 2}, Err(ParserError{ParserError::Unidentified{"X"}})},
        // The body's earlier elements stay done; the failing division costs its operands.
        {{": f 1 2 + 0 / 7 ; 5 f"}, {5}, Err(Err::ZeroDivErr{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.prog));
        Stack stack;
        Dictionary dictionary;
        const auto done = Evaluator::eval_prog_vec(c.prog, stack, dictionary);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), c.error);
        EXPECT_EQ(stack, Stack(c.stack));
    }
}

TEST(Evaluator, failing_definition_leaves_the_dictionary_unchanged) {
    Stack stack;
    Dictionary dictionary;
    ASSERT_TRUE(run_in({": foo 1 ;"}, stack, dictionary).has_value());

    const auto redefined = run_in({": foo 2 bar ;"}, stack, dictionary);
    ASSERT_FALSE(redefined.has_value());
    EXPECT_EQ(redefined.error(), Err(Err::UndefinedWord{"bar"}));
    EXPECT_EQ(dictionary.size(), 1U);
    EXPECT_EQ(dictionary.total_elements(), 1U);

    ASSERT_TRUE(run_in({"foo"}, stack, dictionary).has_value());
    EXPECT_EQ(stack, Stack(Values{1}));
}

// A definition built by hand, or a body stored by hand, keeps the rules a
// parsed one keeps: a word-shaped name, a body that is not empty, and the
// dictionary's bounds. Refused, it stores nothing and leaves the stack.
TEST(Evaluator, definitions_and_stores_by_hand_keep_the_parser_s_rules_and_the_bounds) {
    const auto invalid = [](std::string name) {
        return Err(ParserError{ParserError::InvalidWord{std::move(name)}});
    };
    const Err empty(ParserError{ParserError::EmptyDef{"f"}});
    const auto refusal = [](const std::expected<void, Err>& done) -> std::optional<Err> {
        if (done) return std::nullopt;
        return done.error();
    };
    const std::vector<std::string> invalid_names = {
        "", "Bad Name", "x\n", "dup x", "1", "Foo", ":", ";", "ab1", "++", std::string("a\0b", 3)};
    for (const std::string& name : invalid_names) {
        SCOPED_TRACE(testing::PrintToString(name));
        Stack stack(Values{3});
        Dictionary dictionary;
        const AstElem def{E::WordDef{name, {E{E::Int{1}}}}};
        EXPECT_EQ(refusal(Evaluator::eval_ast_el(def, stack, dictionary)), invalid(name));
        EXPECT_EQ(refusal(dictionary.store(name, StoredBody(elems("1")))), invalid(name));
        EXPECT_TRUE(dictionary.names().empty());
        EXPECT_EQ(stack, Stack(Values{3}));
    }
    for (const std::string& name :
         std::vector<std::string>{"+", "dup", "abc", std::string(40, 'z')}) {
        Dictionary dictionary;
        EXPECT_TRUE(dictionary.store(name, StoredBody(elems("1"))));
        EXPECT_EQ(dictionary.names(), std::vector<std::string>{name});
    }

    Dictionary dictionary;
    Stack stack;
    EXPECT_EQ(refusal(Evaluator::eval_ast_el(AstElem{E::WordDef{"f", {}}}, stack, dictionary)),
              empty);
    EXPECT_EQ(refusal(dictionary.store("f", StoredBody())), empty);
    EXPECT_EQ(dictionary.size(), 0U);

    Limits limits;
    limits.max_body_elements = 4;
    limits.max_dictionary_elements = 6;
    Dictionary bounded(limits);
    EXPECT_EQ(refusal(bounded.store("f", StoredBody(elems("1 2 3 4 5")))),
              Err(Err::BodyTooLarge{"f", 4}));
    EXPECT_TRUE(bounded.store("a", StoredBody(elems("1 2 3 4"))));
    EXPECT_EQ(refusal(bounded.store("b", StoredBody(elems("1 2 3")))),
              Err(Err::DictionaryFull{"b", 6}));
    EXPECT_TRUE(
        bounded.store("a", StoredBody(elems("1 2 3"))));  // the replaced body frees its share
    EXPECT_TRUE(bounded.store("b", StoredBody(elems("1 2 3"))));
    EXPECT_EQ(bounded.names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(bounded.total_elements(), 6U);
}

TEST(Evaluator, nested_word_def_element_stores_nothing) {
    const AstElem def{E::WordDef{"outer", {E{E::Int{1}}, E{E::WordDef{"inner", {E{E::Int{2}}}}}}}};
    Stack stack(Values{3});
    Dictionary dictionary;
    const auto done = Evaluator::eval_ast_el(def, stack, dictionary);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), Err(Err::NestedWordDef{}));
    EXPECT_EQ(dictionary.size(), 0U);
    EXPECT_EQ(stack, Stack(Values{3}));
}

TEST(Evaluator, body_stored_by_a_library_user_fails_at_its_first_unsimplified_element) {
    Dictionary dictionary;
    EXPECT_TRUE(dictionary.store("foo", StoredBody(elems("1 bar 2"))));
    EXPECT_TRUE(dictionary.store(
        "dup", StoredBody(std::vector<AstElem>{E{E::WordDef{"x", {E{E::Int{1}}}}}})));
    EXPECT_EQ(debug(*dictionary.find("foo")), "[Int(1), Unsimplified, Int(2)]");

    Stack stack;
    const auto direct = Evaluator::eval_ast_el(E{E::Word{"foo"}}, stack, dictionary);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error(), Err(Err::UnsimplifiedDef{}));
    EXPECT_EQ(stack, Stack(Values{1}));

    // Flattening copies the marker along, and an override under a spelling runs it too.
    const auto copied = run_in({": baz 5 foo ; baz"}, stack, dictionary);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), Err(Err::UnsimplifiedDef{}));
    EXPECT_EQ(stack, Stack(Values{1, 5, 1}));

    const auto overridden = run_in({"dup"}, stack, dictionary);
    ASSERT_FALSE(overridden.has_value());
    EXPECT_EQ(overridden.error(), Err(Err::UnsimplifiedDef{}));
    EXPECT_EQ(message(overridden.error()), "Attempted to use unsimplified word def");
}

// Flattening fuses some pairs of elements into one code, within a definition
// and where one copied body meets the next. Every pair of elements, on stacks
// that make each part fail in turn, must leave the same stack and error as
// the two elements run one by one at the top level.
TEST(Evaluator, every_pair_of_elements_in_a_body_runs_as_the_two_elements_would) {
    std::vector<AstElem> singles;
    for (const PredefinedWord w : predefined_words) singles.push_back(E{E::PreDefined{w}});
    for (const std::int16_t v : Values{0, 2, -1, 32767}) singles.push_back(E{E::Int{v}});
    const Values entries[] = {{}, {5}, {7, 4, 9}, {3, 32767}, {200, 200}, {-32768, -1}, {1, 0}};
    constexpr Limits small{64, 256, 4};

    for (const AstElem& first : singles) {
        for (const AstElem& second : singles) {
            const std::vector<AstElem> pair = {first, second};
            Dictionary inner(small);  // the pair fused inside one definition
            EXPECT_TRUE(inner.store("f", StoredBody(pair)));
            Dictionary joined(small);  // the pair met at the junction of two bodies
            EXPECT_TRUE(joined.store("x", StoredBody(std::span(pair).first(1))));
            EXPECT_TRUE(joined.store("y", StoredBody(std::span(pair).last(1))));
            const auto flat = Evaluator::simplify_word_def(
                "f", std::vector<AstElem>{E{E::Word{"x"}}, E{E::Word{"y"}}}, joined);
            ASSERT_TRUE(flat.has_value());
            ASSERT_EQ(*flat, *inner.find("f"));
            EXPECT_EQ(debug(*flat), "[" + debug(first) + ", " + debug(second) + "]");
            EXPECT_EQ(flat->size(), 2U);
            EXPECT_TRUE(joined.store("f", *flat));

            for (const Values& entry : entries) {
                SCOPED_TRACE(debug(*flat) + " on " + debug(Stack(entry)));
                Stack top(entry);
                Dictionary none(small);
                auto at_top = Evaluator::eval_ast_el(first, top, none);
                if (at_top) at_top = Evaluator::eval_ast_el(second, top, none);
                for (Dictionary* d : {&inner, &joined}) {
                    Stack in_body(entry);
                    const auto run = Evaluator::eval_ast_el(E{E::Word{"f"}}, in_body, *d);
                    EXPECT_EQ(outcome(run, in_body), outcome(at_top, top));
                }
            }
        }
    }
}

// The loop that runs a body's codes, over every pair of codes one after the
// other (the wasm build's loop has a case for each pair) and odd counts whose
// last code runs alone: each unit below is one code, a fused one or not, and
// the entries make the first, the second or the last code fail.
TEST(Evaluator, every_pair_of_codes_in_a_body_runs_as_its_elements_would) {
    const std::string units[] = {"drop",      "dup",       "over",      "swap",     "+",
                                 "-",         "*",         "/",         "0",        "-1",
                                 "32767",     "2 +",       "1 -",       "200 *",    "0 /",
                                 "-1 /",      "dup +",     "dup *",     "over +",   "swap drop",
                                 "swap over", "over over", "drop drop", "swap swap"};
    std::vector<std::string> bodies(std::begin(units), std::end(units));
    for (const std::string& a : units) {
        for (const std::string& b : units) bodies.push_back(a + " " + b);
    }
    for (const char* a : {"2 *", "over +"}) {
        for (const char* b : {"2 *", "over +"}) {
            for (const std::string& c : units) bodies.push_back(std::string(a) + " " + b + " " + c);
        }
    }
    const Values entries[] = {{},
                              {5},
                              {7, 4, 9},
                              {3, 32767},
                              {200, 200},
                              {-32768, -1},
                              {1, 0},
                              {1, 2, 3, 4, 5},
                              {9, 8, 7, 6, 5, 4, 3, 2}};
    constexpr Limits small{64, 256, 8};

    for (const std::string& body : bodies) {
        const std::vector<AstElem> elements = elems(body);
        Dictionary words(small);
        ASSERT_TRUE(words.store("f", StoredBody(elements)));
        for (const Values& entry : entries) {
            SCOPED_TRACE(body + " on " + debug(Stack(entry)));
            Stack top(entry);
            Dictionary none(small);
            std::expected<void, EvaluatorError> at_top;
            for (const AstElem& e : elements) {
                if (at_top) at_top = Evaluator::eval_ast_el(e, top, none);
            }
            Stack in_body(entry);
            const auto done = Evaluator::eval_ast_el(E{E::Word{"f"}}, in_body, words);
            EXPECT_EQ(outcome(done, in_body), outcome(at_top, top));
        }
    }
}

// Runs of stack words (drop, dup, over, swap) are stored as one code that
// does what the whole run does, and longer runs as several. Every run up to
// five words, and longer ones past what one code holds, must run as its words
// one by one would: in one body, and split into two copied bodies at every
// point; on stacks too shallow for it and too close to the bound for it.
TEST(Evaluator, runs_of_stack_words_in_a_body_run_as_their_words_would) {
    const AstElem stack_words[] = {
        E{E::PreDefined{PredefinedWord::DROP}}, E{E::PreDefined{PredefinedWord::DUP}},
        E{E::PreDefined{PredefinedWord::OVER}}, E{E::PreDefined{PredefinedWord::SWAP}}};
    std::vector<std::vector<AstElem>> runs;
    for (std::size_t length = 1; length <= 5; ++length) {
        std::size_t count = 1;
        for (std::size_t i = 0; i < length; ++i) count *= 4;
        for (std::size_t n = 0; n < count; ++n) {
            std::vector<AstElem> run;
            for (std::size_t i = 0, m = n; i < length; ++i, m /= 4) {
                run.push_back(stack_words[m % 4]);
            }
            runs.push_back(std::move(run));
        }
    }
    std::uint32_t seed = 12345;  // longer runs, from a fixed sequence
    for (std::size_t r = 0; r < 64; ++r) {
        std::vector<AstElem> run;
        const std::size_t length = 9 + r % 12;
        for (std::size_t i = 0; i < length; ++i) {
            seed = seed * 1664525U + 1013904223U;
            run.push_back(stack_words[(seed >> 16) % 4]);
        }
        runs.push_back(std::move(run));
    }
    const Values entries[] = {
        {}, {5}, {7, 4}, {1, 2, 3}, {9, 8, 7, 6, 5, 4}, {1, 2, 3, 4, 5, 6, 7}};
    constexpr Limits small{64, 256, 8};

    for (const auto& run : runs) {
        std::string shown = "[";
        for (const AstElem& e : run) shown += (shown.size() > 1 ? ", " : "") + debug(e);
        shown += "]";
        std::vector<Dictionary> bodies;
        EXPECT_TRUE(bodies.emplace_back(small).store("f", StoredBody(run)));
        for (std::size_t cut = 1; cut < run.size(); ++cut) {
            Dictionary& joined = bodies.emplace_back(small);
            EXPECT_TRUE(joined.store("x", StoredBody(std::span(run).first(cut))));
            EXPECT_TRUE(joined.store("y", StoredBody(std::span(run).subspan(cut))));
            const auto flat = Evaluator::simplify_word_def(
                "f", std::vector<AstElem>{E{E::Word{"x"}}, E{E::Word{"y"}}}, joined);
            ASSERT_TRUE(flat.has_value());
            ASSERT_EQ(*flat, *bodies.front().find("f"));
            EXPECT_TRUE(joined.store("f", *flat));
        }
        for (const Dictionary& d : bodies) {
            EXPECT_EQ(debug(*d.find("f")), shown);
            EXPECT_EQ(d.find("f")->size(), run.size());
        }

        for (const Values& entry : entries) {
            SCOPED_TRACE(shown + " on " + debug(Stack(entry)));
            Stack top(entry);
            Dictionary none(small);
            std::expected<void, EvaluatorError> at_top;
            for (const AstElem& e : run) {
                if (at_top) at_top = Evaluator::eval_ast_el(e, top, none);
            }
            for (Dictionary& d : bodies) {
                Stack in_body(entry);
                const auto done = Evaluator::eval_ast_el(E{E::Word{"f"}}, in_body, d);
                EXPECT_EQ(outcome(done, in_body), outcome(at_top, top));
            }
        }
    }
}

// The unchecked path at the bottom of the stack: a body with no codes, a
// body that runs the stack empty (as its last element, inside a fused code,
// or by a fault), and a stack that never had a buffer (no values, no room
// made: its data is null). Each entry stack's buffer is exactly its values,
// so that under the sanitizers any read before it fails here.
TEST(StoredBody, bodies_at_the_bottom_of_the_stack_read_nothing_outside_it) {
    struct Case {
        std::string prog;
        Values entry;
        std::string outcome;
    };
    const Case cases[] = {
        // "u" is one unsimplified element: it makes no room.
        {"u", {}, "UnsimplifiedDef Stack([])"},
        {": f u ; f", {}, "UnsimplifiedDef Stack([])"},
        {": f 1 drop u ; f", {}, "UnsimplifiedDef Stack([])"},
        // Run empty by the last element of the body.
        {": f drop ; f", {5}, "Stack([])"},
        {": f + drop ; f", {1, 2}, "Stack([])"},
        {": f 3 + drop ; f", {1}, "Stack([])"},
        {": f dup * drop ; f", {4}, "Stack([])"},
        {": f 1 drop ; f", {}, "Stack([])"},
        // By a fused code, a shuffle, or a fault inside a fused code.
        {": f drop drop ; f", {1, 2}, "Stack([])"},
        {": f swap drop drop ; f", {1, 2}, "Stack([])"},
        {": f 1 2 drop drop ; f", {}, "Stack([])"},
        {": f 0 / ; f", {5}, "ZeroDivErr Stack([])"},
        {": f 1 + ; f", {32767}, "Overflow Stack([])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prog + " on " + debug(Stack(c.entry)));
        Dictionary dictionary;
        EXPECT_TRUE(dictionary.store("u", StoredBody(elems("foo"))));
        Stack stack{Values(c.entry)};
        const std::vector<std::string> prog = {c.prog};
        const auto done = Evaluator::eval_prog_vec(prog, stack, dictionary);
        EXPECT_EQ(outcome(done, stack), c.outcome);
    }
    const StoredBody none;
    EXPECT_EQ(debug(none), "[]");
    EXPECT_EQ(none, StoredBody(std::vector<AstElem>{}));
    EXPECT_EQ(none.size() + none.need() + none.rise(), 0U);
}

// Every entry that takes a built-in treats a value outside the eight (only a
// cast makes one) as a word that is not built in. The first value past the
// tables is where an off-by-one check would still index them.
TEST(Evaluator, refuses_a_predefined_word_outside_the_eight_at_every_entry) {
    for (const int value : {static_cast<int>(predefined_word_count), 12, 255}) {
        const auto bogus = static_cast<PredefinedWord>(value);
        SCOPED_TRACE(value);
        const std::vector<AstElem> body = {E{E::Int{1}}, E{E::PreDefined{bogus}}, E{E::Int{2}}};
        // Bodies under every spelling: none is the bogus word's, whose
        // spelling is empty, which no word may have.
        Dictionary dictionary;
        for (const PredefinedWordInfo& b : predefined_word_table)
            EXPECT_TRUE(dictionary.store(std::string(b.spelling), StoredBody(elems("7"))));
        EXPECT_FALSE(dictionary.store(std::string(spelling(bogus)), StoredBody(elems("7"))));
        EXPECT_EQ(dictionary.find(bogus), nullptr);

        EXPECT_TRUE(dictionary.store("made", StoredBody(body)));
        const auto flattened = Evaluator::simplify_word_def("flat", body, dictionary);
        ASSERT_TRUE(flattened.has_value());
        EXPECT_TRUE(dictionary.store("flat", *flattened));
        for (const char* name : {"made", "flat"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(debug(*dictionary.find(name)), "[Int(1), Unsimplified, Int(2)]");
            Stack stack;
            const auto done = Evaluator::eval_ast_el(E{E::Word{name}}, stack, dictionary);
            EXPECT_EQ(outcome(done, stack), "UnsimplifiedDef Stack([1])");
        }
        // At the top level the same value is refused the same way, stack untouched.
        Stack stack(std::vector<std::int16_t>{5, 6});
        const auto done = Evaluator::eval_ast_el(E{E::PreDefined{bogus}}, stack, dictionary);
        EXPECT_EQ(outcome(done, stack), "UnsimplifiedDef Stack([5, 6])");
    }
}

TEST(Evaluator, simplify_word_def_flattens_user_words_and_keeps_built_ins) {
    Stack stack;
    Dictionary dictionary;
    ASSERT_TRUE(run_in({": a 1 2 ; : + * ; : b a a", "swap ;"}, stack, dictionary).has_value());
    EXPECT_EQ(*dictionary.find("b"), StoredBody(elems("1 2 1 2 swap")));

    const auto body = Evaluator::simplify_word_def("c", elems("b dup a +"), dictionary);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, StoredBody(elems("1 2 1 2 swap dup 1 2 +")));
    EXPECT_EQ(dictionary.find("c"), nullptr);  // simplifying stores nothing
}

TEST(Evaluator, simplify_word_def_fails_at_the_first_bad_element) {
    const AstElem nested{E::WordDef{"n", {E{E::Int{1}}}}};
    const AstElem undefined{E::Word{"zz"}};
    const AstElem one{E::Int{1}};
    struct Case {
        std::vector<AstElem> body;
        EvaluatorError error;
    };
    const Case cases[] = {
        {{one, undefined}, Err(Err::UndefinedWord{"zz"})},
        {{undefined, nested}, Err(Err::UndefinedWord{"zz"})},
        {{one, nested, undefined}, Err(Err::NestedWordDef{})},
    };
    const Dictionary dictionary;
    for (const auto& c : cases) {
        SCOPED_TRACE(debug(c.error));
        const auto body = Evaluator::simplify_word_def("f", c.body, dictionary);
        ASSERT_FALSE(body.has_value());
        EXPECT_EQ(body.error(), c.error);
    }
}

// ": a 1 ; : b a a ; ..." up to `last`, whose body then holds 2^(last - 'a') elements.
std::vector<std::string> doubling_chain(char last) {
    std::vector<std::string> prog = {": a 1 ;"};
    for (char c = 'b'; c <= last; ++c) {
        const char prev = static_cast<char>(c - 1);
        prog.push_back(std::string(": ") + c + ' ' + prev + ' ' + prev + " ;");
    }
    return prog;
}

constexpr std::size_t body_limit = Limits{}.max_body_elements;
constexpr std::size_t dictionary_limit = Limits{}.max_dictionary_elements;

TEST(Evaluator, doubling_chain_stops_at_the_body_bound) {
    static_assert(body_limit == std::size_t{1} << 24);
    Stack stack;
    Dictionary dictionary;
    ASSERT_TRUE(run_in(doubling_chain('x'), stack, dictionary).has_value());
    ASSERT_EQ(dictionary.find("x")->size(), body_limit / 2);

    const auto at_bound = Evaluator::simplify_word_def("y", elems("x x"), dictionary);
    ASSERT_TRUE(at_bound.has_value());
    EXPECT_EQ(at_bound->size(), body_limit);

    const auto past = Evaluator::simplify_word_def("y", elems("x x 1"), dictionary);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error(), Err(Err::BodyTooLarge{"y", body_limit}));

    const std::size_t total = dictionary.total_elements();
    const auto defined = run_in({": y x x x ;"}, stack, dictionary);
    ASSERT_FALSE(defined.has_value());
    EXPECT_EQ(message(defined.error()), "Definition of y would store more than 16777216 elements");
    EXPECT_EQ(dictionary.find("y"), nullptr);
    EXPECT_EQ(dictionary.total_elements(), total);
    EXPECT_TRUE(stack.empty());
}

TEST(Evaluator, large_definitions_stop_at_the_dictionary_bound) {
    static_assert(dictionary_limit == 4 * body_limit);
    Stack stack;
    Dictionary dictionary;
    auto prog = doubling_chain('x');  // 2^24 - 1 elements in all
    prog.push_back(": pp x x ; : qq x x ; : rr x x ; : ss 1 ;");
    ASSERT_TRUE(Evaluator::eval_prog_vec(prog, stack, dictionary).has_value());
    ASSERT_EQ(dictionary.total_elements(), dictionary_limit);

    const auto full = run_in({": tt 1 ;"}, stack, dictionary);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), Err(Err::DictionaryFull{"tt", dictionary_limit}));
    EXPECT_EQ(message(full.error()),
              "Definition of tt would bring the dictionary past 67108864 stored elements");
    EXPECT_EQ(dictionary.find("tt"), nullptr);

    // A replaced body no longer counts, however large it was.
    ASSERT_TRUE(run_in({": ss 2 ; : pp x x ;"}, stack, dictionary).has_value());
    EXPECT_EQ(dictionary.total_elements(), dictionary_limit);

    const auto grown = run_in({": ss 1 2 ;"}, stack, dictionary);
    ASSERT_FALSE(grown.has_value());
    EXPECT_EQ(grown.error(), Err(Err::DictionaryFull{"ss", dictionary_limit}));
    ASSERT_TRUE(run_in({"ss"}, stack, dictionary).has_value());
    EXPECT_EQ(stack, Stack(Values{2}));
}

// A run under a stack bound of four values: the stack it leaves, or the error.
std::string run_bounded(const std::string& prog, const Values& start = {}) {
    Stack stack{Values(start)};
    Dictionary dictionary(Limits{1024, 4096, 4});
    const std::vector<std::string> statements = {prog};
    return outcome(Evaluator::eval_prog_vec(statements, stack, dictionary), stack);
}

TEST(Evaluator, stack_bound_fails_at_the_push_that_would_pass_it) {
    struct Case {
        std::string prog;
        std::string outcome;
    };
    const Case cases[] = {
        {"1 2 3 4", "Stack([1, 2, 3, 4])"},
        {"1 2 3 4 5", "StackOverflow(4) Stack([1, 2, 3, 4])"},
        {"1 2 3 dup", "Stack([1, 2, 3, 3])"},
        {"1 2 3 4 dup", "StackOverflow(4) Stack([1, 2, 3, 4])"},
        {"1 2 3 over", "Stack([1, 2, 3, 2])"},
        {"1 2 3 4 over", "StackOverflow(4) Stack([1, 2, 3, 4])"},  // untouched
        {"1 2 3 4 swap + + +", "Stack([10])"},                     // no growth, no failure
        // A body that would rise past the bound runs element by element and
        // stops where the bound is met, as at the top level.
        {": f 1 2 drop 3 4 5 ; 9 f", "StackOverflow(4) Stack([9, 1, 3, 4])"},
        {": f 1 2 drop 3 ; 9 f", "Stack([9, 1, 3])"},
        {": f 1 2 drop 3 ; 9 f f", "StackOverflow(4) Stack([9, 1, 3, 1])"},
        {": f dup * ; 1 2 3 f", "Stack([1, 2, 9])"},
        {": f dup * ; 1 2 3 4 f", "StackOverflow(4) Stack([1, 2, 3, 4])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prog);
        EXPECT_EQ(run_bounded(c.prog), c.outcome);
    }
}

// The vector's own doubling would pass the bound (64 -> 128 for single pushes,
// 56 -> 112 for a body's room made at once), and near a large bound that
// costs the memory the bound is there to keep.
TEST(Evaluator, stack_capacity_never_passes_the_stack_bound) {
    constexpr std::size_t bound = 100;
    const auto repeat = [](const std::string& word, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += " " + word;
        return out;
    };
    const std::string seven = ": f 1 1 1 1 1 1 1 ; ";
    const std::string cases[] = {
        repeat("1", 100),                     // one push at a time
        "1" + repeat("dup", 99),              // growth by a built-in
        seven + repeat("f", 14) + " 1 1",     // room made for a whole body
        seven + repeat("f", 14) + " 1 over",  // and by over after it
        // Too little room for the whole body: element by element up to the bound.
        seven + repeat("f", 14) + " : g 1 1 1 ; g",
    };
    for (const auto& prog : cases) {
        SCOPED_TRACE(prog);
        Stack stack;
        Dictionary dictionary(Limits{1024, 4096, bound});
        const std::vector<std::string> statements = {prog};
        const std::vector<std::string> one_more = {"1"};
        if (Evaluator::eval_prog_vec(statements, stack, dictionary)) {
            EXPECT_FALSE(Evaluator::eval_prog_vec(one_more, stack, dictionary).has_value());
        }
        EXPECT_EQ(stack.size(), bound);
        EXPECT_LE(stack.capacity(), bound);
    }
}

// A run of eval_prog_vec under a step budget: the stack it leaves, after
// its error if it has one.
std::string run_steps(const std::vector<std::string>& prog, std::size_t max_steps) {
    Limits limits;
    limits.max_steps = max_steps;
    Stack stack;
    Dictionary dictionary(limits);
    return outcome(Evaluator::eval_prog_vec(prog, stack, dictionary), stack);
}

// Each program costs `steps`: with that budget it runs to its end; with one
// step less, the element that would pass the budget does not run at all.
TEST(StepBudget, a_run_of_exactly_the_budget_runs_and_one_step_less_stops_before_the_last) {
    struct Case {
        std::vector<std::string> prog;
        std::size_t steps;
        std::string done;
        std::string short_of_one;
    };
    const Case cases[] = {
        {{"1 2 +"}, 3, "Stack([3])", "StepLimit(2) Stack([1, 2])"},
        {{"1", "2", "+"}, 3, "Stack([3])", "StepLimit(2) Stack([1, 2])"},
        // A definition costs what it stores, a call what its body holds.
        {{": sq dup * ;", "3 sq"}, 2 + 1 + 2, "Stack([9])", "StepLimit(4) Stack([3])"},
        // Reached inside a flattened word: the word does not start.
        {{": a 1 2 3 ; : b a a ;", "b"},
         3 + 6 + 6,
         "Stack([1, 2, 3, 1, 2, 3])",
         "StepLimit(14) Stack([])"},
        {{": + * ; 3 4 +"}, 1 + 1 + 1 + 1, "Stack([12])", "StepLimit(3) Stack([3, 4])"},
        // A definition that would pass it is not stored: the next run cannot call it.
        {{"7 : a 1 2 3 ;", "a"}, 1 + 3 + 3, "Stack([7, 1, 2, 3])", "StepLimit(6) Stack([7])"},
        {{"-5 dup", "dup"}, 3, "Stack([-5, -5, -5])", "StepLimit(2) Stack([-5, -5])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.prog));
        EXPECT_EQ(run_steps(c.prog, c.steps), c.done);
        EXPECT_EQ(run_steps(c.prog, c.steps - 1), c.short_of_one);
    }
    EXPECT_EQ(run_steps({"", " "}, 0), "Stack([])");  // nothing ran, nothing to pay for
    EXPECT_EQ(run_steps({"1"}, 0), "StepLimit(0) Stack([])");
}

TEST(StepBudget, holds_for_each_entry_point_and_each_call_on_its_own) {
    Limits limits;
    limits.max_steps = 2;
    EXPECT_EQ(Evaluator::eval("1 2 3", limits).error(), Err(Err::StepLimit{2}));
    EXPECT_EQ(Evaluator::eval({"1", "2"}, limits).value(), Stack(Values{1, 2}));

    Stack stack;
    Dictionary dictionary(limits);
    ASSERT_TRUE(Evaluator::eval_prog_vec(": p 1 2 ;", stack, dictionary).has_value());
    // Every call has its own budget; one element alone may pass it too.
    ASSERT_TRUE(Evaluator::eval_prog_vec("p", stack, dictionary).has_value());
    ASSERT_TRUE(Evaluator::eval_prog_vec("p", stack, dictionary).has_value());
    EXPECT_EQ(stack, Stack(Values{1, 2, 1, 2}));
    const auto defined = Evaluator::eval_prog_vec(": q p p ;", stack, dictionary);
    ASSERT_FALSE(defined.has_value());
    EXPECT_EQ(defined.error(), Err(Err::StepLimit{2}));
    EXPECT_EQ(dictionary.find("q"), nullptr);
    ASSERT_TRUE(Evaluator::eval_ast_el(AstElem{AstElem::Word{"p"}}, stack, dictionary));
    EXPECT_TRUE(dictionary.store("q", StoredBody(elems("1 2 3"))));
    EXPECT_EQ(Evaluator::eval_ast_el(AstElem{AstElem::Word{"q"}}, stack, dictionary).error(),
              Err(Err::StepLimit{2}));
    EXPECT_EQ(stack.size(), 6U);
}

// Programs of many quanta of the countdown, with bodies larger than one:
// the budget is exact across every refill, and the default never stops.
TEST(StepBudget, stays_exact_over_long_runs_and_the_default_never_stops) {
    EXPECT_EQ(Limits{}.max_steps, Limits::unbounded);
    std::vector<std::string> prog = {": a 1 drop ;"};
    std::size_t steps = 2;
    std::size_t size = 2;
    for (char c = 'b'; c <= 'q'; ++c) {
        const char prev = static_cast<char>(c - 1);
        prog.push_back(std::string(": ") + c + ' ' + prev + ' ' + prev + " ;");
        size *= 2;
        steps += size;
    }
    ASSERT_EQ(size, std::size_t{1} << 17);
    std::string singles;
    for (int i = 0; i < 1000; ++i) singles += " 1 drop";
    for (int i = 0; i < 16; ++i) {
        prog.push_back("q");
        prog.push_back(singles);
        prog.push_back("q 1 drop");
        steps += 2 * size + 2000 + 2;
    }
    prog.push_back("7");
    steps += 1;

    EXPECT_EQ(run_steps(prog, Limits::unbounded), "Stack([7])");
    EXPECT_EQ(run_steps(prog, steps), "Stack([7])");
    EXPECT_EQ(run_steps(prog, steps - 1), "StepLimit(" + std::to_string(steps - 1) + ") Stack([])");
    EXPECT_EQ(Evaluator::eval(prog).value(), Stack(Values{7}));
}

TEST(EvaluatorError, message_and_debug_of_every_kind) {
    struct Case {
        EvaluatorError error;
        std::string message;
        std::string debug_form;
    };
    const Case cases[] = {
        {Err(ParserError{ParserError::InvalidInt16{"32768"}}),
         "Invalid 16 bit signed integer: 32768", R"(SyntaxError(InvalidInt16("32768")))"},
        {Err(ParserError{ParserError::EmptyToken{}}), "Empty Token", "SyntaxError(EmptyToken)"},
        {Err(Err::InsufficientForBinaryOp{"+"}),
         "<+> requires at least two data points on the stack", R"(InsufficientForBinaryOp("+"))"},
        {Err(Err::InsufficientForBinaryOp{"swap"}),
         "<swap> requires at least two data points on the stack",
         R"(InsufficientForBinaryOp("swap"))"},
        {Err(Err::InsufficientForDrop{}), "drop requires at least one data point on the stack",
         "InsufficientForDrop"},
        {Err(Err::InsufficientForDup{}), "dup requires at least one data point on the stack",
         "InsufficientForDup"},
        {Err(Err::UndefinedWord{"foo"}), "Undefined word: foo", R"(UndefinedWord("foo"))"},
        {Err(Err::UndefinedWord{"a\"b"}), "Undefined word: a\"b", R"(UndefinedWord("a\"b"))"},
        {Err(Err::NestedWordDef{}), "Can't have a word definition inside a word definition",
         "NestedWordDef"},
        {Err(Err::ZeroDivErr{}), "Attempted to divide by zero", "ZeroDivErr"},
        {Err(Err::Overflow{}), "Integer Overflow", "Overflow"},
        {Err(Err::Underflow{}), "Integer Underflow", "Underflow"},
        {Err(Err::UnsimplifiedDef{}), "Attempted to use unsimplified word def", "UnsimplifiedDef"},
        {Err(Err::BodyTooLarge{"y", 16777216}),
         "Definition of y would store more than 16777216 elements",
         R"(BodyTooLarge("y", 16777216))"},
        {Err(Err::DictionaryFull{"t", 67108864}),
         "Definition of t would bring the dictionary past 67108864 stored elements",
         R"(DictionaryFull("t", 67108864))"},
        {Err(Err::StackOverflow{134217728}),
         "Stack overflow: the stack would hold more than 134217728 values",
         "StackOverflow(134217728)"},
        {Err(Err::StepLimit{1000}), "Step limit: the run would take more than 1000 steps",
         "StepLimit(1000)"},
        {Err(Err::Interrupted{}), "Interrupted", "Interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug_form);
        EXPECT_EQ(message(c.error), c.message);
        EXPECT_EQ(debug(c.error), c.debug_form);
    }
}

TEST(StoredBody, need_and_rise_follow_the_depth_over_the_run) {
    struct Case {
        std::string body;
        std::size_t need;
        std::size_t rise;
    };
    const Case cases[] = {
        {"", 0, 0},         {"1 2 3 + + +", 1, 3},   {"+ 1 2 3", 2, 2},
        {"dup *", 1, 1},    {"drop drop", 2, 0},     {"over over", 2, 2},
        {"swap", 2, 0},     {"1 swap", 1, 1},        {"drop 1 2", 1, 1},
        {"1 drop 1", 0, 1}, {"swap drop 1 +", 2, 0}, {"drop drop 1 1 1 1", 2, 2},
        {"1 foo 2", 0, 2},  // an unsimplified element takes and gives nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const StoredBody body(elems(c.body));
        EXPECT_EQ(body.need(), c.need);
        EXPECT_EQ(body.rise(), c.rise);
    }
}

TEST(Dictionary, replacing_a_body_keeps_the_element_count_exact) {
    Dictionary dictionary;
    EXPECT_TRUE(dictionary.store("a", StoredBody(elems("1 2 3"))));
    EXPECT_TRUE(dictionary.store("b", StoredBody(elems("4"))));
    EXPECT_EQ(dictionary.total_elements(), 4U);

    EXPECT_TRUE(dictionary.store("a", StoredBody(elems("5"))));
    EXPECT_EQ(dictionary.size(), 2U);
    EXPECT_EQ(dictionary.total_elements(), 2U);
    EXPECT_EQ(*dictionary.find("a"), StoredBody(elems("5")));
    EXPECT_EQ(dictionary.find("c"), nullptr);
}

// Names are hashed and compared a word or two at a time up to 16 bytes and
// byte by byte past that: names of every length around those steps, and
// names that differ from them in their first or last byte only, each find
// their own body and no other.
TEST(Dictionary, names_of_every_length_find_their_own_body) {
    Stack stack;
    Dictionary dictionary;
    const auto name = [](std::size_t n, char first, char last) {
        std::string s(n, 'q');
        s.front() = first;
        s.back() = last;
        return s;
    };
    std::vector<std::string> names;
    for (std::size_t n = 1; n <= 40; ++n) {
        for (const std::string& s : {name(n, 'a', 'z'), name(n, 'b', 'z'), name(n, 'a', 'y')}) {
            if (std::find(names.begin(), names.end(), s) == names.end()) names.push_back(s);
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string text = ": " + names[i] + " " + std::to_string(i) + " ;";
        ASSERT_TRUE(Evaluator::eval_prog_vec(text, stack, dictionary).has_value()) << text;
    }
    ASSERT_EQ(dictionary.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const StoredBody* body = dictionary.find(names[i]);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(*body, StoredBody(elems(std::to_string(i))));
        EXPECT_EQ(dictionary.find(names[i] + "q"), nullptr);
        if (names[i].size() > 1) {
            EXPECT_EQ(dictionary.find(name(names[i].size(), 'c', names[i].back())), nullptr);
        }
    }
}

// each_name hands out every name once, as names() lists them, across
// growth of the slot table and replaced bodies.
TEST(Dictionary, each_name_visits_every_name_once) {
    Stack stack;
    Dictionary dictionary;
    std::vector<std::string> visited;
    dictionary.each_name([&](std::string_view n) { visited.emplace_back(n); });
    EXPECT_TRUE(visited.empty());
    std::string program;
    for (int i = 0; i < 300; ++i) {
        program += ": w" + std::string(static_cast<std::size_t>(i % 26) + 1, 'a') +
                   std::string(static_cast<std::size_t>(i / 26) + 1, 'b') + " 1 ; ";
    }
    program += ": wab 2 ; : + 3 ;";  // a body replaced, a built-in redefined
    ASSERT_TRUE(Evaluator::eval_prog_vec(program, stack, dictionary).has_value());
    dictionary.each_name([&](std::string_view n) { visited.emplace_back(n); });
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, dictionary.names());
    EXPECT_EQ(visited.size(), dictionary.size());
}

TEST(Dictionary, finds_a_built_in_override_by_word_or_spelling) {
    Dictionary dictionary;
    EXPECT_EQ(dictionary.find(PredefinedWord::PLUS), nullptr);
    EXPECT_TRUE(dictionary.store("+", StoredBody(elems("*"))));
    EXPECT_TRUE(dictionary.store("plus", StoredBody(elems("1"))));
    EXPECT_TRUE(dictionary.store("+", StoredBody(elems("-"))));
    ASSERT_NE(dictionary.find(PredefinedWord::PLUS), nullptr);
    EXPECT_EQ(dictionary.find(PredefinedWord::PLUS), dictionary.find("+"));
    EXPECT_EQ(*dictionary.find(PredefinedWord::PLUS), StoredBody(elems("-")));
    EXPECT_EQ(dictionary.find(PredefinedWord::MINUS), nullptr);

    // Copies and moves find their overrides in their own map, never in the one they came from.
    auto original = std::make_unique<Dictionary>(dictionary);
    Dictionary moved = std::move(*original);
    original.reset();
    EXPECT_EQ(moved.find(PredefinedWord::PLUS), moved.find("+"));
    Dictionary assigned;
    EXPECT_TRUE(assigned.store("dup", StoredBody(elems("1"))));
    assigned = moved;
    EXPECT_EQ(assigned.find(PredefinedWord::DUP), nullptr);
    EXPECT_EQ(assigned.find(PredefinedWord::PLUS), assigned.find("+"));
    EXPECT_EQ(assigned.total_elements(), 2U);
}

// One draw from the system serves a process: the first dictionary that
// stores a word draws the process's secret, and every key after it is made
// from that secret. A program that defines no word draws nothing. The count
// is the whole process's, whichever tests ran before in it.
TEST(Dictionary, one_draw_from_the_system_serves_every_key_of_a_process) {
    const int before = getrandom_calls.load();
    ASSERT_LE(before, 1);
    ASSERT_TRUE(Evaluator::eval({"1 2 + dup *", "drop", "foo"}).error() ==
                Err(Err::UndefinedWord{"foo"}));
    Dictionary empty;
    const Dictionary copied = empty;
    EXPECT_EQ(copied.find("a"), nullptr);
    Session session;
    ASSERT_TRUE(session.run("1 2 swap").has_value());
    EXPECT_EQ(getrandom_calls.load(), before);

    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(Evaluator::eval(": sq dup * ; 3 sq").has_value());
    }
    EXPECT_TRUE(empty.store("a", StoredBody(elems("1"))));
    Dictionary copy = empty;
    EXPECT_TRUE(copy.store("c", StoredBody(elems("3"))));
    ASSERT_TRUE(session.run(": a 1 ; : b a ;").has_value());
    session.reset();
    ASSERT_TRUE(session.run(": a 1 ;").has_value());
    EXPECT_EQ(getrandom_calls.load(), 1);
}

// Each dictionary that stores a word has a key of its own, kept by its
// copies; none is the process's first key over again.
TEST(Dictionary, every_dictionary_has_a_key_of_its_own) {
    std::vector<std::uint64_t> keys;
    for (int i = 0; i < 1000; ++i) {
        Dictionary dictionary;
        EXPECT_TRUE(dictionary.store("a", StoredBody(elems("1"))));
        const Dictionary copy = dictionary;
        EXPECT_EQ(detail::Table::key(copy), detail::Table::key(dictionary));
        keys.push_back(detail::Table::key(dictionary));
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

// A replaced body's room goes to the next body of its size, and a body with
// a block of its own frees it: redefining words over and over takes no more
// memory than the first few definitions did, whichever way they are stored.
TEST(Dictionary, replaced_bodies_give_back_their_room) {
    const auto body = [](std::size_t pairs) {
        std::string text;
        for (std::size_t i = 0; i < pairs; ++i) text += " 1 drop";
        return text;
    };
    // Small bodies in the arena's blocks, and bodies of a block of their own.
    for (const std::size_t pairs : {1U, 3U, 700U, 20000U, 100000U}) {
        SCOPED_TRACE(pairs);
        Stack stack;
        Dictionary dictionary;
        const std::string small = ": w" + body(pairs) + " ;";
        const std::string other = ": v" + body(pairs / 2 + 1) + " ;";
        const auto define = [&](const std::string& text) {
            ASSERT_TRUE(Evaluator::eval_prog_vec(text, stack, dictionary).has_value());
        };
        for (int i = 0; i < 3; ++i) define(small);
        define(other);
        EXPECT_TRUE(dictionary.store("u", *dictionary.find("w")));
        EXPECT_TRUE(dictionary.store("u", *dictionary.find("w")));
        define(other);
        const std::size_t held = detail::Table::held(dictionary);
        for (int i = 0; i < 40; ++i) {
            define(i % 2 == 0 ? small : other);
            EXPECT_TRUE(dictionary.store("u", *dictionary.find(i % 3 == 2 ? "v" : "w")));
        }
        define(other);
        EXPECT_EQ(detail::Table::held(dictionary), held);
        EXPECT_EQ(dictionary.find("w")->size(), 2 * pairs);
        EXPECT_EQ(dictionary.total_elements(), 4 * pairs + 2 * (pairs / 2 + 1));
    }
}

// Names an attacker picks to share one slot under a known key spread over
// the slots of a dictionary, whose key nobody knows: a fixed key, or the key
// of another dictionary of the same process, made just before. Under the
// known key all 64 names have one home slot of the 128; hashed at random,
// more than 12 of them share one with a chance below 128 * C(64, 13) / 128^13,
// about 10^-12. (The longest probe is no such measure: linear probing at half
// load probes 17 slots or more in about 1 dictionary of 150.)
TEST(Dictionary, names_that_collide_under_a_known_key_spread_out) {
    constexpr std::size_t count = 64;
    const auto name = [](std::size_t i) {
        std::string s = "w";
        for (; i != 0; i /= 26) s += static_cast<char>('a' + i % 26);
        return s;
    };
    Dictionary sizing;
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_TRUE(sizing.store(name(i), StoredBody(elems("1"))));
    const std::size_t slots = detail::Table::slot_count(sizing);

    for (const bool sibling : {false, true}) {
        SCOPED_TRACE(sibling ? "the key of the dictionary made before" : "a fixed key");
        Dictionary before;
        EXPECT_TRUE(before.store("a", StoredBody(elems("1"))));
        const std::uint64_t known_key = sibling ? detail::Table::key(before) : 0;
        std::vector<std::string> colliding;
        for (std::size_t i = 0; colliding.size() < count; ++i) {
            if ((detail::name_hash(name(i), known_key) & (slots - 1)) == 0) {
                colliding.push_back(name(i));
            }
        }

        Dictionary dictionary;
        for (const auto& n : colliding) EXPECT_TRUE(dictionary.store(n, StoredBody(elems("1"))));
        ASSERT_EQ(detail::Table::slot_count(dictionary), slots);
        EXPECT_LE(detail::Table::most_at_one_home(dictionary), 12U);
        for (const auto& n : colliding) EXPECT_NE(dictionary.find(n), nullptr);
    }
}

}  // namespace
}  // namespace mirvel
