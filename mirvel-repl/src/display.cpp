#include "display.hpp"

#include <algorithm>
#include <string>

#include "report/colour.hpp"
#include "shown_line.hpp"
#include "text.hpp"
#include "width.hpp"

namespace mirvel::repl {

namespace {

constexpr std::string_view ellipsis = "\xe2\x80\xa6";  // …
// Columns kept before the token when the line is cut at its start, at most.
constexpr std::size_t context_columns = 40;

bool format_sequence(std::string_view sequence) { return is_format(code_point(sequence)); }

}  // namespace

void put_visible(support::Out& out, std::string_view text) {
    support::put_shown(out, text, format_sequence);
}

std::string visible(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    support::StringOut out(s);
    put_visible(out, text);
    return s;
}

void write_marked(support::Out& out, const Marked& m, std::string_view line_prefix,
                  std::string_view caret_prefix, std::size_t columns) {
    columns = std::max(columns, min_shown_columns);
    std::string_view line = m.line;
    const std::size_t offset = std::min(m.offset, line.size());
    const std::size_t end = std::min(offset + std::max<std::size_t>(m.length, 1), line.size());
    if (line.ends_with('\r') && end < line.size()) line.remove_suffix(1);

    // The columns where the token starts and ends (where the unit at that
    // byte starts, or the line's end), and whether the line is wider than
    // can be shown; nothing past that is looked at.
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t total = 0;
    bool first_found = false;
    bool last_found = false;
    support::walk_shown(line, columns_of, [&](const support::ShownUnit& u) {
        if (!first_found && u.begin >= offset) {
            first = u.column;
            first_found = true;
        }
        if (!last_found && u.begin >= end) {
            last = u.column;
            last_found = true;
        }
        if (last_found && u.column > columns) return false;
        total = u.column + u.width;
        return true;
    });
    if (!first_found) first = total;
    if (!last_found) last = total;
    if (last == first) last = first + 1;  // a caret even at the end of the line

    // The window of columns shown: all; or the start, with a mark where it
    // is cut; or, when the token ends past that, from a little before the
    // token, with a mark at the start and one at the end if that is cut too.
    std::size_t from = 0;
    if (total > columns && last + 1 > columns) {
        const std::size_t context = std::min(context_columns, (columns - 2) / 3);
        from = first > context ? first - context : 0;
    }
    const bool cut_start = from > 0;
    // Room for the text, the end's mark left out of it.
    const std::size_t room = total > columns ? columns - 1 - (cut_start ? 1 : 0) : columns;

    out.put(line_prefix);
    if (cut_start) out.put(ellipsis);
    const auto part = support::put_shown_part(out, line, columns_of, from, room);
    const std::size_t shown_from = part.first_column;
    const std::size_t to = shown_from + room;  // exclusive
    if (part.cut) out.put(ellipsis);
    out.put('\n');

    out.put(caret_prefix);
    const std::size_t caret_from = (cut_start ? 1 : 0) + (first - std::min(first, shown_from));
    for (std::size_t k = 0; k < caret_from; ++k) out.put(' ');
    const std::size_t caret_to = std::min(last, to);
    out.put('^');
    for (std::size_t k = first + 1; k < caret_to; ++k) out.put('~');
}

void put_error_text(support::Out& out, std::string_view message) {
    report::put_colour(out, report::colour::error_text);
    put_visible(out, message);
    report::put_colour(out, report::colour::reset);
}

void write_located(support::Out& out, std::string_view name, const LineColumn& where,
                   const Marked& marked, std::string_view message, std::size_t columns) {
    put_visible(out, name);
    out.put(':');
    support::put_decimal(out, where.line);
    out.put(':');
    support::put_decimal(out, where.column);
    out.put(": ");
    put_error_text(out, message);
    out.put('\n');
    // A gutter as wide as the line's number, five columns at least.
    const std::string number = std::to_string(where.line);
    const std::size_t width = std::max<std::size_t>(number.size(), 5);
    std::string gutter(width - number.size(), ' ');
    gutter += number;
    gutter += " | ";
    const std::size_t room = columns > gutter.size() ? columns - gutter.size() : 0;
    write_marked(out, marked, gutter, std::string(width, ' ') + " | ", room);
}

}  // namespace mirvel::repl
