#include <cstddef>
#include <cstring>
#include <string>

#include "mirvel/mirvel.hpp"

// The plugin's one entry: runs `program` and writes the printed stack or the
// message into `out`.
extern "C" __attribute__((visibility("default"))) bool plugin_run(const char* program, char* out,
                                                                  std::size_t size) {
    const auto stack = mirvel::Evaluator::eval(program);
    const std::string text = stack ? mirvel::to_string(*stack) : mirvel::message(stack.error());
    if (size == 0) return false;
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return stack.has_value();
}
