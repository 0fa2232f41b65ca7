#include "program.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "display.hpp"
#include "text.hpp"

namespace mirvel::repl {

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
    const std::size_t line = line_column(text, where.offset).line;
    const std::string_view shown = line_of(text, line);
    return Place{&it->source, it->typed, line, shown,
                 where.offset - static_cast<std::size_t>(shown.data() - text.data())};
}

void Origins::forget_before(std::size_t statement) {
    while (!origins.empty() && origins.front().statement < statement) origins.pop_front();
}

void write_error(support::Out& out, const Origins& origins, const Position& where,
                 std::string_view message) {
    const auto place = origins.find(where);
    if (!place) {
        put_error_text(out, message);
        return;
    }
    const Marked marked{place->text, place->offset, where.length};
    if (place->typed) {
        write_marked(out, marked, "  ", "  ");
        out.put('\n');
        put_error_text(out, message);
        return;
    }
    write_located(out, place->source->name, place->line, marked, message);
}

void show_error(const Origins& origins, const SessionError& error) {
    support::FdOut err(STDERR_FILENO);
    write_error(err, origins, error.where, mirvel::message(error.error));
    err.put('\n');
}

}  // namespace mirvel::repl
