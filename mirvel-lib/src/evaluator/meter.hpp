#pragma once

// Run control, the step budget and the stop request; included by the evaluator and the session.
//
// Those are evaluator.cpp, watched.cpp, reader.hpp, session.cpp and
// host_word_test.cpp. Both are looked at before each top-level element, from
// what that element will cost (Limits::max_steps), and the request also while a
// long definition is read.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "mirvel/evaluator.hpp"

namespace mirvel::detail {

struct Watch;

// A session's run state, which its runs and its stop requests share: no run
// in progress (a request is dropped), a run in progress, and a run asked to
// stop. Session::run sets `run_going` on entry and `run_idle` on its way out.
inline constexpr std::uint8_t run_idle = 0;
inline constexpr std::uint8_t run_going = 1;
inline constexpr std::uint8_t run_stopping = 2;

// What the countdown does not hold: the rest of the budget, the flag, and
// why a run was refused. Touched only when the countdown runs out.
class RunControl {
 public:
    // Steps handed to the countdown at a time: between two looks at the flag
    // at most this many steps run, or one element, which max_body_elements
    // bounds. Either takes milliseconds at most.
    static constexpr std::size_t quantum = std::size_t{1} << 16;

    // `state` may be null: nothing can stop the run but its budget. `calls`:
    // what the run gives the host words it calls. With `keep_operands`, a
    // built-in that fails at the top level leaves its operands where they
    // were (a session's rule; the evaluator's entries take them, as its
    // order of steps says).
    RunControl(std::size_t max_steps, std::atomic<std::uint8_t>* state, HostCall& calls,
               bool keep_operands = false)
        : left(max_steps), limit(max_steps), stop(state), keep(keep_operands), host(&calls) {}

    // A session's wishes for the run: a traced run keeps the countdown at
    // zero, so that every top-level element comes through refill().
    void set_watch(Watch* w, bool traced) {
        watching = w;
        tracing = traced;
    }
    [[nodiscard]] Watch* watch() const { return watching; }
    [[nodiscard]] bool traced() const { return tracing; }

    // For an element of `cost` steps, more than `countdown` holds: the
    // countdown once the element is paid for, or nullopt when the run ends
    // here (refusal() tells why) or, in a traced run, when the element is
    // paid for and is to run traced (paid() tells which).
    [[gnu::cold]] std::optional<std::size_t> refill(std::size_t countdown, std::size_t cost) {
        paid_traced = false;
        if (stop != nullptr && stop->load(std::memory_order_relaxed) == run_stopping) {
            interrupted = true;
            return std::nullopt;
        }
        if (tracing) {
            if (limit != Limits::unbounded) {
                const std::size_t remaining = left + countdown;
                if (cost > remaining) return std::nullopt;
                left = remaining - cost;
            }
            paid_traced = true;
            return std::nullopt;
        }
        if (limit == Limits::unbounded) return quantum;
        const std::size_t remaining = left + countdown;
        if (cost > remaining) return std::nullopt;
        const std::size_t after = remaining - cost;
        const std::size_t next = std::min(after, quantum);
        left = after - next;
        return next;
    }

    // Whether the element refill() last refused is paid for and runs traced.
    [[nodiscard]] bool paid() const { return paid_traced; }

    // Whether a stop was asked for: then the run ends here, with Interrupted.
    // Looked at by refill(), while a long definition is read, and by a
    // traced run between the elements of a body.
    [[gnu::cold]] bool stop_requested() {
        if (stop == nullptr || stop->load(std::memory_order_relaxed) != run_stopping) return false;
        interrupted = true;
        return true;
    }

    [[nodiscard]] EvaluatorError refusal() const {
        if (interrupted) return EvaluatorError(EvaluatorError::Interrupted{});
        return EvaluatorError(EvaluatorError::StepLimit{limit});
    }

    [[nodiscard]] HostCall& calls() const { return *host; }
    [[nodiscard]] bool keeps_operands() const { return keep; }

 private:
    std::size_t left;  // steps not yet handed to the countdown
    std::size_t limit;
    std::atomic<std::uint8_t>* stop;
    Watch* watching = nullptr;
    bool keep;
    bool interrupted = false;
    bool tracing = false;
    bool paid_traced = false;
    HostCall* host;
};

// The countdown that pays for each top-level element, kept apart from
// RunControl so that it can live in a register through a run's loop: an
// element that costs no more than it holds pays with one subtraction.
class Meter {
 public:
    explicit Meter(RunControl& run) : control(&run) {}

    // Pays for a top-level element of `cost` steps before it runs; false when
    // the run must end instead, with refusal().
    [[gnu::always_inline]] bool take(std::size_t cost) {
        std::size_t rest = 0;
        if (!__builtin_sub_overflow(countdown, cost, &rest)) [[likely]] {
            countdown = rest;
            return true;
        }
        const auto next = control->refill(countdown, cost);
        if (!next) return false;
        countdown = *next;
        return true;
    }

    // A definition of `elements` is paid for once it is flattened, when its
    // size is known, and before it is stored: refused (false), it is not
    // stored and leaves the dictionary as it was.
    [[gnu::always_inline]] bool take_definition(std::size_t elements) {
        return take(std::max<std::size_t>(elements, 1));
    }

    // Pays for an element of `cost` steps if the countdown holds them, with
    // no refill: false and nothing paid otherwise, for a caller that then
    // pays through take().
    [[gnu::always_inline]] bool take_quick(std::size_t cost) {
        std::size_t rest = 0;
        if (__builtin_sub_overflow(countdown, cost, &rest)) return false;
        countdown = rest;
        return true;
    }
    // Gives back what take_quick() took for an element that then did not run.
    [[gnu::always_inline]] void refund(std::size_t cost) { countdown += cost; }

    // For work that no element pays for, such as reading a long definition:
    // whether the run must end here, with refusal().
    [[gnu::cold]] bool stop_requested() { return control->stop_requested(); }

    [[nodiscard]] EvaluatorError refusal() const { return control->refusal(); }
    [[nodiscard]] HostCall& calls() const { return control->calls(); }
    [[nodiscard]] bool keeps_operands() const { return control->keeps_operands(); }

    // After take() said no: whether the element is paid for and runs traced.
    [[nodiscard]] bool traced() const { return control->paid(); }
    [[nodiscard]] RunControl& run() const { return *control; }
    [[nodiscard]] Watch* watch() const { return control->watch(); }

 private:
    // Zero at the start, so that the first element of a run looks at the flag.
    std::size_t countdown = 0;
    RunControl* control;
};

}  // namespace mirvel::detail
