#pragma once

// The whole library in one include. Most programs need one call:
//
//     const auto stack = mirvel::Evaluator::eval({": sq dup * ;", "3 sq"});
//     if (stack) use(mirvel::to_string(*stack));           // "Stack: [9]"
//     else report(mirvel::message(stack.error()));         // "Undefined word: foo"
//
// eval takes the statements as owned strings (std::span<const std::string>)
// or as a Statements view of them in any other form (views, C strings, one
// packed block), and for convenience as a braced list or one statement; it
// only reads them while it runs. eval_prog_vec (which takes the same forms)
// and eval_ast_el run a program in steps on a stack and a
// dictionary that the caller keeps, from call to call. Session
// (mirvel/session.hpp) takes a program one statement at a time, as a
// read-eval-print loop does: a definition may span statements, every error
// comes with the position of its token, and a run can be stopped from
// another thread or a signal handler. Limits bounds a run's memory and, with
// max_steps, its time. A host gives the language words of its own, functions
// of 16-bit values, with Dictionary::define or Session::define
// (mirvel/host_word.hpp). ProgramFile (mirvel/program_file.hpp) reads a
// program file's text as the program mirvel does: comments left out, the
// checks, and an error's line and column.
//
// Each type has text forms (Limits, Dictionary and Session have none). No
// type has an operator<<, so a stream never has to guess which form it gets:
//
//   printed form   to_string(const Stack&)       Stack: [1, 2, -3]
//                  format_pieces(stack, sink)    the same text in pieces, for deep stacks
//                  spelling(PredefinedWord)      dup   +   (to_string: the same, owned)
//                  to_string(const StoredBody&)  dup *   (a body as a program writes it)
//                  to_string(StackEffect)        ( 1 -- 1 )
//   message        message(const ParserError&)   Invalid 16 bit signed integer: 32768
//                  message(const EvaluatorError&), message(StackError)
//                  for users. Text from the program goes in as it is, control
//                  bytes included: a caller that shows it on a terminal escapes it.
//   debug form     debug(x)                      Stack([1, 2, -3])   PreDefined(DUP)
//                                                InvalidInt16("32768")
//                                                SyntaxError(EmptyDef("sq"))
//                                                UndefinedWord("f") at Position(0, 4, 1)
//                                                Tokenizer { program: ["1 2"] }
//                  for diagnostics and tests: a value's variant name, then its
//                  data in parentheses; a tokenizer, stream or parser, its type
//                  name and its fields in braces. Text appears as a quoted()
//                  literal with escapes, so no control byte is left raw.

#include "mirvel/ast_elem.hpp"
#include "mirvel/evaluator.hpp"
#include "mirvel/host_word.hpp"
#include "mirvel/parser.hpp"
#include "mirvel/program_file.hpp"
#include "mirvel/session.hpp"
#include "mirvel/stack.hpp"
#include "mirvel/tokenizer.hpp"
#include "mirvel/version.hpp"
