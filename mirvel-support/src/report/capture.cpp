#include "report/capture.hpp"

#include <backtrace.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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
// functions included, and the plain name otherwise. Without a function the
// debug information names nothing here (assembly, or debug information that
// could not be read for want of memory): the line it gives then belongs to
// whatever code the line table says, often an inlined callee, so only the
// symbol table's name is kept.
int on_function(void* data, std::uintptr_t, const char* filename, int lineno,
                const char* function) {
    auto& r = *static_cast<Resolving*>(data);
    if (r.store->full()) return 1;
    std::optional<std::string_view> name;
    std::optional<std::string_view> file;
    std::optional<std::uint32_t> line;
    if (function != nullptr) {
        name = keep_name(*r.store, shown_name(*r.store, function));
        if (filename != nullptr) file = filename;
        if (lineno > 0) line = static_cast<std::uint32_t>(lineno);
    } else {
        SymbolLookup lookup{r.store, std::nullopt};
        backtrace_syminfo(state, r.pc, on_symbol, ignore_error, &lookup);
        if (lookup.name) name = keep_name(*r.store, *lookup.name);
    }
    if (name || file || line) {
        r.store->add(std::nullopt, file, line);
        r.store->back().name = name;
    }
    return 0;
}

// GCC gives a function of internal linkage (an anonymous namespace, `static`)
// no linkage name in the debug info, so its name there lacks the namespaces,
// and spells template arguments its own way (`long int`). The symbol table
// has the machine frame's own function under its linkage name, demangled as
// everywhere else: that name wins for the frame libbacktrace reports last.
void qualify_outermost(std::uintptr_t pc, FrameStore& store) {
    Frame& f = store.back();
    SymbolLookup lookup{&store, std::nullopt};
    backtrace_syminfo(state, pc, on_symbol, ignore_error, &lookup);
    if (lookup.name && lookup.name != f.name) f.name = keep_name(store, *lookup.name);
}

// A machine frame that the debug information cannot resolve at all may still
// have a symbol.
void resolve_symbol_only(std::uintptr_t pc, FrameStore& store) {
    SymbolLookup lookup{&store, std::nullopt};
    backtrace_syminfo(state, pc, on_symbol, ignore_error, &lookup);
    if (lookup.name) {
        store.add(std::nullopt, std::nullopt, std::nullopt);
        store.back().name = keep_name(store, *lookup.name);
    }
}

struct Job {
    FrameStore* into;
    const Machine* machine;
};

void resolve(const Job& job) {
    FrameStore& into = *job.into;
    const Machine& machine = *job.machine;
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
        if (into.size() > before) {
            qualify_outermost(machine.pcs[i], into);
        } else {
            resolve_symbol_only(machine.pcs[i], into);
        }
    }
    into.set_total(into.size() + unresolved);
}

// libbacktrace opens the objects that dl_iterate_phdr lists by the names it
// gives, and the vDSO's is relative ("linux-vdso.so.1"): from the working
// directory, a FIFO of that name would block the report and a crafted file
// would be read as debug information. Resolving therefore runs from "/", and
// the directory kept at install is restored afterwards.
int kept_directory = -1;

class FromRoot {
 public:
    FromRoot() : back(kept_directory) {
        if (back < 0) back = own = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        // Without a way back, the process stays at "/": a report must not read
        // from where it happened to run.
        changed = ::chdir("/") == 0;
    }
    ~FromRoot() {
        if (changed && back >= 0) static_cast<void>(::fchdir(back));
        if (own >= 0) ::close(own);
    }
    FromRoot(const FromRoot&) = delete;
    FromRoot& operator=(const FromRoot&) = delete;

 private:
    int back;
    int own = -1;
    bool changed = false;
};

std::span<char> resolution_stack;

// ASan warns of swapcontext, and may misread the stack it switches to.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool may_switch_stacks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool may_switch_stacks = false;
#else
constexpr bool may_switch_stacks = true;
#endif
#else
constexpr bool may_switch_stacks = true;
#endif

const Job* pending = nullptr;
ucontext_t caller;

void run_pending() { resolve(*pending); }

bool on_signal_stack() {
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK) != 0;
}

// Runs the job on the resolution stack unless it runs on the signal stack
// already, where the crash handler left room for it.
void resolve_on_own_stack(const Job& job) {
    if (!may_switch_stacks || on_signal_stack()) return resolve(job);
    std::span<char> stack = resolution_stack;
    void* mapped = MAP_FAILED;
    if (stack.empty()) {
        mapped = mmap(nullptr, resolution_stack_bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) return resolve(job);
        stack = std::span(static_cast<char*>(mapped), resolution_stack_bytes);
    }
    ucontext_t worker{};
    if (getcontext(&worker) != 0) return resolve(job);
    worker.uc_stack.ss_sp = stack.data();
    worker.uc_stack.ss_size = stack.size();
    worker.uc_link = &caller;
    makecontext(&worker, run_pending, 0);
    pending = &job;
    if (swapcontext(&caller, &worker) != 0) resolve(job);
    pending = nullptr;
    if (mapped != MAP_FAILED) munmap(mapped, resolution_stack_bytes);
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
    if (kept_directory < 0) kept_directory = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (state == nullptr) state = backtrace_create_state(nullptr, 0, ignore_error, nullptr);
    return state != nullptr;
}

void use_resolution_stack(std::span<char> stack) { resolution_stack = stack; }

void capture(FrameStore& into) {
    into.clear();
    if (!prepare_capture()) return;
    Machine machine;
    backtrace_simple(state, 0, on_pc, ignore_error, &machine);
    const FromRoot from_root;
    resolve_on_own_stack(Job{&into, &machine});
}

}  // namespace mirvel::report
