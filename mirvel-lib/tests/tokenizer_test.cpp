/*
 * Checks how a token stream cuts a list of statements into tokens, and when it reports that it has
 * run out. A stream goes through the statements in order, and each next() gives one token as a
 * view into the statement's text, or nothing at the end. The statements must therefore outlive
 * both the stream and the tokens taken from it. Most tests compare token text; others compare data
 * pointers to show that nothing was copied, or follow state() from Available to Exhausted.
 */
#include "mirvel/tokenizer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "printers.hpp"

namespace mirvel {
namespace {

// Bounded, so that a stream that never ends fails the test instead of hanging it.
std::vector<std::string_view> drain(TokenStream stream) {
    // The stream is taken by value, so draining it does not advance a stream the caller still
    // holds. The tokens returned remain views into the caller's statements.
    std::vector<std::string_view> tokens;
    while (auto token = stream.next()) {
        tokens.push_back(*token);
        if (tokens.size() > 1000) break;
    }
    return tokens;
}

TEST(TokenStream, splits_on_the_five_ascii_whitespace_bytes_only) {
    struct Case {
        std::vector<std::string> statements;
        std::vector<std::string_view> tokens;
    };
    const Case cases[] = {
        {{"1\t2\n3\r\n4\f5"}, {"1", "2", "3", "4", "5"}},
        {{"  \t 1   2 \n"}, {"1", "2"}},
        {{"1\v2"}, {"1\v2"}},          // vertical tab stays inside the token
        {{"1\u00a02"}, {"1\u00a02"}},  // so does a no-break space
        {{"a\001b\037c"}, {"a\001b\037c"}},
        {{"caf\u00e9 x"}, {"caf\u00e9", "x"}},
        {{"1", "", "   ", "2"}, {"1", "2"}},
        {{"", "", "\t\n"}, {}},
        {{": sq", "dup *", ";"}, {":", "sq", "dup", "*", ";"}},
        {{"12", "34"}, {"12", "34"}},  // a statement boundary never joins tokens
        {{"1 ", " 2"}, {"1", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.statements));
        EXPECT_EQ(drain(TokenStream(c.statements)), c.tokens);
        // The same statements again as string views, to take the constructor that accepts a span;
        // both ways in must give the same tokens.
        const std::vector<std::string_view> views(c.statements.begin(), c.statements.end());
        EXPECT_EQ(drain(TokenStream(std::span<const std::string_view>(views))), c.tokens);
    }
}

TEST(TokenStream, tokens_are_views_into_the_statements) {
    const std::vector<std::string> statements = {"ab  cd", "ef"};
    TokenStream stream(statements);
    const auto first = stream.next();
    const auto second = stream.next();
    const auto third = stream.next();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->data(), statements[0].data());
    // In "ab  cd" the second token starts at offset 4, after two letters and two blanks.
    EXPECT_EQ(second->data(), statements[0].data() + 4);
    EXPECT_EQ(third->data(), statements[1].data());
    EXPECT_EQ(third->size(), 2U);
}

TEST(TokenStream, tokens_over_views_point_into_the_viewed_text) {
    const std::string text = "ab  cd ef";
    // The views cover offsets 0 to 5 and 7 to 8 of the text. The blank at offset 6 belongs to
    // neither, so only the end of the first view can end "cd".
    const std::vector<std::string_view> statements = {std::string_view(text).substr(0, 6),
                                                      std::string_view(text).substr(7)};
    TokenStream stream{std::span<const std::string_view>(statements)};
    // Before any call to next(), the stream has already taken up its first statement: of the two
    // given, one is counted as left and the other is held, whole, in the split.
    EXPECT_EQ(debug(stream),
              R"(TokenStream { prog_iter: 1 statements left, statement_iter: )"
              R"(Some(Split { rest: "ab  cd", finished: false }), stream_state: Available })");
    const auto first = stream.next();
    const auto second = stream.next();
    const auto third = stream.next();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->data(), text.data());
    EXPECT_EQ(second->data(), text.data() + 4);
    EXPECT_EQ(*second, "cd");  // the view's end, not the text's next blank, ends the token
    EXPECT_EQ(third->data(), text.data() + 7);
    EXPECT_FALSE(stream.next().has_value());
}

// With no statement to take up, the stream is Exhausted before next() is ever called, unlike a
// list of blank statements, which starts as Available.
TEST(TokenStream, empty_statement_list_is_exhausted_from_the_start) {
    const std::vector<std::string> statements;
    TokenStream stream(statements);
    EXPECT_EQ(stream.state(), StreamState::Exhausted);
    EXPECT_FALSE(stream.next().has_value());
    EXPECT_EQ(stream.state(), StreamState::Exhausted);
}

TEST(TokenStream, becomes_exhausted_only_on_the_call_after_the_last_token) {
    const std::vector<std::string> statements = {"1", "2 "};
    TokenStream stream(statements);
    EXPECT_EQ(stream.state(), StreamState::Available);
    ASSERT_EQ(stream.next(), std::optional<std::string_view>("1"));
    ASSERT_EQ(stream.next(), std::optional<std::string_view>("2"));
    // The last token is out, but the stream stays Available: only a call that finds nothing more
    // changes the state. A caller can't use Available as a promise of another token.
    EXPECT_EQ(stream.state(), StreamState::Available);

    EXPECT_FALSE(stream.next().has_value());
    EXPECT_EQ(stream.state(), StreamState::Exhausted);
    // Further calls after the end keep returning nothing and leave the state as it is.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(stream.next().has_value());
    EXPECT_EQ(stream.state(), StreamState::Exhausted);
}

TEST(TokenStream, blank_statements_alone_end_the_stream_on_the_first_call) {
    const std::vector<std::string> statements = {"", "  "};
    TokenStream stream(statements);
    EXPECT_EQ(stream.state(), StreamState::Available);
    EXPECT_FALSE(stream.next().has_value());
    EXPECT_EQ(stream.state(), StreamState::Exhausted);
}

TEST(TokenStream, can_be_built_from_a_tokenizer) {
    const Tokenizer tokenizer({"1 2", "dup"});
    const std::vector<std::string_view> expected = {"1", "2", "dup"};
    // Both ways of getting a stream from a tokenizer must give the same tokens in the same order.
    EXPECT_EQ(drain(tokenizer.token_stream()), expected);
    EXPECT_EQ(drain(TokenStream(tokenizer)), expected);
}

TEST(StreamState, debug_names_the_state) {
    EXPECT_EQ(debug(StreamState::Available), "Available");
    EXPECT_EQ(debug(StreamState::Exhausted), "Exhausted");
}

}  // namespace
}  // namespace mirvel
