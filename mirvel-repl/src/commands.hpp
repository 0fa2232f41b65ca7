#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirvel::repl {

// The session's commands, each on a line of its own. A line whose first
// token starts with '.' is a command: no token of the language does.
enum class CommandKind { Help, Words, See, Clear, Reset, Load, Quit };

struct CommandInfo {
    CommandKind kind;
    std::string_view name;      // as typed, with its '.'
    std::string_view argument;  // what it takes, for the help text; empty: nothing
    std::string_view summary;
};

inline constexpr auto commands = std::to_array<CommandInfo>({
    {CommandKind::Help, ".help", "", "this text"},
    {CommandKind::Words, ".words", "", "the words defined so far"},
    {CommandKind::See, ".see", "NAME", "the stored body of a word and its stack effect"},
    {CommandKind::Clear, ".clear", "", "empty the stack"},
    {CommandKind::Reset, ".reset", "", "empty the stack and forget every word"},
    {CommandKind::Load, ".load", "FILE", "run a program file in the session"},
    {CommandKind::Quit, ".quit", "", "end the session (as Ctrl-D does at an empty prompt)"},
});

// A command line, read: the command, and the rest of the line as its
// argument (trimmed; a file name may hold blanks).
struct Command {
    CommandKind kind;
    std::string_view argument;
};

// What a line that starts with '.' asks: the command, or a message for the
// user when it names none or its argument is missing or not wanted.
struct CommandError {
    std::string message;
};

// Nothing when `line` is no command (its first token does not start with '.').
std::optional<std::variant<Command, CommandError>> parse_command(std::string_view line);

std::string help_text();

// Tab completion: the word that ends at the cursor, from where it starts, and
// the texts it may become. A first word that starts with '.' becomes a
// command; the word after ".see" a defined word; any other word a built-in
// or a defined word. `words` are the defined words, sorted.
struct Completion {
    std::size_t start = 0;
    std::vector<std::string> matches;  // sorted, no repeats
};
Completion complete(std::string_view before_cursor, std::span<const std::string> words);

// The longest text that every match starts with.
std::string common_prefix(std::span<const std::string> matches);

}  // namespace mirvel::repl
