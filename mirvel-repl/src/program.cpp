#include "program.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "display.hpp"
#include "text.hpp"

namespace mirvel::repl {

// Call with ascending statement numbers, or the binary search in find fails. Later additions leave
// the returned reference valid, as a deque grows at its end without moving elements.
const Source& Origins::add(std::size_t statement, Source source, bool typed) {
    origins.push_back(Origin{statement, std::move(source), typed});
    return origins.back().source;
}

std::optional<Origins::Place> Origins::find(const Position& where) const {
    const auto it = std::lower_bound(
        origins.begin(), origins.end(), where.statement,
        [](const Origin& o, std::size_t statement) { return o.statement < statement; });
    if (it == origins.end() || it->statement != where.statement) return std::nullopt;
    const std::string_view text = it->source.text;
    if (where.offset > text.size()) return std::nullopt;
    const LineColumn at = line_column(text, where.offset);
    const std::string_view shown = line_of(text, at.line);
    return Place{&it->source, it->typed, at, shown,
                 where.offset - static_cast<std::size_t>(shown.data() - text.data())};
}

void Origins::forget_before(std::size_t statement) {
    while (!origins.empty() && origins.front().statement < statement) origins.pop_front();
}

void Origins::forget_typed_between(std::size_t after, std::size_t before, std::size_t kept) {
    std::erase_if(origins, [&](const Origin& o) {
        return o.typed && o.statement > after && o.statement < before && o.statement != kept;
    });
}

void write_error(support::Out& out, const Origins& origins, const Position& where,
                 std::string_view message, std::size_t columns) {
    const auto place = origins.find(where);
    if (!place) {
        put_error_text(out, message);
        return;
    }
    const Marked marked{place->text, place->offset, where.length};
    // The last column is left free, where some terminals wrap.
    if (place->typed) {
        const std::string_view indent = "  ";
        write_marked(out, marked, indent, indent,
                     columns == 0 ? max_shown_columns : columns - 1 - indent.size());
        out.put('\n');
        put_error_text(out, message);
        return;
    }
    if (columns == 0) {
        write_located(out, place->source->name, place->at, marked, message);
    } else {
        write_located(out, place->source->name, place->at, marked, message, columns - 1);
    }
}

void show_error(const Origins& origins, const SessionError& error, std::size_t columns) {
    support::FdOut err(STDERR_FILENO);
    write_error(err, origins, error.where, mirvel::message(error.error), columns);
    err.put('\n');
}

namespace {

bool is_integer(std::string_view token) {
    if (token.starts_with('-')) token.remove_prefix(1);
    return !token.empty() &&
           std::ranges::all_of(token, [](char c) { return c >= '0' && c <= '9'; });
}

// Hands `each` the tokens of `code` from `from` on, until it returns false.
template <typename Each>
void each_token(std::string_view code, std::size_t from, Each each) {
    for (std::size_t i = from; i < code.size();) {
        while (i < code.size() && is_blank(code[i])) ++i;
        std::size_t end = i;
        while (end < code.size() && !is_blank(code[end])) ++end;
        if (end > i && !each(code.substr(i, end - i), end)) return;
        i = end;
    }
}

}  // namespace

bool holds_undefined(std::string_view code, bool open_before, bool& named,
                     const Dictionary& dictionary) {
    // The tokens of the definition still open: all of them, or those after
    // the statement's last ':' (any ':' before it opened a definition that
    // has been closed; one after it would have been an error). Each is a
    // number, a built-in or a word: its syntax was checked as it was read.
    std::size_t from = 0;
    if (!open_before) {
        each_token(code, 0, [&](std::string_view token, std::size_t end) {
            if (token == ":") from = end;
            return true;
        });
        named = false;
    }
    bool undefined = false;
    each_token(code, from, [&](std::string_view token, std::size_t) {
        if (!named) {
            named = true;
            return true;
        }
        undefined =
            !is_integer(token) && !find_predefined(token) && dictionary.find(token) == nullptr;
        return !undefined;
    });
    return undefined;
}

}  // namespace mirvel::repl
