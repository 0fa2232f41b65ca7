#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirvel {

// The eight built-in words, in their fixed order.
enum class PredefinedWord : std::uint8_t { DROP, DUP, OVER, SWAP, PLUS, MINUS, MUL, DIV };

inline constexpr PredefinedWord predefined_words[] = {
    PredefinedWord::DROP, PredefinedWord::DUP,   PredefinedWord::OVER, PredefinedWord::SWAP,
    PredefinedWord::PLUS, PredefinedWord::MINUS, PredefinedWord::MUL,  PredefinedWord::DIV,
};

// Exact, byte-for-byte match against the eight spellings. The failure carries
// the text followed by " not a predefined word".
std::expected<PredefinedWord, std::string> try_from(std::string_view text);
// The same match without building the failure text, for callers to whom a
// failure only means "a user word".
std::optional<PredefinedWord> find_predefined(std::string_view text);

// The spelling ("dup", "+"), as a view of static text.
std::string_view spelling(PredefinedWord word);
// The spelling as owned text.
std::string to_string(PredefinedWord word);
// The variant's name ("DUP", "PLUS").
std::string_view debug(PredefinedWord word);

// A program element. Each owns its data; a WordDef owns its body.
struct AstElem {
    struct Int {
        std::int16_t value;
        friend bool operator==(const Int&, const Int&) = default;
    };
    struct Word {
        std::string name;
        friend bool operator==(const Word&, const Word&) = default;
    };
    struct PreDefined {
        PredefinedWord word;
        friend bool operator==(const PreDefined&, const PreDefined&) = default;
    };
    struct WordDef {
        std::string name;
        std::vector<AstElem> body;
        friend bool operator==(const WordDef&, const WordDef&) = default;
    };

    std::variant<Int, Word, PreDefined, WordDef> kind;

    friend bool operator==(const AstElem&, const AstElem&) = default;
};

// Int(-5), Word("foo"), PreDefined(PLUS), WordDef("sq", [PreDefined(DUP), PreDefined(MUL)])
std::string debug(const AstElem& elem);

// Text as a double-quoted literal with backslash escapes for quotes, backslashes
// and control characters; other characters, non-ASCII ones included, stay as they are.
std::string quoted(std::string_view text);

}  // namespace mirvel
