// The library as a page would load it, to measure its size: a wasm32-wasi
// module with no main (a reactor) that exports a buffer for one statement and
// a function that runs it fresh and leaves the printed stack or the error's
// message in the same buffer. After WASI's initialize(instance):
//   const text = new TextEncoder().encode('1 2 +');
//   new Uint8Array(memory.buffer, buffer(), text.length).set(text);
//   const length = run(text.length);  // the result's bytes, in buffer() again

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "mirvel/evaluator.hpp"

namespace {
std::array<char, 1 << 16> text;
}  // namespace

extern "C" {

[[clang::export_name("buffer")]] char* buffer() { return text.data(); }

// Runs the `size` bytes at buffer() as one statement; the result is cut to
// the buffer's size.
[[clang::export_name("run")]] std::size_t run(std::size_t size) {
    const auto result =
        mirvel::Evaluator::eval(std::string_view(text.data(), std::min(size, text.size())));
    const std::string out = result ? mirvel::to_string(*result) : mirvel::message(result.error());
    const std::size_t n = std::min(out.size(), text.size());
    std::memcpy(text.data(), out.data(), n);
    return n;
}
}
