/*
 * Checks the value stack through its public calls: the two printed forms, push, pop and peek,
 * building from a vector, and reserving capacity. The order is the same throughout: the last value
 * of a vector, or the last one pushed, is the top, and printing runs from bottom to top. Reading
 * from an empty stack yields an error value, so the tests assert has_value() before they
 * dereference a result. Each test builds its own stack and shares no state with the others.
 */
#include "mirvel/stack.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "printers.hpp"

namespace mirvel {
namespace {

TEST(Stack, prints_values_bottom_first) {
    struct Case {
        std::vector<std::int16_t> values;
        std::string printed;
        std::string debug_form;
    };
    const Case cases[] = {
        {{}, "Stack: []", "Stack([])"},
        {{1, 2, -3}, "Stack: [1, 2, -3]", "Stack([1, 2, -3])"},
        {{-32768}, "Stack: [-32768]", "Stack([-32768])"},
        {{32767, 0, -32768}, "Stack: [32767, 0, -32768]", "Stack([32767, 0, -32768])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        const Stack stack(c.values);
        EXPECT_EQ(to_string(stack), c.printed);
        EXPECT_EQ(debug(stack), c.debug_form);
    }
}

TEST(Stack, prints_a_deep_stack_of_widest_values_whole) {
    // Every value takes the full six characters plus separator, the worst case for sizing.
    const Stack stack(std::vector<std::int16_t>(1000, -32768));
    // The first value goes in with the prefix because it has no separator before it; the loop
    // therefore starts at 1 and adds the other 999.
    std::string expected = "Stack: [-32768";
    for (int i = 1; i < 1000; ++i) expected += ", -32768";
    expected += ']';
    EXPECT_EQ(to_string(stack), expected);
}

TEST(Stack, prints_every_value_as_std_to_chars_writes_it) {
    std::vector<std::int16_t> values;
    std::string expected = "Stack: [";
    // The counter is an int because an int16_t can't exceed 32767, so the condition would stay
    // true and the loop would never end.
    for (int v = std::numeric_limits<std::int16_t>::min();
         v <= std::numeric_limits<std::int16_t>::max(); ++v) {
        if (!values.empty()) expected += ", ";
        values.push_back(static_cast<std::int16_t>(v));
        // The longest value, -32768, takes six characters, so eight are enough. to_chars writes no
        // terminating zero; the end pointer it returns bounds the append.
        char digits[8];
        expected.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
    }
    expected += ']';
    // Longer than one of format_pieces' pieces, so that pieces meet between values.
    EXPECT_EQ(to_string(Stack(std::move(values))), expected);
}

TEST(Stack, peek_reads_the_top_and_pop_removes_it) {
    Stack stack;
    stack.push(5);
    stack.push(7);

    const auto top = stack.peek();
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(*top, 7);
    EXPECT_EQ(to_string(stack), "Stack: [5, 7]");

    const auto popped = stack.pop();
    ASSERT_TRUE(popped.has_value());
    EXPECT_EQ(*popped, 7);
    EXPECT_EQ(to_string(stack), "Stack: [5]");
}

TEST(Stack, pop_and_peek_on_empty_stack_fail_and_change_nothing) {
    Stack stack;

    const auto peeked = stack.peek();
    ASSERT_FALSE(peeked.has_value());
    EXPECT_EQ(peeked.error(), StackError::Empty);

    const auto popped = stack.pop();
    ASSERT_FALSE(popped.has_value());
    EXPECT_EQ(popped.error(), StackError::Empty);
    EXPECT_TRUE(stack.empty());

    EXPECT_EQ(message(StackError::Empty), "Stack is empty");
    EXPECT_EQ(debug(StackError::Empty), "Empty");
}

// Here the stack has held a value before it becomes empty, unlike the test above, where nothing
// was ever pushed.
TEST(Stack, pop_after_draining_fails) {
    Stack stack;
    stack.push(1);
    ASSERT_TRUE(stack.pop().has_value());
    const auto again = stack.pop();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), StackError::Empty);
}

TEST(Stack, with_cap_reserves_without_limiting) {
    // Both capacities are below the 100 pushes, so the stack has to grow past what was reserved,
    // from nothing in the first case.
    for (const std::size_t cap : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(cap);
        Stack stack = Stack::with_cap(cap);
        EXPECT_TRUE(stack.empty());
        for (std::int16_t v = 0; v < 100; ++v) stack.push(v);
        EXPECT_EQ(stack.size(), 100U);
        const auto top = stack.peek();
        ASSERT_TRUE(top.has_value());
        EXPECT_EQ(*top, 99);
    }
}

TEST(Stack, converted_sequence_keeps_its_last_value_on_top) {
    Stack stack(std::vector<std::int16_t>{3, 4, 5});
    const auto top = stack.pop();
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(*top, 5);
    // Popping 5 must leave a stack equal to one built from the remaining values, in the same
    // order.
    EXPECT_EQ(stack, Stack(std::vector<std::int16_t>{3, 4}));
}

}  // namespace
}  // namespace mirvel
