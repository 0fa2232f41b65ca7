#include "commands.hpp"

#include <algorithm>
#include <variant>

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
    return CommandError{"Unknown command: " + support::shown(name) + " (.help lists the commands)"};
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
        "Keys: Tab completes a word or a command; Up and Down go through earlier lines;\n"
        "Ctrl-C stops a run, or drops the line or the open definition; Ctrl-D at an\n"
        "empty prompt ends the session.\n";
    return text;
}

Completion complete(std::string_view before_cursor, std::span<const std::string> words) {
    std::size_t start = before_cursor.size();
    while (start > 0 && !is_blank(before_cursor[start - 1])) --start;
    const std::string_view word = before_cursor.substr(start);
    const std::string_view before = trimmed(before_cursor.substr(0, start));
    Completion c{start, {}};
    const auto offer = [&](std::string_view candidate) {
        if (candidate.starts_with(word)) c.matches.emplace_back(candidate);
    };
    if (before.empty() && word.starts_with('.')) {
        for (const CommandInfo& info : commands) offer(info.name);
    } else if (before == ".see") {
        for (const std::string& w : words) offer(w);
    } else if (!before.starts_with('.')) {
        for (const PredefinedWordInfo& b : predefined_word_table) offer(b.spelling);
        for (const std::string& w : words) offer(w);
    }
    std::sort(c.matches.begin(), c.matches.end());
    c.matches.erase(std::unique(c.matches.begin(), c.matches.end()), c.matches.end());
    return c;
}

std::string common_prefix(std::span<const std::string> matches) {
    if (matches.empty()) return {};
    std::string_view prefix = matches.front();
    for (const std::string& m : matches.subspan(1)) {
        std::size_t n = 0;
        while (n < prefix.size() && n < m.size() && prefix[n] == m[n]) ++n;
        prefix = prefix.substr(0, n);
    }
    return std::string(prefix);
}

}  // namespace mirvel::repl
