#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mirvel/evaluator.hpp"

namespace mirvel::cli {

struct Args;
struct EarlyExit;

// The statements of a command line, each exactly as received: copies, all in
// one block of text, each followed by a NUL, so that they take one
// allocation and go to the interpreter as they lie, with no table of where
// each begins.
class Statements {
 public:
    // Steps through the statements as C strings, measuring each to find the next.
    class Iterator {
     public:
        using value_type = const char*;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        const char* operator*() const { return at; }
        Iterator& operator++() {
            at += std::strlen(at) + 1;
            --left;
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.left == b.left; }

     private:
        friend class Statements;
        Iterator(const char* first, std::size_t count) : at(first), left(count) {}
        const char* at = nullptr;
        std::size_t left = 0;
    };

    [[nodiscard]] std::size_t size() const { return count; }
    [[nodiscard]] bool empty() const { return count == 0; }
    // The block for the interpreter; valid while the statements live.
    [[nodiscard]] PackedStatements packed() const { return {std::string_view(text.get(), bytes)}; }
    [[nodiscard]] Iterator begin() const { return {text.get(), count}; }
    [[nodiscard]] Iterator end() const { return {nullptr, 0}; }

 private:
    friend std::variant<Args, EarlyExit> parse_args(std::span<const char* const> argv);
    std::unique_ptr<char[]> text;
    std::size_t count = 0;
    std::size_t bytes = 0;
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
