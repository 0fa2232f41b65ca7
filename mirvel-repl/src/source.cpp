#include "source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "display.hpp"

namespace mirvel::repl {

namespace {

std::string quoted(std::string_view name) { return "'" + visible(name) + "'"; }

}  // namespace

std::expected<Source, std::string> check_source(std::string name, std::string text) {
    auto file = ProgramFile::try_from(std::move(text));
    if (!file) {
        // As errors in the text are placed: "x.fs:2:3: ", which editors find.
        const LineColumn where = file.error().where;
        return std::unexpected(visible(name) + ":" + std::to_string(where.line) + ":" +
                               std::to_string(where.column) + ": " + message(file.error()));
    }
    auto [checked, code] = std::move(*file).take();
    return Source{std::move(name), std::move(checked), std::move(code)};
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
