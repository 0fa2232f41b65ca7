#pragma once

// What the end-to-end tests share: the binaries, how each is started, and the
// fixed texts of the reports they print.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "process.hpp"

namespace mirvel::testing {

inline const std::string cli = MIRVEL_CLI_PATH;
// MIRVEL_CRASH_HELPER names a helper of another link mode (the shipped program's).
inline const std::string crash_helper = [] {
    const char* other = std::getenv("MIRVEL_CRASH_HELPER");
    return std::string(other != nullptr ? other : MIRVEL_CRASH_HELPER_PATH);
}();

// Never the developer's environment: settings present only where a case sets them.
inline Outcome run_cli(std::vector<std::string> args, std::vector<std::string> env = {},
                       std::string argv0 = "mirvel_cli") {
    args.insert(args.begin(), std::move(argv0));
    env.emplace_back("PATH=/usr/bin:/bin");
    return run(Spawn{cli, std::move(args), std::move(env)});
}

inline Spawn crash_spawn(const std::string& how, std::vector<std::string> env = {}) {
    env.emplace_back("PATH=/usr/bin:/bin");
#if MIRVEL_SANITIZED
    // The sanitizer would take the defect signals over; the crash hook is what is tested.
    env.emplace_back(
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort="
        "0");
#endif
    return Spawn{crash_helper, {"crash_helper", how}, std::move(env)};
}

inline Outcome run_crash(const std::string& how, std::vector<std::string> env = {},
                         std::size_t address_space = 0) {
    Spawn s = crash_spawn(how, std::move(env));
    s.address_space = address_space;
    return run(s);
}

// A file named as the vDSO in the working directory: libbacktrace opens that
// name as it is, so resolving must never happen from there.
inline void plant_vdso(const std::string& dir, bool fifo) {
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/linux-vdso.so.1";
    std::filesystem::remove(path);
    if (fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        return;
    }
    // An ELF header whose section headers lie far past the end of the file:
    // reading them through a mapping is a SIGBUS.
    std::string elf =
        "\x7f"
        "ELF\x02\x01\x01";
    elf.resize(64, '\0');
    const auto put = [&](std::size_t at, std::uint64_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) elf[at + i] = static_cast<char>(value >> (8 * i));
    };
    put(16, 3, 2);        // e_type: ET_DYN
    put(18, 62, 2);       // e_machine: x86-64
    put(20, 1, 4);        // e_version
    put(40, 1 << 20, 8);  // e_shoff
    put(52, 64, 2);       // e_ehsize
    put(54, 56, 2);       // e_phentsize
    put(58, 64, 2);       // e_shentsize
    put(60, 16, 2);       // e_shnum
    put(62, 15, 2);       // e_shstrndx
    elf.resize(4096, '\0');
    std::ofstream(path, std::ios::binary) << elf;
}

// The line of the one place in `file` (relative to the source tree) that holds `marker`.
inline std::string line_of(const std::string& file, const std::string& marker) {
    std::ifstream in(std::string(MIRVEL_SOURCE_DIR) + "/" + file);
    std::string text;
    int found = 0;
    int matches = 0;
    for (int n = 1; std::getline(in, text); ++n) {
        if (text.find(marker) != std::string::npos) {
            found = n;
            ++matches;
        }
    }
    EXPECT_EQ(matches, 1) << marker << " in " << file;
    return std::to_string(found);
}

// An address-space limit makes an unbounded implementation fail instead of
// passing by luck on a large machine. Sanitizers reserve far more than that.
inline constexpr std::size_t one_gib = std::size_t{1} << 30;
inline constexpr bool can_limit_memory = !MIRVEL_SANITIZED;

// Line by line, so that a failed comparison names the line that differs.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

inline const std::string hints_off =
    "Backtrace omitted. Run with MIRVEL_BACKTRACE=1 environment variable to display it.\n"
    "Run with MIRVEL_BACKTRACE=full to include source snippets.\n";
inline const std::string filter_hint =
    "Run with MIRVEL_ALL_FRAMES=1 environment variable to disable frame filtering.\n";
inline const std::string snippet_hint =
    "Run with MIRVEL_BACKTRACE=full to include source snippets.\n";

// The section's header line, 80 columns, without the report's indentation.
inline const std::string backtrace_header = [] {
    std::string h;
    for (int i = 0; i < 34; ++i) h += "\xe2\x94\x81";
    h += " BACKTRACE ";
    for (int i = 0; i < 35; ++i) h += "\xe2\x94\x81";
    return h;
}();

// The eight lines of a failed run without settings.
inline std::string failure_report(const std::string& message) {
    return "Error: \n   0: \x1b[91m" + message +
           "\x1b[0m\n\nLocation:\n   \x1b[35mmirvel-cli/src/main.cpp\x1b[0m:\x1b[35m" +
           line_of("mirvel-cli/src/main.cpp", "report::Failure(") + "\x1b[0m\n\n" + hints_off;
}

// The six lines of a crash without settings.
inline std::string crash_report(const std::string& message, const std::string& location) {
    return "\x1b[31mThe application panicked (crashed).\x1b[0m\nMessage:  \x1b[36m" + message +
           "\x1b[0m\nLocation: " + location + "\n\n" + hints_off;
}

// The message line of a failure report, or "" when there is none.
inline std::string failure_message(const Outcome& o) {
    const std::string start = "Error: \n   0: \x1b[91m";
    if (!o.err.starts_with(start)) return "";
    return o.err.substr(start.size(), o.err.find("\x1b[0m") - start.size());
}

}  // namespace mirvel::testing
