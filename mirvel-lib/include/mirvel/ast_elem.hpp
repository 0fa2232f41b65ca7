#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mirvel/export.hpp"

MIRVEL_VISIBILITY_PUSH
namespace mirvel {

// The eight built-in words, in their fixed order. Each is described once, by
// its row in `predefined_word_table` below.
//
// A value outside the eight can only come from a cast. Every function that
// takes a PredefinedWord accepts one and answers as for a word that is not
// built in: predefined_word_info() gives `no_predefined_word`, spelling() and
// to_string() give empty text, debug() gives the value in decimal, a
// dictionary holds no body under it, and the evaluator refuses it with
// UnsimplifiedDef wherever it stands, at the top level as in a body.
enum class PredefinedWord : std::uint8_t { DROP, DUP, OVER, SWAP, PLUS, MINUS, MUL, DIV };

// The error a built-in gives when the stack holds fewer values than it
// takes: EvaluatorError's InsufficientForDrop, InsufficientForDup, or
// InsufficientForBinaryOp carrying the word's spelling.
enum class Insufficient : std::uint8_t { ForDrop, ForDup, ForBinaryOp };

// One built-in word. `takes` values must be on the stack for it to run; it
// leaves `leaves` in their place. In the effect beside each row, b is the top
// value and a the one below it; arithmetic is 16-bit and never wraps.
struct PredefinedWordInfo {
    PredefinedWord word;
    std::string_view spelling;  // as written in a program, and as a dictionary key
    std::string_view name;      // the debug name
    std::uint8_t takes;
    std::uint8_t leaves;
    Insufficient shortage;  // when the stack holds fewer than `takes` values
};

// Every list of the built-ins (spellings, debug names, stack shapes, which
// characters are operators, the override flags, the dispatch over them) is
// derived from this table.
inline constexpr PredefinedWordInfo predefined_word_table[] = {
    {PredefinedWord::DROP, "drop", "DROP", 1, 0, Insufficient::ForDrop},      // ( x -- )
    {PredefinedWord::DUP, "dup", "DUP", 1, 2, Insufficient::ForDup},          // ( x -- x x )
    {PredefinedWord::OVER, "over", "OVER", 2, 3, Insufficient::ForBinaryOp},  // ( a b -- a b a )
    {PredefinedWord::SWAP, "swap", "SWAP", 2, 2, Insufficient::ForBinaryOp},  // ( a b -- b a )
    {PredefinedWord::PLUS, "+", "PLUS", 2, 1, Insufficient::ForBinaryOp},     // ( a b -- a+b )
    {PredefinedWord::MINUS, "-", "MINUS", 2, 1, Insufficient::ForBinaryOp},   // ( a b -- a-b )
    {PredefinedWord::MUL, "*", "MUL", 2, 1, Insufficient::ForBinaryOp},       // ( a b -- a*b )
    {PredefinedWord::DIV, "/", "DIV", 2, 1, Insufficient::ForBinaryOp},  // ( a b -- a/b ) toward 0
};

inline constexpr std::size_t predefined_word_count = std::size(predefined_word_table);

// Rows are indexed by the enum's value: they must stay in its order.
static_assert([] {
    for (std::size_t i = 0; i < predefined_word_count; ++i) {
        if (static_cast<std::size_t>(predefined_word_table[i].word) != i) return false;
    }
    return static_cast<std::size_t>(PredefinedWord::DIV) + 1 == predefined_word_count;
}());

// What predefined_word_info() gives for a value outside the eight: no
// spelling, no name, and as its word the first value past the eight.
inline constexpr PredefinedWordInfo no_predefined_word = {
    static_cast<PredefinedWord>(predefined_word_count), "", "", 0, 0, Insufficient::ForBinaryOp};

// The row of `word`, or no_predefined_word for a value outside the eight.
constexpr const PredefinedWordInfo& predefined_word_info(PredefinedWord word) {
    const auto row = static_cast<std::size_t>(word);
    return row < predefined_word_count ? predefined_word_table[row] : no_predefined_word;
}

inline constexpr auto predefined_words = [] {
    std::array<PredefinedWord, predefined_word_count> out{};
    for (std::size_t i = 0; i < predefined_word_count; ++i) out[i] = predefined_word_table[i].word;
    return out;
}();

// Exact, byte-for-byte match against the eight spellings. The failure carries
// the text followed by " not a predefined word".
MIRVEL_API std::expected<PredefinedWord, std::string> try_from(std::string_view text);
// The same match without building the failure text, for callers to whom a
// failure only means "a user word".
MIRVEL_API std::optional<PredefinedWord> find_predefined(std::string_view text);

// The spelling ("dup", "+"), as a view of static text.
MIRVEL_API std::string_view spelling(PredefinedWord word);
// The spelling as owned text.
MIRVEL_API std::string to_string(PredefinedWord word);
// The variant's name ("DUP", "PLUS"); for a value outside the eight, the
// value ("8"), so that a diagnostic tells two such values apart.
MIRVEL_API std::string debug(PredefinedWord word);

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
MIRVEL_API std::string debug(const AstElem& elem);

// Text as a double-quoted literal with backslash escapes for quotes, backslashes
// and control characters; other characters, non-ASCII ones included, stay as they are.
MIRVEL_API std::string quoted(std::string_view text);

}  // namespace mirvel
MIRVEL_VISIBILITY_POP
