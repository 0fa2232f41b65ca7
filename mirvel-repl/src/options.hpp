#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirvel::repl {

enum class ColourChoice { Auto, Always, Never };

// The command line of mirvel.
struct Options {
    // Program files in order; "-" is standard input.
    std::vector<std::string> files;
    bool interactive = false;  // -i: the session after the files
    ColourChoice colour = ColourChoice::Auto;
};

// The command line ends the process before anything runs: the help text or
// the version on standard output (status 0), or an argument error on
// standard error (status 1).
struct EarlyExit {
    std::string out;
    std::string err;
    int status;
};

// Reads the arguments after the program path. Options come before "--"
// anywhere among the files; "-" alone is a file (standard input). Arguments
// quoted in an error are shown escaped.
std::variant<Options, EarlyExit> parse_options(std::span<const char* const> argv);

// Whether the reports are coloured: --color=always or never wins; then
// NO_COLOR, set and not empty, turns colours off, and so does TERM=dumb (a
// terminal that shows escape sequences as text); then colours go to a
// terminal only. `no_color` and `term` are the variables' values, if set.
bool use_colours(ColourChoice choice, const char* no_color, const char* term,
                 bool stream_is_terminal);

}  // namespace mirvel::repl
