#include "history.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include "output.hpp"
#include "text.hpp"

namespace mirvel::repl {

namespace {

// The most a history file can hold that is worth reading: the entries and
// their line feeds. A longer file is read from its end.
constexpr std::size_t max_file_bytes = max_history_entries * (max_history_entry_bytes + 1);

// A new file that no rewrite has touched for this long is one that a killed
// rewrite left: a live one writes it in milliseconds, under the lock.
constexpr std::time_t stale_seconds = 60;

std::string failed(std::string_view what, const std::string& path, int error) {
    return std::string(what) + " '" + support::shown(path) + "': " + std::strerror(error);
}

class Fd {
 public:
    explicit Fd(int descriptor) : fd(descriptor) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    [[nodiscard]] int get() const { return fd; }

 private:
    int fd;
};

// Every missing directory on the way to `path`'s own, mode 0700.
std::expected<void, std::string> make_parents(const std::string& path) {
    // The search starts at 1 to pass over the root slash, and the part after the last slash is
    // never created: "/a/b/history" makes "/a", then "/a/b". A directory that already exists is no
    // error.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(failed("cannot create", dir, errno));
        }
    }
    return {};
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The lock that writers of `path` take turns through, held while the
// descriptor is open (and let go by the kernel when a holder dies).
std::expected<Fd, std::string> lock(const std::string& path) {
    const std::string name = path + ".lock";
    Fd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(failed("cannot lock", name, errno));
    const auto until = std::chrono::steady_clock::now() + HistoryFile::lock_wait;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return std::unexpected(failed("cannot lock", name, errno));
        }
        if (std::chrono::steady_clock::now() >= until) {
            return std::unexpected("cannot lock '" + support::shown(name) +
                                   "': another session holds it");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fd;
}

// What mkstemp makes of "NAME.XXXXXX": six letters or digits after the dot.
bool temporary_of(std::string_view entry, std::string_view name) {
    constexpr std::size_t suffix = 7;
    if (entry.size() != name.size() + suffix || !entry.starts_with(name)) return false;
    if (entry[name.size()] != '.') return false;
    for (const char c : entry.substr(name.size() + 1)) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

// Removes the new files that rewrites killed on the way left beside `path`:
// only regular files of this user, named as a rewrite names them and
// untouched for a while, and only under the lock, which every rewrite holds.
void remove_stale_temporaries(const std::string& path) {
    const std::string dir = directory_of(path);
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* e = ::readdir(listing)) {
        if (!temporary_of(e->d_name, name)) continue;
        struct stat info{};
        if (::fstatat(::dirfd(listing), e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (now - info.st_mtime < stale_seconds) continue;
        ::unlinkat(::dirfd(listing), e->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace

std::expected<std::string, std::string> history_path(const char* xdg_state_home, const char* home) {
    // A relative value is to be ignored, as if unset.
    if (xdg_state_home != nullptr && xdg_state_home[0] == '/') {
        return std::string(xdg_state_home) + "/mirvel/history";
    }
    if (home == nullptr || home[0] != '/') {
        return std::unexpected(std::string("HOME is not set to an absolute path"));
    }
    return std::string(home) + "/.local/state/mirvel/history";
}

bool keeps(std::string_view entry) {
    if (entry.empty() || entry.size() > max_history_entry_bytes) return false;
    for (std::size_t i = 0; i < entry.size();) {
        const std::size_t n = support::sequence_length(entry.substr(i));
        if (n == 0) return false;
        if (entry[i] != '\t' && support::is_control(entry.substr(i, n))) return false;
        i += n;
    }
    return true;
}

std::expected<std::vector<std::string>, std::string> HistoryFile::load() const {
    std::vector<std::string> entries;
    const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return entries;
        return std::unexpected(failed("cannot read", file, errno));
    }
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(failed("cannot read", file, errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(failed("cannot read", file, EINVAL));
    const auto size = static_cast<std::size_t>(info.st_size);
    // Only the end can hold the entries kept. From one byte before it, which
    // tells whether the first line there starts whole.
    const std::size_t from = size > max_file_bytes ? size - max_file_bytes - 1 : 0;
    std::string text(size - from, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(failed("cannot read", file, errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    std::string_view rest = text;
    if (from > 0) {
        // Up to the end of the line that the start cut: short of its start,
        // it would read as an entry of its own.
        const std::size_t cut = rest.find('\n');
        rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
    }
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view entry = rest.substr(0, end);
        if (keeps(entry)) entries.emplace_back(entry);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (entries.size() > max_history_entries) {
        entries.erase(entries.begin(),
                      entries.end() - static_cast<std::ptrdiff_t>(max_history_entries));
    }
    return entries;
}

std::expected<void, std::string> HistoryFile::add(std::string_view entry) const {
    if (!keeps(entry)) return {};
    if (auto made = make_parents(file); !made) return made;
    const auto held = lock(file);
    if (!held) return std::unexpected(held.error());
    remove_stale_temporaries(file);
    // Read under the lock: what other sessions added since this one last
    // read stays, and no other writer can replace the file meanwhile.
    auto entries = load();
    if (!entries) return std::unexpected(entries.error());
    // A line typed again right away is kept once.
    if (!entries->empty() && entries->back() == entry) return {};
    entries->emplace_back(entry);
    const std::size_t first =
        entries->size() > max_history_entries ? entries->size() - max_history_entries : 0;
    std::string text;
    for (std::size_t i = first; i < entries->size(); ++i) {
        text += (*entries)[i];
        text += '\n';
    }
    std::string temporary = file + ".XXXXXX";
    const Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(failed("cannot write", temporary, errno));
    const auto abandon = [&](int error) {
        ::unlink(temporary.c_str());
        return std::unexpected(failed("cannot write", file, error));
    };
    // On disk before it takes the old file's place: after a crash of the
    // machine, the name finds the old file or the new one, never an empty one.
    if (::fchmod(fd.get(), 0600) != 0 || !support::write_all(fd.get(), text) ||
        ::fsync(fd.get()) != 0) {
        return abandon(errno);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) return abandon(errno);
    // The rename itself, on disk. Should that fail, the old file stays, whole.
    const Fd dir(::open(directory_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace mirvel::repl
