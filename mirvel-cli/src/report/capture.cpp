#include "report/capture.hpp"

#include <backtrace.h>

#include <algorithm>
#include <cstring>

#include "report/demangle.hpp"

namespace mirvel::report {

namespace {

void ignore_error(void*, const char*, int) {}

// Made once, at install; resolving reads the debug information on first use.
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

// The frame name of `symbol`, demangled straight into the store's spare room
// and not yet kept there; a name shown as it is points into libbacktrace's state.
std::string_view shown_name(FrameStore& store, const char* symbol) {
    return frame_name(symbol, store.spare());
}

// Keeps a name that shown_name gave, unless it is there already.
std::string_view keep_name(FrameStore& store, std::string_view name) {
    if (name.data() == store.spare().data()) return store.commit(name.size());
    return store.keep(name);
}

struct SymbolLookup {
    FrameStore* store;
    std::optional<std::string_view> name;
};

void on_symbol(void* data, std::uintptr_t, const char* symname, std::uintptr_t, std::uintptr_t) {
    auto& lookup = *static_cast<SymbolLookup*>(data);
    if (symname != nullptr) lookup.name = shown_name(*lookup.store, symname);
}

struct Resolving {
    FrameStore* store;
    std::uintptr_t pc;
};

// Once per function of a machine frame, inlined ones first. libbacktrace
// gives the linkage name where the debug information has one, inlined
// functions included, and the plain name otherwise.
int on_function(void* data, std::uintptr_t, const char* filename, int lineno,
                const char* function) {
    auto& r = *static_cast<Resolving*>(data);
    if (r.store->full()) return 1;
    std::optional<std::string_view> name;
    if (function != nullptr) {
        name = keep_name(*r.store, shown_name(*r.store, function));
    } else {
        SymbolLookup lookup{r.store, std::nullopt};
        backtrace_syminfo(state, r.pc, on_symbol, ignore_error, &lookup);
        if (lookup.name) name = keep_name(*r.store, *lookup.name);
    }
    std::optional<std::string_view> file;
    if (filename != nullptr) file = filename;
    std::optional<std::uint32_t> line;
    if (lineno > 0) line = static_cast<std::uint32_t>(lineno);
    if (name || file || line) {
        r.store->add(std::nullopt, file, line);
        r.store->back().name = name;
    }
    return 0;
}

// GCC gives a function of internal linkage (an anonymous namespace, `static`)
// no linkage name in the debug info, so its name there lacks the namespaces.
// The symbol table still has the qualified name of the machine frame's own
// function, which libbacktrace reports last; inlined ones stay as they are.
void qualify_outermost(std::uintptr_t pc, FrameStore& store) {
    Frame& f = store.back();
    if (!f.name || f.name->find("::") != std::string_view::npos) return;
    SymbolLookup lookup{&store, std::nullopt};
    backtrace_syminfo(state, pc, on_symbol, ignore_error, &lookup);
    if (!lookup.name) return;
    const std::string_view symbol = *lookup.name;
    if (symbol.size() > f.name->size() + 2 && symbol.ends_with(*f.name) &&
        symbol.substr(0, symbol.size() - f.name->size()).ends_with("::")) {
        f.name = keep_name(store, symbol);
    }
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
    // Machine frames left unresolved once the store is full still count as hidden.
    std::size_t unresolved = machine.total - machine.count;
    for (std::size_t i = 0; i < machine.count; ++i) {
        if (into.full()) {
            unresolved += machine.count - i;
            break;
        }
        const std::size_t before = into.size();
        Resolving r{&into, machine.pcs[i]};
        backtrace_pcinfo(state, machine.pcs[i], on_function, ignore_error, &r);
        if (into.size() > before) qualify_outermost(machine.pcs[i], into);
    }
    into.set_total(into.size() + unresolved);
}

}  // namespace mirvel::report
