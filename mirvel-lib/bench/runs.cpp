// One fresh run of a small program, timed by the program itself, with nothing
// but the standard library: built natively and for wasm32-wasi alike, so that
// the library's cost in a wasm engine (node's WASI: node tests/wasi/run.mjs
// mirvel_runs.wasm) and natively come from the same code.
//   mirvel_runs [ROUNDS]
// Each workload runs in ROUNDS rounds (default 15) of a fixed number of runs;
// the line gives the median round's time per run. Each run's result is
// checked, so that nothing is timed that went wrong.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mirvel/evaluator.hpp"

namespace {

struct Workload {
    const char* name;
    std::vector<std::string> prog;
    std::string stack;  // the printed stack every run must leave
    int runs;           // in a round
};

// The exec workload: a 13-element body called 16 times through three levels
// of fan-out four, 13,312 elements run after four definitions.
std::vector<std::string> exec_program() {
    std::vector<std::string> prog = {": a over over + drop dup 3 * drop swap 1 - 1 + ;",
                                     ": b a a a a ;", ": c b b b b ;", ": d c c c c ;", "1 2"};
    for (int i = 0; i < 16; ++i) prog.emplace_back("d");
    return prog;
}

double median_ns_per_run(const Workload& w, int rounds) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for (int i = 0; i < w.runs; ++i) {
            const auto result = mirvel::Evaluator::eval(w.prog);
            ok = ok && result.has_value() && mirvel::to_string(*result) == w.stack;
        }
        const auto stop = std::chrono::steady_clock::now();
        if (!ok) {
            std::fprintf(stderr, "%s: a run did not leave %s\n", w.name, w.stack.c_str());
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::nano>(stop - start).count() / w.runs);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (rounds < 1) {
        std::fputs("usage: mirvel_runs [ROUNDS]\n", stderr);
        return 2;
    }
    const Workload workloads[] = {
        {"small", {"1 2 +"}, "Stack: [3]", 20000},
        {"sq", {": sq dup * ; 3 sq"}, "Stack: [9]", 20000},
        {"exec", exec_program(), "Stack: [1, 2]", 1000},
    };
    for (const Workload& w : workloads) {
        std::printf("%-6s %10.1f ns per run\n", w.name, median_ns_per_run(w, rounds));
    }
    return 0;
}
