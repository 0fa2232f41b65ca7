#include "commands.hpp"

#include <algorithm>
#include <variant>

#include "display.hpp"
#include "mirvel/ast_elem.hpp"
#include "source.hpp"
#include "text.hpp"

namespace mirvel::repl {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::variant<Command, CommandError>> parse_command(std::string_view line) {
    line = trimmed(line);
    if (!line.starts_with('.')) return std::nullopt;
    std::size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) ++end;
    const std::string_view name = line.substr(0, end);
    const std::string_view argument = trimmed(line.substr(end));
    for (const CommandInfo& c : commands) {
        if (c.name != name) continue;
        if (c.argument.empty() && !argument.empty()) {
            return CommandError{std::string(name) + " takes nothing after it"};
        }
        if (!c.argument.empty() && argument.empty()) {
            return CommandError{std::string(name) + " needs a " + std::string(c.argument) + ": " +
                                std::string(name) + " " + std::string(c.argument)};
        }
        return Command{c.kind, argument};
    }
    return CommandError{"Unknown command: " + visible(name) + " (.help lists the commands)"};
}

std::string help_text() {
    std::string text = "Commands, each on a line of its own:\n";
    for (const CommandInfo& c : commands) {
        std::string head = "  ";
        head += c.name;
        if (!c.argument.empty()) {
            head += ' ';
            head += c.argument;
        }
        head.resize(std::max<std::size_t>(head.size() + 2, 15), ' ');
        text += head;
        text += c.summary;
        text += '\n';
    }
    text +=
        "Comments: \\ to the end of the line, ( up to the next ).\n"
        "Keys: Tab completes a word or a command (where nothing completes, it is a\n"
        "blank); Up and Down go through earlier lines; Ctrl-C stops a run, or drops\n"
        "the line or the open definition; Ctrl-D at an empty prompt ends the session.\n";
    return text;
}

std::string expand_home(std::string_view path, const char* home) {
    if (home == nullptr || *home == '\0' || !(path == "~" || path.starts_with("~/"))) {
        return std::string(path);
    }
    return std::string(home) + std::string(path.substr(1));
}

namespace {

enum class Offer { Nothing, Commands, Words, Everything };

struct Context {
    std::size_t start;
    std::string_view word;
    Offer offer;
};

Context context_of(std::string_view before_cursor) {
    std::size_t start = before_cursor.size();
    while (start > 0 && !is_blank(before_cursor[start - 1])) --start;
    const std::string_view word = before_cursor.substr(start);
    const std::string_view before = trimmed(before_cursor.substr(0, start));
    Offer offer = Offer::Nothing;
    if (word.empty()) {
        offer = Offer::Nothing;
    } else if (before.empty() && word.starts_with('.')) {
        offer = Offer::Commands;
    } else if (before == ".see") {
        offer = Offer::Words;
    } else if (!before.starts_with('.')) {
        offer = Offer::Everything;
    }
    return {start, word, offer};
}

// Hands `each` every text the word may become, once each.
template <typename Each>
void each_match(const Context& c, const EachWord& words, Each each) {
    const auto offer = [&](std::string_view candidate) {
        if (candidate.starts_with(c.word)) each(candidate);
    };
    switch (c.offer) {
        case Offer::Nothing: return;
        case Offer::Commands:
            for (const CommandInfo& info : commands) offer(info.name);
            return;
        case Offer::Words: words(offer); return;
        case Offer::Everything:
            for (const PredefinedWordInfo& b : predefined_word_table) offer(b.spelling);
            // A word that redefines a built-in is offered as the built-in.
            words([&](std::string_view w) {
                if (w.starts_with(c.word) && !find_predefined(w)) each(w);
            });
            return;
    }
}

}  // namespace

Completion complete(std::string_view before_cursor, const EachWord& words) {
    const Context c = context_of(before_cursor);
    Completion result{c.start, 0, {}};
    std::string_view common;
    each_match(c, words, [&](std::string_view m) {
        if (result.count++ == 0) {
            common = m;
            return;
        }
        std::size_t n = c.word.size();
        while (n < common.size() && n < m.size() && common[n] == m[n]) ++n;
        common = common.substr(0, n);
    });
    result.common = common;
    return result;
}

std::vector<std::string_view> completions(std::string_view before_cursor, const EachWord& words) {
    std::vector<std::string_view> matches;
    each_match(context_of(before_cursor), words, [&](std::string_view m) { matches.push_back(m); });
    std::sort(matches.begin(), matches.end());
    return matches;
}

}  // namespace mirvel::repl
