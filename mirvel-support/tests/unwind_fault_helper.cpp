// Test-only: installs the report handler and crashes where the stack cannot
// be walked, so that capturing the crash's backtrace faults in the unwinder.
// What a crash report has written by then is what a user gets.

#include "report/handler.hpp"

namespace {

// x86-64: the unwind information of the trapping instruction says the frame
// ends at address 16, so the unwinder reads the caller's registers from page 0.
[[gnu::noinline]] void trap_in_an_unwalkable_frame() {
#if defined(__x86_64__)
    asm volatile(
        ".cfi_remember_state\n\t"
        ".cfi_def_cfa %%rax, 0\n\t"
        "movl $16, %%eax\n\t"
        "ud2\n\t"
        ".cfi_restore_state" ::
            : "rax", "memory");
#endif
}

}  // namespace

int main() {
    if (auto installed = mirvel::report::install(); !installed) return 2;
    trap_in_an_unwalkable_frame();
    return 3;  // another architecture: the test is skipped
}
