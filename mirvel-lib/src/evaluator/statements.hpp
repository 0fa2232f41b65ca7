#pragma once

// The forms of statements the statement loop reads; included by evaluator.cpp alone.
//
// Where a statement's text begins and how its end is found (Text), and how the
// loop steps from one statement to the next.

#include <span>
#include <string>
#include <string_view>

#include "evaluator/top_level.hpp"
#include "mirvel/evaluator.hpp"
#include "syntax/scan.hpp"

namespace mirvel {
namespace {

// Where a statement's text begins, and how its end is found.
[[gnu::always_inline]] inline const char* begin_of(const std::string& s) { return s.data(); }
[[gnu::always_inline]] inline const char* begin_of(std::string_view s) { return s.data(); }
[[gnu::always_inline]] inline const char* begin_of(const char* s) { return s; }
[[gnu::always_inline]] inline const char* begin_of(const detail::NulEnded& s) { return s.begin; }
[[gnu::always_inline]] inline detail::Text<detail::Ending::Nul> text_of(const std::string& s) {
    return {s.data() + s.size()};
}
[[gnu::always_inline]] inline detail::Text<detail::Ending::Bound> text_of(std::string_view s) {
    return {s.data() + s.size()};
}
[[gnu::always_inline]] inline detail::Text<detail::Ending::CString> text_of(const char*) {
    return {nullptr};
}
[[gnu::always_inline]] inline detail::Text<detail::Ending::Nul> text_of(const detail::NulEnded& s) {
    return {s.end};
}

// How the statement loop steps from one statement to the next: through a
// span one element at a time; through a packed block from the NUL at which
// the last statement ended, so that no statement is measured twice.
template <typename Statement>
struct Cursor {
    const Statement* at;
    const Statement* stop;
    [[gnu::always_inline]] bool more() const { return at != stop; }
    [[gnu::always_inline]] const Statement& get() const { return *at; }
    [[gnu::always_inline]] void next(const char* /*end*/) { ++at; }
};
template <>
struct Cursor<PackedStatements> {
    const char* at;
    const char* stop;  // after the last NUL
    [[gnu::always_inline]] bool more() const { return at != stop; }
    [[gnu::always_inline]] const char* get() const { return at; }
    [[gnu::always_inline]] void next(const char* end) {
        // Opaque to the optimiser: otherwise it carries end + 1 beside the
        // token loop's own pointer, a register and three instructions per token.
        asm("" : "+r"(end));
        at = end + 1;
    }
};
template <typename Statement>
[[gnu::always_inline]] inline Cursor<Statement> cursor(std::span<const Statement> prog) {
    return {prog.data(), prog.data() + prog.size()};
}
// A block that is empty or ends in a NUL (read_all cuts it so).
[[gnu::always_inline]] inline Cursor<PackedStatements> cursor(PackedStatements prog) {
    return {prog.text.data(), prog.text.data() + prog.text.size()};
}

}  // namespace
}  // namespace mirvel
