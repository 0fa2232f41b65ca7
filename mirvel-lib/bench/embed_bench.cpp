// What an embedder pays, through mirvel's C interface beside Lua 5.4's C
// API doing the same: a small call on a session kept from call to call, and
// a fresh session that defines a word and uses it. The C++ Session rows show
// what the C layer adds. bench/headers.py measures the headers' compile times.

#include <benchmark/benchmark.h>

#include <cstdint>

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

}  // namespace
