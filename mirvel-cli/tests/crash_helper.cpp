// Test-only: installs the report handler and crashes in the way argv[1] names.
// The shipped program has no such switch.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/capture.hpp"
#include "report/failure.hpp"
#include "report/handler.hpp"

// The sanitizers bring their own allocator; this one would take its place.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIRVEL_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define MIRVEL_OWN_ALLOCATOR 0
#endif
#endif
#ifndef MIRVEL_OWN_ALLOCATOR
#define MIRVEL_OWN_ALLOCATOR 1
#endif

namespace {

// A page that may not be touched: writing to it is a real fault (si_code > 0),
// with no undefined behaviour for a sanitizer to stop at first.
// Made before main, so that faulting needs no call at all.
void* const no_access_page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

[[gnu::noinline]] void fault() { *static_cast<volatile int*>(no_access_page) = 1; }

}  // namespace

#if MIRVEL_OWN_ALLOCATOR

// The process's allocator: size classes with free lists over mmap'd chunks,
// behind one spin lock, so that a fault while the lock is held leaves every
// later allocation blocked, as a fault inside a real allocator does. It
// counts its calls, so that a test can see whether some code allocates.
namespace own_allocator {

constexpr std::size_t header_size = 16;  // keeps every block 16-byte aligned
constexpr std::size_t class_count = 17;  // blocks of 16 B .. 1 MiB, header included
constexpr std::size_t largest_class = std::size_t{16} << (class_count - 1);
constexpr std::size_t chunk_size = std::size_t{8} << 20;
constexpr std::size_t page_size = 4096;

// `tag`: a size class, or for a block mapped on its own the mapping's length.
struct Header {
    std::size_t tag;
    void* base;
};

struct FreeBlock {
    FreeBlock* next;
};

FreeBlock* free_lists[class_count];
char* bump = nullptr;
char* bump_end = nullptr;
std::atomic_flag lock = ATOMIC_FLAG_INIT;
std::atomic<std::size_t> calls{0};
std::atomic<bool> fault_armed{false};

struct Guard {
    Guard() {
        while (lock.test_and_set(std::memory_order_acquire)) sched_yield();
    }
    ~Guard() { lock.clear(std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

void* map(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

Header* header_of(void* p) { return static_cast<Header*>(p) - 1; }

std::size_t capacity(void* p) {
    const Header* h = header_of(p);
    if (h->tag < class_count) return (std::size_t{16} << h->tag) - header_size;
    return h->tag - static_cast<std::size_t>(static_cast<char*>(p) - static_cast<char*>(h->base));
}

void* from_class(std::size_t need) {
    std::size_t c = 0;
    while ((std::size_t{16} << c) < need) ++c;
    const std::size_t bytes = std::size_t{16} << c;
    const Guard guard;
    if (fault_armed.load()) fault();
    char* block = nullptr;
    if (FreeBlock* f = free_lists[c]) {
        free_lists[c] = f->next;
        block = reinterpret_cast<char*>(f);
    } else {
        if (static_cast<std::size_t>(bump_end - bump) < bytes) {
            char* chunk = static_cast<char*>(map(chunk_size));
            if (chunk == nullptr) return nullptr;
            bump = chunk;
            bump_end = chunk + chunk_size;
        }
        block = bump;
        bump += bytes;
    }
    *reinterpret_cast<Header*>(block) = Header{c, nullptr};
    return block + header_size;
}

void* allocate(std::size_t size, std::size_t alignment) {
    calls.fetch_add(1, std::memory_order_relaxed);
    if (size > (std::size_t{1} << 60) || alignment > page_size) {
        errno = ENOMEM;
        return nullptr;
    }
    if (alignment <= 16 && size + header_size <= largest_class) {
        void* p = from_class(size + header_size);
        if (p == nullptr) errno = ENOMEM;
        return p;
    }
    const std::size_t align = alignment < 16 ? 16 : alignment;
    const std::size_t length = (size + header_size + align + page_size - 1) / page_size * page_size;
    char* base = static_cast<char*>(map(length));
    if (base == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    const auto first = reinterpret_cast<std::uintptr_t>(base) + header_size;
    char* p = base + ((first + align - 1) / align * align - reinterpret_cast<std::uintptr_t>(base));
    *header_of(p) = Header{length, base};
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    Header* h = header_of(p);
    if (h->tag >= class_count) {
        munmap(h->base, h->tag);
        return;
    }
    const Guard guard;
    auto* f = reinterpret_cast<FreeBlock*>(h);
    f->next = free_lists[h->tag];
    free_lists[h->tag] = f;
}

}  // namespace own_allocator

// The whole malloc family, so that a static link takes nothing of the C library's allocator.
extern "C" {
void* malloc(std::size_t size) noexcept { return own_allocator::allocate(size, 16); }
void free(void* p) noexcept { own_allocator::release(p); }
void* calloc(std::size_t count, std::size_t size) noexcept {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = own_allocator::allocate(count * size, 16);
    if (p != nullptr) std::memset(p, 0, count * size);
    return p;
}
void* realloc(void* old, std::size_t size) noexcept {
    if (old == nullptr) return malloc(size);
    if (size <= own_allocator::capacity(old)) return old;
    void* p = malloc(size);
    if (p == nullptr) return nullptr;
    std::memcpy(p, old, own_allocator::capacity(old));
    free(old);
    return p;
}
void* reallocarray(void* old, std::size_t count, std::size_t size) noexcept {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(old, count * size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return own_allocator::allocate(size, alignment);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return own_allocator::allocate(size, alignment);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    void* p = own_allocator::allocate(size, alignment);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(std::size_t size) noexcept {
    return own_allocator::allocate(size, own_allocator::page_size);
}
void* pvalloc(std::size_t size) noexcept {
    return own_allocator::allocate(size, own_allocator::page_size);
}
std::size_t malloc_usable_size(void* p) noexcept {
    return p == nullptr ? 0 : own_allocator::capacity(p);
}
}

#endif  // MIRVEL_OWN_ALLOCATOR

// A frame whose linkage name has the longest length the demangler is given,
// 1020 characters: `_Z10long_namedIJiii...EEvv`, one `i` per argument.
// Demangling it takes the most stack per character there is.
template <class... T>
[[gnu::noinline]] void long_named() {
    fault();
}

template <std::size_t... I>
void call_long_named(std::index_sequence<I...>) {
    long_named<decltype(static_cast<void>(I), 0)...>();
}

// A failure report made inside a frame whose linkage name is as long, 1024
// characters: demangling it needs far more stack than a small stack limit leaves.
template <class... T>
[[gnu::noinline]] int failing_long_named() {
    const mirvel::report::Failure failure(mirvel::report::HandlerError::AlreadyInstalled);
    std::fputs(("Error: " + mirvel::report::long_form(failure) + "\n").c_str(), stderr);
    return 1;
}

template <std::size_t... I>
int call_failing_long_named(std::index_sequence<I...>) {
    return failing_long_named<decltype(static_cast<void>(I), 0)...>();
}

namespace {

// Kept from the optimiser: each call's frame stays, and the call is no tail call.
volatile int keep_recursing = 1;

[[gnu::noinline]] std::size_t recurse(std::size_t depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (keep_recursing == 0) return depth;
    return recurse(depth + 1) + static_cast<std::size_t>(frame[0]);
}

// A real division: volatile operands keep the optimiser from turning it into
// comparisons (1 / b needs no divide), and UBSan would report it first.
[[gnu::noinline, gnu::no_sanitize("integer-divide-by-zero")]] int divide(int a, int b) {
    const volatile int dividend = a;
    const volatile int divisor = b;
    return dividend / divisor;
}

// Touches a shared mapping of a file past the file's end.
[[gnu::noinline]] void bus_error() {
    const int fd = memfd_create("crash_helper", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 4096) != 0) return;
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED || ftruncate(fd, 0) != 0) return;
    *static_cast<volatile char*>(p) = 1;
}

void on_timer(int) { fault(); }

// Allocations of varied sizes, kept and dropped, until the timer faults.
[[gnu::noinline]] void churn() {
    unsigned delay = 0;
    if (getrandom(&delay, sizeof delay, 0) != sizeof delay) delay = 7;
    struct sigaction action{};
    action.sa_handler = on_timer;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_usec = static_cast<suseconds_t>(1000 + delay % 50000);
    setitimer(ITIMER_REAL, &timer, nullptr);
    std::vector<std::string> held(256);
    std::vector<std::size_t> grown;
    for (std::size_t i = 0;; ++i) {
        held[i % held.size()] = std::string(16 + (i * 7919) % 4000, 'x');
        grown.push_back(i);
        if (grown.size() > 100000) std::vector<std::size_t>().swap(grown);
    }
}

// A report that cannot be written: standard error becomes a pipe that is
// full and never read, so writing the report waits for ever.
[[gnu::noinline]] void stall() {
    int p[2];
    if (pipe2(p, O_NONBLOCK) != 0) return;
    char block[4096] = {};
    while (write(p[1], block, sizeof block) > 0) {
    }
    dup2(p[1], STDERR_FILENO);
    fault();
}

#if MIRVEL_OWN_ALLOCATOR
_Unwind_Reason_Code count_frame(_Unwind_Context*, void* data) {
    ++*static_cast<int*>(data);
    return _URC_NO_REASON;
}

mirvel::report::FrameStore frames;
#endif

// How many allocations the first unwind of the process makes, and then the
// first capture, which reads the debug information: none, unless the link
// leaves the unwinder to register and sort frame tables itself.
int unwind_allocations() {
#if MIRVEL_OWN_ALLOCATOR
    int count = 0;
    const std::size_t before = own_allocator::calls.load();
    _Unwind_Backtrace(count_frame, &count);
    const std::size_t unwind = own_allocator::calls.load() - before;
    mirvel::report::capture(frames);
    const std::size_t resolved = own_allocator::calls.load() - before - unwind;
    std::printf("frames %s, allocations %zu; capture: frames %s, allocations %zu\n",
                count > 1 ? "found" : "missing", unwind, frames.size() > 1 ? "found" : "missing",
                resolved);
    return 0;
#else
    return 5;
#endif
}

[[gnu::noinline]] void crash_as(std::string_view how) {
    if (how == "panic") mirvel::report::panic("internal check failed");
    if (how == "throw") throw std::runtime_error("escaped exception");
    if (how == "throw-int") throw 42;
    if (how == "terminate") std::terminate();
    if (how == "abort") std::abort();
    if (how == "segv") *static_cast<volatile char*>(no_access_page) = 1;
    if (how == "fpe") std::printf("%d\n", divide(1, keep_recursing - 1));
    if (how == "bus") bus_error();
    if (how == "ill") __builtin_trap();
    if (how == "stack-overflow") std::printf("%zu\n", recurse(0));
    if (how == "timer") churn();
    if (how == "stall") stall();
    if (how == "long-name") call_long_named(std::make_index_sequence<1000>());
    if (how == "oom") {
        // Untouched blocks, so only the address-space limit the test sets is spent.
        std::vector<std::unique_ptr<char[]>> hoard;
        for (;;) hoard.emplace_back(new char[std::size_t{1} << 24]);
    }
#if MIRVEL_OWN_ALLOCATOR
    if (how == "allocator") {
        own_allocator::fault_armed = true;
        std::free(std::malloc(64));
    }
    if (how == "first-allocation") std::free(std::malloc(64));  // armed before install
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view how = argc > 1 ? argv[1] : "";
#if MIRVEL_OWN_ALLOCATOR
    // The process's first allocation faults, wherever it is made: install
    // must have its hooks in place before it makes one.
    if (how == "first-allocation") own_allocator::fault_armed = true;
#endif
    if (auto installed = mirvel::report::install(); !installed) return 2;
    if (how == "install-twice") {
        auto again = mirvel::report::install();
        if (again) return 3;
        std::fputs(("Error: " + mirvel::report::long_form(again.error()) + "\n").c_str(), stderr);
        return 1;
    }
    if (how == "unwind-allocations") return unwind_allocations();
    if (how == "long-name-failure") return call_failing_long_named(std::make_index_sequence<996>());
    if (how == "wait") {
        // Until a signal from outside ends the process; the line says the handler is in place.
        std::fputs("waiting\n", stdout);
        std::fflush(stdout);
        for (;;) pause();
    }
    crash_as(how);
    return 4;
}
