#include "mirvel/parser.hpp"

#include <cstdint>

#include "parser/scan.hpp"

namespace mirvel {

namespace {

// Every class test compares with ASCII, so all a non-ASCII first character has
// to do is stay outside every class: any value above 0x7F serves.
char32_t first_char(std::string_view token) { return static_cast<unsigned char>(token[0]); }

std::expected<AstElem, ParserError> unexpected(auto kind) {
    return std::unexpected(ParserError{std::move(kind)});
}

// A one-byte operator, or one or more letters a to z.
bool word_shaped(std::string_view token) {
    if (token.empty()) return false;
    const auto scanned = detail::scan(
        token.data(), detail::Text<detail::Ending::Bound>{token.data() + token.size()});
    return detail::is_word_shaped(scanned.kind);
}

// Classifies a token that does not open a definition. The token's first
// character `c` is what the classes are chosen by; scan() reads it from the
// token itself, so it serves only to show what the rule looks at.
std::expected<AstElem, ParserError> get_token_el_using_char(char32_t c, std::string_view token) {
    static_cast<void>(c);
    using detail::TokenKind;
    const auto scanned = detail::scan(
        token.data(), detail::Text<detail::Ending::Bound>{token.data() + token.size()});
    switch (scanned.kind) {
        case TokenKind::Int: return AstElem{AstElem::Int{scanned.value}};
        case TokenKind::Builtin: return AstElem{AstElem::PreDefined{scanned.word}};
        case TokenKind::Word: return AstElem{AstElem::Word{std::string(token)}};
        case TokenKind::InvalidInt16:
            return unexpected(ParserError::InvalidInt16{std::string(token)});
        case TokenKind::InvalidWord:
            return unexpected(ParserError::InvalidWord{std::string(token)});
        case TokenKind::Colon:  // only a body's tokens longer than one byte get here with one
        case TokenKind::Semicolon:
        case TokenKind::Unidentified: break;
    }
    return unexpected(ParserError::Unidentified{std::string(token)});
}

struct MessageVisitor {
    std::string operator()(const ParserError::EmptyToken&) const { return "Empty Token"; }
    std::string operator()(const ParserError::InvalidInt16& e) const {
        return "Invalid 16 bit signed integer: " + e.token;
    }
    std::string operator()(const ParserError::Unidentified& e) const {
        return "Couldn't identify token type: " + e.token;
    }
    std::string operator()(const ParserError::UnexpectedEnd& e) const {
        return "Unexpected end of token stream: was expecting " + e.expected + " after " + e.after;
    }
    std::string operator()(const ParserError::NestedWordDef&) const {
        return "Tried to start another word definition with <:> while defining a previous word";
    }
    std::string operator()(const ParserError::InvalidWord& e) const {
        return "Invalid Word <" + e.token + ">";
    }
    std::string operator()(const ParserError::EmptyDef& e) const {
        return "Empty definition for " + e.name;
    }
};

struct DebugVisitor {
    std::string operator()(const ParserError::EmptyToken&) const { return "EmptyToken"; }
    std::string operator()(const ParserError::InvalidInt16& e) const {
        return "InvalidInt16(" + quoted(e.token) + ")";
    }
    std::string operator()(const ParserError::Unidentified& e) const {
        return "Unidentified(" + quoted(e.token) + ")";
    }
    std::string operator()(const ParserError::UnexpectedEnd& e) const {
        return "UnexpectedEnd(" + quoted(e.expected) + ", " + quoted(e.after) + ")";
    }
    std::string operator()(const ParserError::NestedWordDef&) const { return "NestedWordDef"; }
    std::string operator()(const ParserError::InvalidWord& e) const {
        return "InvalidWord(" + quoted(e.token) + ")";
    }
    std::string operator()(const ParserError::EmptyDef& e) const {
        return "EmptyDef(" + quoted(e.name) + ")";
    }
};

}  // namespace

namespace {

// Reads a definition after its opening token, up to its ';': the WordDef, or
// the first syntax error.
std::expected<AstElem, ParserError> read_definition(TokenStream& tokens) {
    const auto name = tokens.next();
    if (!name) return unexpected(ParserError::UnexpectedEnd{"word identifier", ":"});
    if (!word_shaped(*name)) return unexpected(ParserError::InvalidWord{std::string(*name)});
    AstElem::WordDef def{std::string(*name), {}};
    while (const auto token = tokens.next()) {
        // Only the bare colon tries to nest here; a longer token that starts with one is
        // classified like any other and is Unidentified, where at top level any leading
        // colon opens a definition.
        if (*token == ":") return unexpected(ParserError::NestedWordDef{});
        if (*token == ";") {
            if (def.body.empty()) return unexpected(ParserError::EmptyDef{std::move(def.name)});
            return AstElem{std::move(def)};
        }
        if (token->empty()) return unexpected(ParserError::EmptyToken{});
        auto elem = get_token_el_using_char(first_char(*token), *token);
        if (!elem) return elem;
        def.body.push_back(std::move(*elem));
    }
    return unexpected(ParserError::UnexpectedEnd{";", "starting def for " + def.name});
}

}  // namespace

std::string message(const ParserError& e) { return std::visit(MessageVisitor{}, e.kind); }
std::string debug(const ParserError& e) { return std::visit(DebugVisitor{}, e.kind); }

std::optional<std::expected<AstElem, ParserError>> Parser::next() {
    const auto token = token_stream.next();
    if (!token) return std::nullopt;
    if (token->empty()) return unexpected(ParserError::EmptyToken{});
    // Whatever follows the colon in its token, it opens a definition.
    if ((*token)[0] == ':') return read_definition(token_stream);
    return get_token_el_using_char(first_char(*token), *token);
}

std::string debug(const Parser& parser) {
    return "Parser { token_stream: " + debug(parser.token_stream) + " }";
}

}  // namespace mirvel
