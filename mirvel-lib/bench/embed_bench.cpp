// What an embedder pays, through mirvel's C interface beside Lua 5.4's C
// API doing the same: a small call on a session kept from call to call, a
// fresh session that defines a word and uses it, and a function of the
// host's called from a program. The C++ Session rows show what the C layer
// adds. bench/headers.py measures the headers' compile times.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "mirvel/host_word.hpp"
#include "mirvel/mirvel.h"
#include "mirvel/session.hpp"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

void small_call_mirvel_c(benchmark::State& state) {
    mirvel_session* s = mirvel_session_new(nullptr);
    std::int16_t value = 0;
    for (auto _ : state) {
        mirvel_session_run(s, "1 2 +", 5, nullptr);
        mirvel_session_pop(s, &value);
        benchmark::DoNotOptimize(value);
    }
    mirvel_session_free(s);
}
BENCHMARK(small_call_mirvel_c);

void small_call_mirvel_cpp(benchmark::State& state) {
    mirvel::Session s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.run("1 2 +").has_value());
        benchmark::DoNotOptimize(s.pop());
    }
}
BENCHMARK(small_call_mirvel_cpp);

void small_call_lua(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    for (auto _ : state) {
        luaL_dostring(L, "return 1+2");
        benchmark::DoNotOptimize(lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
    lua_close(L);
}
BENCHMARK(small_call_lua);

void fresh_definition_mirvel_c(benchmark::State& state) {
    std::int16_t value = 0;
    for (auto _ : state) {
        mirvel_session* s = mirvel_session_new(nullptr);
        mirvel_session_run(s, ": sq dup * ; 3 sq", 17, nullptr);
        mirvel_session_pop(s, &value);
        benchmark::DoNotOptimize(value);
        mirvel_session_free(s);
    }
}
BENCHMARK(fresh_definition_mirvel_c);

void fresh_definition_mirvel_cpp(benchmark::State& state) {
    for (auto _ : state) {
        mirvel::Session s;
        benchmark::DoNotOptimize(s.run(": sq dup * ; 3 sq").has_value());
        benchmark::DoNotOptimize(s.pop());
    }
}
BENCHMARK(fresh_definition_mirvel_cpp);

// A fresh state (no standard libraries opened, as the mirvel session has
// none), the same definition and call, closed again.
void fresh_definition_lua(benchmark::State& state) {
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        luaL_dostring(L, "local function sq(x) return x*x end return sq(3)");
        benchmark::DoNotOptimize(lua_tointeger(L, -1));
        lua_close(L);
    }
}
BENCHMARK(fresh_definition_lua);

// The same definition and call on a state kept from call to call: Lua's
// cheapest form of the work.
void kept_state_definition_lua(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    for (auto _ : state) {
        luaL_dostring(L, "local function sq(x) return x*x end return sq(3)");
        benchmark::DoNotOptimize(lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
    lua_close(L);
}
BENCHMARK(kept_state_definition_lua);

// A function of the host's called from a program, 1,000 times a run: it
// takes two values, adds them with a 16-bit range check and leaves the sum,
// which the program drops. In mirvel a word's flattened body holds the 1,000
// calls; in Lua a loop in a Lua function calls a C function registered as a
// global, as lua_register leaves it. The rows with the built-in + (mirvel)
// and the inline + (Lua) do the same work with no call, so the difference is
// what a call costs. Timed per call (the counter "per_call").
constexpr int host_calls = 1000;

void per_call(benchmark::State& state) {
    state.counters["per_call"] = benchmark::Counter(
        host_calls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

int add(void*, const std::int16_t* in, std::int16_t* out, mirvel_word_call* call) {
    const int r = in[0] + in[1];
    if (r < -32768 || r > 32767) return mirvel_word_fail(call, "out of range", 12);
    out[0] = static_cast<std::int16_t>(r);
    return 0;
}

std::string calls_of(const char* word) {
    std::string body = ": w";
    for (int i = 0; i < host_calls; ++i) body += std::string(" 1 2 ") + word + " drop";
    return body + " ;";
}

void host_call_mirvel_c(benchmark::State& state) {
    mirvel_session* s = mirvel_session_new(nullptr);
    mirvel_session_define(s, "add", 3, 2, 1, add, nullptr);
    const std::string body = calls_of("add");
    mirvel_session_run(s, body.c_str(), body.size(), nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(mirvel_session_run(s, "w", 1, nullptr));
    per_call(state);
    mirvel_session_free(s);
}
BENCHMARK(host_call_mirvel_c);

void host_call_mirvel_cpp(benchmark::State& state) {
    mirvel::Session s;
    static_cast<void>(s.define("add", 2, 1, add));
    static_cast<void>(s.run(calls_of("add")));
    for (auto _ : state) benchmark::DoNotOptimize(s.run("w").has_value());
    per_call(state);
}
BENCHMARK(host_call_mirvel_cpp);

// The C++ callable form: a lambda that the session holds.
void host_call_mirvel_callable(benchmark::State& state) {
    mirvel::Session s;
    static_cast<void>(
        s.define<2, 1>("add",
                       [](std::span<const std::int16_t, 2> in,
                          std::span<std::int16_t, 1> out) -> std::expected<void, std::string> {
                           const int r = in[0] + in[1];
                           if (r < -32768 || r > 32767) return std::unexpected("out of range");
                           out[0] = static_cast<std::int16_t>(r);
                           return {};
                       }));
    static_cast<void>(s.run(calls_of("add")));
    for (auto _ : state) benchmark::DoNotOptimize(s.run("w").has_value());
    per_call(state);
}
BENCHMARK(host_call_mirvel_callable);

void builtin_add_mirvel_cpp(benchmark::State& state) {
    mirvel::Session s;
    static_cast<void>(s.run(calls_of("+")));
    for (auto _ : state) benchmark::DoNotOptimize(s.run("w").has_value());
    per_call(state);
}
BENCHMARK(builtin_add_mirvel_cpp);

int lua_add(lua_State* L) {
    const lua_Integer r = luaL_checkinteger(L, 1) + luaL_checkinteger(L, 2);
    if (r < -32768 || r > 32767) return luaL_error(L, "out of range");
    lua_pushinteger(L, r);
    return 1;
}

void lua_loop(benchmark::State& state, const char* loop) {
    lua_State* L = luaL_newstate();
    lua_register(L, "add", lua_add);
    luaL_dostring(L, loop);
    for (auto _ : state) {
        lua_getglobal(L, "run");
        lua_call(L, 0, 0);
    }
    per_call(state);
    lua_close(L);
}

void host_call_lua(benchmark::State& state) {
    lua_loop(state,
             "function run() local add = add for i = 1, 1000 do local x = add(1, 2) end end");
}
BENCHMARK(host_call_lua);

void inline_add_lua(benchmark::State& state) {
    lua_loop(state, "function run() local a = 1 for i = 1, 1000 do local x = a + 2 end end");
}
BENCHMARK(inline_add_lua);

}  // namespace
