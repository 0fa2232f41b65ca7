#include "mirvel/parser.hpp"

#include <cstdint>

#include "syntax/definition.hpp"
#include "syntax/scan.hpp"

namespace mirvel {

namespace detail {

// Out of line and cold, so that no reading loop carries an error's strings
// (inlined, GCC 12 also takes them for uninitialised: -Wmaybe-uninitialized).

[[gnu::cold]] ParserError token_error(TokenKind kind, std::string_view token, bool in_body) {
    switch (kind) {
        case TokenKind::InvalidInt16: return {ParserError::InvalidInt16{std::string(token)}};
        case TokenKind::InvalidWord: return {ParserError::InvalidWord{std::string(token)}};
        case TokenKind::Colon:
            if (in_body && token.size() == 1) return {ParserError::NestedWordDef{}};
            break;
        case TokenKind::Int:
        case TokenKind::PreDefined:
        case TokenKind::Word:
        case TokenKind::Semicolon:
        case TokenKind::Unidentified: break;
    }
    return {ParserError::Unidentified{std::string(token)}};
}

[[gnu::cold]] ParserError invalid_name(std::string_view name) {
    return {ParserError::InvalidWord{std::string(name)}};
}

[[gnu::cold]] ParserError empty_body(std::string_view name) {
    return {ParserError::EmptyDef{std::string(name)}};
}

[[gnu::cold]] ParserError no_name() { return {ParserError::UnexpectedEnd{"word identifier", ":"}}; }

[[gnu::cold]] ParserError no_end(std::string_view name) {
    return {ParserError::UnexpectedEnd{";", "starting def for " + std::string(name)}};
}

}  // namespace detail

namespace {

using detail::TokenKind;

detail::Token scanned(std::string_view token) {
    return detail::scan(token.data(),
                        detail::Text<detail::Ending::Bound>{token.data() + token.size()});
}

// Every class test compares with ASCII, so all a non-ASCII first character has
// to do is stay outside every class: any value above 0x7F serves.
char32_t first_char(std::string_view token) { return static_cast<unsigned char>(token[0]); }

std::unexpected<ParserError> fail(ParserError error) { return std::unexpected(std::move(error)); }

// Classifies a token that does not open a definition. The token's first
// character `c` is what the classes are chosen by; scan() reads it from the
// token itself, so it serves only to show what the rule looks at.
std::expected<AstElem, ParserError> get_token_el_using_char(char32_t c, std::string_view token) {
    static_cast<void>(c);
    const detail::Token t = scanned(token);
    switch (t.kind) {
        case TokenKind::Int: return AstElem{AstElem::Int{t.value}};
        case TokenKind::PreDefined: return AstElem{AstElem::PreDefined{t.word}};
        case TokenKind::Word: return AstElem{AstElem::Word{std::string(token)}};
        case TokenKind::Colon:
        case TokenKind::Semicolon:
        case TokenKind::InvalidInt16:
        case TokenKind::InvalidWord:
        case TokenKind::Unidentified: break;
    }
    return fail(detail::token_error(t.kind, token, false));
}

// Reads a definition after its opening token, up to its ';': the WordDef, or
// the first syntax error.
std::expected<AstElem, ParserError> read_definition(TokenStream& tokens) {
    const auto name = tokens.next();
    if (!name) return fail(detail::no_name());
    if (!detail::is_name(*name)) return fail(detail::invalid_name(*name));
    AstElem::WordDef def{std::string(*name), {}};
    while (const auto token = tokens.next()) {
        if (token->empty()) return fail(ParserError{ParserError::EmptyToken{}});
        const TokenKind kind = scanned(*token).kind;
        if (kind == TokenKind::Semicolon) {
            if (def.body.empty()) return fail(detail::empty_body(def.name));
            return AstElem{std::move(def)};
        }
        if (kind == TokenKind::Colon) return fail(detail::token_error(kind, *token, true));
        auto elem = get_token_el_using_char(first_char(*token), *token);
        if (!elem) return elem;
        def.body.push_back(std::move(*elem));
    }
    return fail(detail::no_end(def.name));
}

}  // namespace

std::optional<std::expected<AstElem, ParserError>> Parser::next() {
    const auto token = token_stream.next();
    if (!token) return std::nullopt;
    if (token->empty()) return fail(ParserError{ParserError::EmptyToken{}});
    // Whatever follows the colon in its token, it opens a definition.
    if (scanned(*token).kind == TokenKind::Colon) return read_definition(token_stream);
    return get_token_el_using_char(first_char(*token), *token);
}

std::string debug(const Parser& parser) {
    return "Parser { token_stream: " + debug(parser.token_stream) + " }";
}

}  // namespace mirvel
