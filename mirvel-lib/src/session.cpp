#include "mirvel/session.hpp"

#include <span>
#include <utility>
#include <variant>

#include "evaluator/meter.hpp"
#include "parser/definition.hpp"

namespace mirvel {

std::string debug(const Position& position) {
    return "Position(" + std::to_string(position.statement) + ", " +
           std::to_string(position.offset) + ", " + std::to_string(position.length) + ")";
}

std::string debug(const SessionError& error) {
    return debug(error.error) + " at " + debug(error.where);
}

std::string_view debug(Outcome outcome) {
    return outcome == Outcome::Done ? "Done" : "OpenDefinition";
}

struct Session::Reading {
    bool open = false;  // a definition waits for its ';'
    detail::Definition definition;
    Position colon{};
    // The body's user words, in order: statements end, so where their
    // tokens stood is kept as positions.
    std::vector<Position> words;
    std::vector<std::string_view> found;  // those of the statement being read

    Reading() { definition.words = &found; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    void start(Position at) {
        open = true;
        definition.name.reset();
        definition.body.clear();
        colon = at;
        words.clear();
    }
};

Session::Session() : Session(Limits{}) {}
Session::Session(Limits limits) : defined(limits), reading(std::make_unique<Reading>()) {}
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

// Out of line: inlined in several places, GCC 12 takes the wrapped error's
// strings for uninitialised (-Wmaybe-uninitialized).
[[gnu::noinline]] std::unexpected<SessionError> fail(ParserError error, Position where) {
    return fail(EvaluatorError(std::move(error)), where);
}

// Where the definition `def` failed to be stored: an undefined word at the
// first use of its name in the body (no use before it can have failed), any
// other error at the ':'.
Position blame(const std::vector<Position>& words, Position colon, const AstElem& def,
               const EvaluatorError& error) {
    const auto* undefined = std::get_if<EvaluatorError::UndefinedWord>(&error.kind);
    if (undefined == nullptr) return colon;
    std::size_t k = 0;
    for (const AstElem& elem : std::get<AstElem::WordDef>(def.kind).body) {
        const auto* word = std::get_if<AstElem::Word>(&elem.kind);
        if (word == nullptr) continue;
        if (word->name == undefined->name && k < words.size()) return words[k];
        ++k;
    }
    return colon;
}

}  // namespace

std::expected<Outcome, SessionError> Session::run(std::string_view statement) {
    const std::size_t index = statements++;
    detail::RunControl control(defined.limits().max_steps, &stop_flag);
    detail::Meter meter(control);
    TokenStream tokens(std::span<const std::string_view>(&statement, 1));

    if (reading->open) {
        auto closed = read_on(tokens, statement, index, meter);
        if (!closed) return std::unexpected(std::move(closed.error()));
        if (!*closed) return Outcome::OpenDefinition;
    }
    while (const auto token = tokens.next()) {
        const Position at{index, static_cast<std::size_t>(token->data() - statement.data()),
                          token->size()};
        if (detail::opens_definition(*token)) {
            reading->start(at);
            auto closed = read_on(tokens, statement, index, meter);
            if (!closed) return std::unexpected(std::move(closed.error()));
            if (!*closed) return Outcome::OpenDefinition;
            continue;
        }
        auto elem = detail::classify(*token);
        if (!elem) return fail(std::move(elem.error()), at);
        if (auto done = Evaluator::eval_element(*elem, values, defined, meter); !done) {
            return fail(std::move(done.error()), at);
        }
    }
    return Outcome::Done;
}

// Reads the open definition on through the statement's tokens: true once
// its ';' has been read and it is stored, false when the statement ends
// first. Past its ';', or at an error, the definition is closed.
std::expected<bool, SessionError> Session::read_on(TokenStream& tokens, std::string_view statement,
                                                   std::size_t index, detail::Meter& meter) {
    Reading& r = *reading;
    const auto at = [&](std::string_view token) {
        return Position{index, static_cast<std::size_t>(token.data() - statement.data()),
                        token.size()};
    };
    auto read = detail::read_on(tokens, r.definition);
    for (const std::string_view token : r.found) r.words.push_back(at(token));
    r.found.clear();
    if (!read) return false;
    r.open = false;
    if (!*read) return fail(std::move(read->error()), at(r.definition.at));
    if (auto stored = Evaluator::eval_element(**read, values, defined, meter); !stored) {
        const Position where = blame(r.words, r.colon, **read, stored.error());
        return fail(std::move(stored.error()), where);
    }
    return true;
}

std::expected<void, SessionError> Session::finish() {
    if (!reading->open) return {};
    reading->open = false;
    return fail(detail::unexpected_end(reading->definition), reading->colon);
}

bool Session::in_definition() const { return reading->open; }

void Session::discard_definition() { reading->open = false; }

void Session::clear_stack() { values = Stack(); }

void Session::reset() {
    values = Stack();
    defined = Dictionary(defined.limits());
    reading->open = false;
}

}  // namespace mirvel
