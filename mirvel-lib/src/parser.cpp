#include "mirvel/parser.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include "parser/definition.hpp"

namespace mirvel {

namespace {

bool is_lower(char32_t c) { return c >= U'a' && c <= U'z'; }

// For each byte, the built-in spelled by that byte alone: the operator characters.
constexpr auto one_byte_words = [] {
    std::array<std::optional<PredefinedWord>, 256> out{};
    for (const Builtin& b : builtins) {
        if (b.spelling.size() == 1) out[static_cast<unsigned char>(b.spelling[0])] = b.word;
    }
    return out;
}();

std::optional<PredefinedWord> operator_word(std::string_view token) {
    if (token.size() != 1) return std::nullopt;
    return one_byte_words[static_cast<unsigned char>(token[0])];
}

// A one-byte operator, or one or more letters a to z.
bool is_word_shaped(std::string_view token) {
    if (operator_word(token)) return true;
    if (token.empty()) return false;
    for (const char ch : token) {
        if (!is_lower(static_cast<unsigned char>(ch))) return false;
    }
    return true;
}

// Every class test compares with ASCII, so all a non-ASCII first character has
// to do is stay outside every class: any value above 0x7F serves.
char32_t first_char(std::string_view token) { return static_cast<unsigned char>(token[0]); }

std::expected<AstElem, ParserError> unexpected(auto kind) {
    return std::unexpected(ParserError{std::move(kind)});
}

// Classifies a token that does not open a definition; c is its first character.
std::expected<AstElem, ParserError> get_token_el_using_char(char32_t c, std::string_view token) {
    if (const auto word = operator_word(token)) return AstElem{AstElem::PreDefined{*word}};
    if (c == U'-' || (c >= U'0' && c <= U'9')) {
        // from_chars takes an optional '-' and digits, checks the range and never wraps.
        std::int16_t value = 0;
        const char* const end = token.data() + token.size();
        const auto [ptr, ec] = std::from_chars(token.data(), end, value);
        if (ec != std::errc{} || ptr != end) {
            return unexpected(ParserError::InvalidInt16{std::string(token)});
        }
        return AstElem{AstElem::Int{value}};
    }
    if (is_lower(c)) {
        if (!is_word_shaped(token)) return unexpected(ParserError::InvalidWord{std::string(token)});
        if (const auto word = find_predefined(token)) return AstElem{AstElem::PreDefined{*word}};
        return AstElem{AstElem::Word{std::string(token)}};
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

// A whole definition within one call. Its one return names the result, so
// that it is built in the caller's place rather than moved there.
std::optional<std::expected<AstElem, ParserError>> read_definition(TokenStream& tokens) {
    detail::Definition def;
    auto read = detail::read_on(tokens, def);
    if (!read) read.emplace(std::unexpected(detail::unexpected_end(def)));
    return read;
}

}  // namespace

std::string message(const ParserError& e) { return std::visit(MessageVisitor{}, e.kind); }
std::string debug(const ParserError& e) { return std::visit(DebugVisitor{}, e.kind); }

std::optional<std::expected<AstElem, ParserError>> Parser::next() {
    const auto token = token_stream.next();
    if (!token) return std::nullopt;
    if (token->empty()) return unexpected(ParserError::EmptyToken{});
    if (detail::opens_definition(*token)) return read_definition(token_stream);
    return get_token_el_using_char(first_char(*token), *token);
}

namespace detail {

std::optional<std::expected<AstElem, ParserError>> read_on(TokenStream& tokens, Definition& def) {
    if (!def.name) {
        const auto name = tokens.next();
        if (!name) return std::nullopt;
        if (!is_word_shaped(*name)) {
            def.at = *name;
            return unexpected(ParserError::InvalidWord{std::string(*name)});
        }
        def.name.emplace(*name);
    }
    while (const auto token = tokens.next()) {
        // Only the bare colon tries to nest here; a longer token that starts with one is
        // classified like any other and is Unidentified, where at top level any leading
        // colon opens a definition.
        if (*token == ":") {
            def.at = *token;
            return unexpected(ParserError::NestedWordDef{});
        }
        if (*token == ";") {
            if (def.body.empty()) {
                def.at = *token;
                return unexpected(ParserError::EmptyDef{*def.name});
            }
            return AstElem{AstElem::WordDef{std::move(*def.name), std::move(def.body)}};
        }
        if (token->empty()) {
            def.at = *token;
            return unexpected(ParserError::EmptyToken{});
        }
        auto elem = get_token_el_using_char(first_char(*token), *token);
        if (!elem) {
            def.at = *token;
            return elem;
        }
        if (def.words != nullptr && std::holds_alternative<AstElem::Word>(elem->kind)) {
            def.words->push_back(*token);
        }
        def.body.push_back(std::move(*elem));
    }
    return std::nullopt;
}

ParserError unexpected_end(const Definition& def) {
    if (!def.name) return ParserError{ParserError::UnexpectedEnd{"word identifier", ":"}};
    return ParserError{ParserError::UnexpectedEnd{";", "starting def for " + *def.name}};
}

std::expected<AstElem, ParserError> classify(std::string_view token) {
    if (token.empty()) return unexpected(ParserError::EmptyToken{});
    return get_token_el_using_char(first_char(token), token);
}

}  // namespace detail

std::string debug(const Parser& parser) {
    return "Parser { token_stream: " + debug(parser.token_stream) + " }";
}

}  // namespace mirvel
