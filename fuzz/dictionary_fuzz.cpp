// The dictionary under a random script of definitions, redefinitions,
// lookups, runs, copies and moves (mirvel-lib/tests/dictionary_model.hpp),
// every choice taken from the input's bytes, played on the library and on a
// plain model of the language side by side.
//
// Invariants: after every statement the stack and the error (kind and
// carried texts) are the model's, and so is every body a definition stored;
// at any point every word's body, size and effect, the names and the counts
// are the model's, in the dictionary, in its copies and after its moves.
//
// The input: one byte for how the script runs (its low two bits the names
// it may define, 8, 16, 64 or 4000; bit 2 through a Session; bit 3 bodies
// past the arena's bound), four for the scheme of the names (all of one
// length or not, the length, the byte they differ in, counted from the
// start or the end), four that seed the names' letters; then the steps,
// until the bytes run out.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dictionary_model.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace model = mirvel::model;
    if (size == 0) return 0;
    model::Choices choices(data, size);
    const std::size_t shape = choices.below(256);
    constexpr std::size_t names[] = {8, 16, 64, 4000};
    const model::Settings settings{names[shape & 3], (shape & 4) != 0, (shape & 8) != 0};
    model::Script script(settings, choices);
    while (!choices.done()) {
        if (const auto wrong = script.step()) {
            std::fprintf(stderr, "%s\n", wrong->c_str());
            mirvel::fuzz::fail("the library differs from the model");
        }
    }
    if (const auto wrong = script.look_all()) {
        std::fprintf(stderr, "%s\n", wrong->c_str());
        mirvel::fuzz::fail("the dictionary differs from the model at the end");
    }
    return 0;
}
