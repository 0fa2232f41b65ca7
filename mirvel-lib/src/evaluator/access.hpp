#pragma once

// The library's reach inside a StoredBody; included by the files that read or keep codes.
//
// Those are stored_body.cpp, dictionary/table.hpp, evaluator.cpp, watched.cpp,
// session.cpp and the flattening and reading headers. Its codes and shape, and
// a body filled from a plain record, as a dictionary keeps its words.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "dictionary/arena.hpp"  // MIRVEL_THROW
#include "evaluator/op.hpp"
#include "mirvel/evaluator.hpp"

namespace mirvel::detail {

// Codes in a block of the caller's own, from the C heap so that a body being
// built can grow in place (realloc). Running out is an out-of-memory stop.
inline Op* allocate_codes(std::size_t codes) {
    void* p = std::malloc(codes * sizeof(Op));
    if (p == nullptr) MIRVEL_THROW(std::bad_alloc());
    return static_cast<Op*>(p);
}

struct Access {
    // A stored body's codes and shape, inline for the loops that run and
    // copy bodies, and a body of its own made of them.
    static std::span<const Op> code(const StoredBody& body) {
        if (body.codes <= StoredBody::held_codes) {
            return {reinterpret_cast<const Op*>(body.code.held), body.codes};
        }
        return {body.code.block, body.codes};
    }
    // A body holds at most max_elements (2^29 - 1) elements, so its need and
    // rise fit a ptrdiff_t of 32 bits too.
    static Shape shape(const StoredBody& body) {
        return {static_cast<std::ptrdiff_t>(body.entry_need),
                static_cast<std::ptrdiff_t>(body.peak_rise), body.net_change};
    }
    // A body that calls host words holds their records, as a copy does.
    static StoredBody make(std::span<const Op> code, std::size_t count, const Shape& shape);
    // The block that holds a body's codes, or null when the body holds them itself.
    static Op* block(const StoredBody& body) {
        return body.codes > StoredBody::held_codes ? body.code.block : nullptr;
    }

    // How many codes a body holds in itself, and none elsewhere.
    static constexpr std::size_t held_codes = StoredBody::held_codes;
    // A body as a dictionary keeps it, a plain record: its counts and shape,
    // and its codes held in it, or where the dictionary's arena keeps them.
    struct Kept {
        StoredBody::Codes code{nullptr};
        std::uint32_t codes = 0;
        std::uint32_t count = 0;
        std::uint32_t need = 0;
        std::uint32_t rise = 0;
        std::int32_t net = 0;
    };
    // The counts and shape of a body of `codes` codes, with no codes yet.
    static Kept kept(std::size_t codes, std::size_t count, const Shape& shape) {
        return {StoredBody::Codes{nullptr},
                static_cast<std::uint32_t>(codes),
                static_cast<std::uint32_t>(count),
                static_cast<std::uint32_t>(shape.need),
                static_cast<std::uint32_t>(shape.rise),
                static_cast<std::int32_t>(shape.net)};
    }
    // Writes `code`, at most held_codes of them, into `body` itself.
    static void hold(StoredBody::Codes& body, std::span<const Op> code) {
        static_assert(held_codes == 2);
        if (code.size() == 2) {
            std::memcpy(body.held, code.data(), 2 * sizeof(Op));
        } else if (code.size() == 1) {
            std::memcpy(body.held, code.data(), sizeof(Op));
        }
    }
    // Sets `body` to `kept`, whose codes, unless held, someone else frees.
    static void fill(StoredBody& body, const Kept& kept) {
        body.code = kept.code;
        body.codes = kept.codes;
        body.count = kept.count;
        body.entry_need = kept.need;
        body.peak_rise = kept.rise;
        body.net_change = kept.net;
    }
};

static_assert(sizeof(ArenaCodes::local) == Access::held_codes * sizeof(Op));

}  // namespace mirvel::detail
