// Where the elements of stored bodies came from (Session::keep_origins), and
// the step trace (Session::trace), through the session as programs use it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mirvel/host_word.hpp"
#include "mirvel/session.hpp"
#include "printers.hpp"

namespace mirvel {
namespace {

using Err = EvaluatorError;
using Values = std::vector<std::int16_t>;

// Runs each statement, which must not fail.
void run_all(Session& session, const std::vector<std::string>& statements) {
    for (const auto& s : statements) {
        const auto done = session.run(s);
        ASSERT_TRUE(done.has_value()) << s << ": " << debug(done.error());
    }
}

// What a statement left: its outcome, or its error with its position and origins.
std::string outcome(const std::expected<Outcome, SessionError>& done) {
    return done ? debug(*done) : debug(done.error());
}
std::string outcome(const std::expected<void, SessionError>& done) {
    return done ? "finished" : debug(done.error());
}

Origin at(std::string word, std::size_t statement, std::size_t offset, std::size_t length = 1) {
    return Origin{std::move(word), {statement, offset, length}};
}

// Three words deep, one of them written over two statements, and then the
// words it used redefined: the error names the same tokens, in the bodies
// as they were when it was defined.
TEST(Origins, an_error_inside_words_names_each_word_out_to_the_one_called) {
    Session session;
    session.keep_origins();
    run_all(session, {": a 1 0 / ;", ": b 2 a ;", ": c b 3 ;", ": d", "  c ;"});
    const std::vector<Origin> chain = {at("a", 0, 8), at("b", 1, 6), at("c", 2, 4), at("d", 4, 2)};
    const auto failed = session.run("7 d");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), (SessionError{Err(Err::ZeroDivErr{}), {5, 2, 1}, chain}));
    EXPECT_EQ(session.stack(), Stack(Values{7, 2}));

    run_all(session, {": a 5 ;", ": b a a ;", ": c b ;"});
    EXPECT_EQ(session.run("d").error(), (SessionError{Err(Err::ZeroDivErr{}), {9, 0, 1}, chain}));
    // The new words are placed in their own definitions.
    run_all(session, {"c"});
    const auto late = session.run(": e c 0 / ; e");
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), (SessionError{Err(Err::ZeroDivErr{}), {11, 12, 1}, {at("e", 11, 8)}}));
    EXPECT_EQ(session.stack(), Stack(Values{7, 2, 2, 5, 5, 5}));
}

// Each error a body can end on, on both of its paths: element by element
// when the stack is too shallow or too near its bound, and through the codes
// (fused pairs and shuffles among them) otherwise, where the error is found
// by running the body again. The stack after it is the same as without origins.
TEST(Origins, every_error_inside_a_word_is_placed_at_its_element) {
    struct Case {
        std::string definition;  // statement 0
        std::string call;        // statement 1
        Err error;
        std::size_t offset;  // of the element in the definition
        std::size_t max_stack = Limits{}.max_stack_values;
    };
    const Case cases[] = {
        {": w 1 + ;", "w", Err(Err::InsufficientForBinaryOp{"+"}), 6},
        {": w drop ;", "w", Err(Err::InsufficientForDrop{}), 4},
        {": w 1 drop dup ;", "w", Err(Err::InsufficientForDup{}), 11},
        {": w 2 swap ;", "w", Err(Err::InsufficientForBinaryOp{"swap"}), 6},
        {": w over drop ;", "9 w", Err(Err::InsufficientForBinaryOp{"over"}), 4},
        {": w 0 / ;", "1 w", Err(Err::ZeroDivErr{}), 6},
        {": w 1 + ;", "32767 w", Err(Err::Overflow{}), 6},
        {": w 1 - ;", "-32768 w", Err(Err::Underflow{}), 6},
        {": w dup * ;", "300 w", Err(Err::Overflow{}), 8},
        {": w -1 / ;", "-32768 w", Err(Err::Overflow{}), 7},
        {": w swap drop dup over + 2 * ;", "1 10000 w", Err(Err::Overflow{}), 27},
        {": w dup + dup + dup + ;", "5000 w", Err(Err::Overflow{}), 20},
        {": w 1 2 3 ;", "w", Err(Err::StackOverflow{2}), 8, 2},
        {": w 1 2 drop 3 4 ;", "w", Err(Err::StackOverflow{2}), 15, 2},
        {": + 1 0 / ;", "1 2 +", Err(Err::ZeroDivErr{}), 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.definition + " then " + c.call);
        Limits limits;
        limits.max_stack_values = c.max_stack;
        Session plain(limits);
        Session kept(limits);
        kept.keep_origins();
        for (Session* s : {&plain, &kept}) ASSERT_TRUE(s->run(c.definition).has_value());
        const auto without = plain.run(c.call);
        const auto with = kept.run(c.call);
        ASSERT_FALSE(with.has_value());
        ASSERT_FALSE(without.has_value());
        EXPECT_EQ(with.error().error, c.error);
        EXPECT_EQ(without.error().origins, std::vector<Origin>{});
        const std::string name = c.definition.substr(2, c.definition.find(' ', 2) - 2);
        const std::size_t length = c.definition.find(' ', c.offset) - c.offset;
        EXPECT_EQ(with.error().origins, std::vector<Origin>{at(name, 0, c.offset, length)});
        EXPECT_EQ((SessionError{with.error().error, with.error().where}), without.error());
        EXPECT_EQ(kept.stack(), plain.stack());
    }
}

// An error that is no element's, or an element at the top level, has no origins.
TEST(Origins, errors_outside_bodies_have_none) {
    Limits limits;
    limits.max_steps = 4;
    Session session(limits);
    session.keep_origins();
    run_all(session, {": w 1 2 ;"});
    for (const std::string statement : {"1 0 /", "nope", "w w w", "X", ": v nope ;", ": v"}) {
        SCOPED_TRACE(statement);
        const auto done = session.run(statement);
        if (done) continue;
        EXPECT_EQ(done.error().origins, std::vector<Origin>{});
    }
}

TEST(Origins, words_kept_without_them_end_the_chain_at_their_use) {
    Session session;
    run_all(session, {": a 1 0 / ;"});
    session.keep_origins();
    run_all(session, {": b 3 a ;"});
    EXPECT_EQ(session.run("a").error().origins, std::vector<Origin>{});
    EXPECT_EQ(session.run("b").error().origins, std::vector<Origin>{at("b", 1, 6)});

    // Past the bound a definition keeps only where it was written: a
    // thousand tokens take more than a thousand bytes.
    Session small;
    small.keep_origins(1000);
    std::string many = ": a";
    for (int i = 0; i < 999; ++i) many += " 1";
    run_all(small, {many + " 0 / ;", ": b a ;", ": c 1 0 / ;"});
    EXPECT_EQ(small.run("a").error().origins, std::vector<Origin>{});
    EXPECT_EQ(small.run("b").error().origins, std::vector<Origin>{at("b", 1, 4)});
    EXPECT_EQ(small.run("c").error().origins, std::vector<Origin>{at("c", 2, 8)});
    ASSERT_TRUE(small.written("a").has_value());
    EXPECT_EQ(small.written("a")->semicolon.offset, many.size() + 5);

    // Turned off, they are all forgotten.
    small.keep_origins(0);
    EXPECT_FALSE(small.keeps_origins());
    EXPECT_EQ(small.run("c").error().origins, std::vector<Origin>{});
    run_all(small, {": d c ;"});
    EXPECT_EQ(small.run("d").error().origins, std::vector<Origin>{});

    // A definition open when they are turned on keeps none.
    Session late;
    run_all(late, {": a 1"});
    late.keep_origins();
    run_all(late, {"0 / ;"});
    EXPECT_EQ(late.run("a").error().origins, std::vector<Origin>{});
    EXPECT_FALSE(late.written("a").has_value());
}

TEST(Origins, where_each_definition_was_written_and_the_copies_that_keep_them) {
    Session session;
    session.keep_origins();
    EXPECT_TRUE(session.keeps_origins());
    run_all(session, {"1 : sq dup * ; : q", "sq ;"});
    EXPECT_EQ(session.written("sq"), (Written{{0, 2, 1}, {0, 13, 1}}));
    EXPECT_EQ(session.written("q"), (Written{{0, 15, 1}, {1, 3, 1}}));
    EXPECT_EQ(
        std::vector<Written>(session.last_definitions().begin(), session.last_definitions().end()),
        std::vector<Written>{*session.written("q")});
    EXPECT_FALSE(session.written("nope").has_value());
    run_all(session, {"2"});
    EXPECT_TRUE(session.last_definitions().empty());

    run_all(session, {": big 300 q ;"});
    const auto failed = session.run("big");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().origins,
              (std::vector<Origin>{at("sq", 0, 11), at("q", 1, 0, 2), at("big", 3, 10)}));

    // A snapshot, a session over a copy of the words, and a reset keep them.
    Session copy = session.snapshot();
    EXPECT_EQ(copy.run("big").error().origins, failed.error().origins);
    Session over(session.dictionary());
    EXPECT_EQ(over.run("big").error().origins, failed.error().origins);
    EXPECT_EQ(over.written("sq"), session.written("sq"));
    session.reset();
    EXPECT_TRUE(session.keeps_origins());
    run_all(session, {": z 0 / ;"});
    EXPECT_EQ(session.run("1 z").error().origins, std::vector<Origin>{at("z", 5, 6)});
}

// "3@S:O [1, 3] in q@S:O" and so on: what a step shows.
std::string shown(const Step& step) {
    std::string out;
    switch (step.kind) {
        case Step::Kind::Number: out = std::to_string(step.value); break;
        case Step::Kind::BuiltIn: out = std::string(spelling(step.word)); break;
        case Step::Kind::Definition:
            out = ": " + std::string(step.name);
            if (step.body != nullptr) out += " " + to_string(step.body->effect());
            break;
        case Step::Kind::Unsimplified: out = "?"; break;
        case Step::Kind::HostWord: out = "host " + std::string(step.name); break;
    }
    out += "@" + std::to_string(step.at.statement) + ":" + std::to_string(step.at.offset) + " [";
    for (std::size_t i = 0; i < step.stack.size(); ++i) {
        out += (i == 0 ? "" : ", ") + std::to_string(step.stack[i]);
    }
    out += "]";
    for (const Origin& o : step.origins) {
        out += " in " + o.word + "@" + std::to_string(o.where.statement) + ":" +
               std::to_string(o.where.offset);
    }
    if (step.error != nullptr) out += " ! " + message(*step.error);
    return out;
}

std::vector<std::string> traced(Session& session, const std::vector<std::string>& statements) {
    std::vector<std::string> steps;
    auto note = [&](const Step& step) { steps.push_back(shown(step)); };
    session.trace(note);
    for (const auto& s : statements) {
        if (!session.run(s)) break;
    }
    session.trace({});
    return steps;
}

TEST(Trace, each_element_that_runs_gives_a_step) {
    struct Case {
        std::vector<std::string> statements;
        std::vector<std::string> steps;
        bool origins = true;
    };
    const Case cases[] = {
        {{"1 2 +"}, {"1@0:0 [1]", "2@0:2 [1, 2]", "+@0:4 [3]"}},
        {{": sq dup * ; 3 sq"},
         {": sq ( 1 -- 1 )@0:0 []", "3@0:13 [3]", "dup@0:15 [3, 3] in sq@0:5",
          "*@0:15 [9] in sq@0:9"}},
        // Nested, and over statements; a top-level override runs its body.
        {{": sq dup * ;", ": q 3", "sq 1 + ;", ": + - ;", "q 5 +"},
         {": sq ( 1 -- 1 )@0:0 []", ": q ( 0 -- 1 )@1:0 []", ": + ( 2 -- 1 )@3:0 []",
          "3@4:0 [3] in q@1:4", "dup@4:0 [3, 3] in sq@0:5 in q@2:0", "*@4:0 [9] in sq@0:9 in q@2:0",
          "1@4:0 [9, 1] in q@2:3", "+@4:0 [10] in q@2:5", "5@4:2 [10, 5]", "-@4:4 [5] in +@3:4"}},
        // Without origins, the steps are there without them.
        {{": sq dup * ; 3 sq"},
         {": sq ( 1 -- 1 )@0:0 []", "3@0:13 [3]", "dup@0:15 [3, 3]", "*@0:15 [9]"},
         false},
        // The failing element ends the trace with its error.
        {{": bad 1 0 / ;", "5 bad 6"},
         {": bad ( 0 -- 1 )@0:0 []", "5@1:0 [5]", "1@1:2 [5, 1] in bad@0:6",
          "0@1:2 [5, 1, 0] in bad@0:8", "/@1:2 [5] in bad@0:10 ! Attempted to divide by zero"}},
        {{"1 +"}, {"1@0:0 [1]", "+@0:2 [1] ! <+> requires at least two data points on the stack"}},
        {{"1 : w nope ;"}, {"1@0:0 [1]", ": w@0:2 [1] ! Undefined word: nope"}},
        // No step for what no element did.
        {{"1 nope"}, {"1@0:0 [1]"}},
        {{"1 X"}, {"1@0:0 [1]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.statements));
        Session session;
        if (c.origins) session.keep_origins();
        EXPECT_EQ(traced(session, c.statements), c.steps);
    }
}

TEST(Trace, a_stop_ends_a_traced_run_at_once_even_inside_a_body) {
    Session session;
    session.keep_origins();
    run_all(session, {": w 1 2 3 4 5 6 ;"});
    std::size_t steps = 0;
    auto stop_at_three = [&](const Step&) {
        if (++steps == 3) session.request_stop();
    };
    session.trace(stop_at_three);
    const auto stopped = session.run("0 w 7");
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), (SessionError{Err(Err::Interrupted{}), {1, 2, 1}, {at("w", 0, 8)}}));
    EXPECT_EQ(steps, 3U);
    EXPECT_EQ(session.stack(), Stack(Values{0, 1, 2}));
    // A request is used up by the run it ends.
    EXPECT_EQ(session.run("8").value(), Outcome::Done);
}

// The tracer is the run's from its start: one that turns the tracing and
// the origins off changes the runs after it, not its own.
TEST(Trace, a_tracer_changes_no_run_in_progress) {
    Session session;
    session.keep_origins();
    run_all(session, {": w 1 2 0 / ;"});
    std::size_t steps = 0;
    auto off = [&](const Step&) {
        ++steps;
        session.trace({});
        session.keep_origins(0);
    };
    session.trace(off);
    const auto failed = session.run("w");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(steps, 4U);
    EXPECT_EQ(failed.error().origins, std::vector<Origin>{at("w", 0, 10)});
    EXPECT_TRUE(session.keeps_origins());
    EXPECT_TRUE(session.traced());
}

// ( a b -- a-b ), failing when b is 0; counts its calls in its context.
int less(void* context, const std::int16_t* in, std::int16_t* out, HostCall* call) {
    ++*static_cast<int*>(context);
    if (in[1] == 0) return fail(call, "by nothing");
    const int r = in[0] - in[1];
    if (r < -32768 || r > 32767) return fail(call, "out of range");
    out[0] = static_cast<std::int16_t>(r);
    return 0;
}

// A host word is an element of its own, at the top level and in a body,
// named in the steps and in the origins of its errors, and called as often
// traced and with origins as without.
TEST(Trace, a_host_word_is_a_step_and_an_origin_of_its_own) {
    int calls = 0;
    Session session;
    session.keep_origins();
    ASSERT_TRUE(session.define("less", 2, 1, &less, &calls).has_value());
    run_all(session, {": w 5 less ;", ": v 0 less ;", ": u v ;"});
    EXPECT_EQ(traced(session, {"9 w", "1 less", "u"}),
              (std::vector<std::string>{"9@3:0 [9]", "5@3:2 [9, 5] in w@0:4",
                                        "host less@3:2 [4] in w@0:6", "1@4:0 [4, 1]",
                                        "host less@4:2 [3]", "0@5:0 [3, 0] in v@1:4 in u@2:4",
                                        "host less@5:0 [3, 0] in v@1:6 in u@2:4 ! Host word less "
                                        "failed: by nothing"}));
    EXPECT_EQ(calls, 3);
    // Untraced, the error is placed as traced, the word called once.
    const auto failed = session.run("u");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().error, Err(Err::HostError{"less", "by nothing"}));
    EXPECT_EQ(failed.error().origins, (std::vector<Origin>{at("v", 1, 6, 4), at("u", 2, 4)}));
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(session.stack(), Stack(Values{3, 0, 0}));
    // Too few values: the word is not called.
    session.clear_stack();
    EXPECT_EQ(session.run("w").error().origins, std::vector<Origin>{at("w", 0, 6, 4)});
    EXPECT_EQ(calls, 4);
}

// Random sessions: statements of numbers, built-ins, words defined and not,
// definitions (some over statements, some failing) and bad tokens, under
// tight limits now and then.
struct Program {
    Limits limits;
    std::vector<std::string> statements;
};

Program random_program(std::mt19937& rng) {
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    static const std::vector<std::string> atoms = {
        "0", "1", "2", "-1", "7", "300", "32767", "-32768", "dup",  "drop", "swap", "over",
        "+", "-", "*", "/",  "a", "b",   "sq",    "c",      "nope", "X",    "less"};
    static const std::vector<std::string> names = {"a", "b", "sq", "c", "+", "dup"};
    Program p;
    if (pick(3) == 0) p.limits.max_steps = 20 + pick(200);
    if (pick(3) == 0) p.limits.max_stack_values = 2 + pick(8);
    if (pick(4) == 0) p.limits.max_body_elements = 3 + pick(20);
    if (pick(4) == 0) p.limits.max_dictionary_elements = 10 + pick(60);
    std::vector<std::string> tokens;
    const std::size_t count = 10 + pick(60);
    for (std::size_t i = 0; i < count; ++i) {
        if (pick(5) == 0) {
            tokens.push_back(":");
            tokens.push_back(names[pick(names.size())]);
            const std::size_t body = pick(6);
            for (std::size_t j = 0; j < body; ++j) tokens.push_back(atoms[pick(atoms.size())]);
            if (pick(10) != 0) tokens.push_back(";");
        } else {
            tokens.push_back(atoms[pick(atoms.size())]);
        }
    }
    std::string statement;
    for (const auto& t : tokens) {
        statement += (statement.empty() ? "" : " ") + t;
        if (pick(6) == 0) {
            p.statements.push_back(statement);
            statement.clear();
        }
    }
    p.statements.push_back(statement);
    return p;
}

// A traced run ends as the same run untraced does: the same outcome, error,
// position and origins, stack and words, with origins kept and without; and
// its last step shows the stack it ended with.
TEST(Trace, a_traced_run_ends_as_an_untraced_one) {
    std::mt19937 rng(20240611);
    std::size_t traced_steps = 0;
    std::size_t errors_with_origins = 0;
    for (int round = 0; round < 600; ++round) {
        const Program p = random_program(rng);
        SCOPED_TRACE(testing::PrintToString(p.statements));
        for (const bool keep : {false, true}) {
            Session plain(p.limits);
            Session watched(p.limits);
            // A host word, called as often in each.
            int plain_calls = 0;
            int watched_calls = 0;
            ASSERT_TRUE(plain.define("less", 2, 1, &less, &plain_calls).has_value());
            ASSERT_TRUE(watched.define("less", 2, 1, &less, &watched_calls).has_value());
            if (keep) {
                plain.keep_origins();
                watched.keep_origins();
            }
            std::vector<std::int16_t> last;
            std::size_t steps = 0;
            auto note = [&](const Step& step) {
                last.assign(step.stack.begin(), step.stack.end());
                ++steps;
            };
            watched.trace(note);
            for (const auto& s : p.statements) {
                steps = 0;
                const auto a = plain.run(s);
                const auto b = watched.run(s);
                ASSERT_EQ(outcome(b), outcome(a)) << s;
                ASSERT_EQ(watched.stack(), plain.stack()) << s;
                ASSERT_EQ(watched_calls, plain_calls) << s;
                const auto view = watched.stack().view();
                if (steps != 0) {
                    ASSERT_EQ(last, std::vector<std::int16_t>(view.begin(), view.end())) << s;
                }
                traced_steps += steps;
                if (!a && !a.error().origins.empty()) ++errors_with_origins;
            }
            ASSERT_EQ(outcome(watched.finish()), outcome(plain.finish()));
            ASSERT_EQ(watched.words(), plain.words());
            for (const auto& name : plain.words()) {
                // By their debug forms: each session's host word has a context of its own.
                EXPECT_EQ(debug(*watched.dictionary().find(name)),
                          debug(*plain.dictionary().find(name)));
            }
        }
    }
    // The programs reach what they should.
    EXPECT_GT(traced_steps, 5000U);
    EXPECT_GT(errors_with_origins, 30U);
}

}  // namespace
}  // namespace mirvel
