#pragma once

// What evaluator.cpp, and the library's tests through their private include
// path, reach inside the evaluator's public types. Defined in evaluator.cpp.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mirvel/evaluator.hpp"

namespace mirvel::detail {

struct Shape;

struct Access {
    // A stored body's codes and shape, and a body made of them.
    static const std::vector<Op>& code(const StoredBody& body);
    static Shape shape(const StoredBody& body);
    static StoredBody make(std::vector<Op>&& code, std::size_t count, const Shape& shape);

    // How the names spread over the dictionary's map: its bucket count and
    // the most names that share one bucket.
    static std::size_t bucket_count(const Dictionary& dictionary);
    static std::size_t largest_bucket(const Dictionary& dictionary);
};

// The dictionary's name hash under a given key.
std::size_t name_hash(std::string_view name, std::uint64_t key) noexcept;

}  // namespace mirvel::detail
