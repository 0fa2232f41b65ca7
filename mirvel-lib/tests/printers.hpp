#pragma once

// gtest prints our types through their debug forms.

#include <ostream>

#include "mirvel/ast_elem.hpp"
#include "mirvel/evaluator.hpp"
#include "mirvel/parser.hpp"
#include "mirvel/program_file.hpp"
#include "mirvel/session.hpp"
#include "mirvel/stack.hpp"
#include "mirvel/tokenizer.hpp"

namespace mirvel {

inline void PrintTo(const Stack& v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(StackError v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(PredefinedWord v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(const AstElem& v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(StreamState v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(const ParserError& v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(const EvaluatorError& v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(const StoredBody& v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(const Position& v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(const SessionError& v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(Outcome v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(const LineColumn& v, std::ostream* os) { *os << debug(v); }
inline void PrintTo(const ProgramFileError& v, std::ostream* os) { *os << debug(v); }

}  // namespace mirvel
