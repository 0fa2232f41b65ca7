// Test-only: installs the report handler and crashes in the way argv[1] names.
// The shipped program has no such switch.

#include <sys/mman.h>

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "report/failure.hpp"
#include "report/handler.hpp"

namespace {

[[gnu::noinline]] void crash_as(std::string_view how) {
    if (how == "panic") mirvel::report::panic("internal check failed");
    if (how == "throw") throw std::runtime_error("escaped exception");
    if (how == "throw-int") throw 42;
    if (how == "terminate") std::terminate();
    if (how == "segv") {
        // A page that may not be touched: a real fault, and no undefined
        // behaviour for a sanitizer to stop at first.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    }
    if (how == "oom") {
        // Untouched blocks, so only the address-space limit the test sets is spent.
        std::vector<std::unique_ptr<char[]>> hoard;
        for (;;) hoard.emplace_back(new char[std::size_t{1} << 24]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (auto installed = mirvel::report::install(); !installed) return 2;
    const std::string_view how = argc > 1 ? argv[1] : "";
    if (how == "install-twice") {
        auto again = mirvel::report::install();
        if (again) return 3;
        std::fputs(("Error: " + mirvel::report::long_form(again.error()) + "\n").c_str(), stderr);
        return 1;
    }
    crash_as(how);
    return 4;
}
