#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "mirvel/export.hpp"

MIRVEL_VISIBILITY_PUSH
namespace mirvel {

// Program files: the language as people write it in a file, with comments,
// read the way the program `mirvel` reads its files, so that a host that
// reads a configuration or a script gets the same program, the same
// refusals and the same places. The host reads the file; everything here
// works on text already in memory. Evaluator::eval, Session::run and the
// tokenizer know nothing of comments: give them ProgramFile::code().
//
// The rules:
// - Comments are tokens of their own (blanks, or the text's ends, on both
//   sides): `\` to the end of its line, and `(` up to the next `)`, on a
//   later line if need be; a `)` after that is a token again. Each kind
//   inside the other is part of it.
// - A first line that starts with `#!` is ignored.
// - A UTF-8 byte-order mark at the very start is dropped; anywhere else
//   U+FEFF is a character of a token.
// - The text must be valid UTF-8 (strict: no overlong forms, no surrogates,
//   nothing above U+10FFFF) without a NUL byte, and leave no `(` comment open.

// A place in a text as editors and compilers give it: the line from 1, and
// the column from 1 in characters. Lines end at line feeds; a character is
// a UTF-8 sequence (of bytes that are no valid UTF-8, each byte that does
// not continue a sequence counts as one).
struct LineColumn {
    std::size_t line;
    std::size_t column;
    friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

// LineColumn(2, 3)
MIRVEL_API std::string debug(const LineColumn& place);

// The place of the byte `offset` bytes into `text` (past its end: its end).
MIRVEL_API LineColumn line_column(std::string_view text, std::size_t offset);
// Line `number` (from 1) of `text`, without its line feed; empty past the end.
MIRVEL_API std::string_view line_of(std::string_view text, std::size_t number);

// The UTF-8 that program files are held to, strict: no overlong forms, no
// surrogates, nothing above U+10FFFF. The length of the sequence at the front
// of `bytes` (1 to 4), or 0 where no valid one starts there.
MIRVEL_API std::size_t utf8_sequence_length(std::string_view bytes);
// The offset of the first byte that belongs to no valid sequence, or npos.
MIRVEL_API std::size_t first_invalid_utf8(std::string_view bytes);

// Why a text is no program file, and where: `offset` bytes into the text
// (a byte-order mark dropped, as in ProgramFile::text()), on `where`.
struct ProgramFileError {
    struct InvalidUtf8 {  // at the first byte that belongs to no valid sequence
        friend bool operator==(const InvalidUtf8&, const InvalidUtf8&) = default;
    };
    struct NulByte {
        friend bool operator==(const NulByte&, const NulByte&) = default;
    };
    struct UnclosedComment {  // at the `(` that opened it
        friend bool operator==(const UnclosedComment&, const UnclosedComment&) = default;
    };
    using Kind = std::variant<InvalidUtf8, NulByte, UnclosedComment>;
    Kind kind;
    std::size_t offset;
    LineColumn where;
    friend bool operator==(const ProgramFileError&, const ProgramFileError&) = default;
};

// What mirvel prints after "FILE:LINE:COLUMN: ": "invalid UTF-8", "a NUL
// byte", "the comment opened here has no closing ')'".
MIRVEL_API std::string message(const ProgramFileError& error);
// UnclosedComment at byte 7, LineColumn(2, 3)
MIRVEL_API std::string debug(const ProgramFileError& error);

// Comments blanked in place: each byte of a comment becomes a blank and its
// line feeds stay, so that every token keeps its offset and its line. Used
// on its own for a program read line by line (a read-eval-print loop), where
// a `(` comment goes on from one line into the next; ProgramFile uses it on
// a whole text.
class MIRVEL_API CommentBlanker {
 public:
    // Blanks the comments of `text`. A `(` comment left open at its end goes
    // on into the next text given.
    void blank(std::string& text);
    // Whether a `(` comment is open at the end of the last text given, and
    // the offset of its `(` there (0 when it opened in an earlier text).
    [[nodiscard]] bool open() const { return is_open; }
    [[nodiscard]] std::size_t opened_at() const { return open_offset; }
    // Forgets a comment left open (the lines typed so far were dropped).
    void reset() { is_open = false; }

 private:
    bool is_open = false;
    std::size_t open_offset = 0;
};

// A text read and checked as a program file. Offsets into it (a
// SessionError's, a ProgramFileError's) count bytes of text(), the text as
// given with a leading byte-order mark dropped; code() has the same bytes
// at the same offsets but for the comments.
class MIRVEL_API ProgramFile {
 public:
    // Takes the text over, checks it and blanks its comments; refuses it
    // with the first fault in it (a NUL or invalid UTF-8, whichever comes
    // first, then a comment left open). A text with comments is held twice,
    // as given and blanked.
    static std::expected<ProgramFile, ProgramFileError> try_from(std::string text);

    // The text as given, without a leading byte-order mark: what an error's
    // line is shown from.
    [[nodiscard]] std::string_view text() const { return original; }
    // What to run: the text with its comments (and a first `#!` line) blanked,
    // one statement for Session::run or Evaluator::eval. A view of text()
    // when there was nothing to blank.
    [[nodiscard]] std::string_view code() const { return blanked.empty() ? original : blanked; }

    // Of an offset into the text: mirvel::line_column(text(), offset).
    [[nodiscard]] LineColumn line_column(std::size_t offset) const {
        return mirvel::line_column(original, offset);
    }
    // Line `number` of text(), as mirvel::line_of.
    [[nodiscard]] std::string_view line(std::size_t number) const {
        return line_of(original, number);
    }

    // The two texts, taken over by a host that keeps them in a form of its
    // own; `code` is empty when it would equal `text`.
    struct Parts {
        std::string text;
        std::string code;
    };
    [[nodiscard]] Parts take() && { return {std::move(original), std::move(blanked)}; }

 private:
    ProgramFile(std::string text, std::string code)
        : original(std::move(text)), blanked(std::move(code)) {}

    std::string original;
    std::string blanked;  // empty when no byte was blanked
};

}  // namespace mirvel
MIRVEL_VISIBILITY_POP
