#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirvel::cli {

// The command line: the program's statements, each exactly as received.
struct Args {
    std::vector<std::string> prog;
};

// The command line ends the process before any statement runs: the help text
// on standard output (status 0) or an argument error on standard error (status 1).
struct EarlyExit {
    std::string out;
    std::string err;
    int status;
};

// The name by which the help text and hints call the program: the last path
// component of argv[0], with "/" and "\" both separators, or all of argv[0]
// when it has no such component (empty, a bare root, or ending in "..").
std::string program_name(std::string_view argv0);

// Reads the arguments after the program path. An argument beginning with "-"
// is an error unless it is "--" or "--help" (before "--"); a help request
// anywhere before "--" wins over the statements around it. Arguments that are
// not valid UTF-8 are an error too. Arguments quoted in an error are shown escaped.
std::variant<Args, EarlyExit> parse_args(std::span<const char* const> argv);

}  // namespace mirvel::cli
