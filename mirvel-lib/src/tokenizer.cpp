#include "mirvel/tokenizer.hpp"

#include "mirvel/ast_elem.hpp"
#include "syntax/scan.hpp"

namespace mirvel {

std::string debug(StreamState state) {
    return state == StreamState::Available ? "Available" : "Exhausted";
}

TokenStream Tokenizer::token_stream() const& { return TokenStream(program); }

std::string debug(const Tokenizer& tokenizer) {
    std::string out = "Tokenizer { program: [";
    for (std::size_t i = 0; i < tokenizer.program.size(); ++i) {
        if (i != 0) out += ", ";
        out += quoted(tokenizer.program[i]);
    }
    out += "] }";
    return out;
}

TokenStream::TokenStream(std::span<const std::string> statements)
    : TokenStream(
          ProgIter{statements.data(), statements.data() + statements.size(), nullptr, nullptr}) {}

TokenStream::TokenStream(std::span<const std::string_view> statements)
    : TokenStream(
          ProgIter{nullptr, nullptr, statements.data(), statements.data() + statements.size()}) {}

// An empty list starts out Exhausted; a list of blank statements starts Available and is found
// empty only by next().
TokenStream::TokenStream(ProgIter statements)
    : prog_iter(statements), stream_state(StreamState::Exhausted) {
    if (const auto first = prog_iter.take()) {
        start(*first);
        stream_state = StreamState::Available;
    }
}

std::optional<std::string_view> TokenStream::next() {
    while (stream_state == StreamState::Available) {
        if (!statement_iter) {
            const auto statement = prog_iter.take();
            if (!statement) {
                stream_state = StreamState::Exhausted;
                return std::nullopt;
            }
            start(*statement);
        }
        StatementIter& it = *statement_iter;
        const char* p = it.rest.data();
        const char* const end = p + it.rest.size();
        // Where tokens end is the scanner's to say, as for every reader of statements.
        const detail::Text<detail::Ending::Bound> text{end};
        p = text.skip_blanks(p);
        if (text.at_end(p)) {
            statement_iter.reset();
            continue;
        }
        const char* const token_start = p;
        p = text.rest(p);
        const std::string_view token(token_start, static_cast<std::size_t>(p - token_start));
        if (p == end) {
            it.rest = {};
            it.finished = true;
        } else {
            it.rest = std::string_view(p + 1, static_cast<std::size_t>(end - p - 1));
        }
        return token;
    }
    return std::nullopt;
}

std::string debug(const TokenStream& stream) {
    std::string out = "TokenStream { prog_iter: ";
    out += std::to_string(stream.prog_iter.left());
    out += " statements left, statement_iter: ";
    if (stream.statement_iter) {
        out += "Some(Split { rest: ";
        out += quoted(stream.statement_iter->rest);
        out += ", finished: ";
        out += stream.statement_iter->finished ? "true" : "false";
        out += " })";
    } else {
        out += "None";
    }
    out += ", stream_state: ";
    out += debug(stream.stream_state);
    out += " }";
    return out;
}

}  // namespace mirvel
