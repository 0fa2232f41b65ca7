#include "notes.hpp"

#include <string>

#include "display.hpp"
#include "report/colour.hpp"
#include "text.hpp"

namespace mirvel::repl {

namespace {

// As compilers colour "note:".
constexpr std::string_view note_colour = "\x1b[96m";

void put_note(support::Out& out, std::string_view word) {
    report::put_colour(out, note_colour);
    out.put("note:");
    report::put_colour(out, report::colour::reset);
    out.put(" in '");
    put_visible(out, word);
    out.put("'");
}

}  // namespace

std::optional<DefinitionPlace> place_of(const Position& where, const Origins& origins,
                                        const KeptDefinitions* kept) {
    if (const auto held = origins.find(where)) {
        return DefinitionPlace{held->source->name, held->typed, held->at.line, held->text,
                               held->offset};
    }
    if (kept != nullptr) return kept->find(where);
    return std::nullopt;
}

std::string_view shown_name(const DefinitionPlace& place) {
    return place.typed ? std::string_view("<session>") : std::string_view(place.name);
}

void write_notes(support::Out& out, std::span<const Origin> chain, const Origins& origins,
                 const KeptDefinitions* kept, std::size_t columns) {
    const std::size_t shown = std::min(chain.size(), max_notes);
    for (std::size_t i = 0; i < shown; ++i) {
        const Origin& origin = chain[i];
        out.put('\n');
        const auto place = place_of(origin.where, origins, kept);
        if (!place) {
            put_note(out, origin.word);
            continue;
        }
        if (!place->text) {
            put_visible(out, shown_name(*place));
            if (place->line != 0) {
                out.put(':');
                support::put_decimal(out, place->line);
            }
            out.put(": ");
            put_note(out, origin.word);
            continue;
        }
        const Marked marked{*place->text, place->offset, origin.where.length};
        write_place(
            out, shown_name(*place),
            LineColumn{place->line, support::char_count(marked.line.substr(0, marked.offset)) + 1});
        put_note(out, origin.word);
        out.put('\n');
        if (columns == 0) {
            write_numbered(out, place->line, marked);
        } else {
            write_numbered(out, place->line, marked, columns - 1);
        }
    }
    if (chain.size() > shown) {
        const std::size_t more = chain.size() - shown;
        out.put('\n');
        report::put_colour(out, note_colour);
        out.put("note:");
        report::put_colour(out, report::colour::reset);
        out.put(" and ");
        support::put_decimal(out, more);
        out.put(more == 1 ? " more word, the one called" : " more words, out to the one called");
    }
}

}  // namespace mirvel::repl
