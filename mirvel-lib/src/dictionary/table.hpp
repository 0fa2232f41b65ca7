#pragma once

// The dictionary's slot table; included by every file that looks up or stores a word.
//
// Those are dictionary.cpp, the evaluator (evaluator.cpp, watched.cpp and the
// flattening and reading headers), session.cpp, c_api.cpp and
// evaluator_test.cpp. Open addressing over its words, each an entry of the
// arena, looked up inline wherever a lookup is hot (the reader of definitions,
// the calls of user words); storing a word is dictionary.cpp's. The hooks the
// tests use are here too, inline, so that they need no export from a shared
// library.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/arena.hpp"
#include "dictionary/hash.hpp"
#include "evaluator/access.hpp"
#include "mirvel/evaluator.hpp"

namespace mirvel::detail {

// A dictionary's entry. The name's bytes follow it in the arena. Entries are
// never destroyed: their bodies' codes are the arena's, freed with it. The
// name's size lies in what would be the body's padding, and no hash is kept:
// a word's bytes are most of a dictionary's, and a short name is compared
// or hashed again in a few instructions.
struct Word {
    [[no_unique_address]] StoredBody body;
    std::uint32_t size;  // of the name

    [[nodiscard]] std::string_view name() const {
        return {reinterpret_cast<const char*>(this + 1), size};
    }
};
static_assert(alignof(Word) == 8 && sizeof(Word) == 32);

// Dictionary's friend: all that reaches inside it.
struct Table {
    // Where a name stands in a dictionary, or would: its slot and hash, or
    // no slot while the dictionary holds no word.
    struct Place {
        Word** slot;
        std::uint32_t hash;
    };
    static Place locate(const Dictionary& dictionary, std::string_view name) {
        if (dictionary.used == 0) return {nullptr, 0};
        const std::uint32_t hash = name_hash(name, dictionary.key);
        for (std::size_t i = hash & dictionary.mask;; i = (i + 1) & dictionary.mask) {
            Word** slot = &dictionary.slots[i];
            const Word* w = *slot;
            if (w == nullptr) return {slot, hash};
            if (w->size == name.size() && same_bytes(w->name().data(), name.data(), name.size())) {
                return {slot, hash};
            }
        }
    }
    static const StoredBody* body(Place place) {
        return place.slot != nullptr && *place.slot != nullptr ? &(*place.slot)->body : nullptr;
    }
    // The body stored under `name`, if any.
    static const StoredBody* find(const Dictionary& dictionary, std::string_view name) {
        return body(locate(dictionary, name));
    }
    // Whether a body is stored under the spelling of `word`, one of the eight.
    static bool overridden(const Dictionary& dictionary, PredefinedWord word) {
        return dictionary.overridden[static_cast<std::size_t>(word)];
    }
    // Where the words' elements came from, when they are kept.
    static OriginStore* origins(const Dictionary& dictionary) {
        return dictionary.origin_records.get();
    }
    // Keeps origins within `max_bytes` from now on; 0 forgets them.
    static void keep_origins(Dictionary& dictionary, std::size_t max_bytes);
    // The flag that a host word of the dictionary is running (Dictionary::calling).
    static bool& calling(Dictionary& dictionary) { return dictionary.calling; }
    static bool calling(const Dictionary& dictionary) { return dictionary.calling; }
    // Whether the dictionary holds a host word, or ever has: then a body of
    // it may call one.
    static bool has_hosts(const Dictionary& dictionary) {
        return dictionary.storage && dictionary.storage->has_hosts();
    }
    // The dictionary's storage, made when first needed.
    static Arena& arena(Dictionary& dictionary) {
        if (!dictionary.storage) [[unlikely]]
            make_arena(dictionary);
        return *dictionary.storage;
    }
    // Out of line, so that the loops that reach the arena carry no copy of
    // its constructor.
    [[gnu::noinline, gnu::cold]] static void make_arena(Dictionary& dictionary) {
        // Default-initialised: the arena's first block is not written twice.
        dictionary.storage = std::make_unique_for_overwrite<Arena>();
    }
    // Stores `body` under `name`, at the place locate() found for it (the
    // dictionary unchanged since): its codes are held in it, or the
    // dictionary's arena keeps them. A body stored there before is released.
    static void put(Dictionary& dictionary, Place place, std::string_view name,
                    const Access::Kept& body);
    // Out of line and cold, so that put() carries none of it.
    [[gnu::noinline, gnu::cold]] static void grow_slots(Dictionary& dictionary);
    // The same for a body of its own, which is copied; nothing is checked.
    static void store(Dictionary& dictionary, Place place, std::string_view name,
                      const StoredBody& body);

    // The bounds a dictionary keeps. The most elements one of its bodies may
    // hold, and the error of storing a body of `count` elements under
    // `name`, replacing `replaced`, if the bound on all of them would be
    // passed.
    static std::size_t body_limit(const Limits& limits) {
        return std::min(limits.max_body_elements, std::size_t{StoredBody::max_elements});
    }
    [[gnu::always_inline]] static std::optional<EvaluatorError> past_bound(
        std::string_view name, std::size_t count, const Dictionary& dictionary,
        const StoredBody* replaced) {
        const std::size_t limit = dictionary.limits().max_dictionary_elements;
        const std::size_t kept = dictionary.total_elements() - (replaced ? replaced->size() : 0);
        if (count <= limit - std::min(limit, kept)) return std::nullopt;
        return EvaluatorError(EvaluatorError::DictionaryFull{std::string(name), limit});
    }

    // How the names spread over the dictionary's slots: how many slots, and
    // how many names at most share a home slot. For the tests.
    static std::size_t slot_count(const Dictionary& dictionary) {
        return dictionary.slots ? dictionary.mask + 1 : 0;
    }
    // The key of the dictionary's name hash: 0 until its first word is stored.
    static std::uint64_t key(const Dictionary& dictionary) {
        return dictionary.keyed ? dictionary.key : 0;
    }
    // Bytes the dictionary's words and bodies hold from the system.
    static std::size_t held(const Dictionary& dictionary) {
        return dictionary.storage ? dictionary.storage->held() : 0;
    }
    // The most names whose hash chooses one same slot as their home.
    static std::size_t most_at_one_home(const Dictionary& dictionary) {
        std::vector<std::size_t> at(slot_count(dictionary));
        std::size_t most = 0;
        for (std::size_t i = 0; dictionary.slots && i <= dictionary.mask; ++i) {
            if (const Word* w = dictionary.slots[i]) {
                const std::size_t home = name_hash(w->name(), dictionary.key) & dictionary.mask;
                most = std::max(most, ++at[home]);
            }
        }
        return most;
    }
};

}  // namespace mirvel::detail
