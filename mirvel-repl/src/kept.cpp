#include "kept.hpp"

#include <algorithm>
#include <utility>

namespace mirvel::repl {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// What an entry costs beside its text: the map's node and the entry itself.
constexpr std::size_t entry_bytes = 64;

// The end of the line that holds byte `at` (its line feed, or the text's end).
std::size_t line_end(std::string_view text, std::size_t at) {
    const std::size_t end = text.find('\n', at);
    return end == npos ? text.size() : end;
}

std::size_t line_start(std::string_view text, std::size_t at) {
    if (at == 0) return 0;
    const std::size_t feed = text.rfind('\n', at - 1);
    return feed == npos ? 0 : feed + 1;
}

// A definition as its author reads it: its text with each comment gone
// (`code` holds it blanked), the blanks around a comment run together into
// one, and none at the end of a line. Blanks that are no comment's stay, so
// that a line's indentation and a table's columns do.
std::string without_comments(std::string_view text, std::string_view code) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_blank(code[i]) || code[i] == '\n') {
            out += text[i++];
            continue;
        }
        // A run of blanks in the code, up to the line's end.
        std::size_t end = i;
        std::size_t comment = std::string_view::npos;  // its first byte
        while (end < text.size() && is_blank(code[end]) && code[end] != '\n') {
            if (text[end] != code[end] && comment == std::string_view::npos) comment = end;
            ++end;
        }
        const bool at_line_end = end == text.size() || code[end] == '\n';
        const bool at_line_start = out.empty() || out.back() == '\n';
        if (!at_line_end) {
            if (comment == std::string_view::npos) {
                out.append(text.substr(i, end - i));
            } else if (at_line_start) {
                out.append(text.substr(i, comment - i));  // the indentation before it
            } else {
                out += ' ';
            }
        }
        i = end;
    }
    return out;
}
}  // namespace

void KeptDefinitions::clear() {
    parts.clear();
    pending.clear();
    pending_bytes = 0;
    bytes = 0;
}

const Source* KeptDefinitions::whole(std::size_t statement, const Origins& origins,
                                     bool& typed) const {
    if (const Source* s = origins.source(statement, &typed)) return s;
    const auto it = pending.find(statement);
    if (it == pending.end()) return nullptr;
    typed = it->second.typed;
    return &it->second.source;
}

void KeptDefinitions::keep(std::size_t statement, std::size_t from, std::size_t to,
                           const Origins& origins) {
    bool typed = false;
    const Source* source = whole(statement, origins, typed);
    if (source == nullptr) return;
    const std::string_view text = source->text;
    to = std::min(to, text.size());
    from = std::min(from, to);
    std::size_t start = line_start(text, from);
    std::size_t end = line_end(text, to > from ? to - 1 : from);
    const auto [it, fresh] = parts.try_emplace(statement);
    Part& part = it->second;
    if (fresh) {
        part.name = source->name;
        part.typed = typed;
        part.first_line = source->first_line;
        part.has_text = true;
    } else if (!part.has_text) {
        return;  // past the bound once: the name alone
    } else {
        start = std::min(start, part.offset);
        end = std::max(end, part.offset + part.text.size());
    }
    const std::size_t overhead = entry_bytes + sizeof(Part) + part.name.size();
    const std::size_t old = fresh ? 0 : overhead + part.text.size() + part.code.size();
    const bool blanked = !source->code.empty();
    const std::size_t size = overhead + (end - start) * (blanked ? 2 : 1);
    bytes -= old;
    if (bytes + size > bound) {
        // Its name alone: past the bound nothing more is kept, nor tried again.
        part.has_text = false;
        part.text = std::string();
        part.code = std::string();
        if (bytes + overhead > bound) {
            parts.erase(it);
        } else {
            bytes += overhead;
        }
        return;
    }
    part.offset = start;
    part.start_line = part.first_line +
                      static_cast<std::size_t>(std::count(
                          text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    part.text.assign(text.substr(start, end - start));
    if (blanked) part.code.assign(std::string_view(source->code).substr(start, end - start));
    bytes += size;
}

void KeptDefinitions::ran(std::size_t index, std::span<const Written> stored, bool open,
                          const Origins& origins) {
    // Each statement's lines taken once, for all its definitions: a file of
    // many words is one statement.
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> spans;
    for (const Written& w : stored) {
        for (std::size_t s = w.colon.statement; s <= w.semicolon.statement; ++s) {
            const std::size_t from = s == w.colon.statement ? w.colon.offset : 0;
            const std::size_t to =
                s == w.semicolon.statement ? w.semicolon.offset + w.semicolon.length : npos;
            const auto [it, fresh] = spans.try_emplace(s, from, to);
            if (!fresh) {
                it->second.first = std::min(it->second.first, from);
                it->second.second = std::max(it->second.second, to);
            }
        }
    }
    for (const auto& [statement, span] : spans) keep(statement, span.first, span.second, origins);
    if (!open) {
        pending.clear();
        pending_bytes = 0;
        return;
    }
    // The definition goes on: its statements are kept whole until it ends,
    // as far as the bound allows.
    bool typed = false;
    const Source* source = origins.source(index, &typed);
    if (source == nullptr || pending.contains(index)) return;
    const std::size_t size = entry_bytes + sizeof(Pending) + source->name.size() +
                             source->text.size() + source->code.size();
    if (bytes + pending_bytes + size > bound) return;
    pending.emplace(index, Pending{*source, typed});
    pending_bytes += size;
}

std::optional<DefinitionPlace> KeptDefinitions::find(const Position& where) const {
    const auto it = parts.find(where.statement);
    if (it == parts.end()) return std::nullopt;
    const Part& part = it->second;
    const std::size_t line = part.typed ? part.first_line : 0;
    if (!part.has_text || where.offset < part.offset ||
        where.offset > part.offset + part.text.size()) {
        return DefinitionPlace{part.name, part.typed, line, std::nullopt, 0};
    }
    const std::string_view text = part.text;
    const std::size_t at = where.offset - part.offset;
    const std::size_t start = line_start(text, at);
    const std::size_t number =
        part.start_line +
        static_cast<std::size_t>(
            std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    return DefinitionPlace{part.name, part.typed, number,
                           text.substr(start, line_end(text, start) - start), at - start};
}

std::optional<std::string> KeptDefinitions::text(const Written& written) const {
    std::string text;
    std::string code;
    for (std::size_t s = written.colon.statement; s <= written.semicolon.statement; ++s) {
        const auto it = parts.find(s);
        if (it == parts.end() || !it->second.has_text) return std::nullopt;
        const Part& part = it->second;
        const std::string_view blanked = part.code.empty() ? part.text : part.code;
        const std::size_t from = s == written.colon.statement ? written.colon.offset : part.offset;
        const std::size_t to = s == written.semicolon.statement
                                   ? written.semicolon.offset + written.semicolon.length
                                   : part.offset + part.text.size();
        if (from < part.offset || to > part.offset + part.text.size() || from > to) {
            return std::nullopt;
        }
        if (s != written.colon.statement) {
            text += '\n';
            code += '\n';
        }
        text.append(std::string_view(part.text).substr(from - part.offset, to - from));
        code.append(blanked.substr(from - part.offset, to - from));
    }
    return without_comments(text, code);
}

}  // namespace mirvel::repl
