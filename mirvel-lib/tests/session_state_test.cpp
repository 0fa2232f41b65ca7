// A session's values and state from the host: its stack, its limits, and
// sessions made from words and a stack, or from another session.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mirvel/session.hpp"
#include "printers.hpp"

namespace mirvel {
namespace {

using Err = EvaluatorError;
using Values = std::vector<std::int16_t>;

TEST(SessionState, the_host_pushes_pops_and_replaces_values_within_the_stack_bound) {
    Limits limits;
    limits.max_stack_values = 3;
    Session session(limits);
    ASSERT_TRUE(session.push(3).has_value());
    ASSERT_TRUE(session.run(": sq dup * ; sq 1").has_value());
    ASSERT_TRUE(session.push(-32768).has_value());
    EXPECT_EQ(session.push(7).error(), Err(Err::StackOverflow{3}));
    EXPECT_EQ(session.stack(), Stack(Values{9, 1, -32768}));

    EXPECT_EQ(session.pop().value(), -32768);
    EXPECT_EQ(session.replace_stack(Stack(Values{1, 2, 3, 4})).error(), Err(Err::StackOverflow{3}));
    EXPECT_EQ(session.stack(), Stack(Values{9, 1}));  // a refused stack changes nothing
    EXPECT_EQ(session.replace_stack(Stack(Values{5, 6, 7})).value(), Stack(Values{9, 1}));
    EXPECT_EQ(session.run("+ +").value(), Outcome::Done);
    EXPECT_EQ(session.replace_stack(Stack()).value(), Stack(Values{18}));
    EXPECT_EQ(session.pop().error(), StackError::Empty);
    EXPECT_EQ(session.run("sq").error().error, Err(Err::InsufficientForDup{}));
}

TEST(SessionState, new_limits_bound_the_runs_after_them_and_keep_what_is_there) {
    Session session;
    ASSERT_TRUE(session.run(": p 1 2 3 ; p p").has_value());
    Limits limits;
    limits.max_stack_values = 4;
    limits.max_dictionary_elements = 3;
    limits.max_steps = 5;
    session.set_limits(limits);
    EXPECT_EQ(session.limits().max_steps, 5U);
    EXPECT_EQ(session.dictionary().limits().max_stack_values, 4U);

    // Six values stay on a stack bounded by four; only the next push is refused.
    EXPECT_EQ(session.stack().size(), 6U);
    EXPECT_EQ(session.push(1).error(), Err(Err::StackOverflow{4}));
    EXPECT_EQ(session.run("1").error().error, Err(Err::StackOverflow{4}));
    EXPECT_EQ(session.run("drop drop drop").value(), Outcome::Done);
    EXPECT_EQ(session.run("1 drop 1 drop 1 drop").error(),
              (SessionError{Err(Err::StepLimit{5}), {3, 16, 4}}));
    // The dictionary already holds three elements: a new word would pass its bound.
    EXPECT_EQ(session.run(": q 1 ;").error().error, Err(Err::DictionaryFull{"q", 3}));

    session.set_limits(Limits{});
    EXPECT_EQ(session.run(": q 1 ; q q q").value(), Outcome::Done);
    EXPECT_EQ(session.stack(), Stack(Values{1, 2, 3, 1, 1, 1, 1}));
}

// A definition open while the bound of a body changes is held to the new
// bound from then on, whether it was past it already or only goes past it.
TEST(SessionState, a_definition_open_across_new_limits_keeps_to_them) {
    struct Case {
        std::string before;  // opens the definition, under a bound of 4 elements
        std::size_t bound;   // the new bound
        std::string after;   // closes it
        std::string result;  // debug form of the error, or the stored body
    };
    const Case cases[] = {
        {": f 1 2 3", 2, "4 ;", R"(BodyTooLarge("f", 2) at Position(0, 0, 1))"},
        {": f 1 2 3", 2, ";", R"(BodyTooLarge("f", 2) at Position(0, 0, 1))"},
        {": f 1 2", 2, "3 ;", R"(BodyTooLarge("f", 2) at Position(0, 0, 1))"},
        {": f 1 2", 2, ";", "1 2"},
        {": f 1 2 3", 9, "4 5 6 ;", "1 2 3 4 5 6"},
        // An error met before stays the definition's error.
        {": f 1 g 2", 1, "3 ;", R"(UndefinedWord("g") at Position(0, 6, 1))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " | " + c.after);
        Limits limits;
        limits.max_body_elements = 4;
        Session session(limits);
        ASSERT_EQ(session.run(c.before).value(), Outcome::OpenDefinition);
        limits.max_body_elements = c.bound;
        session.set_limits(limits);
        const auto done = session.run(c.after);
        EXPECT_EQ(done ? to_string(*session.dictionary().find("f")) : debug(done.error()),
                  c.result);
    }
}

TEST(SessionState, a_prelude_defined_once_serves_many_sessions) {
    Limits limits;
    limits.max_steps = 100;
    Dictionary prelude(limits);
    Stack scratch;
    ASSERT_TRUE(Evaluator::eval_prog_vec({": sq dup * ;", ": cube dup sq * ;"}, scratch, prelude));

    Session first(prelude, Stack(Values{2}));
    Session second(prelude);
    EXPECT_EQ(first.limits().max_steps, 100U);
    EXPECT_EQ(first.next_statement(), 0U);
    ASSERT_TRUE(first.run("cube : sq 0 ;").has_value());
    ASSERT_TRUE(second.run("3 sq").has_value());
    EXPECT_EQ(first.stack(), Stack(Values{8}));
    EXPECT_EQ(second.stack(), Stack(Values{9}));  // the first session's sq is its own
    EXPECT_EQ(prelude.size(), 2U);
    EXPECT_EQ(to_string(*prelude.find("sq")), "dup *");
}

TEST(SessionState, a_snapshot_goes_on_apart_from_its_original) {
    Session original;
    ASSERT_TRUE(original.run(": sq dup * ; 3").has_value());
    ASSERT_EQ(original.run(": f 1 sq").value(), Outcome::OpenDefinition);
    Session copy = original.snapshot();
    EXPECT_TRUE(copy.in_definition());
    EXPECT_EQ(copy.next_statement(), 2U);

    ASSERT_TRUE(original.run("+ ; : sq 0 ; f sq").has_value());
    ASSERT_TRUE(copy.run("- ; f sq").has_value());
    EXPECT_EQ(original.stack(), Stack(Values{4, 0}));
    EXPECT_EQ(copy.stack(), Stack(Values{4}));
    EXPECT_EQ(to_string(*original.dictionary().find("f")), "1 dup * +");
    EXPECT_EQ(to_string(*copy.dictionary().find("f")), "1 dup * -");
    EXPECT_EQ(to_string(*copy.dictionary().find("sq")), "dup *");

    // An error the open definition met is the copy's too, at its place.
    ASSERT_EQ(original.run(": g nope").value(), Outcome::OpenDefinition);
    Session other = original.snapshot();
    EXPECT_EQ(other.run("1 ;").error(), (SessionError{Err(Err::UndefinedWord{"nope"}), {3, 4, 4}}));
    EXPECT_TRUE(other.finish().has_value());
    EXPECT_EQ(original.finish().error().error,
              Err(ParserError{ParserError::UnexpectedEnd{";", "starting def for g"}}));
}

// Codes of an open definition lie in a room of their own, at the top of the
// dictionary's storage, or in a block of their own past the storage's
// largest room: each is copied where the copy keeps it.
TEST(SessionState, a_snapshot_copies_an_open_definition_wherever_its_codes_lie) {
    std::string big = ": b";
    for (int i = 0; i < 10000; ++i) big += " 1 2 swap drop";
    for (const std::string opened : {": f 7", ": f 7 1 2 swap 3", ": f b", ": f b b b"}) {
        SCOPED_TRACE(opened);
        Session original;
        ASSERT_TRUE(original.run(big + " ;").has_value());
        ASSERT_EQ(original.run(opened).value(), Outcome::OpenDefinition);
        Session copy = original.snapshot();
        ASSERT_TRUE(original.run("dup ;").has_value());
        ASSERT_TRUE(copy.run("drop ;").has_value());
        const StoredBody& mine = *original.dictionary().find("f");
        const StoredBody& theirs = *copy.dictionary().find("f");
        EXPECT_EQ(mine.size(), theirs.size());
        const std::string shown = to_string(mine);
        const std::string shown_copy = to_string(theirs);
        ASSERT_TRUE(shown.ends_with(" dup") && shown_copy.ends_with(" drop"));
        EXPECT_EQ(shown.substr(0, shown.size() - 4), shown_copy.substr(0, shown_copy.size() - 5));
        EXPECT_EQ(mine.effect().leaves, theirs.effect().leaves + 2);
        ASSERT_TRUE(copy.run("f").has_value());
        EXPECT_EQ(copy.stack().size(), theirs.effect().leaves);
    }
}

}  // namespace
}  // namespace mirvel
