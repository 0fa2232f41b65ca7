#include "display.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "report/colour.hpp"
#include "text.hpp"
#include "width.hpp"

namespace mirvel::repl {

namespace {

// One character of a line as it is shown.
struct Unit {
    std::size_t begin;   // byte offset in the line
    std::size_t size;    // bytes
    std::size_t column;  // where it starts on screen, from 0
    std::size_t width;   // columns it takes
    bool tab;
};

std::vector<Unit> units_of(std::string_view line) {
    std::vector<Unit> units;
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t length = cli::sequence_length(line.substr(i));
        const std::size_t size = length == 0 ? 1 : length;
        Unit u{i, size, column, 0, line[i] == '\t'};
        if (u.tab) {
            u.width = 8 - column % 8;
        } else if (length == 0 || cli::is_control(line.substr(i, size))) {
            u.width = 4 * size;  // \xNN for each byte
        } else {
            u.width = columns_of(line.substr(i, size));
        }
        units.push_back(u);
        column += u.width;
        i += size;
    }
    return units;
}

// The screen column at byte `offset`: where the unit there starts, or the
// end of the line.
std::size_t column_at(const std::vector<Unit>& units, std::size_t offset) {
    const auto it = std::lower_bound(units.begin(), units.end(), offset,
                                     [](const Unit& u, std::size_t o) { return u.begin < o; });
    if (it != units.end()) return it->column;
    return units.empty() ? 0 : units.back().column + units.back().width;
}

constexpr std::string_view ellipsis = "\xe2\x80\xa6";  // …
// Columns kept before the token when the line is cut at its start.
constexpr std::size_t context_columns = 40;

}  // namespace

void write_marked(cli::Out& out, const Marked& m, std::string_view line_prefix,
                  std::string_view caret_prefix) {
    std::string_view line = m.line;
    const std::size_t offset = std::min(m.offset, line.size());
    const std::size_t end = std::min(offset + std::max<std::size_t>(m.length, 1), line.size());
    if (line.ends_with('\r') && end < line.size()) line.remove_suffix(1);

    const std::vector<Unit> units = units_of(line);
    const std::size_t total = column_at(units, line.size());
    const std::size_t first = column_at(units, offset);
    std::size_t last = column_at(units, end);
    if (last == first) last = first + 1;  // a caret even at the end of the line

    // The window of columns shown: all, or the start, or around the token.
    std::size_t from = 0;
    if (total > max_shown_columns && last > max_shown_columns) {
        from = first > context_columns ? first - context_columns : 0;
    }
    const bool cut_start = from > 0;
    const std::size_t room = max_shown_columns - (cut_start ? 1 : 0);
    std::size_t to = from + room;  // exclusive
    bool cut_end = false;

    out.put(line_prefix);
    if (cut_start) out.put(ellipsis);
    std::size_t shown_from = from;  // the first unit's column, once the window starts
    bool started = false;
    std::size_t plain = 0;
    std::size_t plain_end = 0;
    const auto flush = [&] {
        if (plain_end > plain) cli::put_shown(out, line.substr(plain, plain_end - plain));
        plain = plain_end;
    };
    for (const Unit& u : units) {
        if (u.column < from) continue;
        if (!started) {
            started = true;
            shown_from = u.column;
            plain = plain_end = u.begin;
            to = shown_from + room;
        }
        if (u.column + u.width > to) {
            cut_end = true;
            break;
        }
        if (u.tab) {
            flush();
            for (std::size_t k = 0; k < u.width; ++k) out.put(' ');
            plain = plain_end = u.begin + 1;
        } else {
            plain_end = u.begin + u.size;
        }
    }
    flush();
    if (cut_end) out.put(ellipsis);
    out.put('\n');

    out.put(caret_prefix);
    const std::size_t caret_from = (cut_start ? 1 : 0) + (first - std::min(first, shown_from));
    for (std::size_t k = 0; k < caret_from; ++k) out.put(' ');
    const std::size_t caret_to = std::min(last, to);
    out.put('^');
    for (std::size_t k = first + 1; k < caret_to; ++k) out.put('~');
}

void write_located(cli::Out& out, std::string_view name, std::size_t line_number,
                   const Marked& marked, std::string_view message) {
    cli::put_shown(out, name);
    out.put(':');
    cli::put_decimal(out, line_number);
    out.put(':');
    cli::put_decimal(out, cli::char_count(marked.line.substr(0, marked.offset)) + 1);
    out.put(": ");
    report::put_colour(out, report::colour::error_text);
    cli::put_shown(out, message);
    report::put_colour(out, report::colour::reset);
    out.put('\n');
    // A gutter as wide as the line's number, five columns at least.
    const std::string number = std::to_string(line_number);
    const std::size_t width = std::max<std::size_t>(number.size(), 5);
    std::string gutter(width - number.size(), ' ');
    gutter += number;
    gutter += " | ";
    write_marked(out, marked, gutter, std::string(width, ' ') + " | ");
}

}  // namespace mirvel::repl
