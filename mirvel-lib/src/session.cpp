#include "mirvel/session.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>
#include <variant>

#include "dictionary/table.hpp"
#include "evaluator/access.hpp"
#include "evaluator/meter.hpp"
#include "evaluator/top_level.hpp"
#include "evaluator/watch.hpp"
#include "host_word/record.hpp"
#include "origins/records.hpp"

namespace mirvel {

std::string debug(const Position& position) {
    return "Position(" + std::to_string(position.statement) + ", " +
           std::to_string(position.offset) + ", " + std::to_string(position.length) + ")";
}

std::string debug(const Origin& origin) {
    return "Origin(" + quoted(origin.word) + ", " + debug(origin.where) + ")";
}

std::string debug(const SessionError& error) {
    std::string out = debug(error.error) + " at " + debug(error.where);
    for (std::size_t i = 0; i < error.origins.size(); ++i) {
        out += i == 0 ? " in [" : ", ";
        out += debug(error.origins[i]);
    }
    if (!error.origins.empty()) out += ']';
    return out;
}

std::string debug(Outcome outcome) { return outcome == Outcome::Done ? "Done" : "OpenDefinition"; }

struct Session::Reading {
    // The definition being read, flattened as far as it has been, and where
    // its ':' and its first undefined word stand, kept as positions since
    // their statements go.
    detail::Definition definition;
    Position colon{};
    Position undefined{};
    // The statement being read, copied: its bytes and offsets are the
    // statement's, and its NUL lets it be read as fast as a program's
    // arguments are. A statement of the common size goes into `small`, so
    // that a run needs no block of its own for it; a longer one into
    // `copy`, whose room is kept for the next.
    std::string copy;
    char small[256];
    // With origins kept: the records of the definition being read, and
    // where the last run's definitions were written.
    detail::OriginBuilder builder;
    std::vector<Written> stored;
    Tracer tracer;

    Reading() = default;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // Takes the places the definition has marked in statement `index`
    // (`text`) while that statement is still there.
    void mark(std::string_view text, std::size_t index) {
        detail::Definition& def = definition;
        const auto at = [&](std::string_view token) {
            return Position{index, static_cast<std::size_t>(token.data() - text.data()),
                            token.size()};
        };
        if (def.colon_new) colon = at(def.colon);
        if (def.undefined_new) undefined = at(def.undefined);
        def.colon_new = false;
        def.undefined_new = false;
    }
};

Session::Session() : Session(Limits{}) {}
// Default-initialised: `small` is written only as a statement is copied.
Session::Session(Limits limits)
    : defined(limits), reading(std::make_unique_for_overwrite<Reading>()) {}
Session::Session(Session&& other) noexcept
    : values(std::move(other.values)),
      defined(std::move(other.defined)),
      reading(std::move(other.reading)),
      statements(other.statements) {}
Session& Session::operator=(Session&& other) noexcept {
    values = std::move(other.values);
    defined = std::move(other.defined);
    reading = std::move(other.reading);
    statements = other.statements;
    return *this;
}
Session::~Session() = default;

namespace {

std::unexpected<SessionError> fail(EvaluatorError error, Position where) {
    return std::unexpected(SessionError{std::move(error), where});
}

// A host word of the session is running: what would change the session
// under the run is refused, before anything is counted.
bool busy(const Dictionary& words) { return detail::Table::calling(words); }

std::unexpected<SessionError> refused(std::size_t statement) {
    return fail(EvaluatorError(EvaluatorError::ReentrantCall{}), {statement, 0, 0});
}

}  // namespace

void Session::request_stop() noexcept {
    std::uint8_t going = detail::run_going;
    run_state.compare_exchange_strong(going, detail::run_stopping, std::memory_order_relaxed);
}

void Session::cancel_stop() noexcept {
    std::uint8_t stopping = detail::run_stopping;
    run_state.compare_exchange_strong(stopping, detail::run_going, std::memory_order_relaxed);
}

std::expected<Outcome, SessionError> Session::run(std::string_view statement) {
    // Before the run counts as in progress: the run that a host word calls
    // back from keeps its own state, a stop request for it included.
    if (busy(defined)) return refused(statements);
    // In progress from here until the return: a request before is dropped,
    // and one left over as the run ends goes with it.
    struct InProgress {
        std::atomic<std::uint8_t>& state;
        explicit InProgress(std::atomic<std::uint8_t>& s) : state(s) {
            state.store(detail::run_going, std::memory_order_relaxed);
        }
        InProgress(const InProgress&) = delete;
        InProgress& operator=(const InProgress&) = delete;
        ~InProgress() { state.store(detail::run_idle, std::memory_order_relaxed); }
    } in_progress{run_state};
    const std::size_t index = statements++;
    HostCall calls(detail::Table::calling(defined), detail::Table::has_hosts(defined));
    detail::RunControl control(defined.limits().max_steps, &run_state, calls, true);
    detail::Meter meter(control);
    Reading& r = *reading;
    // The copy's room serves the next statement, unless it was a large one
    // (a whole program file), which is not held on to.
    struct Release {
        std::string& copy;
        explicit Release(std::string& c) : copy(c) {}
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;
        ~Release() {
            if (copy.capacity() > (std::size_t{1} << 20)) std::string().swap(copy);
        }
    } release{r.copy};
    char* at = r.small;
    if (statement.size() < sizeof r.small) {
        std::copy(statement.begin(), statement.end(), r.small);
        r.small[statement.size()] = '\0';
    } else {
        r.copy.assign(statement);
        at = r.copy.data();
    }
    const std::string_view text(at, statement.size());
    // What the run is asked for beyond its budget.
    detail::Watch watch;
    const bool keeping = detail::Table::origins(defined) != nullptr;
    watch.tracing = r.tracer;
    watch.tracer = r.tracer.step != nullptr ? &watch.tracing : nullptr;
    watch.builder = keeping ? &r.builder : nullptr;
    watch.stored = &r.stored;
    watch.statement = index;
    watch.text = at;
    watch.stack = &values;
    watch.colon_before = r.colon;
    // The last run's notes, whose room goes too after a run of many.
    if (r.stored.capacity() > 4096) {
        std::vector<Written>().swap(r.stored);
    } else {
        r.stored.clear();
    }
    r.builder.reading(index, at);
    control.set_watch(&watch, watch.tracer != nullptr);
    auto done = detail::TopLevel::read(at, statement.size(), values, defined, meter, r.definition);
    r.mark(text, index);
    if (!done) {
        r.definition.close();
        detail::Failure& failure = done.error();
        Position where = r.colon;
        if (failure.blame == detail::Blame::Token) {
            where = Position{index, static_cast<std::size_t>(failure.at.data() - text.data()),
                             failure.at.size()};
        } else if (failure.blame == detail::Blame::Undefined) {
            where = r.undefined;
        }
        auto out = fail(std::move(failure.error), where);
        out.error().origins = std::move(watch.failure);
        return out;
    }
    if (!r.definition.open()) return Outcome::Done;
    r.definition.keep();
    return Outcome::OpenDefinition;
}

std::expected<void, SessionError> Session::finish() {
    if (busy(defined)) return refused(statements);
    detail::Definition& def = reading->definition;
    if (!def.open()) return {};
    EvaluatorError error = def.unexpected_end();
    def.close();
    return fail(std::move(error), reading->colon);
}

bool Session::in_definition() const { return reading->definition.open(); }

void Session::discard_definition() {
    if (!busy(defined)) reading->definition.close();
}

void Session::clear_stack() {
    if (!busy(defined)) values = Stack();
}

void Session::reset() {
    if (busy(defined)) return;
    values = Stack();
    const detail::OriginStore* kept = detail::Table::origins(defined);
    const std::size_t origin_bytes = kept != nullptr ? kept->max_bytes() : 0;
    defined = Dictionary(defined.limits());
    detail::Table::keep_origins(defined, origin_bytes);
    reading->definition.close();
    reading->stored.clear();
}

// Neither changes a run in progress (a tracer's or a host word's call): the
// run holds the store and its tracer.
void Session::keep_origins(std::size_t max_bytes) {
    if (run_state.load(std::memory_order_relaxed) != detail::run_idle) return;
    detail::Table::keep_origins(defined, max_bytes);
    if (max_bytes == 0) reading->stored.clear();
}

bool Session::keeps_origins() const { return detail::Table::origins(defined) != nullptr; }

std::optional<Written> Session::written(std::string_view name) const {
    const detail::OriginStore* kept = detail::Table::origins(defined);
    const StoredBody* body = defined.find(name);
    if (kept == nullptr || body == nullptr) return std::nullopt;
    const auto record = kept->find(body);
    if (record.empty()) return std::nullopt;
    return detail::written_of(record);
}

std::span<const Written> Session::last_definitions() const { return reading->stored; }

void Session::trace(Tracer tracer) {
    if (run_state.load(std::memory_order_relaxed) != detail::run_idle) return;
    reading->tracer = tracer;
}

bool Session::traced() const { return reading->tracer.step != nullptr; }

// Values and state from the host.

Session::Session(Dictionary words, Stack stack)
    : values(std::move(stack)),
      defined(std::move(words)),
      reading(std::make_unique_for_overwrite<Reading>()) {}

Session Session::snapshot() const {
    Session copy(defined, values);
    copy.statements = statements;
    const detail::Definition& from = reading->definition;
    if (!from.open()) return copy;
    // The open definition's codes lie where the dictionary will keep them, so
    // the copy's are written where its own dictionary will.
    Reading& r = *copy.reading;
    r.colon = reading->colon;
    r.undefined = reading->undefined;
    r.builder = reading->builder;
    detail::Definition& to = r.definition;
    to.step = from.step;
    if (from.step == detail::Definition::Step::Body) {
        to.kept.assign(from.name);
        to.name = to.kept;
    }
    to.any = from.any;
    to.pending = from.pending;
    to.body.count = from.body.count;
    to.body.shape = from.body.shape;
    detail::Arena& arena = detail::Table::arena(copy.defined);
    arena.start(to.body.codes);
    const std::size_t codes = from.body.codes.size;
    if (codes > to.body.codes.room) arena.grow(to.body.codes, codes);
    if (codes != 0) {
        std::memcpy(to.body.codes.begin, from.body.codes.begin, codes * sizeof(detail::Op));
    }
    to.body.codes.size = codes;
    return copy;
}

std::expected<void, EvaluatorError> Session::push(std::int16_t value) {
    if (busy(defined)) return std::unexpected(EvaluatorError(EvaluatorError::ReentrantCall{}));
    const std::size_t limit = limits().max_stack_values;
    if (values.size() >= limit)
        return std::unexpected(EvaluatorError(EvaluatorError::StackOverflow{limit}));
    values.push(value);
    return {};
}

std::expected<std::int16_t, StackError> Session::pop() {
    if (busy(defined)) return std::unexpected(StackError::Empty);
    return values.pop();
}

std::expected<Stack, EvaluatorError> Session::replace_stack(Stack stack) {
    if (busy(defined)) return std::unexpected(EvaluatorError(EvaluatorError::ReentrantCall{}));
    const std::size_t limit = limits().max_stack_values;
    if (stack.size() > limit)
        return std::unexpected(EvaluatorError(EvaluatorError::StackOverflow{limit}));
    return std::exchange(values, std::move(stack));
}

void Session::set_limits(const Limits& limits) {
    if (busy(defined)) return;
    defined.set_limits(limits);
    // A body is checked against its bound as each element goes in, by what is
    // left below the bound: one already past a lowered bound is refused here,
    // as it would have been had the bound been there all along.
    detail::Definition& def = reading->definition;
    const std::size_t limit =
        std::min(limits.max_body_elements, std::size_t{StoredBody::max_elements});
    if (def.step == detail::Definition::Step::Body && !def.pending && def.body.count > limit) {
        def.pending.emplace(EvaluatorError::BodyTooLarge{std::string(def.name), limit});
    }
}

}  // namespace mirvel
