#pragma once

// What evaluator.cpp, and the library's tests through their private include
// path, reach inside the evaluator's public types. What only the tests use is
// defined here, inline, so that it needs no export from a shared library; the
// rest is defined in evaluator.cpp.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "evaluator/store.hpp"
#include "mirvel/evaluator.hpp"

// Header-only: the hash is compiled into its users and nothing is linked.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace mirvel::detail {

// One keyed round of the name hash: a bijection of 64 bits for each key,
// so that the names of one length up to 8 bytes never share a hash.
[[gnu::always_inline]] inline std::uint64_t name_mix(std::uint64_t x, std::uint64_t key) noexcept {
    x ^= key;
    x *= 0x9E3779B97F4A7C15ULL;
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ULL;
    return x ^ (x >> 29);
}

// The dictionary's name hash under a given key; its low bits choose a slot.
// Most names are short: up to 16 bytes they are read in at most two
// overlapping words, each a keyed round, so that which names collide
// depends on the key; longer ones go through XXH3 with the key as its seed.
[[gnu::always_inline]] inline std::uint32_t name_hash(std::string_view name,
                                                      std::uint64_t key) noexcept {
    const char* const s = name.data();
    const std::size_t n = name.size();
    std::uint64_t h = 0;
    if (n > 16) [[unlikely]] {
        h = XXH3_64bits_withSeed(s, n, key);
    } else if (n >= 8) {
        std::uint64_t lo = 0;
        std::uint64_t hi = 0;
        std::memcpy(&lo, s, 8);
        std::memcpy(&hi, s + n - 8, 8);
        h = name_mix(name_mix(lo ^ n, key) ^ hi, key);
    } else {
        std::uint64_t x = 0;
        if (n >= 4) {
            std::uint32_t a = 0;
            std::uint32_t b = 0;
            std::memcpy(&a, s, 4);
            std::memcpy(&b, s + n - 4, 4);
            x = a | std::uint64_t{b} << 32;
        } else if (n != 0) {
            x = static_cast<unsigned char>(s[0]) |
                std::uint64_t{static_cast<unsigned char>(s[n >> 1])} << 8 |
                std::uint64_t{static_cast<unsigned char>(s[n - 1])} << 16;
        }
        h = name_mix(x ^ std::uint64_t{n} << 59, key);
    }
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Whether the `n` bytes at `a` and at `b` are the same. Most names are
// short: up to 16 bytes they are compared as two words that may overlap.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8 && n <= 16) {
        std::uint64_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 4 && n < 8) {
        std::uint32_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    return std::memcmp(a, b, n) == 0;
}

struct Shape;

struct Access {
    // A stored body's codes and shape, and a body of its own made of them.
    static std::span<const Op> code(const StoredBody& body);
    static Shape shape(const StoredBody& body);
    static StoredBody make(std::span<const Op> code, std::size_t count, const Shape& shape);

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

    // Where a name stands in a dictionary, or would: its slot and hash, or
    // no slot while the dictionary holds no word.
    struct Place {
        Word** slot;
        std::uint32_t hash;
    };
    static Place locate(const Dictionary& dictionary, std::string_view name);
    static const StoredBody* body(Place place) {
        return place.slot != nullptr && *place.slot != nullptr ? &(*place.slot)->body : nullptr;
    }
    // Whether a body is stored under the spelling of `word`, one of the eight.
    static bool overridden(const Dictionary& dictionary, PredefinedWord word) {
        return dictionary.overridden[static_cast<std::size_t>(word)];
    }
    // The dictionary's storage, made when first needed.
    static Arena& arena(Dictionary& dictionary) {
        if (!dictionary.storage) [[unlikely]]
            dictionary.storage = std::make_unique<Arena>();
        return *dictionary.storage;
    }
    // Stores `body` under `name`, at the place locate() found for it (the
    // dictionary unchanged since): its codes are held in it, or the
    // dictionary's arena keeps them. A body stored there before is released.
    static void put(Dictionary& dictionary, Place place, std::string_view name, const Kept& body);

    // How the names spread over the dictionary's slots: how many slots, and
    // the longest probe any name takes, counting its own slot. For the
    // tests, inline so that they need no export from a shared library.
    static std::size_t slot_count(const Dictionary& dictionary) {
        return dictionary.slots ? dictionary.mask + 1 : 0;
    }
    // The key of the dictionary's name hash: 0 until its first word is stored.
    static std::uint64_t key(const Dictionary& dictionary) {
        return dictionary.keyed ? dictionary.key : 0;
    }
    // Bytes the dictionary's words and bodies hold from the system.
    static std::size_t held(const Dictionary& dictionary) {
        return dictionary.storage ? dictionary.storage->held() : 0;
    }
    static std::size_t longest_probe(const Dictionary& dictionary) {
        std::size_t most = 0;
        for (std::size_t i = 0; dictionary.slots && i <= dictionary.mask; ++i) {
            if (const Word* w = dictionary.slots[i]) {
                const std::size_t home = name_hash(w->name(), dictionary.key);
                most = std::max(most, ((i - home) & dictionary.mask) + 1);
            }
        }
        return most;
    }
};

}  // namespace mirvel::detail
