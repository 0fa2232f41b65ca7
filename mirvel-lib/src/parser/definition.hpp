#pragma once

// Reading a definition in steps. The parser reads one within a call of
// next(); a session keeps one open from statement to statement, so that a
// definition may span them and nothing is read twice. Defined in parser.cpp.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirvel/ast_elem.hpp"
#include "mirvel/parser.hpp"
#include "mirvel/tokenizer.hpp"

namespace mirvel::detail {

// A definition whose ';' has not been read yet: its ':' has been, and
// perhaps its name and part of its body.
struct Definition {
    std::optional<std::string> name;
    std::vector<AstElem> body;
    // When a read fails, the token at fault. A view into the statement being
    // read: valid only while it lives.
    std::string_view at;
    // When set, receives the token of each user word appended to `body`, in
    // order, for a caller that wants to place errors of flattening.
    std::vector<std::string_view>* words = nullptr;
};

// Reads on into `def` up to its ';': the finished WordDef, or the first
// syntax error (`def.at` then holds its token); nullopt when the tokens run
// out first, with `def` kept as far as it got.
std::optional<std::expected<AstElem, ParserError>> read_on(TokenStream& tokens, Definition& def);

// What a definition whose tokens have ended reports (UnexpectedEnd).
ParserError unexpected_end(const Definition& def);

// A top-level token that opens a definition, whatever follows its colon.
constexpr bool opens_definition(std::string_view token) {
    return !token.empty() && token[0] == ':';
}

// The element of a top-level token that does not open a definition.
std::expected<AstElem, ParserError> classify(std::string_view token);

}  // namespace mirvel::detail
