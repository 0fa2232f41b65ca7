#include "program.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "display.hpp"
#include "report/colour.hpp"
#include "text.hpp"

namespace mirvel::repl {

const Source& Origins::add(std::size_t first, Source source, bool typed) {
    std::size_t lines = 0;
    for_each_line(source.text, [&](std::string_view) { ++lines; });
    origins.push_back(
        Origin{first, first + std::max<std::size_t>(lines, 1), std::move(source), typed});
    return origins.back().source;
}

std::optional<Origins::Place> Origins::find(const Position& where) const {
    const auto after = std::upper_bound(
        origins.begin(), origins.end(), where.statement,
        [](std::size_t statement, const Origin& o) { return statement < o.first; });
    if (after == origins.begin()) return std::nullopt;
    const Origin& o = *(after - 1);
    const std::size_t line = where.statement - o.first + 1;
    const std::string_view text = line_of(o.source.text, line);
    if (text.data() == nullptr) return std::nullopt;
    return Place{&o.source, o.typed, line, text};
}

void Origins::forget_before(std::size_t statement) {
    while (!origins.empty() && origins.front().end <= statement) origins.pop_front();
}

std::expected<Outcome, SessionError> run_lines(Session& session, const Source& source) {
    std::string_view code = source.statements();
    Outcome outcome = session.in_definition() ? Outcome::OpenDefinition : Outcome::Done;
    while (!code.empty()) {
        const std::size_t end = code.find('\n');
        auto ran = session.run(code.substr(0, end));
        if (!ran) return std::unexpected(std::move(ran.error()));
        outcome = *ran;
        if (end == std::string_view::npos) break;
        code.remove_prefix(end + 1);
    }
    return outcome;
}

void write_error(cli::Out& out, const Origins& origins, const Position& where,
                 std::string_view message) {
    const auto place = origins.find(where);
    const auto put_message = [&] {
        report::put_colour(out, report::colour::error_text);
        cli::put_shown(out, message);
        report::put_colour(out, report::colour::reset);
    };
    if (!place) {
        put_message();
        return;
    }
    const Marked marked{place->text, where.offset, where.length};
    if (place->typed) {
        write_marked(out, marked, "  ", "  ");
        out.put('\n');
        put_message();
        return;
    }
    write_located(out, place->source->name, place->line, marked, message);
}

bool write_stack(const Stack& stack) {
    std::string pending;
    bool written = true;
    format_pieces(stack, [&](std::string_view piece) {
        pending += piece;
        if (pending.size() >= std::size_t{1} << 16) {
            written = written && cli::write_all(STDOUT_FILENO, pending);
            pending.clear();
        }
    });
    pending += '\n';
    return cli::write_all(STDOUT_FILENO, pending) && written;
}

}  // namespace mirvel::repl
