// The crash path end to end, where a helper of the support's own can show it
// better than the programs: a crash whose backtrace cannot be captured.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.hpp"

namespace {

using namespace mirvel::testing;

Outcome run_unwind_fault(std::vector<std::string> env) {
    env.emplace_back("PATH=/usr/bin:/bin");
#if MIRVEL_SANITIZED
    env.emplace_back("ASAN_OPTIONS=handle_segv=0:handle_sigill=0");
#endif
    return run(Spawn{MIRVEL_UNWIND_FAULT_HELPER_PATH, {"unwind_fault_helper"}, std::move(env)});
}

// Capturing can fault or stall (a stack the crash left broken, debug
// information that cannot be read); the report's first lines must be out
// before it starts, and the crash's status stays.
TEST(CrashReport, the_head_is_written_before_the_backtrace_is_captured) {
    const std::string message = "Illegal instruction (SIGILL)";
    const std::string whole = crash_report(message, "<unknown>");
    const Outcome plain = run_unwind_fault({});
    if (plain.status == 3) GTEST_SKIP() << "the helper's broken frame is made for x86-64 only";
    ASSERT_EQ(plain.err, whole);
    ASSERT_EQ(plain.status, 101);

    const std::string head = whole.substr(0, whole.find("\n\n"));
    for (const std::string level : {"1", "full"}) {
        SCOPED_TRACE(level);
        const Outcome o = run_unwind_fault({"MIRVEL_BACKTRACE=" + level});
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, head);
        EXPECT_EQ(o.status, 101);
    }
}

}  // namespace
