// What a session's watch asks of a run: each step traced, a user word's
// body run so that an error inside it is placed at the element that failed,
// and definitions read with their origins. Apart from evaluator.cpp, whose
// hot paths would otherwise share their inline helpers with these and be
// compiled differently; reached from there only where a run without a watch
// never goes (a traced run comes through the step countdown's refill).

#include <algorithm>
#include <array>
#include <utility>

#include "dictionary/table.hpp"
#include "evaluator/access.hpp"
#include "evaluator/checked.hpp"
#include "evaluator/code.hpp"
#include "evaluator/meter.hpp"
// The flattening routine's helpers for simplify_word_def and StoredBody's
// constructor come with the reader; this file uses the reader alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "evaluator/reader.hpp"
#pragma GCC diagnostic pop
#include "evaluator/top_level.hpp"
#include "evaluator/watch.hpp"
#include "host_word/record.hpp"
#include "mirvel/evaluator.hpp"
#include "origins/records.hpp"

namespace mirvel {

using detail::Access;
using detail::HostRecord;
using detail::Meter;
using detail::OriginStore;
using detail::OriginWalk;
using detail::Table;
using detail::Watch;
using Done = detail::TopLevel::Watched::Done;

Done detail::TopLevel::Watched::element(Op op, const HostRecord* host, Stack& stack,
                                        std::size_t max_depth, HostCall& calls) {
    const auto builtin = [&](PredefinedWord word) {
        return Evaluator::eval_predefined_word(word, stack, max_depth);
    };
    return checked_element(op, host, stack.values, max_depth, calls, builtin);
}

namespace {

Step step_of(Op element, const detail::HostRecord* host) {
    Step step;
    if (host != nullptr) {
        step.kind = Step::Kind::HostWord;
        step.name = host->name;
    } else if (element.code == OpCode::Int) {
        step.value = element.value;
    } else if (element.code == OpCode::Unflattened) {
        step.kind = Step::Kind::Unsimplified;
    } else {
        step.kind = Step::Kind::BuiltIn;
        step.word = word_of(element.code);
    }
    return step;
}

void emit(const Watch& w, Step& step, const Stack& stack, const Done& done) {
    step.stack = stack.view();
    step.error = done ? nullptr : &done.error();
    w.tracer->step(step, w.tracer->context);
}

// The elements of `body` one by one, as the checked path runs them; after
// each, `after(element, host, index, done)` says whether to go on. The
// first error ends them, `index` left at the element that ended them.
template <typename After>
Done each(const StoredBody& body, Stack& stack, std::size_t max_depth, HostCall& calls,
          std::size_t& index, After&& after) {
    Done done;
    index = 0;
    for_each_element(Access::code(body), [&](Op e, const detail::HostRecord* host) {
        done = detail::TopLevel::Watched::element(e, host, stack, max_depth, calls);
        const bool going = after(e, host, index, done) && done.has_value();
        if (going) ++index;
        return going;
    });
    return done;
}

}  // namespace

Done detail::TopLevel::Watched::integer(std::int16_t value, Stack& stack, std::size_t max_depth,
                                        const Meter& meter, std::string_view at) {
    const Op op{OpCode::Int, 0, value};
    const Done done = element(op, nullptr, stack, max_depth, meter.calls());
    Step step = step_of(op, nullptr);
    step.at = meter.watch()->place(at);
    emit(*meter.watch(), step, stack, done);
    return done;
}

Done detail::TopLevel::Watched::builtin(PredefinedWord word, Stack& stack, std::size_t max_depth,
                                        const Meter& meter, std::string_view at) {
    const Op op{static_cast<OpCode>(word), 0, 0};
    // As the untraced top level runs it: a session's keeps the operands of a
    // built-in that fails.
    auto& v = stack.values;
    const std::size_t depth = v.size();
    const std::size_t kept = std::min(depth, most_taken);
    std::array<std::int16_t, most_taken> operands{};
    std::copy(v.end() - static_cast<std::ptrdiff_t>(kept), v.end(), operands.begin());
    const Done done = element(op, nullptr, stack, max_depth, meter.calls());
    if (!done && meter.keeps_operands()) {
        v.resize(depth - kept);
        v.insert(v.end(), operands.begin(), operands.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    Step step = step_of(op, nullptr);
    step.at = meter.watch()->place(at);
    emit(*meter.watch(), step, stack, done);
    return done;
}

Done detail::TopLevel::Watched::body(std::string_view name, const StoredBody& body, Stack& stack,
                                     const Dictionary& dictionary, Meter& meter,
                                     std::string_view at) {
    Watch& w = *meter.watch();
    const OriginStore* store = Table::origins(dictionary);
    OriginWalk walk(name, store != nullptr ? store->find(&body) : std::span<const std::uint8_t>());
    const Position top = w.place(at);
    std::span<const Origin> origins = walk.next();
    std::size_t index = 0;
    bool stopped = false;
    Done done = each(body, stack, dictionary.limits().max_stack_values, meter.calls(), index,
                     [&](Op e, const HostRecord* host, std::size_t i, const Done& now) {
                         Step step = step_of(e, host);
                         step.at = top;
                         step.origins = origins;
                         emit(w, step, stack, now);
                         if (!now) {
                             w.failure.assign(origins.begin(), origins.end());
                             return false;
                         }
                         if (i + 1 == body.size()) return true;
                         origins = walk.next();
                         if (meter.run().stop_requested()) {
                             w.failure.assign(origins.begin(), origins.end());
                             stopped = true;
                             return false;
                         }
                         return true;
                     });
    if (stopped) return std::unexpected(meter.refusal());
    return done;
}

// The body runs as execute_body runs it; when it fails, the values it could
// reach are put back as they were and it runs again element by element,
// which fails at the same element with the same stack, so that the error's
// origins name that element. Only the values it may overwrite are kept
// meanwhile: a body reads at most need() values below its entry depth.
Done detail::TopLevel::Watched::placed(std::string_view name, const StoredBody& body, Stack& stack,
                                       const Dictionary& dictionary, Meter& meter) {
    const std::size_t max_depth = dictionary.limits().max_stack_values;
    HostCall& calls = meter.calls();
    Watch* w = meter.watch();
    if (w == nullptr) return Evaluator::execute_body(body, stack, max_depth, calls);
    const auto at = [&](std::size_t index) {
        w->failure = detail::origins_at(name, Table::origins(dictionary)->find(&body), index);
    };
    std::size_t index = 0;
    const auto go_on = [](Op, const HostRecord*, std::size_t, const Done&) { return true; };
    // A host word is called once: where the dictionary holds any, the body
    // runs element by element, counting them, rather than again.
    if (calls.hosts) {
        Done done = each(body, stack, max_depth, calls, index, go_on);
        if (!done) at(index);
        return done;
    }
    auto& v = stack.values;
    const std::size_t entry = v.size();
    const std::size_t reach = std::min(entry, body.need());
    w->saved.assign(v.end() - static_cast<std::ptrdiff_t>(reach), v.end());
    const Done done = Evaluator::execute_body(body, stack, max_depth, calls);
    if (done) return done;
    v.resize(entry - reach);
    v.insert(v.end(), w->saved.begin(), w->saved.end());
    Done again = each(body, stack, max_depth, calls, index, go_on);
    if (again || again.error() != done.error()) defect();
    at(index);
    return again;
}

template <detail::Ending ending>
std::expected<bool, detail::Failure> detail::TopLevel::Watched::read(
    const char*& p, Text<ending> text, Dictionary& dictionary, Meter& meter, Definition& def) {
    return Reader::read_watched(p, text, dictionary, meter, def);
}

template std::expected<bool, detail::Failure> detail::TopLevel::Watched::read(const char*&,
                                                                              Text<Ending::Nul>,
                                                                              Dictionary&, Meter&,
                                                                              Definition&);
template std::expected<bool, detail::Failure> detail::TopLevel::Watched::read(const char*&,
                                                                              Text<Ending::Bound>,
                                                                              Dictionary&, Meter&,
                                                                              Definition&);
template std::expected<bool, detail::Failure> detail::TopLevel::Watched::read(const char*&,
                                                                              Text<Ending::CString>,
                                                                              Dictionary&, Meter&,
                                                                              Definition&);

}  // namespace mirvel
