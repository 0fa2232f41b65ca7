#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirvel::cli {

struct Args;
struct EarlyExit;

// The statements of a command line, each exactly as received: copies, all in
// one block of text, each followed by a NUL, so that they take one
// allocation and go to the interpreter as C strings.
class Statements {
 public:
    [[nodiscard]] std::size_t size() const { return count; }
    [[nodiscard]] bool empty() const { return count == 0; }
    // Each statement as a C string, in order; valid while the statements live.
    [[nodiscard]] std::span<const char* const> c_strings() const { return {starts.get(), count}; }
    [[nodiscard]] const char* const* begin() const { return starts.get(); }
    [[nodiscard]] const char* const* end() const { return starts.get() + count; }

 private:
    friend std::variant<Args, EarlyExit> parse_args(std::span<const char* const> argv);
    std::unique_ptr<char[]> text;
    std::unique_ptr<const char*[]> starts;
    std::size_t count = 0;
};

// The command line: the program's statements.
struct Args {
    Statements prog;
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
