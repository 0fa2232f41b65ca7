#include "trace.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "display.hpp"
#include "notes.hpp"
#include "output.hpp"
#include "text.hpp"

namespace mirvel::repl {

namespace {

// Lines gathered before they are written, off a terminal.
constexpr std::size_t flush_bytes = std::size_t{64} << 10;

// "[1, 2, 3]", or its top values as fit in `columns` after a mark: "[… 8, 9]".
void put_stack(std::string& out, std::span<const std::int16_t> values, std::size_t columns) {
    std::size_t width = 0;
    std::size_t from = values.size();
    while (from > 0) {
        const std::size_t w = std::to_string(values[from - 1]).size() + 2;
        if (width + w > columns && from != values.size()) break;
        width += w;
        --from;
    }
    out += '[';
    if (from > 0) out += "\xe2\x80\xa6 ";  // …
    for (std::size_t i = from; i < values.size(); ++i) {
        if (i != from) out += ", ";
        out += std::to_string(values[i]);
    }
    out += ']';
}

}  // namespace

TraceWriter::TraceWriter(int out, std::size_t most, const Origins& held,
                         const KeptDefinitions* definitions)
    : fd(out), terminal(isatty(out) == 1), max_lines(most), origins(held), kept(definitions) {}

void TraceWriter::flush() {
    if (buffer.empty()) return;
    if (!failed && !support::write_all(fd, buffer)) {
        failed = true;
        support::write_all(STDERR_FILENO, std::string("mirvel: cannot write the trace: ") +
                                              std::strerror(errno) + "\n");
    }
    buffer.clear();
}

void TraceWriter::put_place(const Position& where) {
    support::StringOut out(buffer);
    bool typed = false;
    if (const Source* source = origins.source(where.statement, &typed)) {
        const std::string_view text = source->text;
        Marks& known = marks[where.statement];
        if (known.source != source) {
            known.source = source;
            known.at.clear();
            std::size_t line = 0;
            std::size_t column = 0;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (i % block == 0) known.at.emplace_back(line, column);
                if (text[i] == '\n') {
                    ++line;
                    column = 0;
                } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                    ++column;
                }
            }
            known.at.emplace_back(line, column);
        }
        const std::size_t offset = std::min(where.offset, text.size());
        auto [line, column] = known.at[offset / block];
        for (std::size_t i = offset / block * block; i < offset; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 0;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        put_visible(out, typed ? std::string_view("<session>") : std::string_view(source->name));
        out.put(':');
        support::put_decimal(out, line + source->first_line);
        out.put(':');
        support::put_decimal(out, column + 1);
        out.put(": ");
        return;
    }
    const auto place = kept != nullptr ? kept->find(where) : std::nullopt;
    if (!place) return;
    put_visible(out, shown_name(*place));
    if (place->line != 0) {
        out.put(':');
        support::put_decimal(out, place->line);
        if (place->text) {
            out.put(':');
            support::put_decimal(out,
                                 support::char_count(place->text->substr(0, place->offset)) + 1);
        }
    }
    out.put(": ");
}

void TraceWriter::step(const Step& step) {
    if (lines >= max_lines) {
        ++more;
        return;
    }
    ++lines;
    put_place(step.origins.empty() ? step.at : step.origins.front().where);
    buffer.append(2 * step.origins.size(), ' ');
    support::StringOut out(buffer);
    switch (step.kind) {
        case Step::Kind::Number: buffer += std::to_string(step.value); break;
        case Step::Kind::BuiltIn: buffer += spelling(step.word); break;
        case Step::Kind::Definition:
            buffer += ": ";
            put_visible(out, step.name);
            if (step.body != nullptr) {
                buffer += ' ';
                buffer += to_string(step.body->effect());
            }
            break;
        case Step::Kind::Unsimplified: buffer += "<unsimplified>"; break;
        case Step::Kind::HostWord: put_visible(out, step.name); break;
    }
    if (!step.origins.empty()) {
        buffer += " in '";
        put_visible(out, step.origins.front().word);
        buffer += '\'';
    }
    if (step.error != nullptr) {
        buffer += "  error: ";
        put_visible(out, message(*step.error));
    } else if (step.kind != Step::Kind::Definition) {
        // A definition leaves the stack as it was.
        buffer += "  ";
        put_stack(buffer, step.stack, max_stack_columns);
    }
    buffer += '\n';
    if (terminal || buffer.size() >= flush_bytes) flush();
}

void TraceWriter::end() {
    if (more != 0) {
        buffer += "\xe2\x80\xa6 ";
        buffer += std::to_string(more);
        buffer += more == 1 ? " more step\n" : " more steps\n";
    }
    flush();
    lines = 0;
    more = 0;
    // The sources may go before the next run.
    marks.clear();
}

}  // namespace mirvel::repl
