#include "mirvel/mirvel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "printers.hpp"

namespace mirvel {
namespace {

// The printed stack, or "error " and the error's debug form.
std::string outcome(const std::expected<Stack, EvaluatorError>& result) {
    return result ? to_string(*result) : "error " + debug(result.error());
}

// Strings, views, C strings and one packed block: the same statements read alike.
TEST(Evaluator, eval_over_views_matches_eval_over_strings) {
    const std::vector<std::vector<std::string>> programs = {
        {},
        {"1 2 +", "dup"},
        {": sq dup", "* ;", "3 sq"},  // a definition across statements
        {"", " \t", "7"},
        {": + 1 ;", "+ +"},
        {"1 +"},
        {"foo"},
        {"1 2", ": sq ;", "3"},  // the error after effects that already ran
        {"32767 1 +"},
        {"1 0 /"},
    };
    // The string overload sets the expected outcome and the other forms are held to it, so this
    // loop proves agreement between overloads, not that a given result is right.
    for (const auto& strings : programs) {
        SCOPED_TRACE(testing::PrintToString(strings));
        const std::vector<std::string_view> views(strings.begin(), strings.end());
        const std::string expected = outcome(Evaluator::eval(strings));
        EXPECT_EQ(outcome(Evaluator::eval(std::span<const std::string_view>(views))), expected);
        // The pointers refer to the strings' own buffers, so the strings must stay alive and
        // unchanged until the evaluation is over.
        std::vector<const char*> c_strings;
        std::string block;
        for (const auto& s : strings) {
            c_strings.push_back(s.c_str());
            block += s;
            block += '\0';
        }
        EXPECT_EQ(outcome(Evaluator::eval(std::span<const char* const>(c_strings))), expected);
        EXPECT_EQ(outcome(Evaluator::eval(PackedStatements{block})), expected);
        // The last statement without its NUL is read all the same.
        if (!strings.empty() && !strings.back().empty()) {
            // An empty program gives an empty block, on which pop_back() would be undefined, hence
            // the guard.
            block.pop_back();
            EXPECT_EQ(outcome(Evaluator::eval(PackedStatements{block})), expected);
        }
    }
}

TEST(Evaluator, a_packed_block_ends_each_statement_at_a_nul) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the whole length, where a conversion from const char* would stop at the
    // first NUL. "1\0" and "2" are separate literals because \02 in one literal would be read as a
    // single octal escape.
    const std::pair<std::string_view, std::string> cases[] = {
        {""sv, "Stack: []"},
        {"\0\0\0"sv, "Stack: []"},
        {"1\0"
         "2"sv,
         "Stack: [1, 2]"},                         // no token goes on past a NUL
        {"1 2\0+"sv, "Stack: [3]"},                // nor does the last statement end early
        {": a\0 1\0\0;\0a a"sv, "Stack: [1, 1]"},  // a definition across statements
        {": a 1\0"sv, R"(error SyntaxError(UnexpectedEnd(";", "starting def for a")))"},
        {"1\0dup\0dro"sv, R"(error UndefinedWord("dro"))"},
    };
    for (const auto& [block, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(block)));
        EXPECT_EQ(outcome(Evaluator::eval(PackedStatements{block})), expected);
        Stack stack;
        Dictionary dictionary;
        // Here the result only tells success from failure; the values are read from the stack
        // passed in.
        const auto done = Evaluator::eval_prog_vec(PackedStatements{block}, stack, dictionary);
        EXPECT_EQ(done ? to_string(stack) : "error " + debug(done.error()), expected);
    }
}

// One return type for every debug() and message(), so that debug(x).c_str()
// compiles whatever x is.
template <typename T>
constexpr bool shows_as_string =
    std::is_same_v<decltype(debug(std::declval<const T&>())), std::string>;
static_assert(shows_as_string<Stack> && shows_as_string<StackError> &&
              shows_as_string<PredefinedWord> && shows_as_string<AstElem> &&
              shows_as_string<StreamState> && shows_as_string<Tokenizer> &&
              shows_as_string<TokenStream> && shows_as_string<Parser> &&
              shows_as_string<ParserError> && shows_as_string<EvaluatorError> &&
              shows_as_string<StoredBody> && shows_as_string<Position> &&
              shows_as_string<SessionError> && shows_as_string<Outcome>);
static_assert(std::is_same_v<decltype(message(StackError::Empty)), std::string> &&
              std::is_same_v<decltype(message(std::declval<ParserError>())), std::string> &&
              std::is_same_v<decltype(message(std::declval<EvaluatorError>())), std::string>);

// A bare C string would end the block at its first NUL, and "1 2\0+\0" would
// silently run as "1 2": a block is made with its length or not at all.
static_assert(!std::is_constructible_v<PackedStatements, const char*>);
static_assert(!std::is_constructible_v<PackedStatements, const char (&)[7]>);
static_assert(std::is_constructible_v<PackedStatements, std::string_view>);
static_assert(std::is_constructible_v<PackedStatements, const std::string&>);

TEST(Evaluator, a_packed_block_holds_every_byte_it_is_given) {
    const std::string block("1 2\0+\0", 6);
    EXPECT_EQ(outcome(Evaluator::eval(PackedStatements{block})), "Stack: [3]");
}

TEST(Evaluator, eval_takes_a_braced_list) {
    EXPECT_EQ(outcome(Evaluator::eval({"1 2 +", "dup"})), "Stack: [3, 3]");
    EXPECT_EQ(outcome(Evaluator::eval({": sq dup * ;", "3 sq"})), "Stack: [9]");
    EXPECT_EQ(outcome(Evaluator::eval({})), "Stack: []");
    // The first drop removes the 1 and the second finds nothing to remove.
    EXPECT_EQ(outcome(Evaluator::eval({"1", "drop drop"})), "error InsufficientForDrop");
    EXPECT_EQ(outcome(Evaluator::eval({": sq", ";"})), R"(error SyntaxError(EmptyDef("sq")))");

    const std::string owned = "4 dup *";
    // One list may mix a std::string with a view: 4 dup * leaves 16, and the next statement
    // subtracts 1.
    EXPECT_EQ(outcome(Evaluator::eval({owned, std::string_view("1 -")})), "Stack: [15]");
}

TEST(Evaluator, eval_over_views_keeps_the_limits) {
    Limits limits;
    // The third push fails whether it comes from a later statement or the same one, and the error
    // carries the limit, not the size that was attempted.
    limits.max_stack_values = 2;
    const std::vector<std::string_view> prog = {"1 2", "3"};
    EXPECT_EQ(outcome(Evaluator::eval(std::span<const std::string_view>(prog), limits)),
              "error StackOverflow(2)");
    EXPECT_EQ(outcome(Evaluator::eval({"1 2 3"}, limits)), "error StackOverflow(2)");
}

TEST(Evaluator, eval_and_eval_prog_vec_take_one_statement_or_a_braced_list) {
    EXPECT_EQ(outcome(Evaluator::eval("1 2 +")), "Stack: [3]");
    const std::string line = ": sq dup * ; 3 sq";
    EXPECT_EQ(outcome(Evaluator::eval(line)), "Stack: [9]");
    Limits limits;
    limits.max_stack_values = 2;
    EXPECT_EQ(outcome(Evaluator::eval("1 2 3", limits)), "error StackOverflow(2)");

    // The caller's stack and dictionary carry over from call to call.
    Stack stack;
    Dictionary dictionary;
    ASSERT_TRUE(Evaluator::eval_prog_vec({": sq dup", "* ;"}, stack, dictionary).has_value());
    ASSERT_TRUE(Evaluator::eval_prog_vec("2 sq", stack, dictionary).has_value());
    // This line defines sq again and then pushes 9 above the 4 left by the previous call.
    ASSERT_TRUE(Evaluator::eval_prog_vec(line, stack, dictionary).has_value());
    EXPECT_EQ(to_string(stack), "Stack: [4, 9]");
    // The stack grows to [4, 9, 1], three drops empty it and the fourth fails.
    const auto failed = Evaluator::eval_prog_vec({"1", "drop drop drop drop"}, stack, dictionary);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(debug(failed.error()), "InsufficientForDrop");
    EXPECT_EQ(to_string(stack), "Stack: []");  // what ran before the error stays done
}

// Every error type's message has the one type, so that callers treat them alike.
static_assert(std::is_same_v<decltype(message(StackError::Empty)), std::string>);
// std::declval serves only in unevaluated operands such as decltype, so no error object has to be
// built.
static_assert(std::is_same_v<decltype(message(std::declval<const ParserError&>())), std::string>);
static_assert(
    std::is_same_v<decltype(message(std::declval<const EvaluatorError&>())), std::string>);

TEST(Version, header_matches_the_project_version) {
    const std::string numbers = std::to_string(MIRVEL_VERSION_MAJOR) + '.' +
                                std::to_string(MIRVEL_VERSION_MINOR) + '.' +
                                std::to_string(MIRVEL_VERSION_PATCH);
    EXPECT_EQ(numbers, MIRVEL_VERSION_STRING);
    // The view makes this a comparison of characters; two plain C strings would be compared by
    // address.
    EXPECT_EQ(std::string_view(MIRVEL_VERSION_STRING), MIRVEL_TEST_PROJECT_VERSION);
}

}  // namespace
}  // namespace mirvel
