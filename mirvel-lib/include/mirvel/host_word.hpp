#pragma once

// Host words: words that the program embedding mirvel gives the language,
// each a function of the host's that takes a fixed number of values from the
// stack and leaves a fixed number in their place. Registered in a Dictionary
// (Dictionary::define) or a Session (Session::define); mirvel/mirvel.h gives
// the same to C.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "mirvel/export.hpp"

// One call of a host word, as its function sees it: what it may fail with.
// The same type as mirvel/mirvel.h's, so that a function written for either
// serves both.
struct mirvel_word_call;

MIRVEL_VISIBILITY_PUSH
namespace mirvel {

using HostCall = ::mirvel_word_call;

// A host word's function. `in` holds the values the word takes, bottom first
// (in[takes - 1] was the top), and `out` has room for the values it leaves,
// bottom first, all zero on entry. It returns 0 when done, or fails: `return
// fail(call, "why");`, or any other value, for a failure without a message.
// Then the stack stays as it was, its inputs included, and the run ends with
// EvaluatorError::HostError.
//
// It must not throw (a throw ends the process, std::terminate), and must not
// call back into the session or dictionary that runs it: Session::run,
// finish, push and the rest are refused while it runs (see Session), and so
// are Evaluator::eval_prog_vec and eval_ast_el on its dictionary. Anything
// else is the host's: another session, Evaluator::eval, request_stop().
// Copies of a dictionary or session share the word, so it may be called on
// every thread that runs one of them, at the same time.
using HostFunction = int (*)(void* context, const std::int16_t* in, std::int16_t* out,
                             HostCall* call);

// Called once no dictionary, session or stored body holds the word any more,
// on whichever thread drops the last of them, to free `context`.
using HostRelease = void (*)(void* context);

// The most values a host word takes, and the most it leaves.
inline constexpr std::size_t max_host_values = 16;

// Fails the call with `message`, copied (cut to EvaluatorError::HostError's
// max_message bytes), and returns the nonzero value for the function to
// return. Allocation failing loses the message, not the failure.
MIRVEL_API int fail(HostCall* call, std::string_view message) noexcept;

// Why Dictionary::define refused a host word; nothing changed.
enum class HostWordError {
    InvalidName,     // a name is lowercase letters, a to z, at least one
    BuiltInName,     // the spelling of a built-in word
    TooManyValues,   // more than max_host_values taken or left
    NoFunction,      // a null function
    DictionaryFull,  // the dictionary holds Limits::max_dictionary_elements already
    Busy,            // a host word of the dictionary is running
};

MIRVEL_API std::string message(HostWordError e);  // "A host word's name is lowercase letters"
MIRVEL_API std::string debug(HostWordError e);    // "InvalidName"

namespace detail {

// The C++ callable form: the library holds the callable, called through this.
template <typename F, std::size_t takes, std::size_t leaves>
int call_held(void* context, const std::int16_t* in, std::int16_t* out, HostCall* call) {
    F& f = *static_cast<F*>(context);
    const std::span<const std::int16_t, takes> ins(in, takes);
    const std::span<std::int16_t, leaves> outs(out, leaves);
    using Result = std::invoke_result_t<F&, decltype(ins), decltype(outs)>;
    if constexpr (std::is_void_v<Result>) {
        f(ins, outs);
        return 0;
    } else {
        static_assert(
            std::is_void_v<typename Result::value_type> &&
                std::is_convertible_v<const typename Result::error_type&, std::string_view>,
            "a host word's callable returns void or std::expected<void, std::string>");
        const Result done = f(ins, outs);
        if (done.has_value()) return 0;
        return fail(call, std::string_view(done.error()));
    }
}

template <typename F>
void release_held(void* context) {
    const std::unique_ptr<F> gone(static_cast<F*>(context));
}

}  // namespace detail

}  // namespace mirvel
MIRVEL_VISIBILITY_POP
