// Crash reports end to end: every way crash_helper crashes, the report it
// leaves on standard error and the status the process ends with.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e.hpp"

namespace {

using namespace mirvel::testing;

const std::string helper_source = "mirvel-cli/tests/crash_helper.cpp";
const std::string helper_file = std::string(MIRVEL_SOURCE_DIR) + "/" + helper_source;

std::string helper_line(const std::string& marker) {
    return mirvel::testing::line_of(helper_source, marker);
}

std::string head(const std::string& message) {
    return "\x1b[31mThe application panicked (crashed).\x1b[0m\nMessage:  \x1b[36m" + message +
           "\x1b[0m\nLocation: <unknown>";
}

std::string header_line() { return "  " + mirvel::testing::backtrace_header; }

TEST(CrashReport, internal_defects_print_six_lines_and_exit_101) {
    const std::string panic_at =
        "\x1b[35m" + helper_source + "\x1b[0m:\x1b[35m" + helper_line("report::panic(") + "\x1b[0m";
    struct Case {
        std::string how;
        std::string report;
    };
    const Case cases[] = {
        {"panic", crash_report("internal check failed", panic_at)},
        {"throw", crash_report("escaped exception", "<unknown>")},
        {"throw-int", crash_report("<non string panic payload>", "<unknown>")},
        {"terminate", crash_report("<non string panic payload>", "<unknown>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const Outcome o = run_crash(c.how);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.report);
        EXPECT_EQ(o.status, 101);
    }
    // The report setting plays no part in crash reports.
    EXPECT_EQ(run_crash("throw", {"MIRVEL_REPORT_BACKTRACE=full"}).err,
              crash_report("escaped exception", "<unknown>"));
}

TEST(CrashReport, running_out_of_memory_is_a_crash_report) {
#if MIRVEL_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator ends the process itself";
#endif
    const Outcome o = run_crash("oom", {}, std::size_t{512} << 20);
    EXPECT_EQ(o.err, crash_report("std::bad_alloc", "<unknown>"));
    EXPECT_EQ(o.status, 101);

    // The same for the program itself: a stack that outgrows the address space.
    // A wrapper such as valgrind needs more room than the limit leaves.
    if (mirvel::testing::wrapped()) return;
    std::string prog =
        ": a 1 1 1 1 1 1 1 1 ; : b a a a a a a a a ; : c b b b b b b b b ;"
        " : d c c c c c c c c ; : e d d d d d d d d ; : f e e e e e e e e ;";
    for (int i = 0; i < 400; ++i) prog += " f";
    Spawn program{cli, {"mirvel_cli", prog}, {}};
    program.address_space = std::size_t{256} << 20;
    const Outcome p = run(program);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, crash_report("std::bad_alloc", "<unknown>"));
    EXPECT_EQ(p.status, 101);
}

TEST(CrashReport, a_report_that_cannot_be_written_keeps_status_101) {
    for (const Stream err : {Stream::Closed, Stream::DevFull, Stream::BrokenPipe}) {
        Spawn s = crash_spawn("panic");
        s.err = err;
        EXPECT_EQ(run(s).status, 101);
    }
    // A file-size limit cuts the report short, and is no death by SIGXFSZ.
    Spawn limited = crash_spawn("panic");
    limited.err = Stream::File;
    limited.file_size = 40;
    const Outcome o = run(limited);
    EXPECT_EQ(o.status, 101);
    EXPECT_EQ(o.err, crash_report("internal check failed", "x").substr(0, 40));
}

struct Entry {
    std::string name;
    std::string at;  // file:line, without colours
};

// The frame entries of a crash report at level on, after checking that the
// report is whole: its head, the header line, nothing but hidden-frames lines
// and two-line entries, and the two hint lines.
std::vector<Entry> entries_of(const std::string& err, const std::string& message) {
    const std::string before = head(message) + "\n\n" + header_line() + "\n";
    const std::string after = "\n\n" + filter_hint + snippet_hint;
    EXPECT_TRUE(err.starts_with(before)) << err;
    EXPECT_TRUE(err.ends_with(after)) << err;
    if (!err.starts_with(before) || !err.ends_with(after)) return {};
    const auto lines =
        lines_of(err.substr(before.size(), err.size() - before.size() - after.size()));
    static const std::regex hidden(
        "  \x1b\\[96m +\xe2\x8b\xae \\d+ frames? hidden \xe2\x8b\xae +\x1b\\[0m");
    static const std::regex entry(
        "  (?: \\d|\\d{2,}): \x1b\\[(91|32)m(.+)\x1b\\[0m\x1b\\[90m<unknown>\x1b\\[0m");
    static const std::regex at(
        "      at \x1b\\[35m(.+)\x1b\\[0m:\x1b\\[35m(\\d+|<unknown line>)\x1b\\[0m");
    std::vector<Entry> entries;
    std::smatch m;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::regex_match(lines[i], hidden)) continue;
        if (!std::regex_match(lines[i], m, entry) || i + 1 == lines.size()) {
            ADD_FAILURE() << "not a frame entry: " << lines[i];
            return entries;
        }
        Entry e{m[2], ""};
        if (!std::regex_match(lines[++i], m, at)) {
            ADD_FAILURE() << "not an at line: " << lines[i];
            return entries;
        }
        e.at = m[1].str() + ":" + m[2].str();
        entries.push_back(e);
    }
    EXPECT_FALSE(entries.empty()) << err;
    return entries;
}

struct CrashCase {
    std::string how;
    std::string message;
    std::string innermost;  // the first frame shown
    std::string marker;     // its line in crash_helper.cpp; empty: any line of that file
};

const std::string segv = "Segmentation fault (SIGSEGV): invalid memory access";
const std::string fault_line = "*static_cast<volatile int*>(no_access_page) = 1;";

std::vector<CrashCase> signal_cases() {
    std::vector<CrashCase> cases = {
        {"segv", segv, "(anonymous namespace)::crash_as",
         "*static_cast<volatile char*>(no_access_page) = 1;"},
        {"abort", "Aborted (SIGABRT)", "(anonymous namespace)::crash_as", "std::abort()"},
        {"fpe", "Arithmetic exception (SIGFPE)", "(anonymous namespace)::divide",
         "return dividend / divisor;"},
        {"bus", "Bus error (SIGBUS)", "(anonymous namespace)::bus_error",
         "*static_cast<volatile char*>(p) = 1;"},
        {"ill", "Illegal instruction (SIGILL)", "(anonymous namespace)::crash_as",
         "__builtin_trap()"},
        // Where in its frame the overflow strikes depends on the code generated.
        {"stack-overflow", segv, "(anonymous namespace)::recurse", ""},
    };
#if !MIRVEL_SANITIZED
    cases.push_back({"allocator", segv, "(anonymous namespace)::fault", fault_line});
#endif
    return cases;
}

TEST(CrashReport, every_defect_signal_prints_the_six_lines_and_exits_101) {
    for (const auto& c : signal_cases()) {
        SCOPED_TRACE(c.how);
        const Outcome o = run_crash(c.how);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, head(c.message) + "\n\n" + hints_off);
        EXPECT_EQ(o.status, 101);
    }
}

TEST(CrashReport, every_defect_signal_shows_its_frames_from_the_crash_point) {
    for (const auto& c : signal_cases()) {
        SCOPED_TRACE(c.how);
        const Outcome o = run_crash(c.how, {"MIRVEL_BACKTRACE=1"});
        EXPECT_EQ(o.status, 101);
        const auto entries = entries_of(o.err, c.message);
        if (entries.empty()) continue;
        EXPECT_EQ(entries.front().name, c.innermost) << o.err;
        if (c.marker.empty()) {
            EXPECT_TRUE(entries.front().at.starts_with(helper_file + ":")) << o.err;
        } else {
            EXPECT_EQ(entries.front().at, helper_file + ":" + helper_line(c.marker)) << o.err;
        }
        // The frames of the hook, the unwinder and the signal return stay hidden.
        for (const auto& e : entries) {
            EXPECT_FALSE(e.name.starts_with("mirvel::report::")) << e.name;
            EXPECT_FALSE(e.name.starts_with("backtrace_")) << e.name;
            EXPECT_NE(e.name, "__restore_rt");
        }
    }
}

// The interrupted code holds the allocator's lock, so the report can only
// arrive whole if its writing allocates nothing; snippets included.
TEST(CrashReport, a_fault_inside_the_allocator_gives_the_complete_report) {
#if MIRVEL_SANITIZED
    GTEST_SKIP() << "crash_helper has no allocator of its own under the sanitizers";
#endif
    const Outcome o = run_crash("allocator", {"MIRVEL_BACKTRACE=full"});
    EXPECT_EQ(o.status, 101);
    EXPECT_TRUE(o.err.starts_with(head(segv) + "\n\n" + header_line() + "\n")) << o.err;
    EXPECT_TRUE(o.err.ends_with("\n\n" + filter_hint)) << o.err;
    const std::string at = "      at \x1b[35m" + helper_file + "\x1b[0m:\x1b[35m" +
                           helper_line(fault_line) + "\x1b[0m\n";
    EXPECT_NE(o.err.find(at), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("\x1b[37;1m>\x1b[0m \x1b[37;1m[[gnu::noinline]] void fault()"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("own_allocator::from_class"), std::string::npos) << o.err;
}

// At random moments of allocations and frees, at every level.
TEST(CrashReport, a_fault_at_a_random_moment_always_gives_the_complete_report) {
#if MIRVEL_SANITIZED
    // ASan's own hook before a call that does not return reads /proc/self/maps
    // through its allocator, which the interrupted code may hold locked.
    GTEST_SKIP() << "the sanitizer's signal-time hook allocates";
#endif
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const Outcome off = run_crash("timer");
        EXPECT_EQ(off.err, head(segv) + "\n\n" + hints_off);
        EXPECT_EQ(off.status, 101);
        const Outcome on = run_crash("timer", {"MIRVEL_BACKTRACE=1"});
        EXPECT_EQ(on.status, 101);
        EXPECT_FALSE(entries_of(on.err, segv).empty());
    }
}

TEST(CrashReport, out_of_memory_still_resolves_the_frames_to_lines) {
#if MIRVEL_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator ends the process itself";
#endif
    const Outcome o = run_crash("oom", {"MIRVEL_BACKTRACE=1"}, std::size_t{1} << 30);
    EXPECT_EQ(o.status, 101);
    const auto entries = entries_of(o.err, "std::bad_alloc");
    bool found = false;
    for (const auto& e : entries) {
        if (e.name != "(anonymous namespace)::crash_as") continue;
        found = true;
        EXPECT_EQ(e.at, helper_file + ":" + helper_line("hoard.emplace_back(new char"));
    }
    EXPECT_TRUE(found) << o.err;
}

// Under caps too small for the reserve, reading the debug information may
// fail part of the way. A frame is then named from the symbol table, never
// with a file and line that belong to some other function.
TEST(CrashReport, frames_under_a_cap_with_no_room_for_the_reserve_show_no_wrong_place) {
#if MIRVEL_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator ends the process itself";
#endif
    const std::string right = helper_file + ":" + helper_line("hoard.emplace_back(new char");
    int named = 0;
    // From 16 MiB: below about 10, crash_helper's own allocator cannot start the C library.
    for (std::size_t mib = 16; mib <= 64; ++mib) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const Outcome o =
            run_crash("oom", {"MIRVEL_BACKTRACE=1", "MIRVEL_ALL_FRAMES=1"}, mib << 20);
        EXPECT_EQ(o.status, 101);
        if (o.err.find("<empty backtrace>") != std::string::npos) continue;
        // Where even the exception cannot be made, the run-time terminates without one.
        const bool thrown = o.err.starts_with(head("std::bad_alloc"));
        for (const auto& e :
             entries_of(o.err, thrown ? "std::bad_alloc" : "<non string panic payload>")) {
            if (e.name != "(anonymous namespace)::crash_as") continue;
            ++named;
            EXPECT_TRUE(e.at == right || e.at == "<unknown source file>:<unknown line>") << e.at;
        }
    }
    EXPECT_GT(named, 10);
}

// The signal stack has room for demangling the longest name allowed, which
// takes the most stack per character there is; a longer one shows mangled.
TEST(CrashReport, the_longest_frame_name_is_demangled_on_the_signal_stack) {
    const Outcome o = run_crash("long-name", {"MIRVEL_BACKTRACE=1"});
    EXPECT_EQ(o.status, 101);
    const auto entries = entries_of(o.err, segv);
    ASSERT_GE(entries.size(), 3U);
    std::string many = "long_named<int";
    for (int i = 1; i < 1000; ++i) many += ", int";
    EXPECT_EQ(entries[1].name, many + ">");
    EXPECT_TRUE(entries[2].name.starts_with("_Z15call_long_namedIJLm0ELm1ELm2E"))
        << entries[2].name;
}

// A failure report demangles its frames on a stack of its own, as a crash
// report does on the signal stack: under a stack limit of 64 KiB too.
TEST(CrashReport, a_failure_report_demangles_the_longest_name_under_a_small_stack) {
#if MIRVEL_SANITIZED
    GTEST_SKIP() << "frames are resolved on the thread's own stack under the sanitizers";
#endif
    Spawn s = crash_spawn("long-name-failure", {"MIRVEL_BACKTRACE=1"});
    s.stack_size = 64 * 1024;
    const Outcome o = run(s);
    EXPECT_EQ(o.status, 1) << o.err.substr(0, 300);
    std::string many = ": \x1b[91mfailing_long_named<int";
    for (int i = 1; i < 996; ++i) many += ", int";
    EXPECT_NE(o.err.find(many + ">\x1b[0m"), std::string::npos) << o.err.substr(0, 3000);
}

// A report that cannot get out (standard error a full pipe that nobody reads)
// still ends the process as a crash, once the watchdog's ten seconds are up.
TEST(CrashReport, a_report_that_stalls_ends_with_status_101) {
    EXPECT_EQ(run_crash("stall").status, 101);
}

// The first unwind of a process must not allocate: it may run inside the
// crash hook while the allocator is stuck. A plain -static link fails this.
TEST(CrashReport, the_first_unwind_allocates_nothing) {
#if MIRVEL_SANITIZED
    GTEST_SKIP() << "crash_helper has no allocator of its own under the sanitizers";
#endif
    const Outcome o = run_crash("unwind-allocations");
    EXPECT_EQ(o.out, "frames found, allocations 0; capture: frames found, allocations 0\n");
    EXPECT_EQ(o.status, 0);
}

// How a signal from another process is sent: kill(), or rt_sigqueueinfo
// with SI_QUEUE and the target's own pid as the sender, which the kernel lets
// any process of the same user forge.
enum class Sender { Kill, ForgedQueue };

void send(pid_t pid, int sig, Sender how) {
    if (how == Sender::Kill) {
        kill(pid, sig);
        return;
    }
    siginfo_t info{};
    info.si_signo = sig;
    info.si_code = SI_QUEUE;
    info.si_pid = pid;
    info.si_uid = getuid();
    syscall(SYS_rt_sigqueueinfo, pid, sig, &info);
}

// Starts crash_helper in its waiting mode, sends it `sig` once it is ready,
// and returns what it wrote to standard error and how it ended.
std::pair<std::string, int> killed_by(int sig, Sender how = Sender::Kill) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {"no pipe", -1};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        const char* argv[] = {"crash_helper", "wait", nullptr};
        const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
        execve(crash_helper.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    std::string ready;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') ready += c;
    send(pid, sig, how);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    close(err[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    EXPECT_EQ(ready, "waiting");
    return {text, WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus)};
}

TEST(CrashReport, a_fatal_signal_from_another_process_ends_it_by_that_signal) {
    for (const Sender how : {Sender::Kill, Sender::ForgedQueue}) {
        for (const int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
            SCOPED_TRACE(std::to_string(sig) + (how == Sender::Kill ? " kill" : " forged queue"));
            const auto [err, status] = killed_by(sig, how);
            EXPECT_EQ(err, "");
            EXPECT_EQ(status, 128 + sig);
        }
    }
}

// What a parent, the working directory or the limits it hands on can do to a
// crash, a failure or their reports: nothing that silences or cuts them.
TEST(CrashReport, no_environment_keeps_a_defect_from_its_report) {
    struct Case {
        std::string what;
        std::string how;
        std::string message;
        std::vector<int> blocked;
    };
    std::vector<Case> cases = {
        // The mask survives execve: a blocked fault would kill without a word.
        {"SIGSEGV blocked", "segv", segv, {SIGSEGV}},
        {"SIGBUS blocked", "bus", "Bus error (SIGBUS)", {SIGBUS}},
        {"SIGFPE blocked", "fpe", "Arithmetic exception (SIGFPE)", {SIGFPE}},
        {"SIGILL blocked", "ill", "Illegal instruction (SIGILL)", {SIGILL}},
        {"SIGABRT blocked", "abort", "Aborted (SIGABRT)", {SIGABRT}},
        {"all blocked", "segv", segv, {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}},
    };
#if !MIRVEL_SANITIZED
    // The process's first allocation faults: the hooks are in place before it.
    cases.push_back({"the first allocation faults", "first-allocation", segv, {}});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Spawn s = crash_spawn(c.how);
        s.blocked = c.blocked;
        const Outcome o = run(s);
        EXPECT_EQ(o.err, head(c.message) + "\n\n" + hints_off);
        EXPECT_EQ(o.status, 101);
    }
}

// Pending signals survive execve too: one that is pending when the handler is
// installed was sent before the program ran, by another, whatever pid it names.
TEST(CrashReport, a_fatal_signal_pending_at_start_ends_the_process_by_it) {
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        SCOPED_TRACE(sig);
        Spawn s = crash_spawn("panic");
        s.pending = {sig};
        const Outcome o = run(s);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 128 + sig);
    }
}

TEST(CrashReport, files_in_the_working_directory_are_never_read_while_resolving) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "crafted ELF");
        const std::string dir = run_dir() + (fifo ? "fifo" : "elf");
        plant_vdso(dir, fifo);
        Spawn crash = crash_spawn("segv", {"MIRVEL_BACKTRACE=1"});
        crash.cwd = dir;
        crash.timeout_seconds = 30;
        const Outcome c = run(crash);
        EXPECT_EQ(c.status, 101);
        EXPECT_FALSE(entries_of(c.err, segv).empty());
        // A failure report resolves its frames at the conversion, with no watchdog.
        Spawn failure = crash_spawn("install-twice", {"MIRVEL_BACKTRACE=1"});
        failure.cwd = dir;
        failure.timeout_seconds = 30;
        const Outcome f = run(failure);
        EXPECT_EQ(f.status, 1);
        EXPECT_TRUE(
            f.err.starts_with("Error: \n   0: \x1b[91ma report hook has already been "
                              "installed\x1b[0m\n\nLocation:\n"))
            << f.err;
        EXPECT_NE(f.err.find("\n\n" + header_line() + "\n"), std::string::npos) << f.err;
        EXPECT_TRUE(f.err.ends_with("\n\n" + filter_hint + snippet_hint)) << f.err;
    }
}

// Signals that another process sends while a crash report waits on a full
// pipe: none of them cuts it short, and the status stays 101.
TEST(CrashReport, a_signal_from_outside_never_cuts_a_report_short) {
    for (const int sig : {SIGSEGV, SIGBUS, SIGALRM}) {
        SCOPED_TRACE(sig);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        // One page: the report at level on, with its 5,000-character frame name, is more.
        ASSERT_GE(fcntl(err[1], F_SETPIPE_SZ, 4096), 4096);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(err[1], 2);
            close(err[0]);
            const int null_out = open("/dev/null", O_WRONLY);
            dup2(null_out, 1);
            const char* argv[] = {"crash_helper", "long-name", nullptr};
            const char* envp[] = {"PATH=/usr/bin:/bin", "MIRVEL_BACKTRACE=1", nullptr};
            execve(crash_helper.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
            _exit(127);
        }
        close(err[1]);
        // Until the helper waits in a write to standard error (system call 1, descriptor 2).
        bool waiting = false;
        for (const std::time_t until = std::time(nullptr) + 8;
             !waiting && std::time(nullptr) < until;) {
            std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
            std::string number;
            std::string fd;
            call >> number >> fd;
            waiting = number == "1" && fd == "0x2";
            if (!waiting) poll(nullptr, 0, 10);
        }
        EXPECT_TRUE(waiting);
        kill(pid, sig);
        poll(nullptr, 0, 200);  // time for it to be taken
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        close(err[0]);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        EXPECT_EQ(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus), 101);
        EXPECT_GE(entries_of(text, segv).size(), 3U);
    }
}

// The crash struck inside a SIGALRM handler, which blocks SIGALRM, and the
// report cannot be written: the watchdog must still end the process.
TEST(CrashReport, the_watchdog_ends_a_stalled_report_from_inside_an_alarm_handler) {
#if MIRVEL_SANITIZED
    GTEST_SKIP() << "the sanitizer's signal-time hook allocates";
#endif
    Spawn s = crash_spawn("timer");
    s.err = Stream::Stalled;
    s.timeout_seconds = 40;  // four times the watchdog's
    EXPECT_EQ(run(s).status, 101);
}

}  // namespace
