#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirvel/evaluator.hpp"
#include "mirvel/export.hpp"
#include "mirvel/host_word.hpp"
#include "mirvel/stack.hpp"

MIRVEL_VISIBILITY_PUSH
namespace mirvel {

// Where a token stands in the statements given to a session.
struct Position {
    // The statement's index: the first run() of a session is statement 0,
    // each later run() the next (see Session::next_statement).
    std::size_t statement;
    std::size_t offset;  // bytes from the statement's start to the token's first byte
    std::size_t length;  // bytes of the token
    friend bool operator==(const Position&, const Position&) = default;
};

// An error and the token it arose at:
// - a syntax error: the token that broke the rule (for a definition with
//   nothing between its name and ';', the ';');
// - an error of a number or a word at the top level: that token; for an
//   error inside a user word's body, the token that called the word;
// - an undefined word in a definition's body: that word's token;
// - any other error of a definition (BodyTooLarge, DictionaryFull, and the
//   StepLimit or Interrupted met as it would be stored), and a definition
//   left without its ';' when the input ends: the ':' that opened it;
// - StepLimit and Interrupted otherwise: the element that did not run.
struct SessionError {
    EvaluatorError error;
    Position where;
    friend bool operator==(const SessionError&, const SessionError&) = default;
};

// What a statement left.
enum class Outcome {
    Done,            // it ran to its end
    OpenDefinition,  // it ended inside a definition, which waits for its ';'
};

// Position(0, 4, 3)
MIRVEL_API std::string debug(const Position& position);
// UndefinedWord("foo") at Position(0, 4, 3)
MIRVEL_API std::string debug(const SessionError& error);
// "Done" or "OpenDefinition"
MIRVEL_API std::string debug(Outcome outcome);

// A program given one statement at a time, as a read-eval-print loop or a
// file read line by line gives it: a stack, the words defined so far, and
// any definition still open, kept from one statement to the next.
//
// The tokens run on across statements as they do across the statements of
// one Evaluator::eval: a definition left open at the end of one statement
// continues in the next, and what was read of it is kept, so nothing is read
// or run twice. After an error the session holds what the language leaves
// (every element before the failing one has run; a failing definition stores
// nothing) and goes on with the next statement, with one difference from
// Evaluator's entries: a built-in word that fails at the top level leaves
// its operands where they were (`9 over` keeps [9], `32767 1 +` keeps
// [32767, 1]), so that the user keeps the values they would fix. Inside a
// user word's body a failing built-in still takes them, as the language's
// order of steps says, so that running a body costs nothing more.
//
// An open definition is held as the body it stores, flattened as far as it
// has been read, which Limits::max_body_elements bounds as it grows (the
// error itself comes at its ';'); a run reads a copy of its statement. A
// caller that takes input of any size bounds it before it reaches the
// session, as for Evaluator::eval.
//
// One thread at a time may use a session; request_stop() and cancel_stop()
// alone may be called from any thread, or from a signal handler, at any time
// while the session lives.
//
// While a host word of the session runs (define()), the session is busy,
// and a call back into it from the host word is refused with nothing
// changed: run() and finish() fail with ReentrantCall, push() and
// replace_stack() are refused with it, pop() finds no value, define() is
// refused with HostWordError::Busy, and clear_stack(), reset(),
// discard_definition() and set_limits() do nothing. What stack() shows then
// is unspecified: the host word has its values as its arguments. The session
// must not be moved, assigned or destroyed then.
class MIRVEL_API Session {
 public:
    Session();
    // The limits bound every run (Limits::max_steps each run() on its own).
    explicit Session(Limits limits);
    // A move takes the state along, but not a stop request; the moved-from
    // session may only be assigned to or destroyed.
    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Runs one statement, which is read during the call only: what an open
    // definition needs of it is copied. Ends at the first error, and the rest
    // of the statement is not read; an open definition the error falls in is
    // dropped. Each call is one run for Limits::max_steps and for
    // request_stop().
    std::expected<Outcome, SessionError> run(std::string_view statement);

    // The input has ended. A definition still open is the error that
    // Evaluator::eval gives for a missing ';' (SyntaxError with UnexpectedEnd),
    // at its ':', and is dropped; otherwise this succeeds. The session stays
    // usable.
    std::expected<void, SessionError> finish();

    // A definition is open: the last statement ended inside it.
    [[nodiscard]] bool in_definition() const;
    // Forgets an open definition, as a read-eval-print loop does when the
    // user cancels the lines typed so far.
    void discard_definition();

    [[nodiscard]] const Stack& stack() const { return values; }
    void clear_stack();
    // Empties the stack, forgets every word and any open definition. Statement
    // indices go on counting.
    void reset();

    // The words, with the limits the session was made with. A word's stored
    // body: dictionary().find(name), shown by to_string(*body) and
    // to_string(body->effect()).
    [[nodiscard]] const Dictionary& dictionary() const { return defined; }
    // The names defined so far, sorted; host words among them
    // (dictionary().is_host_word(name) tells them apart).
    [[nodiscard]] std::vector<std::string> words() const { return defined.names(); }
    [[nodiscard]] const Limits& limits() const { return defined.limits(); }

    // Asks the run in progress to stop. A run is in progress from the moment
    // run() is entered until it returns; a request made in that time ends it
    // with Interrupted before its next top-level element (one element runs at
    // most Limits::max_body_elements steps), or, while it reads a definition,
    // before the definition's next 2^16 elements: within milliseconds either
    // way. A request made while no run is in progress is dropped, so no run
    // ends on a request made before it began, and nothing need be withdrawn
    // before a run. Lock-free and async-signal-safe: any thread, or a signal
    // handler, may call it while the session lives.
    void request_stop() noexcept;
    // Withdraws a request that the run in progress has not met yet.
    void cancel_stop() noexcept;

    // The index the next run() gives its statement.
    [[nodiscard]] std::size_t next_statement() const { return statements; }

    // Values and state from the host, between runs.
    //
    // A session over words defined elsewhere and a stack, both taken as they
    // are, with the limits the dictionary carries: a prelude run once into a
    // Dictionary (eval_prog_vec, or another session's dictionary() copied)
    // serves many sessions without being read again.
    explicit Session(Dictionary words, Stack stack = {});
    // The session as it stands, as a session of its own: stack, words,
    // limits, the definition still open and the statement index. A stop
    // request is not copied. Costs what copying the dictionary costs.
    [[nodiscard]] Session snapshot() const;

    // Pushes a value as an integer in a program does: refused with
    // StackOverflow, and the stack left as it was, when it already holds
    // Limits::max_stack_values values.
    std::expected<void, EvaluatorError> push(std::int16_t value);
    [[nodiscard]] std::expected<std::int16_t, StackError> pop();
    // Puts `stack` in place of the session's, which it returns; refused with
    // StackOverflow, and the session's stack left as it was, when `stack`
    // holds more than Limits::max_stack_values values.
    std::expected<Stack, EvaluatorError> replace_stack(Stack stack);

    // Host words, as Dictionary::define gives them (mirvel/host_word.hpp):
    // the session's words hold them, and so does every copy of them.
    std::expected<void, HostWordError> define(std::string_view name, std::size_t takes,
                                              std::size_t leaves, HostFunction function,
                                              void* context = nullptr,
                                              HostRelease release = nullptr) {
        return defined.define(name, takes, leaves, function, context, release);
    }
    template <std::size_t takes, std::size_t leaves, typename F>
    std::expected<void, HostWordError> define(std::string_view name, F function) {
        return defined.define<takes, leaves>(name, std::move(function));
    }

    // Runs from now on keep to `limits`. What is already there stays, even
    // past the new bounds: a stack deeper than max_stack_values refuses only
    // the next push, a dictionary past max_dictionary_elements the next
    // definition. A definition still open goes on under the new bounds, and
    // one already past max_body_elements fails with BodyTooLarge at its ';'.
    void set_limits(const Limits& limits);

 private:
    // The definition being read, kept from statement to statement, and the
    // room its reading reuses from one definition to the next.
    struct Reading;

    Stack values;
    Dictionary defined;
    std::unique_ptr<Reading> reading;
    std::size_t statements = 0;
    // Whether a run is in progress, and whether it was asked to stop.
    std::atomic<std::uint8_t> run_state{0};
    static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
};

}  // namespace mirvel
MIRVEL_VISIBILITY_POP
