// A stored body run as one word, against the same elements run one at a time
// at the top level, on random bodies and random entry stacks.
//
// The input, bytes:
//   0  flags: bit 0 defines through eval_ast_el instead of simplify_word_def
//      and store; bit 1 stores the word under a built-in's spelling (bits 5-7,
//      modulo the built-ins' count, pick which); bits 2-3 the number of calls
//      less one
//   1  the stack bound: below 128, 8 more than the byte; else 4096
//   2  the entry depth: below 192, the body's needs plus the byte mod 8, so
//      that the body finds enough values at entry; else the byte mod 64
//   3, 4  two cut points that split the body into three parts
//   5  bits 0-2: which parts are defined as words of their own first, so
//      that the body is flattened from copies
//   then the body's elements up to a byte 0xFE, then the entry stack's values
//   (missing ones are 1). An element byte below 0x80 is a built-in (the byte
//   modulo the built-ins' count); any other byte is an integer (see `integer`).
//
// Invariants:
// - each call gives the same outcome, the same error and the same stack as
//   the elements one by one, errors included, with every call after the first
//   starting from the stack the previous one left;
// - the stored body shows the flattened elements, and its needs and growth are
//   those of the elements.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "mirvel/evaluator.hpp"

namespace {

using mirvel::AstElem;
using mirvel::Dictionary;
using mirvel::Evaluator;
using mirvel::EvaluatorError;
using mirvel::PredefinedWord;
using mirvel::Stack;
using mirvel::fuzz::fail;

class Reader {
 public:
    Reader(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}
    [[nodiscard]] bool done() const { return at >= size; }
    std::uint8_t next() { return at < size ? data[at++] : 0; }

 private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// Values near the edges of the range and of the products that leave it.
constexpr std::int16_t kEdges[] = {-32768, 32767, -32767, 32766, -1,   0,     1,
                                   2,      181,   -182,   256,   -256, 16384, -16384};

std::int16_t integer(std::uint8_t byte, Reader& in) {
    if (byte < 0xF0) return static_cast<std::int16_t>(static_cast<int>(byte) - 0x80 - 16);
    if (byte < 0xF0 + std::size(kEdges)) return kEdges[byte - 0xF0];
    const auto hi = in.next();
    return static_cast<std::int16_t>((hi << 8) | in.next());
}

AstElem element(std::uint8_t byte, Reader& in) {
    if (byte < 0x80) {
        return AstElem{
            AstElem::PreDefined{mirvel::predefined_words[byte % mirvel::predefined_word_count]}};
    }
    return AstElem{AstElem::Int{integer(byte, in)}};
}

// Entry depth the elements need and the most they rise above it.
struct Shape {
    std::ptrdiff_t need = 0;
    std::ptrdiff_t rise = 0;
};

Shape shape_of(const std::vector<AstElem>& elems) {
    Shape s;
    std::ptrdiff_t depth = 0;
    for (const auto& e : elems) {
        std::ptrdiff_t takes = 0;
        std::ptrdiff_t net = 1;
        if (const auto* p = std::get_if<AstElem::PreDefined>(&e.kind)) {
            switch (p->word) {
                case PredefinedWord::DROP: takes = 1, net = -1; break;
                case PredefinedWord::DUP: takes = 1, net = 1; break;
                case PredefinedWord::OVER: takes = 2, net = 1; break;
                case PredefinedWord::SWAP: takes = 2, net = 0; break;
                case PredefinedWord::PLUS:
                case PredefinedWord::MINUS:
                case PredefinedWord::MUL:
                case PredefinedWord::DIV: takes = 2, net = -1; break;
            }
        }
        s.need = std::max(s.need, takes - depth);
        depth += net;
        s.rise = std::max(s.rise, depth);
    }
    return s;
}

std::string debug_of(const std::vector<AstElem>& elems) {
    std::string out = "[";
    for (std::size_t i = 0; i < elems.size(); ++i) {
        if (i) out += ", ";
        out += mirvel::debug(elems[i]);
    }
    return out + ']';
}

void define(bool through_eval, const std::string& name, const std::vector<AstElem>& body,
            Dictionary& dictionary) {
    if (through_eval) {
        const AstElem def{AstElem::WordDef{name, body}};
        Stack untouched;
        if (!Evaluator::eval_ast_el(def, untouched, dictionary) || !untouched.empty()) {
            fail("definition failed");
        }
        return;
    }
    auto stored = Evaluator::simplify_word_def(name, body, dictionary);
    if (!stored) fail("simplification failed");
    if (!dictionary.store(name, std::move(*stored))) fail("the store was refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::uint8_t flags = in.next();
    const std::uint8_t bound = in.next();
    const std::uint8_t depth_byte = in.next();
    const std::size_t cut_a = in.next();
    const std::size_t cut_b = in.next();
    const std::uint8_t helpers = in.next();

    std::vector<AstElem> elems;
    while (!in.done()) {
        const std::uint8_t b = in.next();
        if (b == 0xFE) break;
        elems.push_back(element(b, in));
    }
    if (elems.empty()) return 0;

    const bool through_eval = flags & 1;
    const bool builtin_name = flags & 2;
    const int calls = 1 + ((flags >> 2) & 3);
    const PredefinedWord spelled =
        mirvel::predefined_words[(flags >> 5) % mirvel::predefined_word_count];
    const std::string name = builtin_name ? mirvel::to_string(spelled) : "word";

    mirvel::Limits limits;
    limits.max_stack_values = bound < 128 ? std::size_t{8} + bound : 4096;
    Dictionary dictionary(limits);

    // The body as up to three parts, each either inline or a word of its own.
    std::size_t cuts[] = {cut_a % (elems.size() + 1), cut_b % (elems.size() + 1)};
    std::sort(std::begin(cuts), std::end(cuts));
    const std::size_t bounds[] = {0, cuts[0], cuts[1], elems.size()};
    std::vector<AstElem> body;
    for (int part = 0; part < 3; ++part) {
        const std::vector<AstElem> piece(
            elems.begin() + static_cast<std::ptrdiff_t>(bounds[part]),
            elems.begin() + static_cast<std::ptrdiff_t>(bounds[part + 1]));
        if (piece.empty()) continue;
        if (helpers & (1 << part)) {
            const std::string helper = std::string("part") + static_cast<char>('a' + part);
            define(through_eval, helper, piece, dictionary);
            body.push_back(AstElem{AstElem::Word{helper}});
        } else {
            body.insert(body.end(), piece.begin(), piece.end());
        }
    }
    define(through_eval, name, body, dictionary);

    const mirvel::StoredBody* stored = dictionary.find(name);
    if (stored == nullptr) fail("the word is not stored");
    if (stored->size() != elems.size()) fail("stored size differs from the elements");
    if (mirvel::debug(*stored) != debug_of(elems)) fail("stored body shows other elements");
    const Shape shape = shape_of(elems);
    if (stored->need() != static_cast<std::size_t>(shape.need)) fail("needs");
    if (stored->rise() != static_cast<std::size_t>(shape.rise)) fail("growth");

    const std::size_t depth =
        std::min(limits.max_stack_values, depth_byte < 192 ? stored->need() + depth_byte % 8
                                                           : std::size_t{depth_byte % 64u});
    std::vector<std::int16_t> entry;
    for (std::size_t i = 0; i < depth; ++i) {
        entry.push_back(in.done() ? std::int16_t{1} : integer(in.next(), in));
    }

    Stack fast(entry);
    Stack slow(std::move(entry));
    Dictionary plain(limits);  // no user words: built-ins run as themselves
    const AstElem call =
        builtin_name ? AstElem{AstElem::PreDefined{spelled}} : AstElem{AstElem::Word{name}};
    for (int c = 0; c < calls; ++c) {
        const auto got = Evaluator::eval_ast_el(call, fast, dictionary);
        std::expected<void, EvaluatorError> want;
        for (const auto& e : elems) {
            want = Evaluator::eval_ast_el(e, slow, plain);
            if (!want) break;
        }
        if (got.has_value() != want.has_value()) fail("outcome differs from element by element");
        if (!got && !(got.error() == want.error())) fail("error differs from element by element");
        if (!(fast == slow)) fail("stack differs from element by element");
        if (!got) break;
    }
    return 0;
}
