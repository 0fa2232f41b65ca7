#pragma once

// What every fuzz target does with its input first, and how it reports a
// broken invariant (an abort, which libFuzzer records as a crash).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::fuzz {

// The input split at NUL bytes: NUL is the one byte no argument can hold.
inline std::vector<std::string> split_at_nul(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            pieces.emplace_back();
        } else {
            pieces.back() += static_cast<char>(data[i]);
        }
    }
    return pieces;
}

// True when `text` holds a control byte other than a line feed or the start
// of one of the reports' own colour sequences: what input could smuggle to a
// terminal. C1 and bidirectional controls count too, in their UTF-8 form.
inline bool has_foreign_control(std::string_view text) {
    constexpr std::string_view ours[] = {"[0m",  "[31m", "[32m", "[35m", "[36m",
                                         "[39m", "[90m", "[91m", "[96m", "[37;1m"};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0x1b) {
            bool known = false;
            for (const std::string_view seq : ours)
                known = known || text.substr(i + 1).starts_with(seq);
            if (!known) return true;
        } else if ((b < 0x20 && b != '\n') || b == 0x7f) {
            return true;
        } else if (b == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            return true;
        } else if (text.substr(i).starts_with("\xd8\x9c")) {  // U+061C
            return true;
        } else if (b == 0xe2 && i + 2 < text.size()) {
            // U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069.
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            if ((b1 == 0x80 && (b2 == 0x8e || b2 == 0x8f || (b2 >= 0xaa && b2 <= 0xae))) ||
                (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9)) {
                return true;
            }
        }
    }
    return false;
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace mirvel::fuzz
