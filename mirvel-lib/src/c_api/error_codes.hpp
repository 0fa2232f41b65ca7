#pragma once

// The C interface's error codes and their names; included by c_api.cpp and c_api_test.cpp.
//
// Inline, so that the library's tests reach them through their private include
// path with no export from a shared library.

#include <variant>

#include "mirvel/evaluator.hpp"
#include "mirvel/mirvel.h"
#include "mirvel/program_file.hpp"

namespace mirvel::detail {

// One overload per alternative, so that a kind added to either variant
// fails to compile here until it has its number, and no number depends on
// the alternatives' order.
struct ErrorCode {
    using P = ParserError;
    using E = EvaluatorError;
    int operator()(const P::EmptyToken&) const { return MIRVEL_ERROR_EMPTY_TOKEN; }
    int operator()(const P::InvalidInt16&) const { return MIRVEL_ERROR_INVALID_INT16; }
    int operator()(const P::Unidentified&) const { return MIRVEL_ERROR_UNIDENTIFIED; }
    int operator()(const P::UnexpectedEnd&) const { return MIRVEL_ERROR_UNEXPECTED_END; }
    int operator()(const P::NestedWordDef&) const { return MIRVEL_ERROR_SYNTAX_NESTED_WORD_DEF; }
    int operator()(const P::InvalidWord&) const { return MIRVEL_ERROR_INVALID_WORD; }
    int operator()(const P::EmptyDef&) const { return MIRVEL_ERROR_EMPTY_DEF; }

    int operator()(const E::SyntaxError& e) const { return std::visit(*this, e.error.kind); }
    int operator()(const E::InsufficientForBinaryOp&) const {
        return MIRVEL_ERROR_INSUFFICIENT_FOR_BINARY_OP;
    }
    int operator()(const E::InsufficientForDrop&) const {
        return MIRVEL_ERROR_INSUFFICIENT_FOR_DROP;
    }
    int operator()(const E::InsufficientForDup&) const { return MIRVEL_ERROR_INSUFFICIENT_FOR_DUP; }
    int operator()(const E::UndefinedWord&) const { return MIRVEL_ERROR_UNDEFINED_WORD; }
    int operator()(const E::NestedWordDef&) const { return MIRVEL_ERROR_NESTED_WORD_DEF; }
    int operator()(const E::ZeroDivErr&) const { return MIRVEL_ERROR_ZERO_DIV; }
    int operator()(const E::Overflow&) const { return MIRVEL_ERROR_OVERFLOW; }
    int operator()(const E::Underflow&) const { return MIRVEL_ERROR_UNDERFLOW; }
    int operator()(const E::UnsimplifiedDef&) const { return MIRVEL_ERROR_UNSIMPLIFIED_DEF; }
    int operator()(const E::BodyTooLarge&) const { return MIRVEL_ERROR_BODY_TOO_LARGE; }
    int operator()(const E::DictionaryFull&) const { return MIRVEL_ERROR_DICTIONARY_FULL; }
    int operator()(const E::StackOverflow&) const { return MIRVEL_ERROR_STACK_OVERFLOW; }
    int operator()(const E::StepLimit&) const { return MIRVEL_ERROR_STEP_LIMIT; }
    int operator()(const E::Interrupted&) const { return MIRVEL_ERROR_INTERRUPTED; }
    int operator()(const E::HostError&) const { return MIRVEL_ERROR_HOST_ERROR; }
    int operator()(const E::InsufficientForHostWord&) const {
        return MIRVEL_ERROR_INSUFFICIENT_FOR_HOST_WORD;
    }
    int operator()(const E::ReentrantCall&) const { return MIRVEL_ERROR_REENTRANT_CALL; }
};

inline int error_code(const EvaluatorError& e) { return std::visit(ErrorCode{}, e.kind); }

struct FileErrorCode {
    using F = ProgramFileError;
    int operator()(const F::InvalidUtf8&) const { return MIRVEL_ERROR_INVALID_UTF8; }
    int operator()(const F::NulByte&) const { return MIRVEL_ERROR_NUL_BYTE; }
    int operator()(const F::UnclosedComment&) const { return MIRVEL_ERROR_UNCLOSED_COMMENT; }
};

inline int error_code(const ProgramFileError& e) { return std::visit(FileErrorCode{}, e.kind); }

// The alternative's name, as debug() writes it; "" for no kind.
inline const char* error_kind_name(int kind) {
    switch (kind) {
        case MIRVEL_ERROR_EMPTY_TOKEN: return "EmptyToken";
        case MIRVEL_ERROR_INVALID_INT16: return "InvalidInt16";
        case MIRVEL_ERROR_UNIDENTIFIED: return "Unidentified";
        case MIRVEL_ERROR_UNEXPECTED_END: return "UnexpectedEnd";
        case MIRVEL_ERROR_SYNTAX_NESTED_WORD_DEF: return "NestedWordDef";
        case MIRVEL_ERROR_INVALID_WORD: return "InvalidWord";
        case MIRVEL_ERROR_EMPTY_DEF: return "EmptyDef";
        case MIRVEL_ERROR_INSUFFICIENT_FOR_BINARY_OP: return "InsufficientForBinaryOp";
        case MIRVEL_ERROR_INSUFFICIENT_FOR_DROP: return "InsufficientForDrop";
        case MIRVEL_ERROR_INSUFFICIENT_FOR_DUP: return "InsufficientForDup";
        case MIRVEL_ERROR_UNDEFINED_WORD: return "UndefinedWord";
        case MIRVEL_ERROR_NESTED_WORD_DEF: return "NestedWordDef";
        case MIRVEL_ERROR_ZERO_DIV: return "ZeroDivErr";
        case MIRVEL_ERROR_OVERFLOW: return "Overflow";
        case MIRVEL_ERROR_UNDERFLOW: return "Underflow";
        case MIRVEL_ERROR_UNSIMPLIFIED_DEF: return "UnsimplifiedDef";
        case MIRVEL_ERROR_BODY_TOO_LARGE: return "BodyTooLarge";
        case MIRVEL_ERROR_DICTIONARY_FULL: return "DictionaryFull";
        case MIRVEL_ERROR_STACK_OVERFLOW: return "StackOverflow";
        case MIRVEL_ERROR_STEP_LIMIT: return "StepLimit";
        case MIRVEL_ERROR_INTERRUPTED: return "Interrupted";
        case MIRVEL_ERROR_HOST_ERROR: return "HostError";
        case MIRVEL_ERROR_INSUFFICIENT_FOR_HOST_WORD: return "InsufficientForHostWord";
        case MIRVEL_ERROR_REENTRANT_CALL: return "ReentrantCall";
        case MIRVEL_ERROR_INVALID_UTF8: return "InvalidUtf8";
        case MIRVEL_ERROR_NUL_BYTE: return "NulByte";
        case MIRVEL_ERROR_UNCLOSED_COMMENT: return "UnclosedComment";
        default: return "";
    }
}

}  // namespace mirvel::detail
