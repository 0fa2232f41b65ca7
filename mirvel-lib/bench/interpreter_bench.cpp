// Micro-benchmarks of the token stream, the parser and the evaluator.
// Wall times here are noisy on a shared machine; for comparisons across
// changes count instructions with bench/instructions.sh.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mirvel/evaluator.hpp"
#include "mirvel/parser.hpp"
#include "mirvel/session.hpp"
#include "mirvel/tokenizer.hpp"

namespace {

// About 100 KiB of integers and built-ins that leave the stack empty.
std::vector<std::string> mixed_program() {
    // The unit is 32 characters and 10 elements, and callers count items as 10 * (size / 32), so a
    // changed unit needs those numbers changed too. No step overflows 16 bits: (12 + 345) * 67 =
    // 23919.
    std::string s;
    while (s.size() < 100'000) s += "12 345 + 67 * dup - 1 drop drop ";
    return {s};
}

// Fan-out four over `levels` levels of a 13-element body.
std::vector<std::string> exec_program(int levels, int calls) {
    // The body needs two values and leaves the same two swapped, so 1 2 becomes 2 1 and repeated
    // calls neither grow the stack nor drift toward overflow.
    std::vector<std::string> prog = {": a over over + drop dup 3 * drop swap 1 - 1 + ;"};
    // Level i takes letter i as its name, so `levels` can be at most 10.
    const std::string letters = "abcdefghijk";
    for (int i = 1; i <= levels; ++i) {
        const std::string p(1, letters[static_cast<std::size_t>(i - 1)]);
        prog.push_back(": " + std::string(1, letters[static_cast<std::size_t>(i)]) + " " + p + " " +
                       p + " " + p + " " + p + " ;");
    }
    prog.emplace_back("1 2");
    for (int i = 0; i < calls; ++i) prog.emplace_back(1, letters[static_cast<std::size_t>(levels)]);
    return prog;
}

void token_stream(benchmark::State& state) {
    const auto prog = mixed_program();
    std::size_t tokens = 0;
    for (auto _ : state) {
        mirvel::TokenStream stream(prog);
        while (auto t = stream.next()) benchmark::DoNotOptimize(t->data());
        // Counted by arithmetic, which keeps a counter out of the inner loop.
        tokens += 10 * (prog[0].size() / 32);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(tokens));
}
BENCHMARK(token_stream);

void parser(benchmark::State& state) {
    const auto prog = mixed_program();
    std::int64_t elements = 0;
    for (auto _ : state) {
        mirvel::Parser p(prog);
        while (auto e = p.next()) {
            benchmark::DoNotOptimize(e->has_value());
            ++elements;
        }
    }
    state.SetItemsProcessed(elements);
}
BENCHMARK(parser);

void eval_top_level(benchmark::State& state) {
    const auto prog = mixed_program();
    for (auto _ : state) benchmark::DoNotOptimize(mirvel::Evaluator::eval(prog).has_value());
    state.SetItemsProcessed(state.iterations() * 10 *
                            static_cast<std::int64_t>(prog[0].size() / 32));
}
BENCHMARK(eval_top_level);

// A fresh run, as an embedder makes one per request: with no definition, and
// with one, which is when the dictionary needs a hash key.
void fresh_eval(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(mirvel::Evaluator::eval("1 2 +").has_value());
}
BENCHMARK(fresh_eval);

void fresh_eval_with_a_definition(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(mirvel::Evaluator::eval(": sq dup * ; 3 sq").has_value());
    }
}
BENCHMARK(fresh_eval_with_a_definition);

void eval_stored_bodies(benchmark::State& state) {
    const auto prog = exec_program(6, 20);  // 13 * 4^6 elements a call
    for (auto _ : state) benchmark::DoNotOptimize(mirvel::Evaluator::eval(prog).has_value());
    // Counts only what the calls execute, 1,064,960 elements. Flattening the seven definitions is
    // timed as well and stores 13 * (1 + 4 + ... + 4096) = 70,993.
    state.SetItemsProcessed(state.iterations() * 13 * 4096 * 20);
}
BENCHMARK(eval_stored_bodies);

void eval_definitions(benchmark::State& state) {
    std::string body;
    // Four elements a round, so `base` holds 1000.
    for (int i = 0; i < 250; ++i) body += "1 2 + drop ";
    std::vector<std::string> prog = {": base " + body + ";"};
    for (char a = 'a'; a <= 'z'; ++a) {
        // Each of the 676 words, waa to wzz, stores its own copy of the 1000 elements; with `base`
        // that makes 677 bodies, and none is ever called.
        for (char b = 'a'; b <= 'z'; ++b) prog.push_back(std::string(": w") + a + b + " base ;");
    }
    for (auto _ : state) benchmark::DoNotOptimize(mirvel::Evaluator::eval(prog).has_value());
    state.SetItemsProcessed(state.iterations() * 1000 * 677);
}
BENCHMARK(eval_definitions);

// The stored bodies of eval_stored_bodies through a session: as they run
// untraced, with origins kept (each call can place its error), and traced
// with a tracer that does nothing but count, which is what a step costs.
void session_stored_bodies(benchmark::State& state) {
    const auto prog = exec_program(6, 20);
    const bool origins = state.range(0) != 0;
    const bool traced = state.range(1) != 0;
    std::size_t steps = 0;
    for (auto _ : state) {
        mirvel::Session session;
        if (origins) session.keep_origins();
        auto count = [&steps](const mirvel::Step&) { ++steps; };
        if (traced) session.trace(count);
        for (const auto& statement : prog)
            benchmark::DoNotOptimize(session.run(statement).has_value());
    }
    benchmark::DoNotOptimize(steps);
    state.SetItemsProcessed(state.iterations() * 13 * 4096 * 20);
}
BENCHMARK(session_stored_bodies)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

}  // namespace
