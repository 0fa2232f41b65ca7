#include "report/capture.hpp"

#include <backtrace.h>
#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mirvel::report {

namespace {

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
            if (name.substr(j).starts_with(" <")) ++j;
            i = j - 1;
            continue;
        }
        if (c == '<' || c == '[' || c == '{') {
            ++depth;
        } else if (c == '>' || c == ']' || c == '}') {
            depth = std::max(0, depth - 1);
        } else if (c == '(') {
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

void ignore_error(void*, const char*, int) {}

backtrace_state* state = nullptr;

struct Machine {
    std::uintptr_t pcs[max_machine_frames];
    std::size_t count = 0;
    std::size_t total = 0;
};

int on_pc(void* data, std::uintptr_t pc) {
    auto& m = *static_cast<Machine*>(data);
    if (m.count < max_machine_frames) m.pcs[m.count++] = pc;
    ++m.total;
    return 0;
}

void on_symbol(void* data, std::uintptr_t, const char* symname, std::uintptr_t, std::uintptr_t) {
    if (symname != nullptr) *static_cast<std::optional<std::string>*>(data) = demangled(symname);
}

struct Resolving {
    FrameStore* store;
    std::uintptr_t pc;
};

int on_function(void* data, std::uintptr_t, const char* filename, int lineno,
                const char* function) {
    auto& r = *static_cast<Resolving*>(data);
    if (r.store->full()) return 1;
    std::optional<std::string> name;
    if (function != nullptr) {
        name = demangled(function);
    } else {
        backtrace_syminfo(state, r.pc, on_symbol, ignore_error, &name);
    }
    std::optional<std::string_view> file;
    if (filename != nullptr) file = filename;
    std::optional<std::uint32_t> line;
    if (lineno > 0) line = static_cast<std::uint32_t>(lineno);
    if (name || file || line) r.store->add(name, file, line);
    return 0;
}

// GCC gives a function of internal linkage (an anonymous namespace, `static`)
// no linkage name in the debug info, so its name there lacks the namespaces.
// The symbol table still has the qualified name of the machine frame's own
// function, which libbacktrace reports last; inlined ones stay as they are.
void qualify_outermost(std::uintptr_t pc, FrameStore& store) {
    Frame& f = store.back();
    if (!f.name || f.name->find("::") != std::string_view::npos) return;
    std::optional<std::string> symbol;
    backtrace_syminfo(state, pc, on_symbol, ignore_error, &symbol);
    if (symbol && symbol->ends_with("::" + std::string(*f.name))) f.name = store.keep(*symbol);
}

}  // namespace

void FrameStore::add(std::optional<std::string_view> name, std::optional<std::string_view> file,
                     std::optional<std::uint32_t> line) {
    if (full()) return;
    Frame& f = frames[count++];
    f.name = name ? std::optional(keep(*name)) : std::nullopt;
    f.file = file ? std::optional(keep(*file)) : std::nullopt;
    f.line = line;
}

std::string_view FrameStore::commit(std::size_t n) {
    n = std::min(n, text.size() - used);
    const std::string_view kept(text.data() + used, n);
    used += n;
    return kept;
}

std::string_view FrameStore::keep(std::string_view s) {
    const std::size_t n = std::min(s.size(), text.size() - used);
    std::memcpy(text.data() + used, s.data(), n);
    return commit(n);
}

bool prepare_capture() {
    if (state == nullptr) state = backtrace_create_state(nullptr, 0, ignore_error, nullptr);
    return state != nullptr;
}

void capture(FrameStore& into) {
    into.clear();
    if (!prepare_capture()) return;
    Machine machine;
    backtrace_simple(state, 0, on_pc, ignore_error, &machine);
    for (std::size_t i = 0; i < machine.count; ++i) {
        const std::size_t before = into.size();
        Resolving r{&into, machine.pcs[i]};
        backtrace_pcinfo(state, machine.pcs[i], on_function, ignore_error, &r);
        if (into.size() > before) qualify_outermost(machine.pcs[i], into);
    }
    into.set_total(into.size() + (machine.total - machine.count));
}

}  // namespace mirvel::report
