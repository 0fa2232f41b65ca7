#include "history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output.hpp"
#include "text.hpp"

namespace mirvel::repl {

namespace {

// The most a history file can hold that is worth reading: the entries and
// their line feeds. A longer file is read from its end.
constexpr std::size_t max_file_bytes = max_history_entries * (max_history_entry_bytes + 1);

std::string failed(std::string_view what, const std::string& path, int error) {
    return std::string(what) + " '" + support::shown(path) + "': " + std::strerror(error);
}

class Fd {
 public:
    explicit Fd(int descriptor) : fd(descriptor) {}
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
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(failed("cannot create", dir, errno));
        }
    }
    return {};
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
    return !entry.empty() && entry.size() <= max_history_entry_bytes &&
           entry.find('\n') == std::string_view::npos;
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
    // Only the end can hold the entries kept; the line cut there is dropped.
    const std::size_t skip = size > max_file_bytes ? size - max_file_bytes : 0;
    std::string text(size - skip, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(skip + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(failed("cannot read", file, errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    std::string_view rest = text;
    if (skip > 0) {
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
    auto entries = load();
    if (!entries) return std::unexpected(entries.error());
    // A line typed again right away is kept once.
    if (!entries->empty() && entries->back() == entry) return {};
    if (auto made = make_parents(file); !made) return made;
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
    if (::fchmod(fd.get(), 0600) != 0 || !support::write_all(fd.get(), text)) return abandon(errno);
    if (::rename(temporary.c_str(), file.c_str()) != 0) return abandon(errno);
    return {};
}

}  // namespace mirvel::repl
