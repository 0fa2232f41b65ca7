// mirvel/mirvel.h from C++: the numbers and names of every error kind, and
// what a session does once memory has run out. c_api_test.c runs the rest
// from C.

#include <gtest/gtest.h>
#if !defined(__wasi__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "c_api/error_codes.hpp"
#include "mirvel/mirvel.h"
#include "printers.hpp"

namespace mirvel {
namespace {

using Err = EvaluatorError;
using P = ParserError;

Err syntax(auto kind) { return Err(P{std::move(kind)}); }

// Every alternative of both variants, the syntax errors wrapped as a run
// reports them, with its number; the name is the one its debug form starts with.
TEST(CApi, every_error_kind_has_its_own_number_and_its_debug_name) {
    struct Case {
        Err error;
        int code;
    };
    const Case cases[] = {
        {syntax(P::EmptyToken{}), MIRVEL_ERROR_EMPTY_TOKEN},
        {syntax(P::InvalidInt16{"40000"}), MIRVEL_ERROR_INVALID_INT16},
        {syntax(P::Unidentified{"("}), MIRVEL_ERROR_UNIDENTIFIED},
        {syntax(P::UnexpectedEnd{";", "x"}), MIRVEL_ERROR_UNEXPECTED_END},
        {syntax(P::NestedWordDef{}), MIRVEL_ERROR_SYNTAX_NESTED_WORD_DEF},
        {syntax(P::InvalidWord{"1x"}), MIRVEL_ERROR_INVALID_WORD},
        {syntax(P::EmptyDef{"e"}), MIRVEL_ERROR_EMPTY_DEF},
        {Err(Err::InsufficientForBinaryOp{"+"}), MIRVEL_ERROR_INSUFFICIENT_FOR_BINARY_OP},
        {Err(Err::InsufficientForDrop{}), MIRVEL_ERROR_INSUFFICIENT_FOR_DROP},
        {Err(Err::InsufficientForDup{}), MIRVEL_ERROR_INSUFFICIENT_FOR_DUP},
        {Err(Err::UndefinedWord{"f"}), MIRVEL_ERROR_UNDEFINED_WORD},
        {Err(Err::NestedWordDef{}), MIRVEL_ERROR_NESTED_WORD_DEF},
        {Err(Err::ZeroDivErr{}), MIRVEL_ERROR_ZERO_DIV},
        {Err(Err::Overflow{}), MIRVEL_ERROR_OVERFLOW},
        {Err(Err::Underflow{}), MIRVEL_ERROR_UNDERFLOW},
        {Err(Err::UnsimplifiedDef{}), MIRVEL_ERROR_UNSIMPLIFIED_DEF},
        {Err(Err::BodyTooLarge{"f", 1}), MIRVEL_ERROR_BODY_TOO_LARGE},
        {Err(Err::DictionaryFull{"f", 1}), MIRVEL_ERROR_DICTIONARY_FULL},
        {Err(Err::StackOverflow{1}), MIRVEL_ERROR_STACK_OVERFLOW},
        {Err(Err::StepLimit{1}), MIRVEL_ERROR_STEP_LIMIT},
        {Err(Err::Interrupted{}), MIRVEL_ERROR_INTERRUPTED},
        {Err(Err::HostError{"f", "why"}), MIRVEL_ERROR_HOST_ERROR},
        {Err(Err::InsufficientForHostWord{"f", 2}), MIRVEL_ERROR_INSUFFICIENT_FOR_HOST_WORD},
        {Err(Err::ReentrantCall{}), MIRVEL_ERROR_REENTRANT_CALL},
    };
    static_assert(std::size(cases) ==
                  std::variant_size_v<Err::Kind> - 1 + std::variant_size_v<decltype(P::kind)>);
    std::set<int> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(debug(c.error));
        EXPECT_EQ(detail::error_code(c.error), c.code);
        EXPECT_TRUE(seen.insert(c.code).second);
        std::string shown = debug(c.error);
        if (shown.starts_with("SyntaxError(")) shown = shown.substr(12);
        const std::string name = mirvel_kind_name(c.code);
        ASSERT_FALSE(name.empty());
        EXPECT_TRUE(
            shown.starts_with(name) &&
            (shown.size() == name.size() || shown[name.size()] == '(' || shown[name.size()] == ')'))
            << name;
        // Syntax errors below 100, the others from 100 on.
        EXPECT_EQ(c.code < 100, std::holds_alternative<Err::SyntaxError>(c.error.kind));
    }
    // The faults of a program file, from 200 on.
    using F = ProgramFileError;
    const std::pair<F, int> file_cases[] = {
        {F{F::InvalidUtf8{}, 0, {1, 1}}, MIRVEL_ERROR_INVALID_UTF8},
        {F{F::NulByte{}, 0, {1, 1}}, MIRVEL_ERROR_NUL_BYTE},
        {F{F::UnclosedComment{}, 0, {1, 1}}, MIRVEL_ERROR_UNCLOSED_COMMENT},
    };
    static_assert(std::size(file_cases) == std::variant_size_v<F::Kind>);
    for (const auto& [error, code] : file_cases) {
        SCOPED_TRACE(debug(error));
        EXPECT_EQ(detail::error_code(error), code);
        EXPECT_TRUE(seen.insert(code).second);
        EXPECT_GE(code, 200);
        const std::string name = mirvel_kind_name(code);
        EXPECT_TRUE(!name.empty() && debug(error).starts_with(name + " ")) << name;
    }
    for (int code = -1; code < 1000; ++code) {
        if (!seen.contains(code)) {
            EXPECT_STREQ(mirvel_kind_name(code), "") << code;
        }
    }
}

// In a child whose address space is bounded, a stack that grows until memory
// runs out: the run reports it, and the session refuses every later call
// until it is freed; other sessions work on.
TEST(CApi, a_session_that_runs_out_of_memory_reports_it_and_is_unusable_after) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the bound";
#elif defined(__wasi__)
    GTEST_SKIP() << "WASI has no processes to bound, and a build without exceptions stops where "
                    "memory runs out";
#else
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        const rlimit bound{rlim_t{1} << 30, rlim_t{1} << 30};
        if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(10);
        mirvel_limits limits;
        mirvel_limits_default(&limits);
        limits.max_stack_values = MIRVEL_UNBOUNDED;
        mirvel_session* s = mirvel_session_new(&limits);
        // x pushes 2^20 values: 2 MiB of stack a call.
        std::string program = ": a 1 1 ;";
        for (char c = 'b'; c <= 'u'; ++c) {
            program += std::string(" : ") + c + ' ' + static_cast<char>(c - 1) + ' ' +
                       static_cast<char>(c - 1) + " ;";
        }
        program += " : x t t ;";
        if (mirvel_session_run(s, program.c_str(), program.size(), nullptr) != MIRVEL_DONE)
            _exit(11);
        std::string calls;
        for (int i = 0; i < 1000; ++i) calls += "x ";
        mirvel_error* error = nullptr;
        if (mirvel_session_run(s, calls.c_str(), calls.size(), &error) != MIRVEL_NO_MEMORY)
            _exit(12);
        if (error != nullptr || mirvel_session_depth(s) != 0) _exit(13);
        std::int16_t value = 0;
        if (mirvel_session_run(s, "1", 1, &error) != MIRVEL_NO_MEMORY ||
            mirvel_session_push(s, 1) != MIRVEL_NO_MEMORY ||
            mirvel_session_pop(s, &value) != MIRVEL_NO_MEMORY ||
            mirvel_session_read(s, 0, &value, 1) != 0 ||
            mirvel_session_set_limits(s, &limits) != MIRVEL_NO_MEMORY ||
            mirvel_session_finish(s, &error) != MIRVEL_NO_MEMORY ||
            mirvel_session_copy(s) != nullptr || mirvel_session_words(s) != nullptr)
            _exit(14);
        mirvel_session_free(s);
        mirvel_session* other = mirvel_session_new(nullptr);
        if (mirvel_session_run(other, "1 2 +", 5, nullptr) != MIRVEL_DONE ||
            mirvel_session_pop(other, &value) != MIRVEL_DONE || value != 3)
            _exit(15);
        mirvel_session_free(other);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace mirvel
