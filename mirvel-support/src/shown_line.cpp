#include "shown_line.hpp"

#include "text.hpp"

namespace mirvel::support {

std::size_t one_column(std::string_view /*sequence*/) { return 1; }

ShownUnit shown_unit(std::string_view line, std::size_t at, std::size_t column, WidthRule rule) {
    const std::size_t length = sequence_length(line.substr(at));
    const std::size_t size = length == 0 ? 1 : length;
    ShownUnit u{at, size, column, 0, line[at] == '\t'};
    if (u.tab) {
        u.width = 8 - column % 8;
    } else if (length == 0 || is_control(line.substr(at, size))) {
        u.width = 4 * size;
    } else {
        u.width = rule(line.substr(at, size));
    }
    return u;
}

ShownPart put_shown_part(Out& out, std::string_view line, WidthRule rule, std::size_t from,
                         std::size_t columns) {
    ShownPart part{from, false};
    bool started = false;
    std::size_t to = 0;     // the part's end column, exclusive
    std::size_t plain = 0;  // the run of bytes not yet written
    std::size_t plain_end = 0;
    const auto flush = [&] {
        if (plain_end > plain) put_shown(out, line.substr(plain, plain_end - plain));
        plain = plain_end;
    };
    walk_shown(line, rule, [&](const ShownUnit& u) {
        if (u.column < from) return true;
        if (!started) {
            started = true;
            part.first_column = u.column;
            plain = plain_end = u.begin;
            to = u.column + columns;
        }
        if (u.column + u.width > to) {
            part.cut = true;
            return false;
        }
        if (u.tab) {
            flush();
            for (std::size_t k = 0; k < u.width; ++k) out.put(' ');
            plain = plain_end = u.begin + 1;
        } else {
            plain_end = u.begin + u.size;
        }
        return true;
    });
    flush();
    return part;
}

}  // namespace mirvel::support
