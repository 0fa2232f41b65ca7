#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "kept.hpp"
#include "mirvel/session.hpp"
#include "output.hpp"
#include "program.hpp"

namespace mirvel::repl {

// Notes after an error past this many go as a count.
inline constexpr std::size_t max_notes = 8;

// Where a token of any statement given to the session stands: in the
// statements still held, else in the definitions' kept text.
std::optional<DefinitionPlace> place_of(const Position& where, const Origins& origins,
                                        const KeptDefinitions* kept);

// The name a place is shown by: a typed line's is "<session>".
std::string_view shown_name(const DefinitionPlace& place);

// The notes of an error inside words, as compilers write notes, each after a
// line feed: for each word on its chain of origins, innermost first,
// "NAME:LINE:COLUMN: note: in 'WORD'" and the line with a caret under the
// element, the line from a program file or typed in the session
// ("<session>:12:5:"); where the line is no longer kept, the name of its
// source (and a typed line's number) alone. After max_notes of them, how
// many more. `columns` as for write_error.
void write_notes(support::Out& out, std::span<const Origin> chain, const Origins& origins,
                 const KeptDefinitions* kept, std::size_t columns = 0);

}  // namespace mirvel::repl
