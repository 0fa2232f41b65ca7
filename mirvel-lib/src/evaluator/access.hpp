#pragma once

// What evaluator.cpp, and the library's tests through their private include
// path, reach inside the evaluator's public types. What only the tests use is
// defined here, inline, so that it needs no export from a shared library; the
// rest is defined in evaluator.cpp.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mirvel/evaluator.hpp"

// Header-only: the hash is compiled into its users and nothing is linked.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace mirvel::detail {

struct Shape;

struct Access {
    // A stored body's codes and shape, and a body made of them.
    static const std::vector<Op>& code(const StoredBody& body);
    static Shape shape(const StoredBody& body);
    static StoredBody make(std::vector<Op>&& code, std::size_t count, const Shape& shape);

    // How the names spread over the dictionary's map: its bucket count and
    // the most names that share one bucket.
    static std::size_t bucket_count(const Dictionary& dictionary) {
        return dictionary.words.bucket_count();
    }
    static std::size_t largest_bucket(const Dictionary& dictionary) {
        std::size_t most = 0;
        for (std::size_t b = 0; b < dictionary.words.bucket_count(); ++b)
            most = std::max(most, dictionary.words.bucket_size(b));
        return most;
    }
};

// The dictionary's name hash under a given key.
inline std::size_t name_hash(std::string_view name, std::uint64_t key) noexcept {
    return XXH3_64bits_withSeed(name.data(), name.size(), key);
}

}  // namespace mirvel::detail
