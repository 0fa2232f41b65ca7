#pragma once

// Run control: the step budget (Limits::max_steps) and the stop flag, both
// looked at in one place, before each top-level element, from what that
// element will cost. Included by evaluator.cpp and session.cpp.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>

#include "mirvel/evaluator.hpp"

namespace mirvel::detail {

// What the countdown does not hold: the rest of the budget, the flag, and
// why a run was refused. Touched only when the countdown runs out.
class RunControl {
 public:
    // Steps handed to the countdown at a time: between two looks at the flag
    // at most this many steps run, or one element, which max_body_elements
    // bounds. Either takes milliseconds at most.
    static constexpr std::size_t quantum = std::size_t{1} << 16;

    // `stop` may be null: nothing can stop the run but its budget. `calls`:
    // what the run gives the host words it calls.
    RunControl(std::size_t max_steps, std::atomic<bool>* stop_flag, HostCall& calls)
        : left(max_steps), limit(max_steps), stop(stop_flag), host(&calls) {}

    // For an element of `cost` steps, more than `countdown` holds: the
    // countdown once the element is paid for, or nullopt when the run ends
    // here (refusal() tells why). A set flag is cleared: the stop it asked
    // for is done.
    [[gnu::cold]] std::optional<std::size_t> refill(std::size_t countdown, std::size_t cost) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            stop->store(false, std::memory_order_relaxed);
            interrupted = true;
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

    [[nodiscard]] EvaluatorError refusal() const {
        if (interrupted) return EvaluatorError(EvaluatorError::Interrupted{});
        return EvaluatorError(EvaluatorError::StepLimit{limit});
    }

    [[nodiscard]] HostCall& calls() const { return *host; }

 private:
    std::size_t left;  // steps not yet handed to the countdown
    std::size_t limit;
    std::atomic<bool>* stop;
    HostCall* host;
    bool interrupted = false;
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

    [[nodiscard]] EvaluatorError refusal() const { return control->refusal(); }
    [[nodiscard]] HostCall& calls() const { return control->calls(); }

 private:
    // Zero at the start, so that the first element of a run looks at the flag.
    std::size_t countdown = 0;
    RunControl* control;
};

}  // namespace mirvel::detail
