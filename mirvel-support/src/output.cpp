#include "output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mirvel::support {

bool write_stack_line(int fd, const Stack& stack) {
    std::string pending;
    bool written = true;
    format_pieces(stack, [&](std::string_view piece) {
        if (!written) return;
        if (!pending.empty()) {
            written = write_all(fd, pending);
            pending.clear();
        }
        if (!written) return;
        if (piece.size() >= std::size_t{1} << 15) {
            written = write_all(fd, piece);
        } else {
            pending = piece;
        }
    });
    if (!written) return false;
    pending += '\n';
    return write_all(fd, pending);
}

void standard_output_failed(std::string_view program, int error) {
    if (error != EPIPE) {
        std::string line(program);
        line += ": cannot write to standard output: ";
        line += std::strerror(error);
        line += '\n';
        write_all(STDERR_FILENO, line);
    }
    std::_Exit(1);
}

void prepare_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = open("/dev/null", O_RDONLY);
            if (held != fd && held >= 0) close(held);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// The one write loop; `stop` is asked before each write. A stop that is
// always false compiles away, so write_all is the plain loop.
template <class Stop>
[[gnu::always_inline]] inline Written write_loop(int fd, std::string_view bytes, Stop stop) {
    while (!bytes.empty()) {
        if (stop()) return Written::Stopped;
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {  // EWOULDBLOCK is the same value here
            // A reader that is slow is no failure: wait until it takes more.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return Written::Failed;
            continue;
        }
        // Nothing written at all would repeat for ever: count it as a failure.
        if (n == 0) errno = EIO;
        return Written::Failed;
    }
    return Written::All;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
    return write_loop(fd, bytes, [] { return false; }) == Written::All;
}

Written write_unless_stopped(int fd, std::string_view bytes, bool (*stop)()) {
    return write_loop(fd, bytes, stop);
}

void FdOut::put(std::string_view piece) {
    if (failed != 0) return;
    if (piece.size() > capacity - used) {
        if (!flush()) return;
        if (piece.size() >= capacity) {
            if (!write_all(target, piece)) failed = errno;
            return;
        }
    }
    std::memcpy(buffer + used, piece.data(), piece.size());
    used += piece.size();
}

bool FdOut::flush() {
    if (failed == 0 && used > 0 && !write_all(target, std::string_view(buffer, used))) {
        failed = errno;
    }
    used = 0;
    return failed == 0;
}

}  // namespace mirvel::support
