/*
 * Feeds lists of statements to the parser and compares everything that next() yields, elements and
 * errors in order, with the expected debug forms. Most tests are tables of cases handed to a
 * shared checker, which parses each case once from strings and once from views. Because draining
 * goes on past errors, the tables also fix where parsing resumes after a failure. The last test
 * checks the error texts without parsing anything.
 */
#include "mirvel/parser.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "printers.hpp"

namespace mirvel {
namespace {

// Every outcome of next() until the end, errors included, as debug forms:
// "Int(5)" for an element, "error InvalidInt16(\"x\")" for an error.
std::vector<std::string> outcomes(Parser parser) {
    std::vector<std::string> out;
    // The result has two layers: the outer one is empty at the end of input, and the inner one
    // holds an element or an error. An error therefore doesn't end the loop.
    while (auto result = parser.next()) {
        out.push_back(*result ? debug(**result) : "error " + debug(result->error()));
        // Stops a parser that never reaches its end; the list, by then 1001 entries long, fails
        // the comparison instead of hanging the test.
        if (out.size() > 1000) break;
    }
    return out;
}

// One row of a table: the statements to parse and the full list of outcomes, so an extra or
// missing one fails the case too.
struct Case {
    std::vector<std::string> statements;
    std::vector<std::string> outcomes;
};

// N is deduced from the array, so rows can be added to a table without keeping a count.
template <std::size_t N>
void check(const Case (&cases)[N]) {
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.statements));
        EXPECT_EQ(outcomes(Parser(std::span<const std::string>(c.statements))), c.outcomes);
        const std::vector<std::string_view> views(c.statements.begin(), c.statements.end());
        EXPECT_EQ(outcomes(Parser(std::span<const std::string_view>(views))), c.outcomes);
    }
}

TEST(Parser, no_tokens_yield_nothing) {
    const std::vector<std::string> none;
    // Whitespace alone makes no token, so blank statements end at once, as an empty list does, and
    // give no error.
    const std::vector<std::string> blank = {"", " \t "};
    EXPECT_FALSE(Parser(std::span<const std::string>(none)).next().has_value());
    EXPECT_FALSE(Parser(std::span<const std::string>(blank)).next().has_value());
}

TEST(Parser, reads_decimal_int16_tokens) {
    // Both ends of the 16-bit range are covered, with the first value beyond each. Leading zeros
    // don't mean octal: 007 is 7. A token that begins like an integer is judged as a whole, so 5a
    // is one error and not a 5 followed by a word.
    const Case cases[] = {
        {{"5 -5 007 -0 32767 -32768 -007"},
         {"Int(5)", "Int(-5)", "Int(7)", "Int(0)", "Int(32767)", "Int(-32768)", "Int(-7)"}},
        {{"32768"}, {R"(error InvalidInt16("32768"))"}},
        {{"-32769"}, {R"(error InvalidInt16("-32769"))"}},
        {{"70000"}, {R"(error InvalidInt16("70000"))"}},
        {{"--5"}, {R"(error InvalidInt16("--5"))"}},
        {{"-x"}, {R"(error InvalidInt16("-x"))"}},
        {{"5a"}, {R"(error InvalidInt16("5a"))"}},
        {{"1.5"}, {R"(error InvalidInt16("1.5"))"}},
        {{"0x10"}, {R"(error InvalidInt16("0x10"))"}},
        {{"5-"}, {R"(error InvalidInt16("5-"))"}},
        {{"-+5"}, {R"(error InvalidInt16("-+5"))"}},
        {{"+5"}, {R"(error Unidentified("+5"))"}},  // no plus sign, and not an integer at all
    };
    check(cases);
}

TEST(Parser, classifies_words_operators_before_integers_before_letters) {
    // A lone minus must be matched as an operator before integers are tried, or it would be a
    // malformed number. Names match only as whole tokens: dupe is an ordinary word, not dup with a
    // rest. The first character picks the error: a lowercase ASCII letter makes a bad token an
    // InvalidWord, as with dUP, while DUP is Unidentified.
    const Case cases[] = {
        {{"- + * /"},
         {"PreDefined(MINUS)", "PreDefined(PLUS)", "PreDefined(MUL)", "PreDefined(DIV)"}},
        {{"drop dup over swap"},
         {"PreDefined(DROP)", "PreDefined(DUP)", "PreDefined(OVER)", "PreDefined(SWAP)"}},
        {{"dupe x swapper"}, {R"(Word("dupe"))", R"(Word("x"))", R"(Word("swapper"))"}},
        {{"dUP"}, {R"(error InvalidWord("dUP"))"}},
        {{"x1"}, {R"(error InvalidWord("x1"))"}},
        {{"my-word"}, {R"(error InvalidWord("my-word"))"}},
        {{"a\u00e9"}, {"error InvalidWord(\"a\u00e9\")"}},
        {{"DUP"}, {R"(error Unidentified("DUP"))"}},
        {{"Dup"}, {R"(error Unidentified("Dup"))"}},
        {{"\u00e9"}, {"error Unidentified(\"\u00e9\")"}},
        {{"++"}, {R"(error Unidentified("++"))"}},
        {{"*x"}, {R"(error Unidentified("*x"))"}},
        {{"/1"}, {R"(error Unidentified("/1"))"}},
        {{";"}, {R"(error Unidentified(";"))"}},
        {{";x"}, {R"(error Unidentified(";x"))"}},
        {{"."}, {R"(error Unidentified("."))"}},
        {{"\x01"}, {R"(error Unidentified("\u{1}"))"}},
    };
    check(cases);
}

TEST(Parser, reads_definitions_across_statements) {
    // A definition comes out as one element however many statements it spans. The body is recorded
    // without looking words up, so it may use the unknown x or the very name being defined, and
    // built-in names can be defined as well.
    const Case cases[] = {
        {{": sq dup * ;", "3"}, {R"(WordDef("sq", [PreDefined(DUP), PreDefined(MUL)]))", "Int(3)"}},
        {{": sq dup", "* ;"}, {R"(WordDef("sq", [PreDefined(DUP), PreDefined(MUL)]))"}},
        {{":", "f", "1", ";"}, {R"(WordDef("f", [Int(1)]))"}},
        {{": f -1 x + ;"}, {R"(WordDef("f", [Int(-1), Word("x"), PreDefined(PLUS)]))"}},
        {{": + 1 ;"}, {R"(WordDef("+", [Int(1)]))"}},
        {{": dup 2 ;"}, {R"(WordDef("dup", [Int(2)]))"}},
        {{": foo foo ;"}, {R"(WordDef("foo", [Word("foo")]))"}},
        // The rest of the opening token is ignored.
        {{":foo bar 1 ;"}, {R"(WordDef("bar", [Int(1)]))"}},
        {{":: bar 1 ;"}, {R"(WordDef("bar", [Int(1)]))"}},
        {{": a 1 ; : b 2 ;"}, {R"(WordDef("a", [Int(1)]))", R"(WordDef("b", [Int(2)]))"}},
    };
    check(cases);
}

TEST(Parser, definition_errors_stop_at_the_failing_token) {
    // A failure drops the unfinished definition, and parsing resumes outside it at the next token.
    // In ": foo 1 Bar 2 ;" the 1 is lost with the definition, Bar gives the error, 2 comes out as
    // a plain integer, and the semicolon is unidentified because no definition is open. The token
    // after the colon is always taken as the name, even a semicolon. Running out of input is
    // reported before emptiness matters: ": foo" lacks its end, and only ": foo ;" is an empty
    // definition.
    const Case cases[] = {
        {{":"}, {R"(error UnexpectedEnd("word identifier", ":"))"}},
        {{": foo 1 2"}, {R"(error UnexpectedEnd(";", "starting def for foo"))"}},
        {{": foo"}, {R"(error UnexpectedEnd(";", "starting def for foo"))"}},
        {{": foo ;"}, {R"(error EmptyDef("foo"))"}},
        {{": 1 ;"}, {R"(error InvalidWord("1"))", R"(error Unidentified(";"))"}},
        {{": Foo ;"}, {R"(error InvalidWord("Foo"))", R"(error Unidentified(";"))"}},
        {{": ; ;"}, {R"(error InvalidWord(";"))", R"(error Unidentified(";"))"}},
        {{": ++ 1 ;"}, {R"(error InvalidWord("++"))", "Int(1)", R"(error Unidentified(";"))"}},
        {{": foo : bar ;"},
         {"error NestedWordDef", R"(Word("bar"))", R"(error Unidentified(";"))"}},
        {{": a : b 1 ;"},
         {"error NestedWordDef", R"(Word("b"))", "Int(1)", R"(error Unidentified(";"))"}},
        // Inside a body only the exact tokens ":" and ";" are special.
        {{": foo :x ;"}, {R"(error Unidentified(":x"))", R"(error Unidentified(";"))"}},
        {{": foo ;; ;"}, {R"(error Unidentified(";;"))", R"(error Unidentified(";"))"}},
        {{": foo 99999 ;"}, {R"(error InvalidInt16("99999"))", R"(error Unidentified(";"))"}},
        {{": foo 1 Bar 2 ;"},
         {R"(error Unidentified("Bar"))", "Int(2)", R"(error Unidentified(";"))"}},
    };
    check(cases);
}

TEST(Parser, keeps_yielding_nothing_after_the_end) {
    for (const auto& statements : {std::vector<std::string>{"1"}, std::vector<std::string>{":"},
                                   std::vector<std::string>{": foo 1"}}) {
        SCOPED_TRACE(testing::PrintToString(statements));
        Parser parser{std::span<const std::string>(statements)};
        // Each input has exactly one outcome, an element for the first and an error for the other
        // two, so this call uses it up.
        ASSERT_TRUE(parser.next().has_value());
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(parser.next().has_value());
    }
}

TEST(Parser, can_be_built_over_a_token_stream_or_tokenizer) {
    // The tokenizer is const and serves both parsers; the second still sees both tokens, so
    // building and draining the first must not consume it.
    const Tokenizer tokenizer({"1 dup"});
    const std::vector<std::string> expected = {"Int(1)", "PreDefined(DUP)"};
    EXPECT_EQ(outcomes(Parser(tokenizer)), expected);
    EXPECT_EQ(outcomes(Parser(tokenizer.token_stream())), expected);
}

TEST(ParserError, message_and_debug_of_every_kind) {
    using P = ParserError;
    // Pairs an error with both its texts: the message for people and the debug form that the other
    // tests compare.
    struct ErrorCase {
        ParserError error;
        std::string message;
        std::string debug_form;
    };
    // The inner braces build the specific kind and the outer ones wrap it in a ParserError.
    // UnexpectedEnd takes what was expected first and what came before it second; both are
    // strings, so swapping them would still compile and only the text would show it.
    const ErrorCase cases[] = {
        {P{P::EmptyToken{}}, "Empty Token", "EmptyToken"},
        {P{P::InvalidInt16{"32768"}}, "Invalid 16 bit signed integer: 32768",
         R"(InvalidInt16("32768"))"},
        {P{P::Unidentified{"+5"}}, "Couldn't identify token type: +5", R"(Unidentified("+5"))"},
        {P{P::UnexpectedEnd{"word identifier", ":"}},
         "Unexpected end of token stream: was expecting word identifier after :",
         R"(UnexpectedEnd("word identifier", ":"))"},
        {P{P::UnexpectedEnd{";", "starting def for foo"}},
         "Unexpected end of token stream: was expecting ; after starting def for foo",
         R"(UnexpectedEnd(";", "starting def for foo"))"},
        {P{P::NestedWordDef{}},
         "Tried to start another word definition with <:> while defining a previous word",
         "NestedWordDef"},
        {P{P::InvalidWord{"dUP"}}, "Invalid Word <dUP>", R"(InvalidWord("dUP"))"},
        {P{P::EmptyDef{"foo"}}, "Empty definition for foo", R"(EmptyDef("foo"))"},
        // Messages insert carried text as it is; debug forms escape it.
        {P{P::Unidentified{"\"\x01"}}, "Couldn't identify token type: \"\x01",
         R"(Unidentified("\"\u{1}"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug_form);
        EXPECT_EQ(message(c.error), c.message);
        EXPECT_EQ(debug(c.error), c.debug_form);
    }
}

}  // namespace
}  // namespace mirvel
