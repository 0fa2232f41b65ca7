#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mirvel/ast_elem.hpp"
#include "mirvel/export.hpp"
#include "mirvel/tokenizer.hpp"

MIRVEL_VISIBILITY_PUSH
namespace mirvel {

struct ParserError {
    struct EmptyToken {
        friend bool operator==(const EmptyToken&, const EmptyToken&) = default;
    };
    struct InvalidInt16 {
        std::string token;
        friend bool operator==(const InvalidInt16&, const InvalidInt16&) = default;
    };
    struct Unidentified {
        std::string token;
        friend bool operator==(const Unidentified&, const Unidentified&) = default;
    };
    struct UnexpectedEnd {
        std::string expected;
        std::string after;
        friend bool operator==(const UnexpectedEnd&, const UnexpectedEnd&) = default;
    };
    struct NestedWordDef {
        friend bool operator==(const NestedWordDef&, const NestedWordDef&) = default;
    };
    struct InvalidWord {
        std::string token;
        friend bool operator==(const InvalidWord&, const InvalidWord&) = default;
    };
    struct EmptyDef {
        std::string name;
        friend bool operator==(const EmptyDef&, const EmptyDef&) = default;
    };

    std::variant<EmptyToken, InvalidInt16, Unidentified, UnexpectedEnd, NestedWordDef, InvalidWord,
                 EmptyDef>
        kind;

    friend bool operator==(const ParserError&, const ParserError&) = default;
};

MIRVEL_API std::string message(const ParserError& e);  // Invalid 16 bit signed integer: 32768
MIRVEL_API std::string debug(const ParserError& e);    // InvalidInt16("32768")

// A pull parser: each next() reads exactly the tokens of one top-level element.
// It keeps no state but its token stream: after an error it goes on with the
// token after the one that failed. Evaluator and Session read statements by
// the same rules straight from their text, building no elements; a Parser
// hands a library user the elements themselves.
class MIRVEL_API Parser {
 public:
    explicit Parser(TokenStream tokens) : token_stream(tokens) {}
    // Borrow the statements, which must outlive the parser.
    explicit Parser(std::span<const std::string> statements) : token_stream(statements) {}
    // Views and text alike must outlive the parser.
    explicit Parser(std::span<const std::string_view> statements) : token_stream(statements) {}
    explicit Parser(const Tokenizer& tokenizer) : token_stream(tokenizer) {}
    Parser(std::vector<std::string>&&) = delete;
    Parser(std::vector<std::string_view>&&) = delete;
    Parser(Tokenizer&&) = delete;

    // nullopt once the tokens have run out, and on every call after that.
    std::optional<std::expected<AstElem, ParserError>> next();

    friend MIRVEL_API std::string debug(const Parser& parser);

 private:
    TokenStream token_stream;
};

}  // namespace mirvel
MIRVEL_VISIBILITY_POP
