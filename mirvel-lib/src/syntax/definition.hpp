#pragma once

// The syntax of elements and definitions; included by parser.cpp, dictionary.cpp, the reader.
//
// evaluator.cpp has it too. Both readers of it use it: the Parser, element by
// element, and the evaluator's reader of statements, which runs each element as
// it is read. The tests are inline, for the reading loops; the errors are built
// in parser.cpp, out of every loop.

#include <string_view>

#include "mirvel/parser.hpp"
#include "syntax/scan.hpp"

namespace mirvel::detail {

// Whether a token is an element: a number, a built-in or a user word.
constexpr bool is_element(TokenKind kind) {
    return kind == TokenKind::Int || kind == TokenKind::PreDefined || kind == TokenKind::Word;
}

// Whether a token may name a definition: one operator character, or
// lowercase letters (a built-in's spelling among them).
constexpr bool is_word_shaped(TokenKind kind) {
    return kind == TokenKind::Word || kind == TokenKind::PreDefined;
}

// Whether `text`, as a whole, may name a definition.
inline bool is_name(std::string_view text) {
    if (text.empty()) return false;
    const char* const end = text.data() + text.size();
    const Token token = scan(text.data(), Text<Ending::Bound>{end});
    return token.end == end && is_word_shaped(token.kind);
}

// The error of `token`, of a kind that is no element and does not open or
// close a definition where it stands. At the top level a colon opens a
// definition; in a body only the bare colon tries to nest one, and a longer
// token that starts with one is no token of a body. ';' closes a body only.
ParserError token_error(TokenKind kind, std::string_view token, bool in_body);
// A definition's name that is not word-shaped.
ParserError invalid_name(std::string_view name);
// A definition closed right after its name: a body is never empty.
ParserError empty_body(std::string_view name);
// The tokens have ended after the opening colon, or inside the body of `name`.
ParserError no_name();
ParserError no_end(std::string_view name);

}  // namespace mirvel::detail
