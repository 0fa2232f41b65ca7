#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirvel/export.hpp"

MIRVEL_VISIBILITY_PUSH
namespace mirvel {

// The blanks that separate tokens: TAB, LF, FF, CR and SPACE. A vertical tab,
// every other control byte and every non-ASCII character belong to tokens.
// Programs that read mirvel text (comments, commands) split it by this too.
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

enum class StreamState { Available, Exhausted };

MIRVEL_API std::string debug(StreamState state);  // "Available" or "Exhausted"

class TokenStream;

// Owns one program: its statements in command-line order.
struct MIRVEL_API Tokenizer {
    explicit Tokenizer(std::vector<std::string> statements) : program(std::move(statements)) {}

    // Borrows `program`, which must outlive the stream.
    [[nodiscard]] TokenStream token_stream() const&;
    TokenStream token_stream() const&& = delete;

    std::vector<std::string> program;
};

MIRVEL_API std::string debug(const Tokenizer& tokenizer);

// Lazily splits borrowed statements into tokens: maximal runs of bytes that are
// no blank (is_blank). A statement boundary separates tokens like a blank.
// Tokens are views into the statements, which must outlive the stream and stay
// unchanged; the stream never allocates or copies.
class MIRVEL_API TokenStream {
 public:
    explicit TokenStream(std::span<const std::string> statements);
    // Views of statements kept elsewhere: both the views and their text must outlive the stream.
    explicit TokenStream(std::span<const std::string_view> statements);
    explicit TokenStream(const Tokenizer& tokenizer) : TokenStream(tokenizer.program) {}
    TokenStream(std::vector<std::string>&&) = delete;  // a temporary would die under the views
    TokenStream(std::vector<std::string_view>&&) = delete;
    TokenStream(Tokenizer&&) = delete;

    // The next token, never empty; nullopt once the statements have run out,
    // and on every call after that.
    std::optional<std::string_view> next();

    [[nodiscard]] StreamState state() const { return stream_state; }

    friend MIRVEL_API std::string debug(const TokenStream& stream);

 private:
    struct StatementIter {
        std::string_view rest;  // unread text of the current statement
        bool finished;          // the last token of the statement has been handed out
    };

    // The statements not yet begun, up to the end of the list: owned strings or
    // views, whichever the stream was built over; the other pair stays null.
    // Plain pointers, so that moving to the next statement is one compare.
    struct ProgIter {
        const std::string* strings;
        const std::string* strings_end;
        const std::string_view* views;
        const std::string_view* views_end;

        [[nodiscard]] std::size_t left() const {
            return static_cast<std::size_t>((strings_end - strings) + (views_end - views));
        }
        // The next statement, or nullopt when none is left. Inline, since a
        // call here would make every next() set up a stack frame.
        std::optional<std::string_view> take() {
            if (strings != strings_end) return *strings++;
            if (views != views_end) return *views++;
            return std::nullopt;
        }
    };

    explicit TokenStream(ProgIter statements);
    void start(std::string_view statement) { statement_iter = StatementIter{statement, false}; }

    ProgIter prog_iter;
    std::optional<StatementIter> statement_iter;
    StreamState stream_state;
};

}  // namespace mirvel
MIRVEL_VISIBILITY_POP
