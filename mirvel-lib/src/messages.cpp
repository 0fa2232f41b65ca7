// What each error says: the message for users and the debug form of every
// kind of ParserError, EvaluatorError and HostWordError.

#include <string>
#include <utility>
#include <variant>

#include "mirvel/evaluator.hpp"
#include "mirvel/host_word.hpp"
#include "mirvel/parser.hpp"

namespace mirvel {

namespace {

struct ParserMessage {
    std::string operator()(const ParserError::EmptyToken&) const { return "Empty Token"; }
    std::string operator()(const ParserError::InvalidInt16& e) const {
        return "Invalid 16 bit signed integer: " + e.token;
    }
    std::string operator()(const ParserError::Unidentified& e) const {
        return "Couldn't identify token type: " + e.token;
    }
    std::string operator()(const ParserError::UnexpectedEnd& e) const {
        return "Unexpected end of token stream: was expecting " + e.expected + " after " + e.after;
    }
    std::string operator()(const ParserError::NestedWordDef&) const {
        return "Tried to start another word definition with <:> while defining a previous word";
    }
    std::string operator()(const ParserError::InvalidWord& e) const {
        return "Invalid Word <" + e.token + ">";
    }
    std::string operator()(const ParserError::EmptyDef& e) const {
        return "Empty definition for " + e.name;
    }
};

struct ParserDebug {
    std::string operator()(const ParserError::EmptyToken&) const { return "EmptyToken"; }
    std::string operator()(const ParserError::InvalidInt16& e) const {
        return "InvalidInt16(" + quoted(e.token) + ")";
    }
    std::string operator()(const ParserError::Unidentified& e) const {
        return "Unidentified(" + quoted(e.token) + ")";
    }
    std::string operator()(const ParserError::UnexpectedEnd& e) const {
        return "UnexpectedEnd(" + quoted(e.expected) + ", " + quoted(e.after) + ")";
    }
    std::string operator()(const ParserError::NestedWordDef&) const { return "NestedWordDef"; }
    std::string operator()(const ParserError::InvalidWord& e) const {
        return "InvalidWord(" + quoted(e.token) + ")";
    }
    std::string operator()(const ParserError::EmptyDef& e) const {
        return "EmptyDef(" + quoted(e.name) + ")";
    }
};

struct EvaluatorMessage {
    std::string operator()(const EvaluatorError::SyntaxError& e) const { return message(e.error); }
    std::string operator()(const EvaluatorError::InsufficientForBinaryOp& e) const {
        return "<" + e.word + "> requires at least two data points on the stack";
    }
    std::string operator()(const EvaluatorError::InsufficientForDrop&) const {
        return "drop requires at least one data point on the stack";
    }
    std::string operator()(const EvaluatorError::InsufficientForDup&) const {
        return "dup requires at least one data point on the stack";
    }
    std::string operator()(const EvaluatorError::UndefinedWord& e) const {
        return "Undefined word: " + e.name;
    }
    std::string operator()(const EvaluatorError::NestedWordDef&) const {
        return "Can't have a word definition inside a word definition";
    }
    std::string operator()(const EvaluatorError::ZeroDivErr&) const {
        return "Attempted to divide by zero";
    }
    std::string operator()(const EvaluatorError::Overflow&) const { return "Integer Overflow"; }
    std::string operator()(const EvaluatorError::Underflow&) const { return "Integer Underflow"; }
    std::string operator()(const EvaluatorError::UnsimplifiedDef&) const {
        return "Attempted to use unsimplified word def";
    }
    std::string operator()(const EvaluatorError::BodyTooLarge& e) const {
        return "Definition of " + e.name + " would store more than " + std::to_string(e.limit) +
               " elements";
    }
    std::string operator()(const EvaluatorError::DictionaryFull& e) const {
        return "Definition of " + e.name + " would bring the dictionary past " +
               std::to_string(e.limit) + " stored elements";
    }
    std::string operator()(const EvaluatorError::StackOverflow& e) const {
        return "Stack overflow: the stack would hold more than " + std::to_string(e.limit) +
               " values";
    }
    std::string operator()(const EvaluatorError::StepLimit& e) const {
        return "Step limit: the run would take more than " + std::to_string(e.limit) + " steps";
    }
    std::string operator()(const EvaluatorError::Interrupted&) const { return "Interrupted"; }
    std::string operator()(const EvaluatorError::HostError& e) const {
        if (e.message.empty()) return "Host word " + e.word + " failed";
        return "Host word " + e.word + " failed: " + e.message;
    }
    std::string operator()(const EvaluatorError::InsufficientForHostWord& e) const {
        return "<" + e.word + "> requires at least " + std::to_string(e.takes) +
               (e.takes == 1 ? " data point" : " data points") + " on the stack";
    }
    std::string operator()(const EvaluatorError::ReentrantCall&) const {
        return "A host word called back into the run that called it";
    }
};

struct EvaluatorDebug {
    std::string operator()(const EvaluatorError::SyntaxError& e) const {
        return "SyntaxError(" + debug(e.error) + ")";
    }
    std::string operator()(const EvaluatorError::InsufficientForBinaryOp& e) const {
        return "InsufficientForBinaryOp(" + quoted(e.word) + ")";
    }
    std::string operator()(const EvaluatorError::InsufficientForDrop&) const {
        return "InsufficientForDrop";
    }
    std::string operator()(const EvaluatorError::InsufficientForDup&) const {
        return "InsufficientForDup";
    }
    std::string operator()(const EvaluatorError::UndefinedWord& e) const {
        return "UndefinedWord(" + quoted(e.name) + ")";
    }
    std::string operator()(const EvaluatorError::NestedWordDef&) const { return "NestedWordDef"; }
    std::string operator()(const EvaluatorError::ZeroDivErr&) const { return "ZeroDivErr"; }
    std::string operator()(const EvaluatorError::Overflow&) const { return "Overflow"; }
    std::string operator()(const EvaluatorError::Underflow&) const { return "Underflow"; }
    std::string operator()(const EvaluatorError::UnsimplifiedDef&) const {
        return "UnsimplifiedDef";
    }
    std::string operator()(const EvaluatorError::BodyTooLarge& e) const {
        return "BodyTooLarge(" + quoted(e.name) + ", " + std::to_string(e.limit) + ")";
    }
    std::string operator()(const EvaluatorError::DictionaryFull& e) const {
        return "DictionaryFull(" + quoted(e.name) + ", " + std::to_string(e.limit) + ")";
    }
    std::string operator()(const EvaluatorError::StackOverflow& e) const {
        return "StackOverflow(" + std::to_string(e.limit) + ")";
    }
    std::string operator()(const EvaluatorError::StepLimit& e) const {
        return "StepLimit(" + std::to_string(e.limit) + ")";
    }
    std::string operator()(const EvaluatorError::Interrupted&) const { return "Interrupted"; }
    std::string operator()(const EvaluatorError::HostError& e) const {
        return "HostError(" + quoted(e.word) + ", " + quoted(e.message) + ")";
    }
    std::string operator()(const EvaluatorError::InsufficientForHostWord& e) const {
        return "InsufficientForHostWord(" + quoted(e.word) + ", " + std::to_string(e.takes) + ")";
    }
    std::string operator()(const EvaluatorError::ReentrantCall&) const { return "ReentrantCall"; }
};

}  // namespace

std::string message(const ParserError& e) { return std::visit(ParserMessage{}, e.kind); }
std::string debug(const ParserError& e) { return std::visit(ParserDebug{}, e.kind); }

// GCC 12 takes the strings of the variant moved in here for uninitialised, a
// false -Wmaybe-uninitialized on std::variant's move. Out of line, so that
// no caller's build meets it, and silenced here alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
EvaluatorError::EvaluatorError(ParserError e) : kind(SyntaxError{std::move(e)}) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::string message(const EvaluatorError& e) { return std::visit(EvaluatorMessage{}, e.kind); }
std::string debug(const EvaluatorError& e) { return std::visit(EvaluatorDebug{}, e.kind); }

std::string message(HostWordError e) {
    switch (e) {
        case HostWordError::InvalidName: return "A host word's name is lowercase letters, a to z";
        case HostWordError::BuiltInName: return "A host word cannot take a built-in word's name";
        case HostWordError::TooManyValues:
            return "A host word takes and leaves at most " + std::to_string(max_host_values) +
                   " values";
        case HostWordError::NoFunction: return "A host word needs a function";
        case HostWordError::DictionaryFull:
            return "The dictionary holds max_dictionary_elements elements already";
        case HostWordError::Busy: return "A host word of the dictionary is running";
    }
    return "";
}

std::string debug(HostWordError e) {
    switch (e) {
        case HostWordError::InvalidName: return "InvalidName";
        case HostWordError::BuiltInName: return "BuiltInName";
        case HostWordError::TooManyValues: return "TooManyValues";
        case HostWordError::NoFunction: return "NoFunction";
        case HostWordError::DictionaryFull: return "DictionaryFull";
        case HostWordError::Busy: return "Busy";
    }
    return std::to_string(static_cast<int>(e));
}

}  // namespace mirvel
