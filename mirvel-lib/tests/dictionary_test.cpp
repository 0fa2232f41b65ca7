// The dictionary through the public API only: random scripts against a
// plain model, and the cases each fast path of names and rooms could get
// wrong. Each dictionary draws a key of its own, which places its names in
// the slot table; a case that depends on where names land is repeated over
// many dictionaries, so that it meets every placement that matters.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dictionary_model.hpp"
#include "mirvel/evaluator.hpp"
#include "mirvel/session.hpp"
#include "printers.hpp"

namespace mirvel {
namespace {

// Plays `steps` steps of the script that `seed` chooses, then compares
// every word: what first differs from the model, if anything.
std::optional<std::string> play(model::Settings settings, std::uint64_t seed, std::size_t steps) {
    model::Choices choices(seed);
    model::Script script(settings, choices);
    for (std::size_t i = 0; i < steps; ++i) {
        if (auto wrong = script.step()) return "step " + std::to_string(i) + ": " + *wrong;
    }
    return script.look_all();
}

// Many short scripts over few names, in fresh dictionaries: redefinitions
// come often, and small tables are where names' probes pass over each other.
TEST(Dictionary, agrees_with_a_plain_model_on_short_scripts) {
    for (std::size_t seed = 1; seed <= 240; ++seed) {
        SCOPED_TRACE(seed);
        const model::Settings settings{8 + seed % 4 * 8, seed % 3 == 0};
        ASSERT_EQ(play(settings, seed, 60), std::nullopt);
    }
}

// A few long scripts over thousands of names: the slot table grows many
// times, bodies fill several arena blocks, and words are copied and moved.
TEST(Dictionary, agrees_with_a_plain_model_on_long_scripts) {
    for (std::size_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        const model::Settings settings{4000, seed % 2 == 0, true};
        ASSERT_EQ(play(settings, 1000 + seed, 400), std::nullopt);
    }
}

// `n` numbers from `first` on, one blank between, as a body stores them:
// exactly `n` codes, since numbers are never fused with each other.
std::string numbers(std::size_t n, int first) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) out += ' ';
        out += std::to_string((first + static_cast<int>(i)) % 1000);
    }
    return out;
}

// One statement on the caller's stack and dictionary; it must run.
void run_in(Stack& stack, Dictionary& dictionary, const std::string& text) {
    const auto done =
        Evaluator::eval_prog_vec(std::span<const std::string>(&text, 1), stack, dictionary);
    ASSERT_TRUE(done.has_value()) << debug(done.error());
}

void define(Stack& stack, Dictionary& dictionary, const std::string& name,
            const std::string& body) {
    run_in(stack, dictionary, ": " + name + " " + body + " ;");
}

// The body stored under `name`, as its text, or "(none)".
std::string body_of(const Dictionary& dictionary, const std::string& name) {
    const StoredBody* body = dictionary.find(name);
    return body ? to_string(*body) : "(none)";
}

// Calls each word once and gives the stack.
Stack call(Dictionary& dictionary, const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += name + ' ';
    Stack stack;
    run_in(stack, dictionary, text);
    return stack;
}

// Eight names of one length that differ in one byte only, the last or the
// first: `abcda` to `abcdh`. They fill a fresh table halfway, so that a
// probe passes over the others, and a compare that reads only part of a
// name, for any length, finds a wrong word.
TEST(Dictionary, names_that_differ_in_one_byte_find_their_own_words) {
    const std::string base = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";
    for (std::size_t length = 1; length <= base.size(); ++length) {
        for (const bool last : {true, false}) {
            SCOPED_TRACE(testing::Message() << length << (last ? " last" : " first"));
            std::vector<std::string> names;
            std::string program;
            for (char c = 'a'; c <= 'h'; ++c) {
                std::string name = base.substr(0, length);
                name[last ? length - 1 : 0] = c;
                program += ": " + name + " " + std::to_string(names.size() + 1) + " ; ";
                names.push_back(std::move(name));
            }
            for (int round = 0; round < 24; ++round) {
                Stack stack;
                Dictionary dictionary;
                run_in(stack, dictionary, program);
                ASSERT_EQ(to_string(call(dictionary, names)), "Stack: [1, 2, 3, 4, 5, 6, 7, 8]");
            }
        }
    }
}

// A table as full as it gets before it grows, half its slots: names whose
// probe runs past the last slot go on at the first. With a key of its own
// in each dictionary, some names land there in most rounds.
TEST(Dictionary, probes_wrap_from_the_last_slot_to_the_first) {
    const auto name = [](std::size_t i) {
        std::string s = "w";
        for (; i != 0; i /= 26) s += static_cast<char>('a' + i % 26);
        return s;
    };
    for (const std::size_t count : {8U, 16U, 32U, 64U, 128U, 256U}) {
        SCOPED_TRACE(count);
        std::vector<std::string> names;
        std::string program;
        for (std::size_t i = 0; i < count; ++i) {
            names.push_back(name(i));
            program += ": " + names.back() + " " + std::to_string(i) + " ; ";
        }
        std::vector<std::int16_t> want(count);
        std::iota(want.begin(), want.end(), std::int16_t{0});
        for (int round = 0; round < 2048 / static_cast<int>(count) + 16; ++round) {
            Stack stack;
            Dictionary dictionary;
            run_in(stack, dictionary, program);
            ASSERT_EQ(dictionary.size(), count);
            ASSERT_EQ(call(dictionary, names), Stack(want));
        }
    }
}

// A replaced body's room goes to one later body of its class: two that
// both took it would show each other's codes.
TEST(Dictionary, a_replaced_bodys_room_goes_to_one_later_body) {
    for (const std::size_t n : {3U, 4U, 5U, 9U, 17U, 40U, 100U, 1000U, 14336U}) {
        SCOPED_TRACE(n);
        Stack stack;
        Dictionary dictionary;
        define(stack, dictionary, "w", numbers(n, 1));
        define(stack, dictionary, "w", "7");
        define(stack, dictionary, "x", numbers(n, 2));
        define(stack, dictionary, "y", numbers(n, 3));
        define(stack, dictionary, "z", numbers(n, 4));
        EXPECT_EQ(body_of(dictionary, "w"), "7");
        EXPECT_EQ(body_of(dictionary, "x"), numbers(n, 2));
        EXPECT_EQ(body_of(dictionary, "y"), numbers(n, 3));
        EXPECT_EQ(body_of(dictionary, "z"), numbers(n, 4));
    }
}

// A room a body of `freed` codes leaves, taken again by a body of `taken`
// codes: the new body reads back whole, and the words stored around the
// room (the replaced word's own entry lies right behind it) are untouched.
void take_again(std::size_t freed, std::size_t taken) {
    SCOPED_TRACE(testing::Message() << freed << " codes freed, " << taken << " taken");
    Stack stack;
    Dictionary dictionary;
    define(stack, dictionary, "a", numbers(freed, 100));
    define(stack, dictionary, "g", numbers(3, 7));
    define(stack, dictionary, "a", "5 6");
    define(stack, dictionary, "b", numbers(taken, 200));
    define(stack, dictionary, "h", numbers(4, 9));
    EXPECT_EQ(body_of(dictionary, "a"), "5 6");
    EXPECT_EQ(body_of(dictionary, "g"), numbers(3, 7));
    EXPECT_EQ(body_of(dictionary, "b"), numbers(taken, 200));
    EXPECT_EQ(body_of(dictionary, "h"), numbers(4, 9));
}

// Rooms come in classes, and a room serves any body of its class, which may
// be larger than the body that left it (a room is at most a quarter larger
// than the codes it was made for): every pair of sizes up to 160 codes with
// the second at most a quarter larger, and the smallest and the largest body
// of each class beyond, up to the arena's bound.
TEST(Dictionary, rooms_taken_again_hold_their_new_bodies_and_spare_their_neighbours) {
    for (std::size_t freed = 3; freed <= 160; ++freed) {
        for (std::size_t taken = freed > 6 ? freed - 4 : 3; taken <= freed + freed / 4 + 2;
             ++taken) {
            take_again(freed, taken);
        }
    }
    // A class holds the sizes above k * 2^e up to (k + 1) * 2^e, k from 4 to 7.
    for (std::size_t e = 5; e <= 11; ++e) {
        for (std::size_t k = 4; k <= 7 && k << e < 7 << 11; ++k) {
            take_again((k << e) + 1, (k + 1) << e);
            take_again((k + 1) << e, (k << e) + 1);
        }
    }
}

// Bodies past the arena's bound of 14,336 codes, and past a whole arena
// block, get blocks of their own, on a list the dictionary frees at its end;
// one at the bound stays in the arena. Replaced in any order (the newest
// block first, the oldest first, one between), each body keeps its codes,
// and each block is freed once (the sanitizers tell).
TEST(Dictionary, bodies_at_and_past_the_arenas_bound_are_replaced_in_any_order) {
    const std::size_t sizes[] = {14335, 14336, 14337, 70000};
    const std::vector<std::string> names = {"p", "q", "r", "s"};
    const std::vector<std::vector<std::size_t>> orders = {{3, 2, 1, 0}, {0, 1, 2, 3}, {2, 0, 3, 1}};
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::PrintToString(order));
        Stack stack;
        std::optional<Dictionary> dictionary(std::in_place);
        std::vector<std::string> want;
        for (std::size_t i = 0; i < names.size(); ++i) {
            want.push_back(numbers(sizes[i], static_cast<int>(i)));
            define(stack, *dictionary, names[i], want.back());
        }
        for (std::size_t step = 0; step < order.size(); ++step) {
            const std::size_t i = order[step];
            want[i] = numbers(sizes[(i + step + 1) % 4], static_cast<int>(10 * step + 5));
            define(stack, *dictionary, names[i], want[i]);
            for (std::size_t j = 0; j < names.size(); ++j) {
                ASSERT_EQ(body_of(*dictionary, names[j]), want[j]) << names[j];
            }
        }
        define(stack, *dictionary, "t", numbers(14336, 77));
        define(stack, *dictionary, "u", numbers(20000, 78));
        const Dictionary copy = *dictionary;
        dictionary.reset();
        for (std::size_t j = 0; j < names.size(); ++j) {
            ASSERT_EQ(body_of(copy, names[j]), want[j]) << names[j];
        }
        EXPECT_EQ(body_of(copy, "t"), numbers(14336, 77));
    }
}

}  // namespace
}  // namespace mirvel
