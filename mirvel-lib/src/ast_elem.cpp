#include "mirvel/ast_elem.hpp"

#include <charconv>
#include <string>

#include "syntax/scan.hpp"

namespace mirvel {

namespace {

// Declared ahead because DebugVisitor and append_debug call each other.
void append_debug(std::string& out, const AstElem& elem);

struct DebugVisitor {
    std::string& out;
    void operator()(const AstElem::Int& e) const {
        out += "Int(";
        // Room enough for the longest 16-bit value, "-32768", at six characters; to_chars adds no
        // NUL, so its end pointer bounds the append.
        char buf[8];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, e.value).ptr);
        out += ')';
    }
    void operator()(const AstElem::Word& e) const {
        out += "Word(";
        out += quoted(e.name);
        out += ')';
    }
    void operator()(const AstElem::PreDefined& e) const {
        out += "PreDefined(";
        out += debug(e.word);
        out += ')';
    }
    void operator()(const AstElem::WordDef& e) const {
        out += "WordDef(";
        out += quoted(e.name);
        out += ", [";
        for (std::size_t i = 0; i < e.body.size(); ++i) {
            if (i != 0) out += ", ";
            append_debug(out, e.body[i]);
        }
        out += "])";
    }
};

void append_debug(std::string& out, const AstElem& elem) {
    std::visit(DebugVisitor{out}, elem.kind);
}

}  // namespace

std::optional<PredefinedWord> find_predefined(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const PredefinedWord word = detail::spelled_word(text.data(), text.size());
    if (!detail::is_predefined(word)) return std::nullopt;
    return word;
}

std::expected<PredefinedWord, std::string> try_from(std::string_view text) {
    if (const auto word = find_predefined(text)) return *word;
    std::string failure(text);
    failure += " not a predefined word";
    return std::unexpected(std::move(failure));
}

std::string_view spelling(PredefinedWord word) { return predefined_word_info(word).spelling; }

std::string to_string(PredefinedWord word) { return std::string(spelling(word)); }

std::string debug(PredefinedWord word) {
    const auto value = static_cast<std::size_t>(word);
    if (value < predefined_word_count) return std::string(predefined_word_table[value].name);
    return std::to_string(value);
}

std::string debug(const AstElem& elem) {
    std::string out;
    append_debug(out, elem);
    return out;
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
        // character below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    constexpr char hex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace mirvel
