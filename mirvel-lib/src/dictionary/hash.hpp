#pragma once

// The keyed hash and compare of names; included by dictionary/table.hpp alone.
//
// Keyed, so that which names share a slot depends on a key nobody outside
// knows, and read a word at a time, since most names are short.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// Whether the `n` bytes at `a` and at `b`, at least one Word and at most two,
// are the same: compared as their first and their last Word, which overlap
// when `n` is less than two.
template <typename Word>
[[gnu::always_inline]] inline bool same_ends(const char* a, const char* b, std::size_t n) {
    Word a0 = 0, a1 = 0, b0 = 0, b1 = 0;
    std::memcpy(&a0, a, sizeof(Word));
    std::memcpy(&b0, b, sizeof(Word));
    std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
    std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether the `n` bytes at `a` and at `b` are the same. Most names are
// short: up to 16 bytes they are compared as two words that may overlap.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8 && n <= 16) return same_ends<std::uint64_t>(a, b, n);
    if (n >= 4 && n < 8) return same_ends<std::uint32_t>(a, b, n);
    return std::memcmp(a, b, n) == 0;
}

}  // namespace mirvel::detail
