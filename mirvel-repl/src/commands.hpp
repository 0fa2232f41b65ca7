#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirvel::repl {

// The session's commands, each on a line of its own. A line whose first
// token starts with '.' is a command: no token of the language does.
enum class CommandKind { Help, Words, See, Stack, Clear, Reset, Load, Quit };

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
    {CommandKind::Stack, ".stack", "", "the whole stack, however deep"},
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

// A .load path with a leading "~" or "~/" read as the home directory, as a
// shell reads it (no "~user"); as it is when `home` is unset or empty.
std::string expand_home(std::string_view path, const char* home);

// The defined words, each handed to `each` in no set order as a view that
// stays valid while the words do not change; none is copied, so that a
// dictionary of millions costs completion nothing but the look.
using EachWord = std::function<void(const std::function<void(std::string_view)>& each)>;

// Tab completion of the word that ends at the cursor. An empty word
// completes to nothing (a Tab there is a blank). A first word that starts
// with '.' becomes a command; the word after ".see" a defined word; any
// other word a built-in or a defined word, a defined word spelled as a
// built-in counted once. Nothing but the matches' number and the text they
// share is kept, however many there are.
struct Completion {
    std::size_t start = 0;  // where the word begins
    std::size_t count = 0;  // the texts it may become
    std::string common;     // the longest text they all start with
};
Completion complete(std::string_view before_cursor, const EachWord& words);

// Those texts, sorted: views of the commands', the built-ins' and the
// words' own text.
std::vector<std::string_view> completions(std::string_view before_cursor, const EachWord& words);

}  // namespace mirvel::repl
