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

// A definition read up to the end of a statement, with what its errors are
// placed by: statements end, so their tokens are kept as positions.
struct Session::Open {
    detail::Definition reading;
    Position colon;
    std::vector<Position> words;  // the body's user words, in order
    std::vector<std::string_view> found;  // those the statement being read adds
};

Session::Session() : Session(Limits{}) {}
Session::Session(Limits limits) : defined(limits) {}
Session::Session(Session&& other) noexcept
    : values(std::move(other.values)),
      defined(std::move(other.defined)),
      pending(std::move(other.pending)),
      statements(other.statements) {}
Session& Session::operator=(Session&& other) noexcept {
    values = std::move(other.values);
    defined = std::move(other.defined);
    pending = std::move(other.pending);
    statements = other.statements;
    return *this;
}
Session::~Session() = default;

namespace {

std::unexpected<SessionError> fail(EvaluatorError error, Position where) {
    return std::unexpected(SessionError{std::move(error), where});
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
    const auto at = [&](std::string_view token) {
        return Position{index, static_cast<std::size_t>(token.data() - statement.data()),
                        token.size()};
    };
    detail::RunControl control(defined.limits().max_steps, &stop_flag);
    detail::Meter meter(control);
    TokenStream tokens(std::span<const std::string_view>(&statement, 1));

    if (pending) {
        auto closed = read_open(*pending, tokens, statement, index, meter);
        if (closed && !*closed) return Outcome::OpenDefinition;
        pending.reset();
        if (!closed) return std::unexpected(std::move(closed.error()));
    }
    while (const auto token = tokens.next()) {
        if (detail::opens_definition(*token)) {
            // Read in place; only a definition that outlives its statement is kept.
            Open open;
            open.colon = at(*token);
            auto closed = read_open(open, tokens, statement, index, meter);
            if (!closed) return std::unexpected(std::move(closed.error()));
            if (!*closed) {
                pending = std::make_unique<Open>(std::move(open));
                return Outcome::OpenDefinition;
            }
            continue;
        }
        auto elem = detail::classify(*token);
        if (!elem) return fail(EvaluatorError(std::move(elem.error())), at(*token));
        if (auto done = Evaluator::eval_element(*elem, values, defined, meter); !done) {
            return fail(std::move(done.error()), at(*token));
        }
    }
    return Outcome::Done;
}

// Reads `open` on through the statement's tokens: true once its ';' has been
// read and it is stored, false when the statement ends first.
std::expected<bool, SessionError> Session::read_open(Open& open, TokenStream& tokens,
                                                     std::string_view statement,
                                                     std::size_t index, detail::Meter& meter) {
    const auto at = [&](std::string_view token) {
        return Position{index, static_cast<std::size_t>(token.data() - statement.data()),
                        token.size()};
    };
    open.reading.words = &open.found;
    auto read = detail::read_on(tokens, open.reading);
    open.reading.words = nullptr;
    for (const std::string_view token : open.found) open.words.push_back(at(token));
    open.found.clear();
    if (!read) return false;
    if (!*read) return fail(EvaluatorError(std::move(read->error())), at(open.reading.at));
    if (auto stored = Evaluator::eval_element(**read, values, defined, meter); !stored) {
        const Position where = blame(open.words, open.colon, **read, stored.error());
        return fail(std::move(stored.error()), where);
    }
    return true;
}

std::expected<void, SessionError> Session::finish() {
    if (!pending) return {};
    SessionError error{EvaluatorError(detail::unexpected_end(pending->reading)), pending->colon};
    pending.reset();
    return std::unexpected(std::move(error));
}

void Session::discard_definition() { pending.reset(); }

void Session::clear_stack() { values = Stack(); }

void Session::reset() {
    values = Stack();
    defined = Dictionary(defined.limits());
    pending.reset();
}

}  // namespace mirvel
