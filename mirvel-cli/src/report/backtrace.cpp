#include "report/backtrace.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "report/colour.hpp"
#include "report/text.hpp"

namespace mirvel::report {

namespace {

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return s.starts_with(p); });
}

bool is_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The qualified name alone: without a leading return type ("void std::sort<...>")
// and without the parameter list and what follows it ("(int) const").
std::string_view qualified_name(std::string_view name) {
    int depth = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // "operator<", "operator()" and the like: the symbol is part of the name.
        if (c == 'r' && name.substr(0, i + 1).ends_with("operator") &&
            (i + 1 == name.size() || !is_identifier_char(name[i + 1]))) {
            std::size_t j = i + 1;
            if (name.substr(j).starts_with("()")) {
                j += 2;
            } else {
                while (j < name.size() && std::string_view("<>=!+-*/%&|^~[],").find(name[j]) !=
                                              std::string_view::npos) {
                    ++j;
                }
            }
            // An operator template: the demangler puts a blank before its
            // arguments ("operator<< <char>"), which is no return type's end.
            if (name.substr(j).starts_with(" <")) ++j;
            i = j - 1;
            continue;
        }
        if (c == '<' || c == '[' || c == '{') {
            ++depth;
        } else if (c == '>' || c == ']' || c == '}') {
            depth = std::max(0, depth - 1);
        } else if (c == '(') {
            // A parameter list follows a name or template arguments; a
            // parenthesis after "::" opens "(anonymous namespace)".
            if (depth == 0 && i > 0 && (is_identifier_char(name[i - 1]) || name[i - 1] == '>')) {
                return name.substr(begin, i - begin);
            }
            ++depth;
        } else if (c == ')') {
            depth = std::max(0, depth - 1);
        } else if (c == ' ' && depth == 0) {
            begin = i + 1;
        }
    }
    return name.substr(begin);
}

std::string demangled(const char* symbol) {
    std::string_view raw(symbol);
    if (raw.starts_with("_Z")) {
        int status = 0;
        char* text = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
        if (status == 0 && text != nullptr) {
            std::string out(qualified_name(text));
            std::free(text);
            return out;
        }
        std::free(text);
    }
    return std::string(qualified_name(raw));
}

std::string normalised(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool is_report_handler(const Frame& f) {
    if (f.name && qualified_name(*f.name).starts_with("mirvel::report::")) return true;
    return f.file && normalised(*f.file).find("mirvel-cli/src/report/") != std::string::npos;
}

// Capturing a backtrace or raising a crash: the hooks, the unwinder, abort and signals.
bool is_crash_machinery(const Frame& f) {
    if (!f.name) return false;
    const std::string_view n = qualified_name(*f.name);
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
    const std::string_view n = qualified_name(*f.name);
    return n == "__libc_start_call_main" || n == "_start" || n.starts_with("__libc_start_main");
}

void ignore_error(void*, const char*, int) {}

backtrace_state* state() {
    // Made on first use only: at level off nothing of this runs.
    static backtrace_state* const s = backtrace_create_state(nullptr, 0, ignore_error, nullptr);
    return s;
}

struct Machine {
    std::vector<std::uintptr_t> pcs;
    std::size_t total = 0;
};

int on_pc(void* data, std::uintptr_t pc) {
    auto& m = *static_cast<Machine*>(data);
    if (m.pcs.size() < max_machine_frames) m.pcs.push_back(pc);
    ++m.total;
    return 0;
}

void on_symbol(void* data, std::uintptr_t, const char* symname, std::uintptr_t, std::uintptr_t) {
    if (symname != nullptr) *static_cast<std::optional<std::string>*>(data) = demangled(symname);
}

struct Resolving {
    std::vector<Frame>* frames;
    std::uintptr_t pc;
};

int on_function(void* data, std::uintptr_t, const char* filename, int lineno,
                const char* function) {
    auto& r = *static_cast<Resolving*>(data);
    Frame f;
    if (function != nullptr) {
        f.name = demangled(function);
    } else {
        backtrace_syminfo(state(), r.pc, on_symbol, ignore_error, &f.name);
    }
    if (filename != nullptr) f.file = filename;
    if (lineno > 0) f.line = static_cast<std::uint32_t>(lineno);
    if (f.name || f.file || f.line) r.frames->push_back(std::move(f));
    return 0;
}

// GCC gives a function of internal linkage (an anonymous namespace, `static`)
// no linkage name in the debug info, so its name there lacks the namespaces.
// The symbol table still has the qualified name of the machine frame's own
// function, which libbacktrace reports last; inlined ones stay as they are.
void qualify_outermost(backtrace_state* s, std::uintptr_t pc, Frame& f) {
    if (!f.name || f.name->find("::") != std::string::npos) return;
    std::optional<std::string> symbol;
    backtrace_syminfo(s, pc, on_symbol, ignore_error, &symbol);
    if (symbol && symbol->ends_with("::" + *f.name)) f.name = std::move(symbol);
}

constexpr std::size_t field_width = 80;

void append_hidden(std::string& out, std::size_t count) {
    std::string text = "\xe2\x8b\xae " + std::to_string(count) +
                       (count == 1 ? " frame" : " frames") + " hidden \xe2\x8b\xae";
    const std::size_t width = char_count(text);
    const std::size_t fill = width < field_width ? field_width - width : 0;
    out += '\n';
    out += colour::hidden_frames;
    out.append(fill / 2, ' ');
    out += text;
    out.append(fill - fill / 2, ' ');
    out += colour::reset;
}

void append_snippet(std::string& out, const std::string& file, std::uint32_t line) {
    // Regular files only: a FIFO would block the report, a device never end.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    std::ifstream in(file);
    if (!in) return;
    const std::uint32_t first = line > 2 ? line - 2 : 1;
    std::string text;
    for (std::uint32_t n = 1; n < first + 5 && std::getline(in, text); ++n) {
        if (n < first) continue;
        out += '\n';
        if (n == line) {
            append_coloured(out, colour::current_line, right_aligned(n, 8));
            out += ' ';
            append_coloured(out, colour::current_line, ">");
            out += ' ';
            append_coloured(out, colour::current_line, text);
        } else {
            out += right_aligned(n, 8);
            out += " \xe2\x94\x82 ";
            out += text;
        }
    }
}

void append_entry(std::string& out, std::size_t number, const Frame& f, BacktraceLevel level) {
    const std::string_view name = f.name ? std::string_view(*f.name) : "<unknown>";
    std::string_view path = name;
    std::string_view hash = "<unknown>";
    if (name.size() >= 20) {
        const std::string_view tail = name.substr(name.size() - 19);
        if (tail.starts_with("::h") && std::all_of(tail.begin() + 3, tail.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            })) {
            hash = tail;
            path = name.substr(0, name.size() - 19);
        }
    }
    out += '\n';
    out += right_aligned(number, 2);
    out += ": ";
    append_coloured(out, is_own_code(f) ? colour::own_code : colour::other_code, path);
    append_coloured(out, colour::hash, hash);
    out += "\n    at ";
    append_location(out, f.file ? std::string_view(*f.file) : "<unknown source file>",
                    f.line ? std::to_string(*f.line) : "<unknown line>");
    if (level == BacktraceLevel::Full && f.file && f.line) append_snippet(out, *f.file, *f.line);
}

}  // namespace

Backtrace capture() {
    Backtrace bt;
    backtrace_state* s = state();
    if (s == nullptr) return bt;
    Machine machine;
    backtrace_simple(s, 0, on_pc, ignore_error, &machine);
    for (const std::uintptr_t pc : machine.pcs) {
        const std::size_t before = bt.frames.size();
        Resolving r{&bt.frames, pc};
        backtrace_pcinfo(s, pc, on_function, ignore_error, &r);
        if (bt.frames.size() > before) qualify_outermost(s, pc, bt.frames.back());
    }
    bt.total = bt.frames.size() + (machine.total - machine.pcs.size());
    return bt;
}

bool is_own_code(const Frame& f) {
    if (f.name && starts_with_any(qualified_name(*f.name), {"std::",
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
    if (f.file && starts_with_any(normalised(*f.file),
                                  {"/usr/include/", "/usr/lib/", "/usr/src/", "./", "../"})) {
        return false;
    }
    return true;
}

std::vector<std::size_t> kept_frames(const std::vector<Frame>& frames) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (is_crash_machinery(frames[i])) from = i + 1;
    }
    std::size_t to = frames.size();
    for (std::size_t i = from; i < frames.size(); ++i) {
        if (is_start_up(frames[i])) {
            to = i;
            break;
        }
    }
    std::vector<std::size_t> kept;
    for (std::size_t i = from; i < to; ++i) {
        if (frames[i].name && !is_report_handler(frames[i])) kept.push_back(i + 1);
    }
    return kept;
}

std::string backtrace_section(const Backtrace& bt, BacktraceLevel level, bool filtering) {
    // 34 + 11 + 35 characters.
    std::string out;
    for (int i = 0; i < 34; ++i) out += "\xe2\x94\x81";
    out += " BACKTRACE ";
    for (int i = 0; i < 35; ++i) out += "\xe2\x94\x81";

    std::vector<std::size_t> kept;
    if (filtering) {
        kept = kept_frames(bt.frames);
    } else {
        for (std::size_t n = 1; n <= bt.frames.size(); ++n) kept.push_back(n);
    }
    if (kept.empty()) {
        out += "\n<empty backtrace>";
        return out;
    }
    std::size_t previous = 0;
    for (const std::size_t n : kept) {
        if (n - previous - 1 > 0) append_hidden(out, n - previous - 1);
        append_entry(out, n, bt.frames[n - 1], level);
        previous = n;
    }
    // Unfiltered, every frame is listed and none is called hidden, not even
    // those past the resolution cap.
    const std::size_t highest = std::max(bt.total, bt.frames.size());
    if (filtering && highest > previous) append_hidden(out, highest - previous);
    return out;
}

std::string indent_section(std::string_view section) { return indent_lines(section, "  ", "  "); }

}  // namespace mirvel::report
