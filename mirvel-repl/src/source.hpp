#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "mirvel/program_file.hpp"
#include "mirvel/tokenizer.hpp"

namespace mirvel::repl {

// The most bytes a program may have, its files and standard input together.
// A definition may span the whole program; it is read straight into its
// stored body, which its own bound keeps under 2^24 elements, so the bound
// is set by what the file and its lines cost the session to hold.
inline constexpr std::size_t max_program_bytes = std::size_t{64} << 20;

// Program files as the library reads them: comments, the checks, lines and
// columns (in characters).
using mirvel::CommentBlanker;
using mirvel::line_column;
using mirvel::line_of;
using mirvel::LineColumn;

// The tokenizer's blanks end a token, a comment or a command word.
using mirvel::is_blank;

// A program file, or standard input, as read and checked (the parts of a
// mirvel::ProgramFile): `text` as read, a byte-order mark at its start
// dropped; `code` the text with its comments (and a first line starting
// with "#!") blanked, empty when there is nothing to blank, and then the
// text itself is the code.
struct Source {
    std::string name;  // as given, "<stdin>" for standard input; shown escaped
    std::string text;
    std::string code;
    [[nodiscard]] std::string_view statements() const { return code.empty() ? text : code; }
};

// Waits until `fd` has something to read, or its end; false gives the read up.
using WaitForInput = bool (*)(int fd);

// Reads `path` ("-": standard input) whole, taking its size from `budget`
// (what is left of max_program_bytes), and checks it. The error is the line
// for the user, without a line feed, the path shown escaped: text that is
// refused is placed as errors in it are, "x.fs:2:3: invalid UTF-8"; a file
// that cannot be read is the program's to say, "mirvel: cannot open 'x.fs':
// No such file or directory". With `wait`, a FIFO nobody writes to is opened
// all the same and each read waits through it, so that the reading can be
// given up: "mirvel: cannot read 'x.fs': interrupted".
std::expected<Source, std::string> read_source(const std::string& path, std::size_t& budget,
                                               WaitForInput wait = nullptr);

// The checks and the blanking on text already read; `name` as for Source.
std::expected<Source, std::string> check_source(std::string name, std::string text);

}  // namespace mirvel::repl
