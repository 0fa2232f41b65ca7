#include "source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "display.hpp"
#include "text.hpp"

namespace mirvel::repl {

namespace {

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

std::string quoted(std::string_view name) { return "'" + visible(name) + "'"; }

// As errors in the text are placed: "x.fs:2:3: ", which editors find.
std::string at(std::string_view name, std::string_view text, std::size_t offset) {
    const LineColumn where = line_column(text, offset);
    return visible(name) + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) +
           ": ";
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

LineColumn line_column(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, offset);
    std::size_t line = 1;
    std::size_t start = 0;
    for (std::size_t at = before.find('\n'); at != std::string_view::npos;
         at = before.find('\n', at + 1)) {
        ++line;
        start = at + 1;
    }
    return {line, support::char_count(before.substr(start)) + 1};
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

std::expected<Source, std::string> check_source(std::string name, std::string text) {
    // A byte-order mark says nothing in UTF-8; editors on some systems write
    // one. Skipped, as Python skips it, so that the first token is the
    // file's own; the columns of the first line count from after it.
    if (text.starts_with(byte_order_mark)) text.erase(0, byte_order_mark.size());
    const auto fail = [&](std::size_t offset, std::string_view what) {
        return std::unexpected(at(name, text, offset) + std::string(what));
    };
    // Whichever comes first: a NUL is valid UTF-8, but no text.
    const std::size_t nul = text.find('\0');
    const std::size_t invalid = support::first_invalid_utf8(std::string_view(text).substr(0, nul));
    if (invalid != std::string::npos) return fail(invalid, "invalid UTF-8");
    if (nul != std::string::npos) return fail(nul, "a NUL byte");

    std::string code;
    const bool shebang = text.starts_with("#!");
    if (shebang || Candidates(text, 0).next(0) != std::string_view::npos) {
        code = text;
        if (shebang) hide(code, 0, std::min(text.find('\n'), text.size()));
        CommentBlanker comments;
        comments.blank(code);
        if (comments.open()) {
            return fail(comments.opened_at(), "the comment opened here has no closing ')'");
        }
        // Nothing was blanked after all: the text serves.
        if (code == text) code.clear();
    }
    return Source{std::move(name), std::move(text), std::move(code)};
}

std::expected<Source, std::string> read_source(const std::string& path, std::size_t& budget,
                                               WaitForInput wait) {
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "<stdin>" : path;
    const auto fail = [&](std::string_view verb, int error) {
        return std::unexpected("mirvel: " + std::string(verb) + " " + quoted(name) + ": " +
                               std::strerror(error));
    };
    // A FIFO's open would block until a writer comes, a wait no one could
    // give up; opened without blocking (its own descriptor only), it is
    // waited on before each read instead.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (wait != nullptr ? O_NONBLOCK : 0);
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), flags);
    if (fd < 0) return fail("cannot open", errno);
    struct Closer {
        int fd;
        bool own;
        ~Closer() {
            if (own) ::close(fd);
        }
    } closer{fd, !standard_input};
    struct stat info{};
    if (::fstat(fd, &info) != 0) return fail("cannot open", errno);
    if (S_ISDIR(info.st_mode)) return fail("cannot open", EISDIR);

    const auto too_large = [&] {
        return std::unexpected("mirvel: cannot read " + quoted(name) +
                               ": a program may have at most " + std::to_string(max_program_bytes) +
                               " bytes, in all its files");
    };
    if (S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) > budget) {
        return too_large();
    }
    std::string text;
    if (S_ISREG(info.st_mode)) text.reserve(static_cast<std::size_t>(info.st_size));
    // On the heap: a stack limit may be as small as 64 KiB.
    constexpr std::size_t piece = 65536;
    const auto buffer = std::make_unique_for_overwrite<char[]>(piece);
    // One byte past the budget tells a program that is too large from one that fits.
    for (;;) {
        const std::size_t room = budget + 1 - text.size();
        if (wait != nullptr && !wait(fd)) {
            return std::unexpected("mirvel: cannot read " + quoted(name) + ": interrupted");
        }
        const ssize_t n = ::read(fd, buffer.get(), std::min(piece, room));
        if (n < 0 && (errno == EINTR || (errno == EAGAIN && wait != nullptr))) continue;
        if (n < 0) return fail("cannot read", errno);
        if (n == 0) break;
        text.append(buffer.get(), static_cast<std::size_t>(n));
        if (text.size() > budget) return too_large();
    }
    budget -= text.size();
    return check_source(name, std::move(text));
}

}  // namespace mirvel::repl
