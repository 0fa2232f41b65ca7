// Host words: defining them, calling them at the top level and in flattened
// bodies on both paths (deep enough, and element by element), their errors,
// binding, the step budget and the stop request, calls back into the
// session, and the copies that hold them.

#include "mirvel/host_word.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evaluator/meter.hpp"  // the countdown's quantum, from the library's sources
#include "mirvel/evaluator.hpp"
#include "mirvel/session.hpp"
#include "printers.hpp"

namespace mirvel {

inline void PrintTo(HostWordError v, std::ostream* os) { *os << debug(v); }

namespace {

using Err = EvaluatorError;
using Values = std::vector<std::int16_t>;

// ( a b -- a+b ), failing past 16 bits; counts its calls in its context.
int sum(void* context, const std::int16_t* in, std::int16_t* out, HostCall* call) {
    ++*static_cast<int*>(context);
    const int r = in[0] + in[1];
    if (r < -32768 || r > 32767) return fail(call, "sum out of range");
    out[0] = static_cast<std::int16_t>(r);
    return 0;
}

// ( a b c -- b c a )
int rot(void*, const std::int16_t* in, std::int16_t* out, HostCall*) {
    out[0] = in[1];
    out[1] = in[2];
    out[2] = in[0];
    return 0;
}

// The words most tests use, and how often sum was called.
struct Host {
    int sums = 0;
    void define(Session& s) {
        ASSERT_TRUE(s.define("sum", 2, 1, &sum, &sums).has_value());
        ASSERT_TRUE(s.define("rot", 3, 3, &rot).has_value());
        ASSERT_TRUE(  // ( -- 7 8 )
            (s.define<0, 2>("pair", [](auto, std::span<std::int16_t, 2> out) {
                  out[0] = 7;
                  out[1] = 8;
              }).has_value()));
        ASSERT_TRUE(  // ( x -- )
            (s.define<1, 0>("sink", [](std::span<const std::int16_t, 1>, auto) {}).has_value()));
        ASSERT_TRUE(  // ( x -- x ), failing for 0 with outside text
            (s.define<1, 1>("nonzero",
                            [](std::span<const std::int16_t, 1> in,
                               std::span<std::int16_t, 1> out) -> std::expected<void, std::string> {
                                if (in[0] == 0) return std::unexpected("zero\x1b[2J\n");
                                out[0] = in[0];
                                return {};
                            })
                 .has_value()));
    }
};

std::string outcome(Session& s, std::string_view statement) {
    const auto done = s.run(statement);
    if (!done) return debug(done.error());
    return debug(s.stack());
}

TEST(HostWord, define_refuses_what_is_no_word_and_changes_nothing) {
    struct Case {
        std::string_view name;
        std::size_t takes;
        std::size_t leaves;
        HostFunction function;
        HostWordError error;
    };
    const Case cases[] = {
        {"", 0, 0, &rot, HostWordError::InvalidName},
        {"Sum", 0, 0, &rot, HostWordError::InvalidName},
        {"s1", 0, 0, &rot, HostWordError::InvalidName},
        {"a b", 0, 0, &rot, HostWordError::InvalidName},
        {"x\n", 0, 0, &rot, HostWordError::InvalidName},
        {";", 0, 0, &rot, HostWordError::InvalidName},
        {"dup", 0, 0, &rot, HostWordError::BuiltInName},
        {"over", 0, 0, &rot, HostWordError::BuiltInName},
        {"+", 0, 0, &rot, HostWordError::BuiltInName},
        {"f", max_host_values + 1, 0, &rot, HostWordError::TooManyValues},
        {"f", 0, max_host_values + 1, &rot, HostWordError::TooManyValues},
        {"f", 1, 1, nullptr, HostWordError::NoFunction},
    };
    Session s;
    ASSERT_TRUE(s.run(": f 1 ;").has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(s.define(c.name, c.takes, c.leaves, c.function).error(), c.error);
    }
    EXPECT_EQ(s.words(), std::vector<std::string>{"f"});
    EXPECT_EQ(to_string(*s.dictionary().find("f")), "1");
    EXPECT_TRUE(s.define("f", max_host_values, max_host_values, &rot).has_value());

    Limits full;
    full.max_dictionary_elements = 1;
    Dictionary d(full);
    int sums = 0;
    ASSERT_TRUE(d.define("sum", 2, 1, &sum, &sums).has_value());
    EXPECT_TRUE(d.define("sum", 2, 1, &sum, &sums).has_value());  // a replacement fits
    EXPECT_EQ(d.define("more", 2, 1, &sum, &sums).error(), HostWordError::DictionaryFull);
}

// Each program at the top level and as the body of a word: the same stack
// and error each way. A body whose stack is too shallow for it runs element
// by element, so the cases that fail inside one call host words on that path.
TEST(HostWord, runs_alike_at_the_top_level_and_on_both_paths_of_a_body) {
    struct Case {
        std::string before;  // values on the stack first
        std::string program;
        std::string result;
    };
    const Case cases[] = {
        {"1 2", "sum", "Stack([3])"},
        {"1 2 3", "rot", "Stack([2, 3, 1])"},
        {"", "pair sum pair", "Stack([15, 7, 8])"},
        {"5", "sink pair", "Stack([7, 8])"},
        {"1 2 3", "sum sum 1 +", "Stack([7])"},
        {"9", "nonzero dup sum", "Stack([18])"},
        {"1 2", "sum pair rot drop drop drop drop", "InsufficientForDrop with Stack([])"},
        {"", "pair rot", R"(InsufficientForHostWord("rot", 3) with Stack([7, 8]))"},
        {"32767", "1 sum", R"(HostError("sum", "sum out of range") with Stack([32767, 1]))"},
        {"1", "1 - nonzero", R"(HostError("nonzero", "zero\u{1b}[2J\n") with Stack([0]))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " | " + c.program);
        for (const bool in_body : {false, true}) {
            Host host;
            Session s;
            host.define(s);
            ASSERT_TRUE(s.run(c.before + (in_body ? " : f " + c.program + " ;" : "")).has_value());
            const auto done = s.run(in_body ? "f" : c.program);
            const std::string result =
                done ? debug(s.stack()) : debug(done.error().error) + " with " + debug(s.stack());
            EXPECT_EQ(result, c.result) << (in_body ? "in a body" : "at the top level");
        }
    }
}

// The checks that come before a call: too few values, and no room for what it
// leaves. The word is not called, and the stack stays as it was.
TEST(HostWord, too_few_values_and_no_room_fail_before_the_call) {
    Limits limits;
    limits.max_stack_values = 3;
    Host host;
    Session s(limits);
    host.define(s);
    ASSERT_TRUE(s.run(": twice sum sum ; : two pair ;").has_value());
    EXPECT_EQ(s.run("5 sum").error(),
              (SessionError{Err(Err::InsufficientForHostWord{"sum", 2}), {1, 2, 3}}));
    EXPECT_EQ(s.stack(), Stack(Values{5}));
    EXPECT_EQ(s.run("1 twice").error(),
              (SessionError{Err(Err::InsufficientForHostWord{"sum", 2}), {2, 2, 5}}));
    EXPECT_EQ(s.stack(), Stack(Values{6}));  // the first sum ran
    EXPECT_EQ(host.sums, 1);
    EXPECT_EQ(s.run("1 two").error(), (SessionError{Err(Err::StackOverflow{3}), {3, 2, 3}}));
    EXPECT_EQ(s.run("pair").error(), (SessionError{Err(Err::StackOverflow{3}), {4, 0, 4}}));
    EXPECT_EQ(s.stack(), Stack(Values{6, 1}));
    EXPECT_EQ(s.run("drop pair").value(), Outcome::Done);
    EXPECT_EQ(s.stack(), Stack(Values{6, 7, 8}));
}

// A failing word leaves the stack as it was, its values included; what ran
// before it in a body stays done. Its message is the host's, cut to a bound.
TEST(HostWord, a_failure_keeps_the_stack_and_the_hosts_message_within_a_bound) {
    Host host;
    Session s;
    host.define(s);
    ASSERT_TRUE(s.run(": f dup sum ;").has_value());
    const auto failed = s.run("1 32000 f");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().where, (Position{1, 8, 1}));
    EXPECT_EQ(message(failed.error().error), "Host word sum failed: sum out of range");
    EXPECT_EQ(s.stack(), Stack(Values{1, 32000, 32000}));  // dup ran; sum kept its values

    // Text of the host's, shown escaped in the debug form; a message past the
    // bound is cut where a character starts.
    std::string long_text(Err::HostError::max_message - 4, 'x');
    long_text += "\xc3\xa9\xc3\xa9 and more";
    ASSERT_TRUE((s.define<0, 0>("long", [&](auto, auto) -> std::expected<void, std::string> {
                      return std::unexpected(long_text);
                  }).has_value()));
    const auto cut = s.run("long");
    ASSERT_FALSE(cut.has_value());
    const auto& error = std::get<Err::HostError>(cut.error().error.kind);
    EXPECT_EQ(error.message, std::string(Err::HostError::max_message - 4, 'x') + "...");
    EXPECT_EQ(debug(Err(Err::HostError{"nonzero", "zero\x1b[2J\n"})),
              "HostError(\"nonzero\", \"zero\\u{1b}[2J\\n\")");

    // A function that fails without a message, after one that gave a message
    // and then did not fail: no message.
    int calls = 0;
    const HostFunction quiet = [](void* context, const std::int16_t*, std::int16_t*,
                                  HostCall* call) -> int {
        if (++*static_cast<int*>(context) == 1) {
            fail(call, "said, but done");
            return 0;
        }
        return -1;
    };
    ASSERT_TRUE(s.define("quiet", 0, 0, quiet, &calls).has_value());
    EXPECT_EQ(s.run("quiet").value(), Outcome::Done);
    EXPECT_EQ(s.run("quiet").error().error, Err(Err::HostError{"quiet", ""}));
    EXPECT_EQ(message(Err(Err::HostError{"quiet", ""})), "Host word quiet failed");
}

// Used in a definition, a host word is bound when the definition is made, as
// a built-in is: a later word of its name, a definition or another host
// word, changes the new calls only.
TEST(HostWord, a_definition_binds_the_word_it_calls_when_it_is_made) {
    Host host;
    Session s;
    host.define(s);
    ASSERT_TRUE(s.run(": add sum ; : sum * ;").has_value());
    EXPECT_FALSE(s.dictionary().is_host_word("sum"));
    EXPECT_EQ(outcome(s, "3 4 add 3 4 sum"), "Stack([7, 12])");
    EXPECT_EQ(host.sums, 1);
    EXPECT_EQ(s.words(),
              (std::vector<std::string>{"add", "nonzero", "pair", "rot", "sink", "sum"}));

    int others = 0;
    ASSERT_TRUE(s.define("sum", 2, 1, &sum, &others).has_value());
    EXPECT_TRUE(s.dictionary().is_host_word("sum"));
    EXPECT_FALSE(s.dictionary().is_host_word("add"));
    EXPECT_FALSE(s.dictionary().is_host_word("nope"));
    ASSERT_TRUE(s.run("drop drop : again sum ; 1 2 add 1 2 again").has_value());
    EXPECT_EQ(s.stack(), Stack(Values{3, 3}));
    EXPECT_EQ(host.sums, 2);  // add kept the word it was made with
    EXPECT_EQ(others, 1);

    // A word that only calls the host word of its own name is that word.
    ASSERT_TRUE(s.run(": sum sum ;").has_value());
    EXPECT_TRUE(s.dictionary().is_host_word("sum"));
}

// A call costs one step wherever it stands; a stop requested by a host word
// ends the run before its next top-level element, as a stop from elsewhere.
TEST(HostWord, a_call_is_one_step_and_a_stop_it_requests_comes_after_it) {
    Limits limits;
    limits.max_steps = 5;
    Host host;
    Session s(limits);
    host.define(s);
    ASSERT_TRUE(s.run(": f sum sum ;").has_value());
    EXPECT_EQ(s.run("1 2 3 f").value(), Outcome::Done);  // 3 steps, and 2 for the body's
    EXPECT_EQ(s.run("1 2 sum 4 5 6").error(), (SessionError{Err(Err::StepLimit{5}), {2, 12, 1}}));

    // The flag is looked at whenever the countdown of steps runs out, every
    // quantum steps: a stop that a host word requests ends the run there,
    // each call counting one step, at the top level as in a body.
    for (const bool in_body : {false, true}) {
        SCOPED_TRACE(in_body ? "in a body" : "at the top level");
        Session stopping;
        int calls = 0;
        ASSERT_TRUE((stopping
                         .define<0, 0>("halt",
                                       [&](auto, auto) {
                                           if (calls++ == 0) stopping.request_stop();
                                       })
                         .has_value()));
        ASSERT_TRUE(stopping.run(": twice halt halt ;").has_value());
        const std::size_t quantum = detail::RunControl::quantum;
        std::string statement;
        const std::string_view call = in_body ? "twice " : "halt ";
        for (std::size_t i = 0; i < quantum + 10; ++i) statement += call;
        const auto stopped = stopping.run(statement);
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error().error, Err(Err::Interrupted{}));
        // A quantum of calls ran after the one that asked, give or take the
        // element that took the countdown's first refill; the run stopped at
        // the token after the last of them.
        const auto per_token = static_cast<std::size_t>(in_body ? 2 : 1);
        const auto ran = static_cast<std::size_t>(calls);
        EXPECT_GE(ran, quantum);
        EXPECT_LE(ran, quantum + per_token);
        EXPECT_EQ(stopped.error().where,
                  (Position{1, ran / per_token * call.size(), call.size() - 1}));
    }
}

// A host word that calls back into the session running it is refused at
// every entry that would change the session, and the run it came from goes
// on as if it had not; the same through eval_prog_vec on its dictionary.
TEST(HostWord, calls_back_into_the_running_session_are_refused) {
    Session s;
    std::vector<std::string> seen;
    ASSERT_TRUE((s.define<1, 1>("back", [&](std::span<const std::int16_t, 1> in,
                                            std::span<std::int16_t, 1> out) {
                      seen.push_back(debug(s.run("1 2 3").error()));
                      seen.push_back(debug(s.finish().error()));
                      seen.push_back(debug(s.push(1).error()));
                      seen.emplace_back(debug(s.pop().error()));
                      seen.push_back(debug(s.replace_stack(Stack()).error()));
                      seen.push_back(debug(s.define("x", 0, 0, &rot).error()));
                      s.clear_stack();
                      s.reset();
                      s.discard_definition();
                      Limits tight;
                      tight.max_stack_values = 1;
                      s.set_limits(tight);
                      // Another session, and the session's own request_stop, are the host's.
                      Session other;
                      seen.emplace_back(debug(other.run("1 2 +").value()));
                      out[0] = static_cast<std::int16_t>(in[0] + 1);
                  }).has_value()));
    ASSERT_TRUE(s.run(": f 1 back 10 ;").has_value());
    EXPECT_EQ(s.run("5 f").value(), Outcome::Done);
    EXPECT_EQ(s.stack(), Stack(Values{5, 2, 10}));
    EXPECT_EQ(s.words(), (std::vector<std::string>{"back", "f"}));
    EXPECT_EQ(s.limits().max_stack_values, Limits{}.max_stack_values);
    EXPECT_EQ(s.next_statement(), 2U);
    const std::vector<std::string> refused = {
        // The index the next run would give its statement: none is counted.
        "ReentrantCall at Position(2, 0, 0)",
        "ReentrantCall at Position(2, 0, 0)",
        "ReentrantCall",
        "Empty",
        "ReentrantCall",
        "Busy",
        "Done",
    };
    EXPECT_EQ(seen, refused);

    // The same words in a dictionary run by eval_prog_vec.
    Dictionary d;
    Stack stack;
    std::vector<std::string> inner;
    ASSERT_TRUE((d.define<0, 0>("back", [&](auto, auto) {
                      inner.push_back(debug(Evaluator::eval_prog_vec("1", stack, d).error()));
                      inner.push_back(debug(
                          Evaluator::eval_ast_el(AstElem{AstElem::Int{1}}, stack, d).error()));
                      inner.push_back(debug(d.store("f", StoredBody()).error()));
                      inner.push_back(debug(Evaluator::eval("1 2 +").value()));
                  }).has_value()));
    ASSERT_TRUE(Evaluator::eval_prog_vec(": f back 4 ; f", stack, d).has_value());
    EXPECT_EQ(inner, (std::vector<std::string>{"ReentrantCall", "ReentrantCall", "ReentrantCall",
                                               "Stack([3])"}));
    EXPECT_EQ(stack, Stack(Values{4}));
    EXPECT_EQ(to_string(*d.find("f")), "back 4");
}

// Counts the callables alive, so that a test sees the last holder destroy
// the word's.
struct Counted {
    int* alive;
    explicit Counted(int* a) : alive(a) { ++*alive; }
    Counted(const Counted& other) : alive(other.alive) { ++*alive; }
    Counted& operator=(const Counted&) = delete;
    ~Counted() { --*alive; }
    void operator()(std::span<const std::int16_t, 1> in, std::span<std::int16_t, 1> out) const {
        out[0] = static_cast<std::int16_t>(in[0] * 10);
    }
};

// A context handed back to the host once nothing holds its word.
struct Tally {
    int calls = 0;
    int released = 0;
};

int tally_sum(void* context, const std::int16_t* in, std::int16_t* out, HostCall* call) {
    ++static_cast<Tally*>(context)->calls;
    return sum(&static_cast<Tally*>(context)->calls, in, out, call) == 0 ? 0 : 1;
}

// Copies of dictionaries, sessions and bodies hold the host words they call,
// after every other holder has gone; the last frees the word's callable, or
// hands its context to its release, once.
TEST(HostWord, copies_hold_the_words_they_call_until_the_last_of_them_goes) {
    int alive = 0;
    Tally tally;
    std::optional<StoredBody> body;
    std::optional<Session> snapshot;
    std::optional<Session> from_words;
    {
        Dictionary prelude;
        ASSERT_TRUE((prelude.define<1, 1>("ten", Counted(&alive)).has_value()));
        EXPECT_EQ(alive, 1);
        ASSERT_TRUE(prelude
                        .define("sum", 2, 1, &tally_sum, &tally,
                                [](void* context) { ++static_cast<Tally*>(context)->released; })
                        .has_value());
        Stack stack;
        ASSERT_TRUE(Evaluator::eval_prog_vec(": f ten sum ; : ten 5 ;", stack, prelude));
        body = *prelude.find("f");
        {
            Session s(prelude, Stack(Values{1, 2}));
            ASSERT_TRUE(s.run(": open sum").has_value());
            snapshot.emplace(s.snapshot());
        }
        from_words.emplace(prelude);  // Session(Dictionary, Stack), from a copy
    }
    // The prelude has gone, and so has a word of it (ten is 5 now): its
    // copies and the body taken out of it still call both.
    EXPECT_EQ(alive, 1);
    ASSERT_TRUE(snapshot->run("; 3 open").has_value());
    EXPECT_EQ(snapshot->stack(), Stack(Values{1, 5}));
    EXPECT_EQ(to_string(*body), "ten sum");
    EXPECT_EQ(body->effect(), (StackEffect{2, 1}));
    ASSERT_TRUE(from_words->run("1 2 f").has_value());
    EXPECT_EQ(from_words->stack(), Stack(Values{21}));
    EXPECT_EQ(tally.calls, 4);  // each call counted twice: by tally_sum and by sum

    StoredBody copied = *body;
    EXPECT_EQ(copied, *body);
    Dictionary into;
    ASSERT_TRUE(into.store("g", std::move(copied)).has_value());
    body.reset();
    snapshot.reset();
    from_words.reset();
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(tally.released, 0);
    Stack stack(Values{4, 5});
    ASSERT_TRUE(Evaluator::eval_prog_vec("g", stack, into).has_value());
    EXPECT_EQ(stack, Stack(Values{54}));
    into = Dictionary();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(tally.released, 1);
}

// A body's text forms and equality show a call of a host word by its name;
// two calls are equal when they call the same function on the same context.
TEST(HostWord, a_body_shows_a_call_by_the_words_name) {
    Host host;
    Session s;
    host.define(s);
    ASSERT_TRUE(s.run(": f 1 sum dup + ; : g 1 sum dup + ;").has_value());
    const StoredBody& f = *s.dictionary().find("f");
    EXPECT_EQ(to_string(f), "1 sum dup +");
    EXPECT_EQ(to_string(f, 2), "1 sum ...");
    EXPECT_EQ(debug(f), "[Int(1), HostWord(\"sum\"), PreDefined(DUP), PreDefined(PLUS)]");
    EXPECT_EQ(f.effect(), (StackEffect{1, 1}));
    EXPECT_EQ(f.size(), 4U);
    EXPECT_EQ(f, *s.dictionary().find("g"));
    int others = 0;
    ASSERT_TRUE(s.define("sum", 2, 1, &sum, &others).has_value());
    ASSERT_TRUE(s.run(": g 1 sum dup + ;").has_value());
    EXPECT_NE(f, *s.dictionary().find("g"));
    EXPECT_EQ(to_string(*s.dictionary().find("g")), "1 sum dup +");
}

TEST(HostWord, every_refusal_and_error_has_its_message) {
    const std::pair<Err, std::string> errors[] = {
        {Err(Err::HostError{"sum", "out of range"}), "Host word sum failed: out of range"},
        {Err(Err::HostError{"sum", ""}), "Host word sum failed"},
        {Err(Err::InsufficientForHostWord{"rot", 3}),
         "<rot> requires at least 3 data points on the stack"},
        {Err(Err::InsufficientForHostWord{"sink", 1}),
         "<sink> requires at least 1 data point on the stack"},
        {Err(Err::ReentrantCall{}), "A host word called back into the run that called it"},
    };
    for (const auto& [error, text] : errors) EXPECT_EQ(message(error), text);
    for (const HostWordError e :
         {HostWordError::InvalidName, HostWordError::BuiltInName, HostWordError::TooManyValues,
          HostWordError::NoFunction, HostWordError::DictionaryFull, HostWordError::Busy}) {
        EXPECT_FALSE(message(e).empty());
        EXPECT_NE(debug(e), std::to_string(static_cast<int>(e)));
    }
    EXPECT_EQ(message(HostWordError::TooManyValues),
              "A host word takes and leaves at most 16 values");
}

}  // namespace
}  // namespace mirvel
