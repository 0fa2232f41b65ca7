#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "mirvel/tokenizer.hpp"

namespace mirvel::repl {

// The most bytes a program may have, its files and standard input together.
// A definition may span the whole program; it is read straight into its
// stored body, which its own bound keeps under 2^24 elements, so the bound
// is set by what the file and its lines cost the session to hold.
inline constexpr std::size_t max_program_bytes = std::size_t{64} << 20;

// A place in a text: 1-based, the column in characters.
struct LineColumn {
    std::size_t line;
    std::size_t column;
};
LineColumn line_column(std::string_view text, std::size_t offset);

// Line `number` (from 1) of `text`, without its line feed; empty past the end.
std::string_view line_of(std::string_view text, std::size_t number);

// The tokenizer's blanks end a token, a comment or a command word.
using mirvel::is_blank;

// Comments, as tokens of their own: `\` to the end of its line, `(` up to the
// next `)`, which may be on a later line. Each byte of a comment becomes a
// blank and line feeds stay, so every token keeps its offset and its line.
class CommentBlanker {
 public:
    // Blanks the comments of `text` in place. A `(` comment left open at its
    // end goes on into the next text given.
    void blank(std::string& text);
    // Whether a `(` comment is open at the end of the last text given, and
    // the offset of its `(` there (if it opened in that text).
    [[nodiscard]] bool open() const { return is_open; }
    [[nodiscard]] std::size_t opened_at() const { return open_offset; }
    void reset() { is_open = false; }

 private:
    bool is_open = false;
    std::size_t open_offset = 0;
};

// A program file, or standard input, as read and checked: valid UTF-8 with
// no NUL byte and no comment left open; a byte-order mark at its start is
// dropped. `code` is the text with its comments (and a first line starting
// with "#!") blanked; it is empty when there is nothing to blank, and then
// the text itself is the code.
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
