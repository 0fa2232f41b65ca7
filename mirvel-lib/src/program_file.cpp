#include "mirvel/program_file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mirvel/tokenizer.hpp"

namespace mirvel {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// Blanks [begin, end) of `text`, keeping line feeds.
void hide(std::string& text, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] != '\n') text[i] = ' ';
    }
}

// The first '\\' or '(' at or after a position, or npos. Each is searched
// for again only once the position has passed it, so a text of many
// comments of one kind is not scanned to its end for the other at each.
// What blanking changes lies before the next position asked for.
class Candidates {
 public:
    Candidates(std::string_view of, std::size_t from)
        : text(of), slash(of.find('\\', from)), paren(of.find('(', from)) {}
    std::size_t next(std::size_t from) {
        if (slash < from) slash = text.find('\\', from);  // npos is never passed
        if (paren < from) paren = text.find('(', from);
        return slash < paren ? slash : paren;
    }

 private:
    std::string_view text;
    std::size_t slash;
    std::size_t paren;
};

}  // namespace

std::size_t utf8_sequence_length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    if (byte(1) < lo || byte(1) > hi) return 0;
    for (std::size_t i = 2; i < len; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return len;
}

std::size_t first_invalid_utf8(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    // Programs are mostly ASCII: eight such bytes at a time, then one at a
    // time, and only the others are decoded.
    for (;;) {
        while (end - p >= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, p, 8);
            if ((chunk & 0x8080808080808080ULL) != 0) break;
            p += 8;
        }
        while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
        if (p == end) return std::string_view::npos;
        const std::size_t n =
            utf8_sequence_length(std::string_view(p, static_cast<std::size_t>(end - p)));
        if (n == 0) return static_cast<std::size_t>(p - bytes.data());
        p += n;
    }
}

std::string debug(const LineColumn& place) {
    return "LineColumn(" + std::to_string(place.line) + ", " + std::to_string(place.column) + ")";
}

LineColumn line_column(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    std::size_t line = 1;
    std::size_t start = 0;
    for (std::size_t at = before.find('\n'); at != std::string_view::npos;
         at = before.find('\n', at + 1)) {
        ++line;
        start = at + 1;
    }
    return {line, char_count(before.substr(start)) + 1};
}

std::string_view line_of(std::string_view text, std::size_t number) {
    std::size_t start = 0;
    for (std::size_t n = 1; n < number; ++n) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
    return text.substr(start, text.find('\n', start) - start);
}

namespace {

// Each refusal's debug name and message, side by side.
struct Refusal {
    std::string_view name;
    std::string_view message;
};

Refusal refusal(const ProgramFileError& error) {
    struct Of {
        Refusal operator()(ProgramFileError::InvalidUtf8) const {
            return {"InvalidUtf8", "invalid UTF-8"};
        }
        Refusal operator()(ProgramFileError::NulByte) const { return {"NulByte", "a NUL byte"}; }
        Refusal operator()(ProgramFileError::UnclosedComment) const {
            return {"UnclosedComment", "the comment opened here has no closing ')'"};
        }
    };
    return std::visit(Of{}, error.kind);
}

}  // namespace

std::string message(const ProgramFileError& error) { return std::string(refusal(error).message); }

std::string debug(const ProgramFileError& error) {
    return std::string(refusal(error).name) + " at byte " + std::to_string(error.offset) + ", " +
           debug(error.where);
}

void CommentBlanker::blank(std::string& text) {
    std::size_t i = 0;
    if (is_open) {
        const std::size_t close = text.find(')');
        if (close == std::string::npos) {
            hide(text, 0, text.size());
            open_offset = 0;
            return;
        }
        hide(text, 0, close + 1);
        is_open = false;
        i = close + 1;
    }
    Candidates candidates(text, i);
    for (std::size_t p = candidates.next(i); p != std::string::npos; p = candidates.next(i)) {
        // A comment is a token of its own: blanks (or a comment, now blank) on both sides.
        const bool alone =
            (p == 0 || is_blank(text[p - 1])) && (p + 1 == text.size() || is_blank(text[p + 1]));
        if (!alone) {
            i = p + 1;
            continue;
        }
        if (text[p] == '\\') {
            const std::size_t end = std::min(text.find('\n', p), text.size());
            hide(text, p, end);
            i = end;
            continue;
        }
        const std::size_t close = text.find(')', p + 1);
        if (close == std::string::npos) {
            hide(text, p, text.size());
            is_open = true;
            open_offset = p;
            return;
        }
        hide(text, p, close + 1);
        i = close + 1;
    }
}

std::expected<ProgramFile, ProgramFileError> ProgramFile::try_from(std::string text) {
    // A byte-order mark says nothing in UTF-8; editors on some systems write
    // one. Skipped, as Python skips it, so that the first token is the
    // file's own; the columns of the first line count from after it.
    if (text.starts_with(byte_order_mark)) text.erase(0, byte_order_mark.size());
    const auto fail = [&](std::size_t offset, auto kind) {
        return std::unexpected(ProgramFileError{kind, offset, mirvel::line_column(text, offset)});
    };
    // Whichever comes first: a NUL is valid UTF-8, but no text.
    const std::size_t nul = text.find('\0');
    const std::size_t invalid = first_invalid_utf8(std::string_view(text).substr(0, nul));
    if (invalid != std::string::npos) return fail(invalid, ProgramFileError::InvalidUtf8{});
    if (nul != std::string::npos) return fail(nul, ProgramFileError::NulByte{});

    // A text with no `\` or `(` and no `#!` line has nothing to blank, and
    // is not copied.
    std::string code;
    const bool shebang = text.starts_with("#!");
    if (shebang || Candidates(text, 0).next(0) != std::string_view::npos) {
        code = text;
        if (shebang) hide(code, 0, std::min(text.find('\n'), text.size()));
        CommentBlanker comments;
        comments.blank(code);
        if (comments.open()) return fail(comments.opened_at(), ProgramFileError::UnclosedComment{});
        // Nothing was blanked after all: the text serves.
        if (code == text) code.clear();
    }
    return ProgramFile(std::move(text), std::move(code));
}

}  // namespace mirvel
