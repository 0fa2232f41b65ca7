#pragma once

// The list of codes and the types that hold them; included by every file that holds codes.
//
// One stored code (Op), how a stretch of code moves the stack (Shape), and a
// body as flattening writes it (Flattening). Types only: evaluator.cpp and
// watched.cpp write and run them, stored_body.cpp, dictionary.cpp and
// origins.cpp keep them, and session.cpp's open definition holds one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "mirvel/evaluator.hpp"

// Every code, once, with what it does. The enum, each code's parts, the
// dispatch table and its handlers come from this list.
//   CODE(name)                  a code of its own
//   FUSED(name, first, second)  two element codes as one, run as they would
//                               run one after the other; at most one an Int
// The built-ins lead, in their PredefinedWord order (a built-in's code and its
// word convert by a cast), the four stack words first (two bits hold one).
// With Int and Unflattened they are the codes one element stores as. The
// stack words, Nothing and the pairs of stack words also stand for shuffles
// that do what they do (see Op::shuffle). A call of a host word is three
// codes, Host, the four bytes between and HostTail, which run as one
// (code.hpp).
// clang-format off
#define MIRVEL_CODES(CODE, FUSED)                                              \
    CODE(DROP)                    /* the built-ins, in the table's order */    \
    CODE(DUP)                                                                  \
    CODE(OVER)                                                                 \
    CODE(SWAP)                                                                 \
    CODE(PLUS)                                                                 \
    CODE(MINUS)                                                                \
    CODE(MUL)                                                                  \
    CODE(DIV)                                                                  \
    CODE(Int)                     /* ( -- n ), n in Op::value */               \
    CODE(Unflattened)             /* fails: an element left unflattened */     \
    CODE(Nothing)                 /* ( -- ), a shuffle that changes nothing */ \
    CODE(Host)                    /* calls a host word: see host_call */       \
    CODE(HostTail)                /* the last of a host call's three codes */  \
    FUSED(IntPLUS, Int, PLUS)     /* n +    an integer and its operator */     \
    FUSED(IntMINUS, Int, MINUS)   /* n - */                                    \
    FUSED(IntMUL, Int, MUL)       /* n * */                                    \
    FUSED(IntDIV, Int, DIV)       /* n / */                                    \
    FUSED(DUP_PLUS, DUP, PLUS)    /* dup +  frequent in Forth code */          \
    FUSED(DUP_MUL, DUP, MUL)      /* dup * */                                  \
    FUSED(OVER_PLUS, OVER, PLUS)  /* over + */                                 \
    FUSED(SWAP_DROP, SWAP, DROP)  /* ( a b -- b ) */                           \
    FUSED(SWAP_OVER, SWAP, OVER)  /* ( a b -- b a b ) */                       \
    FUSED(OVER_OVER, OVER, OVER)  /* ( a b -- a b a b ) */                     \
    FUSED(DROP_DROP, DROP, DROP)  /* ( a b -- ) */
// clang-format on

namespace mirvel {

namespace detail {

enum class OpCode : std::uint8_t {
#define MIRVEL_ENUMERATOR(name, ...) name,
    MIRVEL_CODES(MIRVEL_ENUMERATOR, MIRVEL_ENUMERATOR)
#undef MIRVEL_ENUMERATOR
};

// One code of a stored body.
struct Op {
    OpCode code;
    // Zero, or the length (2 to 8) of the shuffle this code stands for: a
    // stretch of stack words (drop, dup, over, swap) fused into one code,
    // their codes two bits each in `value`, the first in the lowest bits.
    // `code` is then a stack word, a pair of them or Nothing that does on the
    // stack what the whole shuffle does once the body's depth checks have passed.
    std::uint8_t shuffle;
    std::int16_t value;  // for Int, for a fused code that has an Int part, and for a shuffle
    friend bool operator==(const Op&, const Op&) = default;
};
static_assert(sizeof(Op) == 4 && std::is_trivial_v<Op>);

// How a stretch of code moves the stack: the entry depth it needs, the
// highest it rises above entry, and where it ends relative to entry. Shapes
// compose, so a flattened body's shape comes from its parts' without another
// pass over the copies, and a fused code's from its parts' at compile time.
struct Shape {
    std::ptrdiff_t need = 0;
    std::ptrdiff_t rise = 0;
    std::ptrdiff_t net = 0;
    constexpr void then(const Shape& next) {
        need = std::max(need, next.need - net);
        rise = std::max(rise, net + next.rise);
        net += next.net;
    }
};

// Codes written where a dictionary will keep them: first in a room of their
// own here, as many as a stored body holds in itself; then at the top of its
// arena, or in a block of their own once they outgrow what the arena takes,
// so that storing a definition's body copies nothing. Filled only through
// put_codes (flatten.hpp); the arena grows it (dictionary/arena.hpp).
struct ArenaCodes {
    Arena* arena = nullptr;
    Op* begin = nullptr;
    std::size_t size = 0;
    std::size_t room = 0;  // codes that fit from `begin`
    bool own = false;      // `begin` is a block of its own, freed here unless stored
    Op local[2]{};         // `begin` while they fit

    ArenaCodes() = default;
    ArenaCodes(const ArenaCodes&) = delete;
    ArenaCodes& operator=(const ArenaCodes&) = delete;
    ~ArenaCodes() { drop(); }

    [[nodiscard]] bool empty() const { return size == 0; }
    Op& back() { return begin[size - 1]; }
    // Forgets the codes; a block of their own is freed. Inline, defined with
    // the arena (dictionary/arena.hpp).
    inline void drop();
    // Forgets codes in the arena, whose room stays where it was.
    void forget() {
        begin = nullptr;
        size = room = 0;
    }
};

// A body being flattened, fed one code or one stored body at a time: the
// one flattening routine. `Codes` holds its codes: a vector, or ArenaCodes
// for a definition read straight into a dictionary. The steps are defined
// in flatten.hpp, the one place that writes bodies.
template <typename Codes>
struct Flattening {
    Codes codes;
    std::size_t count = 0;  // elements
    Shape shape;

    void put(Op op);
    void put(const StoredBody& body);
};

}  // namespace detail

}  // namespace mirvel
