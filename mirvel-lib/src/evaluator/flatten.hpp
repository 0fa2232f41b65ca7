#pragma once

// Flattening, a body written one element at a time; included by evaluator.cpp and reader.hpp.
//
// A definition's body is made of the codes of its elements and copies of the
// bodies of the words it uses, each fused with the code before it where one
// code does what the two do, within the bounds. Evaluator's simplify_word_def
// and the reader of definitions both write through it.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictionary/table.hpp"
#include "evaluator/access.hpp"
#include "evaluator/code.hpp"
#include "evaluator/op.hpp"
#include "mirvel/evaluator.hpp"

namespace mirvel {

namespace {

using detail::Access;

// A shuffle as a code stores it: one stack word is a shuffle of one.
struct Shuffle {
    std::optional<OpCode> code;  // what it stands as, if any code does what it does
    unsigned length;
    unsigned words;

    static std::optional<Shuffle> of(Op op) {
        if (op.shuffle > 0) {
            return Shuffle{op.code, op.shuffle, static_cast<std::uint16_t>(op.value)};
        }
        if (is_stack_word(op.code)) return Shuffle{op.code, 1, static_cast<unsigned>(op.code)};
        return std::nullopt;
    }
    void then(OpCode word) {
        words |= static_cast<unsigned>(word) << (2 * length);
        ++length;
        if (code)
            code = longer_shuffle[static_cast<std::size_t>(*code)][static_cast<std::size_t>(word)];
    }
};

// `last` and `next` as one code: a pair with a fused code, or two shuffles
// that still stand as one code as one shuffle.
std::optional<Op> fuse(Op last, Op next) {
    const auto first = Shuffle::of(last);
    const auto second = Shuffle::of(next);
    if (first && second) {
        if (first->length + second->length > max_shuffle) return std::nullopt;
        Shuffle joined = *first;
        for_each_element(next, [&](Op word) { joined.then(word.code); });
        if (!joined.code) return std::nullopt;
        return Op{*joined.code, static_cast<std::uint8_t>(joined.length),
                  static_cast<std::int16_t>(static_cast<std::uint16_t>(joined.words))};
    }
    const auto a = static_cast<std::size_t>(last.code);
    const auto b = static_cast<std::size_t>(next.code);
    if (last.shuffle > 0 || next.shuffle > 0 || a >= element_codes || b >= element_codes) {
        return std::nullopt;
    }
    const std::optional<OpCode> fused = fusions[a][b];
    if (!fused) return std::nullopt;
    return Op{*fused, 0, last.code == OpCode::Int ? last.value : next.value};
}

void append(std::vector<Op>& codes, Op op) { codes.push_back(op); }

void append(std::vector<Op>& codes, std::span<const Op> more) {
    codes.insert(codes.end(), more.begin(), more.end());
}

// Codes written into a dictionary's arena, which grows their room.
void append(detail::ArenaCodes& codes, Op op) {
    if (codes.size == codes.room) [[unlikely]]
        codes.arena->grow(codes, codes.size + 1);
    codes.begin[codes.size++] = op;
}

void append(detail::ArenaCodes& codes, std::span<const Op> more) {
    if (more.size() > codes.room - codes.size) codes.arena->grow(codes, codes.size + more.size());
    std::memcpy(codes.begin + codes.size, more.data(), more.size_bytes());
    codes.size += more.size();
}

// Appends `op` to `codes` (in a vector, or in a dictionary's arena), fused
// with the last code where one code does what the two do.
template <typename Codes>
void put_codes(Codes& codes, Op op) {
    if (!codes.empty()) {
        if (const auto fused = fuse(codes.back(), op)) {
            codes.back() = *fused;
            return;
        }
    }
    append(codes, op);
}

// The same for a stored body's codes: they are fused already, so only the
// junction is left to fuse.
template <typename Codes>
void put_codes(Codes& codes, std::span<const Op> more) {
    if (more.empty()) return;
    put_codes(codes, more.front());
    append(codes, more.subspan(1));
}

}  // namespace

// The one flattening routine: an element's code, or a stored body's codes,
// fused at the junction where one code does what two do.
template <typename Codes>
void detail::Flattening<Codes>::put(Op op) {
    count += 1;
    shape.then(shape_of(op.code));
    put_codes(codes, op);
}

template <typename Codes>
void detail::Flattening<Codes>::put(const StoredBody& body) {
    count += body.size();
    shape.then(Access::shape(body));
    put_codes(codes, std::span(Access::code(body)));
}

namespace {

using detail::Flattening;

// One element of a definition as flattening copies it: its code, or the
// stored body of the user word it names.
struct Piece {
    const StoredBody* body;  // null for a code
    Op op;
};

// The piece for `elem`, each user word looked up once; the first undefined
// word or nested definition fails.
std::expected<Piece, EvaluatorError> resolve(const AstElem& elem, const Dictionary& dictionary) {
    if (const auto* word = std::get_if<AstElem::Word>(&elem.kind)) {
        const StoredBody* stored = detail::Table::find(dictionary, word->name);
        if (stored == nullptr) {
            return std::unexpected(EvaluatorError(EvaluatorError::UndefinedWord{word->name}));
        }
        return Piece{stored, {}};
    }
    if (std::holds_alternative<AstElem::WordDef>(elem.kind)) {
        return std::unexpected(EvaluatorError(EvaluatorError::NestedWordDef{}));
    }
    return Piece{nullptr, to_op(elem)};
}

// Adds one piece to a body unless the body would then hold more than
// `limit` elements: false then, and nothing is added. Checked before each
// piece is written, so that a body past its bound never takes the room.
template <typename Codes>
[[gnu::always_inline]] inline bool add(Flattening<Codes>& flat, const Piece& piece,
                                       std::size_t limit) {
    const std::size_t elements = piece.body ? piece.body->size() : 1;
    if (elements > limit - flat.count) return false;
    if (piece.body) {
        flat.put(*piece.body);
    } else {
        flat.put(piece.op);
    }
    return true;
}

// The stored body of what has been flattened, in exactly its room.
StoredBody finish(const Flattening<std::vector<Op>>& flat) {
    return Access::make(flat.codes, flat.count, flat.shape);
}

using detail::Table;

}  // namespace

}  // namespace mirvel
