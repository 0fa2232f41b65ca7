#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace mirvel::report {

// libiberty refuses longer names itself (its component count is capped at twice this).
inline constexpr std::size_t max_mangled_length = 1024;

// Stack the demangler may take for a name of max_mangled_length characters.
// Measured worst case: 422 bytes per character, for a long flat template
// argument list, which its printer walks by recursion; typical names need 75 to 250.
inline constexpr std::size_t demangle_stack_bytes = max_mangled_length * 432;

// The name a frame shows for `symbol` (a linkage name or a plain one): the
// qualified name without its parameter list, return type or clone suffix,
// written into `buffer`. A name that is not mangled, that the demangler
// rejects, that is longer than max_mangled_length or whose result does not
// fit `buffer` is returned as it is, as a view of `symbol`. Allocates nothing,
// so a signal handler may call it, given demangle_stack_bytes of stack.
std::string_view frame_name(const char* symbol, std::span<char> buffer);

}  // namespace mirvel::report
