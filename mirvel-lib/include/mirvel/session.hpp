#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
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

// Where an element of a stored body was written: a token of the definition
// of `word`. A body holds copies of the bodies of the words it uses, so an
// element has a chain of them: the word whose own token it is, then the word
// that used that one, out to the word called at the top level.
struct Origin {
    std::string word;
    Position where;
    friend bool operator==(const Origin&, const Origin&) = default;
};

// Where a definition was written: its ':' and its ';', which may stand in
// different statements.
struct Written {
    Position colon;
    Position semicolon;
    friend bool operator==(const Written&, const Written&) = default;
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
// An error inside a user word's body also has the origins of the element
// that failed, innermost first, when the session keeps origins
// (Session::keep_origins) and as far as the words' origins were kept; the
// chain is empty for any other error. For StepLimit and Interrupted inside a
// body (a traced run only, see Session::trace) it is the element that did not run.
struct SessionError {
    EvaluatorError error;
    Position where;
    std::vector<Origin> origins = {};
    friend bool operator==(const SessionError&, const SessionError&) = default;
};

// One element of a traced run (Session::trace), just after it ran: a number,
// a built-in or a host word at the top level or in a user word's body, or a
// definition just stored. An element that fails gives its step too, with the error; it
// is the run's last. Views and spans are valid during the call only.
struct Step {
    enum class Kind : std::uint8_t {
        Number,        // `value`
        BuiltIn,       // `word`
        Definition,    // `name`, stored as `body`
        Unsimplified,  // an element of a body made by a library user, which fails
        HostWord,      // a call of the host word `name`
    };
    Kind kind = Kind::Number;
    std::int16_t value = 0;
    PredefinedWord word = PredefinedWord::DROP;
    std::string_view name;
    const StoredBody* body = nullptr;
    // Where the element was written, innermost first (see SessionError);
    // empty at the top level, or where the words' origins were not kept.
    std::span<const Origin> origins;
    std::span<const std::int16_t> stack;  // after the element, bottom first
    // The top-level token: the element itself, the word whose body it is in,
    // or a definition's ':'.
    Position at{};
    const EvaluatorError* error = nullptr;  // the element failed with it
};

// What a traced run calls after each step: `step(step, context)`. It must
// not run the session (it may read it, and request_stop). A null `step`
// traces nothing.
struct Tracer {
    void (*step)(const Step& step, void* context) = nullptr;
    void* context = nullptr;
};

// What a statement left.
enum class Outcome {
    Done,            // it ran to its end
    OpenDefinition,  // it ended inside a definition, which waits for its ';'
};

// Position(0, 4, 3)
MIRVEL_API std::string debug(const Position& position);
// UndefinedWord("foo") at Position(0, 4, 3); with origins
// ZeroDivErr at Position(1, 0, 3) in [Origin("bad", Position(0, 8, 1))]
MIRVEL_API std::string debug(const SessionError& error);
// Origin("bad", Position(0, 8, 1))
MIRVEL_API std::string debug(const Origin& origin);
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

    // Where things came from, kept only when asked for, since it costs
    // memory for every definition.
    //
    // From now on, keeps for each definition stored where it was written
    // and, beside its flattened body, where each of its elements came from:
    // a run of its own tokens, or a body copied from another word with that
    // word's own origins, so that an error inside a word (SessionError) and
    // a traced step name the tokens they stand for. The origins are copies,
    // so a word keeps them when the words it used are redefined. They take
    // at most `max_bytes` over all words; a definition that would pass that
    // keeps none, and its elements' origins end at the word that used it.
    // Words defined before keep none. 0 forgets them all and keeps no more.
    // Called while a run is in progress (by a tracer or a host word), it
    // does nothing.
    // The session's copies (snapshot) and its dictionary's keep them too.
    static constexpr std::size_t default_origin_bytes = std::size_t{64} << 20;
    void keep_origins(std::size_t max_bytes = default_origin_bytes);
    [[nodiscard]] bool keeps_origins() const;
    // Where the definition stored under `name` was written, when its origins
    // are kept.
    [[nodiscard]] std::optional<Written> written(std::string_view name) const;
    // Where the definitions that the last run stored were written, when
    // origins are kept (empty otherwise), in the order they were stored:
    // each a stretch from a ':' to a ';' that holds one of them or, where
    // they follow each other in a statement, several.
    [[nodiscard]] std::span<const Written> last_definitions() const;

    // From the next run on, calls `tracer` after each step (see Step): each
    // element that runs, at the top level and in user words' bodies, each
    // definition stored, and the element that fails. A traced run ends as
    // the same run untraced would, with the same stack, words and error,
    // except that a stop request ends it after the step in progress, even
    // within a word's body (whose earlier elements' effects stay, as when an
    // element fails there). A traced run is much slower; an empty tracer
    // ends the tracing. Called while a run is in progress (by a tracer or a
    // host word), it does nothing.
    void trace(Tracer tracer);
    // The same with any callable, which must outlive the tracing (hence an
    // lvalue): auto count = [&](const mirvel::Step&) { ++steps; };
    // session.trace(count).
    template <typename F>
    void trace(F& f) {
        trace(Tracer{[](const Step& step, void* c) { (*static_cast<F*>(c))(step); }, &f});
    }
    [[nodiscard]] bool traced() const;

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
