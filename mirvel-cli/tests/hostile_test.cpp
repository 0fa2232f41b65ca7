// Programs and environments chosen to break the program: each must end
// cleanly, with the right output, within bounded memory.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "e2e.hpp"
#include "programs.hpp"

namespace {

using namespace mirvel::testing;

// Under an address-space limit, which run_cli does not set.
Outcome run_limited(std::vector<std::string> args, std::size_t address_space) {
    args.insert(args.begin(), "mirvel_cli");
    Spawn s{cli, std::move(args), {"PATH=/usr/bin:/bin"}};
    s.address_space = address_space;
    return run(s);
}

TEST(Hostile, doubling_definitions_stop_at_the_bound_within_a_gib) {
    if (!can_limit_memory) GTEST_SKIP() << "no address-space limit under the sanitizers";
    // Would ask for 3 * 2^40 elements.
    const auto [prog, last] = doubling_chain("1 2 3", 40);
    const Outcome o = run_limited({prog}, one_gib);
    EXPECT_EQ(o.out, "");
    // 3 * 2^22 fits, its double does not: the 23rd doubling is the first refused.
    EXPECT_EQ(failure_message(o), "Definition of a" + std::string(23, 'a') +
                                      " would store more than 16777216 elements");
    EXPECT_EQ(o.status, 1);
}

TEST(Hostile, pushes_without_end_stop_at_the_stack_bound_within_a_gib) {
    if (!can_limit_memory) GTEST_SKIP() << "no address-space limit under the sanitizers";
    auto [prog, last] = doubling_chain("1", 20);  // 2^20 values a call
    for (int i = 0; i < 200; ++i) prog += " " + last;
    const Outcome o = run_limited({prog}, one_gib);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(failure_message(o),
              "Stack overflow: the stack would hold more than 134217728 values");
    EXPECT_EQ(o.status, 1);
}

TEST(Hostile, a_stack_near_its_bound_prints_within_a_gib) {
    if (!can_limit_memory) GTEST_SKIP() << "no address-space limit under the sanitizers";
    // 7 * 2^24 values of the widest kind: their text alone is close to 1 GiB,
    // so it must go out in pieces rather than be built whole.
    auto [prog, last] = doubling_chain("-32768", 24);
    for (int i = 0; i < 7; ++i) prog += " " + last;
    Spawn s{cli, {"mirvel_cli", prog}, {"PATH=/usr/bin:/bin"}};
    s.address_space = one_gib;
    s.keep_out = 64;
    const Outcome o = run(s);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Stack: [-32768, -32768, -32768, -32768, -32768, -32768, -32768, ");
}

TEST(Hostile, a_stack_filled_close_to_its_bound_in_large_steps_fits_in_a_gib) {
    if (!can_limit_memory) GTEST_SKIP() << "no address-space limit under the sanitizers";
    // Eight calls of a 2^24 - 1 element body, then one push: 2^27 - 7 values
    // beside a dictionary at its own bound. Growth that doubles the stack's
    // room would ask for 2^28 values here.
    auto [prog, last] = doubling_chain("1", 24);
    // Every word of the chain but the last, 2^24 - 1 elements in all.
    prog += " : z";
    for (std::size_t n = last.size() - 1; n >= 1; --n) prog += " " + std::string(n, 'a');
    prog += " ; : zz " + last + " ;";
    for (int i = 0; i < 8; ++i) prog += " z";
    prog += " 1";
    Spawn s{cli, {"mirvel_cli", prog}, {"PATH=/usr/bin:/bin"}};
    s.address_space = one_gib;
    s.keep_out = 24;
    const Outcome o = run(s);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Stack: [1, 1, 1, 1, 1, 1");
}

// A failure report is built while little memory may be left: whatever the
// cap, a run that got as far as its failure reports it with status 1. A crash
// (status 101) is right only when the run itself ran out of memory first,
// reading its arguments or evaluating them.
TEST(Hostile, a_failure_under_any_memory_cap_is_reported_with_status_1) {
    if (!can_limit_memory || wrapped()) GTEST_SKIP() << "no address-space limit here";
    const std::string token(100000, 'x');
    const std::string report = failure_report("Undefined word: " + token);
    int reported = 0;
    for (std::size_t cap = 20'000'000; cap <= 120'000'000; cap += 250'000) {
        SCOPED_TRACE(cap);
        const Outcome o = run_limited({token}, cap);
        if (o.status == 1) {
            ++reported;
            EXPECT_TRUE(o.err == report) << o.err.substr(0, 300);
            continue;
        }
        EXPECT_EQ(o.status, 101) << o.err.substr(0, 300);
        Spawn s{cli, {"mirvel_cli", token}, {"PATH=/usr/bin:/bin", "MIRVEL_BACKTRACE=1"}};
        s.address_space = cap;
        const Outcome again = run(s);
        EXPECT_TRUE(again.err.find("mirvel::cli::parse_args") != std::string::npos ||
                    again.err.find("mirvel::Evaluator::") != std::string::npos)
            << again.err.substr(0, 3000);
    }
    EXPECT_GT(reported, 300);
}

TEST(Hostile, a_million_tokens_at_the_argument_size_limits) {
    // One argument is at most 128 KiB with its terminating NUL; all of them
    // together about 2 MiB.
    std::vector<std::string> args(15, std::string());
    for (auto& a : args) {
        for (int i = 0; i < 65535; ++i) a += "1 ";
    }
    std::string rest;
    for (int i = 0; i < 17000; ++i) rest += "1 ";
    args.push_back(rest);
    const std::size_t tokens = 15 * 65535 + 17000;
    ASSERT_GE(tokens, 1000000U);
    std::string expected = "Stack: [1";
    for (std::size_t i = 1; i < tokens; ++i) expected += ", 1";
    expected += "]\n";
    const Outcome o = run_cli(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out == expected) << "output of " << o.out.size() << " bytes differs";
}

TEST(Hostile, millions_of_values_are_printed_exactly) {
    std::string prog = ": a 1 -2 3 -32768 32767 0 7 8 ;";
    std::string prev = "a";
    for (const char* name : {"b", "c", "d", "e", "f"}) {
        prog += std::string(" : ") + name;
        for (int i = 0; i < 8; ++i) prog += " " + prev;
        prog += " ;";
        prev = name;
    }
    for (int i = 0; i < 8; ++i) prog += " f";  // 8^7 = 2,097,152 values
    std::string expected = "Stack: [";
    for (int i = 0; i < (1 << 21) / 8; ++i) {
        expected += i == 0 ? "" : ", ";
        expected += "1, -2, 3, -32768, 32767, 0, 7, 8";
    }
    expected += "]\n";
    const Outcome o = run_cli({prog});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out == expected) << "output of " << o.out.size() << " bytes differs";
}

std::string hex(int b) {
    constexpr char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 0xF]};
}

TEST(Hostile, every_byte_inside_a_token) {
    const std::string whitespace = "\t\n\f\r ";
    for (int b = 1; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // A control byte is shown escaped wherever the report quotes the token.
        const std::string shown = b < 0x20 || b == 0x7F ? "\\x" + hex(b) : std::string(1, c);
        SCOPED_TRACE(b);
        const Outcome number = run_cli({std::string("1") + c + "2"});
        const Outcome word = run_cli({std::string("x") + c + "y"});
        if (b >= 0x80) {
            // A lone byte above 0x7F is never valid UTF-8.
            EXPECT_EQ(number.status, 1);
            EXPECT_TRUE(number.err.starts_with("Argument is not valid UTF-8: 1\\x")) << number.err;
            EXPECT_TRUE(word.err.starts_with("Argument is not valid UTF-8: x\\x")) << word.err;
        } else if (whitespace.find(c) != std::string::npos) {
            EXPECT_EQ(number.out, "Stack: [1, 2]\n");
            EXPECT_EQ(failure_message(word), "Undefined word: x");
        } else if (c >= '0' && c <= '9') {
            EXPECT_EQ(number.out, std::string("Stack: [1") + c + "2]\n");
            EXPECT_EQ(failure_message(word), std::string("Invalid Word <x") + c + "y>");
        } else {
            EXPECT_EQ(failure_message(number), "Invalid 16 bit signed integer: 1" + shown + "2");
            EXPECT_EQ(failure_message(word), c >= 'a' && c <= 'z'
                                                 ? "Undefined word: x" + shown + "y"
                                                 : "Invalid Word <x" + shown + "y>");
        }
        for (const Outcome* o : {&number, &word}) EXPECT_NE(o->status, 101);
    }
}

TEST(Hostile, binary_noise_never_crashes) {
    std::mt19937 random(20261220);  // fixed: the same noise on every run
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> length(1, 300);
    for (int run_number = 0; run_number < 60; ++run_number) {
        std::vector<std::string> args;
        for (int a = 0; a < 3; ++a) {
            std::string arg;
            for (int i = length(random); i > 0; --i) arg += static_cast<char>(byte(random));
            args.push_back(arg);
        }
        SCOPED_TRACE(run_number);
        const Outcome o = run_cli(args);
        if (o.status == 0) {
            EXPECT_TRUE(o.out.starts_with("Stack: [") && o.out.ends_with("]\n")) << o.out;
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            EXPECT_TRUE(o.err.starts_with("Error: \n") ||
                        o.err.ends_with(" --help for more information.\n"))
                << o.err;
        }
    }
}

TEST(Hostile, a_reader_that_leaves_early_never_sees_success) {
    // Far more output than a pipe holds, so the write meets the closed pipe.
    std::string prog = ": a 1 2 3 4 5 6 7 8 ; : b a a a a a a a a ; : c b b b b b b b b ;";
    for (int i = 0; i < 64; ++i) prog += " c";
    Spawn s{cli, {"mirvel_cli", prog}, {"PATH=/usr/bin:/bin"}, Stream::TakesOneByte};
    const Outcome o = run(s);
    EXPECT_EQ(o.out, "S");
    EXPECT_EQ(o.err, "");  // no crash report, no message for a reader that left
    EXPECT_EQ(o.status, 1);
}

}  // namespace
