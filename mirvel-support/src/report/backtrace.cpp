#include "report/backtrace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "report/colour.hpp"
#include "shown_line.hpp"
#include "text.hpp"

namespace mirvel::report {

namespace {

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return s.starts_with(p); });
}

#ifndef MIRVEL_REPORT_SOURCES
#error "The build names the directory of the report handler's sources in MIRVEL_REPORT_SOURCES."
#endif
constexpr std::string_view report_sources = MIRVEL_REPORT_SOURCES;
// The same directory as a path recorded with backslashes names it.
constexpr std::array<char, report_sources.size()> report_sources_backslashed = [] {
    std::array<char, report_sources.size()> path{};
    for (std::size_t i = 0; i < path.size(); ++i) {
        path[i] = report_sources[i] == '/' ? '\\' : report_sources[i];
    }
    return path;
}();

bool in_report_sources(std::string_view file) {
    return file.find(report_sources) != std::string_view::npos ||
           file.find(std::string_view(report_sources_backslashed.data(),
                                      report_sources_backslashed.size())) != std::string_view::npos;
}

bool is_report_handler(const Frame& f) {
    if (f.name && f.name->starts_with("mirvel::report::")) return true;
    return f.file && in_report_sources(*f.file);
}

// Capturing a backtrace or raising a crash: the hooks, the unwinder, abort and signals.
bool is_crash_machinery(const Frame& f) {
    if (!f.name) return false;
    const std::string_view n = *f.name;
    static constexpr std::array<std::string_view, 10> exact = {"abort",
                                                               "__GI_abort",
                                                               "raise",
                                                               "__GI_raise",
                                                               "gsignal",
                                                               "__restore_rt",
                                                               "pthread_kill",
                                                               "__pthread_kill_implementation",
                                                               "__pthread_kill_internal",
                                                               "__pthread_kill"};
    if (std::find(exact.begin(), exact.end(), n) != exact.end()) return true;
    return starts_with_any(
        n, {"mirvel::report::capture", "mirvel::report::crash", "mirvel::report::panic",
            "mirvel::report::(anonymous namespace)::on_", "backtrace_", "std::terminate",
            "__cxxabiv1::__terminate", "__cxa_throw", "__cxa_rethrow", "__cxa_call_terminate",
            "std::rethrow_exception", "std::__throw_", "_Unwind_"});
}

bool is_start_up(const Frame& f) {
    if (!f.name || !f.file) return false;
    const std::string_view n = *f.name;
    return n == "__libc_start_call_main" || n == "_start" || n.starts_with("__libc_start_main");
}

// Two blanks before every non-empty line of what passes through.
class Indented final : public support::Out {
 public:
    explicit Indented(support::Out& into) : out(into) {}
    using Out::put;
    void put(std::string_view s) override {
        while (!s.empty()) {
            if (at_line_start && s.front() != '\n') out.put("  ");
            at_line_start = false;
            const std::size_t end = s.find('\n');
            if (end == std::string_view::npos) {
                out.put(s);
                return;
            }
            out.put(s.substr(0, end + 1));
            at_line_start = true;
            s.remove_prefix(end + 1);
        }
    }

 private:
    support::Out& out;
    bool at_line_start = true;
};

constexpr std::size_t field_width = 80;

void put_hidden(support::Out& out, std::size_t count) {
    // "⋮ N frame(s) hidden ⋮": the digits, the words and four characters more.
    char digits[20];
    const auto length =
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, count).ptr - digits);
    const std::string_view words = count == 1 ? " frame hidden " : " frames hidden ";
    const std::size_t width = 2 + length + words.size() + 1;
    const std::size_t fill = width < field_width ? field_width - width : 0;
    out.put('\n');
    put_colour(out, colour::hidden_frames);
    for (std::size_t i = 0; i < fill / 2; ++i) out.put(' ');
    out.put("\xe2\x8b\xae ");
    out.put(std::string_view(digits, length));
    out.put(words);
    out.put("\xe2\x8b\xae");
    for (std::size_t i = 0; i < fill - fill / 2; ++i) out.put(' ');
    put_colour(out, colour::reset);
}

// A source line as shown (shown_line.hpp), one column for every character:
// a report is laid out by no terminal. Cut at Snippet::max_columns with a mark.
void put_source_line(support::Out& out, const Snippet::Line& line) {
    const auto part =
        support::put_shown_part(out, line.text(), support::one_column, 0, Snippet::max_columns);
    if (part.cut || line.cut) out.put("\xe2\x80\xa6");  // …
}

void put_snippet(support::Out& out, const Snippet& snippet, std::uint32_t current) {
    for (std::size_t k = 0; k < snippet.count; ++k) {
        const std::uint32_t n = snippet.first + static_cast<std::uint32_t>(k);
        out.put('\n');
        if (n == current) {
            put_colour(out, colour::current_line);
            support::put_right_aligned(out, n, 8);
            put_colour(out, colour::reset);
            out.put(' ');
            put_coloured(out, colour::current_line, ">");
            out.put(' ');
            put_colour(out, colour::current_line);
            put_source_line(out, snippet.lines[k]);
            put_colour(out, colour::reset);
        } else {
            support::put_right_aligned(out, n, 8);
            out.put(" \xe2\x94\x82 ");
            put_source_line(out, snippet.lines[k]);
        }
    }
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void put_entry(support::Out& out, std::size_t number, const Frame& f, BacktraceLevel level,
               const SnippetSource& snippets) {
    const std::string_view name = f.name ? *f.name : "<unknown>";
    std::string_view path = name;
    std::string_view hash = "<unknown>";
    if (name.size() >= 20) {
        const std::string_view tail = name.substr(name.size() - 19);
        if (tail.starts_with("::h") && std::all_of(tail.begin() + 3, tail.end(), is_hex)) {
            hash = tail;
            path = name.substr(0, name.size() - 19);
        }
    }
    out.put('\n');
    support::put_right_aligned(out, number, 2);
    out.put(": ");
    put_colour(out, is_own_code(f) ? colour::own_code : colour::other_code);
    support::put_shown(out, path);
    put_colour(out, colour::reset);
    put_coloured(out, colour::hash, hash);
    out.put("\n    at ");
    put_location(out, f.file, f.line);
    if (level == BacktraceLevel::Full && f.file && f.line) {
        Snippet snippet;
        if (snippets.read(*f.file, *f.line, snippet)) put_snippet(out, snippet, *f.line);
    }
}

}  // namespace

bool SourceFiles::read(std::string_view file, std::uint32_t line, Snippet& into) const {
    into.count = 0;
    for (Snippet::Line& l : into.lines) {
        l.size = 0;
        l.cut = false;
    }
    char path[PATH_MAX];
    if (!file.starts_with('/') || file.size() >= sizeof path ||
        file.find('\0') != std::string_view::npos) {
        return false;
    }
    std::memcpy(path, file.data(), file.size());
    path[file.size()] = '\0';
    // Non-blocking and checked on the descriptor itself: a FIFO or device put
    // in place of the file between a check and the open can block nothing.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    into.first = line > 2 ? line - 2 : 1;
    const std::uint32_t last = into.first + static_cast<std::uint32_t>(Snippet::max_lines) - 1;
    std::uint32_t current = 1;
    std::size_t scanned = 0;
    bool beyond = false;      // the file goes on past max_scan
    bool pending_cr = false;  // held back: a carriage return that ends its line is dropped
    const auto keep = [](Snippet::Line& l, char c) {
        if (l.size < Snippet::line_capacity) {
            l.bytes[l.size++] = c;
        } else {
            l.cut = true;
        }
    };
    char buffer[4096];  // a few KiB of stack at most: the stack limit may be small
    // One byte past the bound tells a file that goes on from one that ends there.
    while (current <= last && !beyond && scanned <= max_scan) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, max_scan + 1 - scanned));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && current <= last; ++i, ++scanned) {
            if (scanned == max_scan) {
                beyond = true;
                break;
            }
            const char c = buffer[i];
            if (current >= into.first) {
                const std::size_t k = current - into.first;
                into.count = k + 1;
                Snippet::Line& l = into.lines[k];
                if (c == '\n') {
                    pending_cr = false;
                } else {
                    if (pending_cr) keep(l, '\r');
                    pending_cr = c == '\r';
                    if (!pending_cr) keep(l, c);
                }
            }
            if (c == '\n') ++current;
        }
    }
    ::close(fd);
    // A line that the bound cut off is shown with its mark.
    if (beyond && current <= last && current >= into.first && current - into.first < into.count) {
        into.lines[current - into.first].cut = true;
    }
    // Cut off by the bound before the frame's own line, context would point at
    // nothing; a file that ends sooner shows what it has.
    if (beyond && line - into.first >= into.count) into.count = 0;
    return into.count > 0;
}

bool is_own_code(const Frame& f) {
    if (f.name && starts_with_any(*f.name, {"std::",
                                            "__gnu_cxx::",
                                            "__cxxabiv1::",
                                            "__cxa_",
                                            "__gxx_",
                                            "_Unwind_",
                                            "__libc_",
                                            "__GI_",
                                            "__pthread",
                                            "_start",
                                            "_main",
                                            "main",
                                            "start_thread",
                                            "__clone",
                                            "clone",
                                            "backtrace_",
                                            "__scrt_common_main_seh",
                                            "BaseThreadInitThunk",
                                            "__restore_rt",
                                            "__sanitizer",
                                            "__asan",
                                            "__ubsan",
                                            "__interceptor_",
                                            "testing::"})) {
        return false;
    }
    // The tool chain's headers and libraries, and glibc's relative build paths.
    if (f.file && starts_with_any(*f.file, {"/usr/include/", "/usr/lib/", "/usr/src/", "./", "../",
                                            ".\\", "..\\"})) {
        return false;
    }
    return true;
}

FrameFilter::FrameFilter(std::span<const Frame> frames) : to(frames.size()) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (is_crash_machinery(frames[i])) from = i + 1;
    }
    for (std::size_t i = from; i < frames.size(); ++i) {
        if (is_start_up(frames[i])) {
            to = i;
            break;
        }
    }
}

bool FrameFilter::keeps(std::span<const Frame> frames, std::size_t index) const {
    const Frame& f = frames[index];
    return index >= from && index < to && f.name && !is_report_handler(f);
}

std::vector<std::size_t> kept_frames(std::span<const Frame> frames) {
    const FrameFilter filter(frames);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (filter.keeps(frames, i)) kept.push_back(i + 1);
    }
    return kept;
}

void write_backtrace_section(support::Out& into, const Backtrace& bt, BacktraceLevel level,
                             bool filtering, const SnippetSource& snippets) {
    Indented out(into);
    // 34 + 11 + 35 characters.
    for (int i = 0; i < 34; ++i) out.put("\xe2\x94\x81");
    out.put(" BACKTRACE ");
    for (int i = 0; i < 35; ++i) out.put("\xe2\x94\x81");

    const FrameFilter filter(bt.frames);
    std::size_t previous = 0;
    bool any = false;
    for (std::size_t i = 0; i < bt.frames.size(); ++i) {
        if (filtering && !filter.keeps(bt.frames, i)) continue;
        const std::size_t n = i + 1;
        any = true;
        if (n - previous - 1 > 0) put_hidden(out, n - previous - 1);
        put_entry(out, n, bt.frames[i], level, snippets);
        previous = n;
    }
    if (!any) {
        out.put("\n<empty backtrace>");
        return;
    }
    // Unfiltered, every frame is listed and none is called hidden, not even
    // those past the resolution cap.
    const std::size_t highest = std::max(bt.total, bt.frames.size());
    if (filtering && highest > previous) put_hidden(out, highest - previous);
}

void write_hints(support::Out& out, bool captured, BacktraceLevel level) {
    if (captured) {
        out.put("Run with ");
        out.put(frame_filter_setting);
        out.put("=1 environment variable to disable frame filtering.");
    } else {
        out.put("Backtrace omitted. Run with ");
        out.put(general_backtrace_setting);
        out.put("=1 environment variable to display it.");
    }
    if (level != BacktraceLevel::Full) {
        out.put("\nRun with ");
        out.put(general_backtrace_setting);
        out.put("=full to include source snippets.");
    }
}

void write_closing(support::Out& out, const Backtrace* backtrace, BacktraceLevel level,
                   bool filtering, const SnippetSource& snippets) {
    if (backtrace != nullptr) {
        out.put("\n\n");
        write_backtrace_section(out, *backtrace, level, filtering, snippets);
    }
    out.put("\n\n");
    write_hints(out, backtrace != nullptr, level);
}

}  // namespace mirvel::report
