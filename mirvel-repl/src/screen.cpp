#include "screen.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "display.hpp"
#include "text.hpp"
#include "width.hpp"

namespace mirvel::repl {

ScreenSize screen_size(int fd) {
    winsize w{};
    ScreenSize size;
    if (ioctl(fd, TIOCGWINSZ, &w) == 0) {
        if (w.ws_row > 0) size.rows = w.ws_row;
        if (w.ws_col > 0) size.columns = w.ws_col;
    }
    return size;
}

void StoppableOut::put(std::string_view piece) {
    while (!piece.empty() && !was_stopped && failed == 0) {
        const std::size_t n = std::min(piece.size(), capacity - used);
        std::memcpy(buffer + used, piece.data(), n);
        used += n;
        piece.remove_prefix(n);
        if (used == capacity) flush();
    }
}

bool StoppableOut::flush() {
    if (used > 0 && !was_stopped && failed == 0) write_out(std::string_view(buffer, used));
    used = 0;
    return !was_stopped && failed == 0;
}

void StoppableOut::write_out(std::string_view bytes) {
    switch (support::write_unless_stopped(target, bytes, asks)) {
        case support::Written::All: break;
        case support::Written::Stopped: was_stopped = true; break;
        case support::Written::Failed: failed = errno; break;
    }
}

namespace {

// Columns of a text as put_shown shows it, without making the text.
std::size_t shown_columns(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = support::sequence_length(text.substr(i));
        const std::string_view sequence = text.substr(i, std::max<std::size_t>(length, 1));
        if (length == 0 || support::is_control(sequence) || is_format(code_point(sequence))) {
            n += 4 * sequence.size();  // \xNN for each byte
        } else {
            n += columns_of(sequence);
        }
        i += sequence.size();
    }
    return n;
}

struct Layout {
    std::size_t widest;
    std::size_t rows;
};

Layout layout(std::span<const std::string_view> items, std::size_t columns) {
    std::size_t widest = 0;
    for (const std::string_view item : items) widest = std::max(widest, shown_columns(item));
    const std::size_t per_row = std::max<std::size_t>(1, (columns + 2) / (widest + 2));
    return {widest, (items.size() + per_row - 1) / per_row};
}

constexpr std::string_view ellipsis = "\xe2\x80\xa6";  // …

// The digits of a value and their length.
struct Digits {
    char text[8];
    std::size_t size;
};
Digits digits(std::int16_t v) {
    Digits d{};
    d.size =
        static_cast<std::size_t>(std::to_chars(d.text, d.text + sizeof d.text, v).ptr - d.text);
    return d;
}

}  // namespace

std::size_t column_rows(std::span<const std::string_view> items, std::size_t columns) {
    return layout(items, columns).rows;
}

void put_columns(support::Out& out, std::span<const std::string_view> items, std::size_t columns) {
    if (items.empty()) return;
    const Layout l = layout(items, columns);
    std::string text;
    for (std::size_t row = 0; row < l.rows; ++row) {
        text.clear();
        for (std::size_t i = row; i < items.size(); i += l.rows) {
            text += visible(items[i]);
            if (i + l.rows < items.size()) text.append(l.widest + 2 - shown_columns(items[i]), ' ');
        }
        text += '\n';
        out.put(text);
    }
}

void put_stack(StoppableOut& out, const Stack& stack) {
    out.put("Stack: [");
    const std::span<const std::int16_t> values = stack.view();
    // Formatted a piece at a time, so that a stopped output ends the work.
    char piece[4096];
    std::size_t used = 0;
    for (std::size_t i = 0; i < values.size() && !out.stopped(); ++i) {
        if (used > sizeof piece - 16) {
            out.put(std::string_view(piece, used));
            used = 0;
        }
        if (i > 0) {
            piece[used++] = ',';
            piece[used++] = ' ';
        }
        const Digits d = digits(values[i]);
        std::memcpy(piece + used, d.text, d.size);
        used += d.size;
    }
    out.put(std::string_view(piece, used));
    out.put("]");
}

void put_stack_view(support::Out& out, const Stack& stack, ScreenSize screen) {
    const std::span<const std::int16_t> values = stack.view();
    const std::size_t columns = std::max<std::size_t>(screen.columns, 20);
    const std::size_t room = columns * (std::max<std::size_t>(screen.rows, 2) - 1);
    // The whole form's length, counted from the top until it is past the room.
    std::size_t length = std::string_view("Stack: []").size();
    for (std::size_t i = values.size(); i-- > 0 && length <= room;) {
        length += digits(values[i]).size + (i > 0 ? 2 : 0);
    }
    if (length <= room) {
        out.put("Stack: [");
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out.put(", ");
            const Digits d = digits(values[i]);
            out.put(std::string_view(d.text, d.size));
        }
        out.put("]");
        return;
    }
    // Depth and the top values that fit in a row, one at least; the last
    // column is left free, where some terminals wrap.
    std::string head = "Stack (" + std::to_string(values.size()) + "): [";
    std::size_t used = head.size() + 2 + 1;  // "… " and "]"
    std::size_t shown_from = values.size() - 1;
    used += digits(values[shown_from]).size;
    while (shown_from > 0) {
        const std::size_t more = digits(values[shown_from - 1]).size + 2;
        if (used + more > columns - 1) break;
        used += more;
        --shown_from;
    }
    out.put(head);
    out.put(ellipsis);
    for (std::size_t i = shown_from; i < values.size(); ++i) {
        out.put(i == shown_from ? " " : ", ");
        const Digits d = digits(values[i]);
        out.put(std::string_view(d.text, d.size));
    }
    out.put("]");
}

}  // namespace mirvel::repl
