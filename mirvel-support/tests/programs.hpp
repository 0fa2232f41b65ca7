#pragma once

// Programs the end-to-end tests build.

#include <string>
#include <utility>

namespace mirvel::testing {

// `: a <start> ; : aa a a ; : aaa aa aa ; ...`: each definition doubles the
// flattened body. Returns the program and the name of its last word.
inline std::pair<std::string, std::string> doubling_chain(const std::string& start, int doublings) {
    std::string prog = ": a " + start + " ;";
    std::string prev = "a";
    for (int i = 0; i < doublings; ++i) {
        const std::string next = prev + "a";
        prog += " : " + next + " " + prev + " " + prev + " ;";
        prev = next;
    }
    return {prog, prev};
}

}  // namespace mirvel::testing
