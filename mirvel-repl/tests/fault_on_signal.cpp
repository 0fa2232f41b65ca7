// Test-only, linked with mirvel's own main into mirvel_fault_helper: SIGUSR1
// makes a real fault wherever the program is, at the prompt included, so
// that a test can crash the session as a defect would. The shipped program
// has no such switch.

#include <sys/mman.h>

#include <csignal>

namespace {

// A write to a page that may not be touched is a fault from the kernel
// (si_code > 0), which the crash hook takes for a defect of the program's own.
void* const no_access_page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

void fault(int) { *static_cast<volatile int*>(no_access_page) = 1; }

// Before main, which installs the crash hook and leaves SIGUSR1 alone.
const bool armed = [] {
    struct sigaction action{};
    action.sa_handler = fault;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGUSR1, &action, nullptr) == 0;
}();

}  // namespace
