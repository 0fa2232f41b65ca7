#pragma once

// What a session asks of a run beyond budget and stop; included by session.cpp and reader.hpp.
//
// watched.cpp reads it too. A tracer to call after each step, the origins of
// the definitions it reads, and the origins of the element it fails at. Made by
// Session::run for each run and reached through the run's control
// (evaluator/meter.hpp), only on paths that an untraced run without origins
// never takes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mirvel/session.hpp"
#include "origins/records.hpp"

namespace mirvel::detail {

struct Watch {
    const Tracer* tracer = nullptr;          // null: the run is not traced; else &tracing
    Tracer tracing;                          // the session's, as the run began
    OriginBuilder* builder = nullptr;        // null: definitions keep no origins
    std::vector<Written>* stored = nullptr;  // where definitions stored are noted, with a builder
    // The statement being read, which tokens are placed in.
    std::size_t statement = 0;
    const char* text = nullptr;
    // The stack. A traced run takes every element through the statement
    // loop's slow path, which leaves the stack whole (no room past its top),
    // so that it is whole whenever a traced step is taken.
    const Stack* stack = nullptr;
    // The ':' of a definition left open by an earlier statement.
    Position colon_before{};
    // The origins of the element the run failed at, innermost first.
    std::vector<Origin> failure;
    // The values a body may overwrite, kept while it runs to place its error.
    std::vector<std::int16_t> saved;

    [[nodiscard]] Position place(std::string_view token) const {
        return {statement, static_cast<std::size_t>(token.data() - text), token.size()};
    }
};

}  // namespace mirvel::detail
