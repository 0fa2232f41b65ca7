#include "report/demangle.hpp"

#include <cstring>

// libiberty.h declares its own basename, which clashes with glibc's C++ one.
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

namespace mirvel::report {

namespace {

struct Sink {
    std::span<char> buffer;
    std::size_t used = 0;
    bool overflowed = false;
};

void append(const char* text, std::size_t size, void* opaque) {
    auto& sink = *static_cast<Sink*>(opaque);
    if (sink.overflowed || size > sink.buffer.size() - sink.used) {
        sink.overflowed = true;
        return;
    }
    std::memcpy(sink.buffer.data() + sink.used, text, size);
    sink.used += size;
}

}  // namespace

std::string_view frame_name(const char* symbol, std::span<char> buffer) {
    const std::size_t length = ::strnlen(symbol, max_mangled_length + 1);
    const std::string_view as_is(symbol, ::strlen(symbol));
    if (length > max_mangled_length) return as_is;
    // No DMGL_PARAMS: the qualified name alone, with the standard
    // abbreviations (std::string) kept.
    Sink sink{buffer};
    if (cplus_demangle_v3_callback(symbol, DMGL_NO_OPTS, append, &sink) == 0 || sink.overflowed ||
        sink.used == 0) {
        return as_is;
    }
    return {buffer.data(), sink.used};
}

}  // namespace mirvel::report
