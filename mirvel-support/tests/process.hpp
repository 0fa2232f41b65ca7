#pragma once

// Runs a program with an exact argument vector and environment, and collects
// what it wrote and how it ended.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace mirvel::testing {

// A directory of this test process's own, made on first use and removed when
// the process ends: two suites run at once on one machine never meet in it.
inline const std::string& run_dir() {
    struct Dir {
        std::string path;
        Dir() {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern =
                std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mirvel_tests_XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr) path = pattern + "/";
        }
        ~Dir() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
        Dir(const Dir&) = delete;
        Dir& operator=(const Dir&) = delete;
    };
    static const Dir dir;
    return dir.path;
}

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

// Where a standard stream of the child goes when it is not captured.
// TakesOneByte: a pipe whose reader takes one byte and then closes it, like `| head -c1`.
// NonBlocking: captured through a pipe whose writing end the child gets with
// O_NONBLOCK set, as a parent that set it for itself would hand it on.
// File: a regular file, read back after the child ends; see Spawn::file_size.
// Stalled: a pipe that is full and that nobody reads (the child holds its
// reading end), so that a write to it waits for ever.
enum class Stream {
    Captured,
    Closed,
    DevFull,
    BrokenPipe,
    TakesOneByte,
    NonBlocking,
    File,
    Stalled
};

struct Spawn {
    std::string path;
    std::vector<std::string> argv;  // argv[0] included
    std::vector<std::string> env;   // NAME=value
    Stream out = Stream::Captured;
    Stream err = Stream::Captured;
    std::size_t address_space = 0;    // bytes; 0 leaves the limit alone
    std::size_t keep_out = SIZE_MAX;  // bytes of stdout kept; the rest is read and dropped
    std::string cwd = {};             // the child's working directory; empty: ours
    std::size_t file_size = 0;        // bytes a file may grow to; 0 leaves the limit alone
    std::size_t stack_size = 0;       // bytes of stack; 0 leaves the limit alone
    std::vector<int> blocked = {};    // signals blocked when the program starts
    std::vector<int> pending = {};    // blocked too, and sent before the program starts
    unsigned timeout_seconds = 120;   // then the child is killed (SIGKILL): a hang fails fast
    std::string input = {};           // what the child reads on standard input (else /dev/null)
};

// The words of MIRVEL_TEST_WRAPPER (say, a valgrind command line) go before
// the program when it is one of the programs themselves; empty when nothing
// wraps it.
inline std::vector<std::string> wrapper_for(const Spawn& s) {
    std::vector<std::string> words;
    const char* wrapper = std::getenv("MIRVEL_TEST_WRAPPER");
    if (wrapper != nullptr && (s.path.ends_with("/mirvel_cli") || s.path.ends_with("/mirvel"))) {
        std::istringstream in(wrapper);
        for (std::string w; in >> w;) words.push_back(w);
    }
    return words;
}

inline bool wrapped() { return std::getenv("MIRVEL_TEST_WRAPPER") != nullptr; }

inline Outcome run(const Spawn& s) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};

    std::vector<std::string> words = wrapper_for(s);
    const bool via_wrapper = !words.empty();
    if (via_wrapper) {
        words.push_back(s.path);
        words.insert(words.end(), s.argv.begin() + 1, s.argv.end());
    } else {
        words = s.argv;
    }
    std::vector<char*> argv;
    for (const auto& a : words) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : s.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // A stream as a regular file: made here, read back at the end.
    std::string out_path = run_dir() + "out_XXXXXX";
    std::string err_path = run_dir() + "err_XXXXXX";
    const int out_file = s.out == Stream::File ? mkstemp(out_path.data()) : -1;
    const int err_file = s.err == Stream::File ? mkstemp(err_path.data()) : -1;
    std::string in_path = run_dir() + "in_XXXXXX";
    const int in_file = s.input.empty() ? -1 : mkstemp(in_path.data());
    if (in_file >= 0) {
        for (std::size_t done = 0; done < s.input.size();) {
            const ssize_t n = write(in_file, s.input.data() + done, s.input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        lseek(in_file, 0, SEEK_SET);
        unlink(in_path.c_str());
    }

    const pid_t pid = fork();
    if (pid == 0) {
        const auto place = [out_file, err_file](Stream how, int pipe_end, int fd) {
            if (how == Stream::Captured || how == Stream::TakesOneByte) {
                dup2(pipe_end, fd);
            } else if (how == Stream::NonBlocking) {
                dup2(pipe_end, fd);
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            } else if (how == Stream::File) {
                dup2(fd == 1 ? out_file : err_file, fd);
            } else if (how == Stream::Closed) {
                close(fd);
            } else if (how == Stream::Stalled) {
                int p[2];
                if (pipe2(p, O_NONBLOCK) == 0) {
                    char block[4096] = {};
                    while (write(p[1], block, sizeof block) > 0) {
                    }
                    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) & ~O_NONBLOCK);
                    dup2(p[1], fd);
                    dup2(p[0], 10 + fd);  // the reader stays, and reads nothing
                    close(p[0]);
                    close(p[1]);
                }
            } else if (how == Stream::BrokenPipe) {
                int p[2];
                if (pipe(p) == 0) {
                    dup2(p[1], fd);
                    close(p[0]);
                    close(p[1]);
                }
            } else {
                const int full = open("/dev/full", O_WRONLY);
                dup2(full, fd);
                close(full);
            }
        };
        const int null_in = in_file >= 0 ? in_file : open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        place(s.out, out_pipe[1], 1);
        place(s.err, err_pipe[1], 2);
        if (s.address_space != 0) {
            const rlimit limit{s.address_space, s.address_space};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (s.file_size != 0) {
            const rlimit limit{s.file_size, s.file_size};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (s.stack_size != 0) {
            const rlimit limit{s.stack_size, s.stack_size};
            setrlimit(RLIMIT_STACK, &limit);
        }
        if (!s.cwd.empty() && chdir(s.cwd.c_str()) != 0) _exit(126);
        // The mask and pending signals outlive execve.
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int sig : s.blocked) sigaddset(&blocked, sig);
        for (const int sig : s.pending) sigaddset(&blocked, sig);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        for (const int sig : s.pending) raise(sig);
        if (via_wrapper) {
            execvpe(words[0].c_str(), argv.data(), envp.data());  // found on PATH
        } else {
            execve(s.path.c_str(), argv.data(), envp.data());
        }
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (in_file >= 0) close(in_file);

    Outcome o;
    std::array<pollfd, 2> fds = {pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&o.out, &o.err};
    int open_fds = 2;
    char buf[65536];
    // One byte at a time from a reader that leaves after the first.
    const auto read_size = [&](std::size_t i) {
        return i == 0 && s.out == Stream::TakesOneByte ? std::size_t{1} : sizeof buf;
    };
    const std::time_t deadline = std::time(nullptr) + s.timeout_seconds;
    bool killed = false;
    while (open_fds > 0) {
        if (!killed && std::time(nullptr) >= deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
        const int ready = poll(fds.data(), fds.size(), 1000);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buf, read_size(i));
            if (n > 0) {
                const std::size_t room =
                    i == 0 ? s.keep_out - std::min(s.keep_out, o.out.size()) : SIZE_MAX;
                sinks[i]->append(buf, std::min(room, static_cast<std::size_t>(n)));
            }
            if (n <= 0 || (i == 0 && s.out == Stream::TakesOneByte)) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int wstatus = 0;
    // A child that closed its streams may still run: it has until the deadline too.
    for (;;) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (!killed && std::time(nullptr) >= deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    const auto read_back = [&](int file, const char* path, std::string& into) {
        if (file < 0) return;
        lseek(file, 0, SEEK_SET);
        for (ssize_t n; (n = read(file, buf, sizeof buf)) > 0;) {
            into.append(buf, static_cast<std::size_t>(n));
        }
        close(file);
        unlink(path);
    };
    read_back(out_file, out_path.c_str(), o.out);
    read_back(err_file, err_path.c_str(), o.err);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return o;
}

}  // namespace mirvel::testing
