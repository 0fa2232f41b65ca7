// The dictionary: its construction, copies and moves, the names it holds,
// storing a word in its table, where its key is made the first time, and
// defining a host word.

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/table.hpp"
#include "evaluator/code.hpp"
#include "host_word/record.hpp"
#include "mirvel/evaluator.hpp"
#include "mirvel/parser.hpp"
#include "origins/records.hpp"
#include "syntax/definition.hpp"
#include "syntax/scan.hpp"

namespace mirvel {

using detail::Access;
using detail::Op;
using detail::Table;

namespace {

// The process's secret, from which every dictionary's key is made: drawn
// from the system's random source the first time a dictionary needs a key,
// once for the process, whichever thread gets there first.
struct Secret {
    std::uint64_t k0;
    std::uint64_t k1;
};

Secret draw_secret() {
    std::array<std::uint64_t, 2> words{};
#if defined(__wasi__)
    // WASI has no getrandom; its getentropy is the host's random_get.
    const bool drawn = getentropy(words.data(), sizeof words) == 0;
#else
    ssize_t got = 0;
    // Blocks only until the kernel's pool is first ready; an interrupted call is repeated.
    do {
        got = getrandom(words.data(), sizeof words, 0);
    } while (got < 0 && errno == EINTR);
    const bool drawn = got == static_cast<ssize_t>(sizeof words);
#endif
    if (drawn) return {words[0], words[1]};
    // No random source (an old kernel, or a sandbox that forbids it): a
    // weaker secret from the clock and an address, so that no run fails for
    // want of one.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return {static_cast<std::uint64_t>(now), reinterpret_cast<std::uintptr_t>(&draw_secret)};
}

constexpr std::uint64_t rotl(std::uint64_t x, int by) { return x << by | x >> (64 - by); }

// SipHash-1-3 of one 8-byte word under the secret: a keyed function whose
// results tell nothing of the secret or of each other, so that the keys of
// two dictionaries are as unrelated as two keys drawn apart.
std::uint64_t keyed_mix(std::uint64_t word, const Secret& secret) {
    std::uint64_t v0 = secret.k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = secret.k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = secret.k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = secret.k1 ^ 0x7465646279746573ULL;
    const auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13) ^ v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotl(v1, 17) ^ v2;
        v2 = rotl(v2, 32);
    };
    const std::uint64_t last = std::uint64_t{8} << 56;  // the length, no bytes left over
    for (const std::uint64_t m : {word, last}) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// A key of its own for each dictionary that stores a word: the secret's mix
// of how many keys the process has made before. One system call serves the
// whole process, and knowing one dictionary's key tells nothing of another's.
std::uint64_t random_key() {
    static const Secret secret = draw_secret();
    static std::atomic<std::uint64_t> made{0};
    return keyed_mix(made.fetch_add(1, std::memory_order_relaxed), secret);
}

using detail::Word;

}  // namespace

Dictionary::Dictionary(Limits limits) : bounds(limits) {}
Dictionary::~Dictionary() = default;

Dictionary::Dictionary(const Dictionary& other)
    : key(other.key), overridden(other.overridden), keyed(other.keyed), bounds(other.bounds) {
    // The host words the other holds, held here too, all at once: each body
    // is then stored as it is, with no walk over its codes for them.
    if (Table::has_hosts(other)) Table::arena(*this).hold_all(*other.storage);
    for (std::size_t i = 0; other.used != 0 && i <= other.mask; ++i) {
        if (const Word* w = other.slots[i]) {
            Table::store(*this, Table::locate(*this, w->name()), w->name(), w->body);
        }
    }
    if (other.origin_records) {
        // The copy's words are its own, found by name; the records go with them.
        origin_records = std::make_unique<detail::OriginStore>(other.origin_records->max_bytes());
        other.origin_records->each([&](const StoredBody* body, std::span<const std::uint8_t> r) {
            const auto* w = reinterpret_cast<const Word*>(body);
            origin_records->put(Table::find(*this, w->name()), r, {});
        });
    }
}

Dictionary::Dictionary(Dictionary&& other) noexcept
    : slots(std::move(other.slots)),
      mask(std::exchange(other.mask, 0)),
      used(std::exchange(other.used, 0)),
      key(other.key),
      storage(std::move(other.storage)),
      overridden(std::exchange(other.overridden, {})),
      keyed(other.keyed),
      total(std::exchange(other.total, 0)),
      bounds(other.bounds),
      origin_records(std::move(other.origin_records)) {}

Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) *this = Dictionary(other);
    return *this;
}

Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
    if (this == &other) return *this;
    slots = std::move(other.slots);
    mask = std::exchange(other.mask, 0);
    used = std::exchange(other.used, 0);
    key = other.key;
    storage = std::move(other.storage);
    origin_records = std::move(other.origin_records);
    overridden = std::exchange(other.overridden, {});
    keyed = other.keyed;
    total = std::exchange(other.total, 0);
    bounds = other.bounds;
    return *this;
}

const StoredBody* Dictionary::find(std::string_view name) const { return Table::find(*this, name); }

namespace {

// Out of line: inlined, GCC 12 takes the wrapped error's strings for
// uninitialised (-Wmaybe-uninitialized).
[[gnu::noinline, gnu::cold]] std::unexpected<EvaluatorError> refused(ParserError error) {
    return std::unexpected(EvaluatorError(std::move(error)));
}

}  // namespace

std::expected<void, EvaluatorError> Dictionary::store(std::string name, StoredBody body) {
    // A host word of the dictionary is running: its bodies stay as they are.
    if (calling) return std::unexpected(EvaluatorError(EvaluatorError::ReentrantCall{}));
    // What a definition must be, whoever makes it.
    if (!detail::is_name(name)) return refused(detail::invalid_name(name));
    if (body.size() == 0) return refused(detail::empty_body(name));
    const std::size_t limit = Table::body_limit(bounds);
    if (body.size() > limit) {
        return std::unexpected(
            EvaluatorError(EvaluatorError::BodyTooLarge{std::move(name), limit}));
    }
    const Table::Place place = Table::locate(*this, name);
    if (auto full = Table::past_bound(name, body.size(), *this, Table::body(place))) {
        return std::unexpected(std::move(*full));
    }
    // The host words it calls, held from now on as long as the dictionary
    // lives. A call is three codes: a body held in itself has none. (A copy
    // of a dictionary holds its original's all at once.)
    if (const auto codes = Access::code(body); codes.size() > Access::held_codes) {
        detail::Arena* holder = nullptr;
        for_each_host(codes, [&](const detail::HostRecord& r) {
            if (holder == nullptr) holder = &Table::arena(*this);
            holder->hold(r);
        });
    }
    Table::store(*this, place, name, body);
    return {};
}

void Table::store(Dictionary& dictionary, Place place, std::string_view name,
                  const StoredBody& body) {
    const auto codes = Access::code(body);
    auto kept = Access::kept(codes.size(), body.size(), Access::shape(body));
    if (codes.size() > Access::held_codes) {
        kept.code.block = arena(dictionary).place(codes);
    } else {
        Access::hold(kept.code, codes);
    }
    put(dictionary, place, name, kept);
    // A body from outside comes with no origins: those of the one it replaces go.
    if (dictionary.origin_records) dictionary.origin_records->erase(find(dictionary, name));
}

std::expected<void, HostWordError> Dictionary::define(std::string_view name, std::size_t takes,
                                                      std::size_t leaves, HostFunction function,
                                                      void* context, HostRelease release) {
    if (calling) return std::unexpected(HostWordError::Busy);
    if (find_predefined(name)) return std::unexpected(HostWordError::BuiltInName);
    // A word as the language spells a user's: what a program can call it by.
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        return std::unexpected(HostWordError::InvalidName);
    }
    if (takes > max_host_values || leaves > max_host_values) {
        return std::unexpected(HostWordError::TooManyValues);
    }
    if (function == nullptr) return std::unexpected(HostWordError::NoFunction);
    const auto place = Table::locate(*this, name);
    const StoredBody* replaced = Table::body(place);
    const std::size_t kept_total = total - (replaced != nullptr ? replaced->size() : 0);
    if (kept_total >= bounds.max_dictionary_elements) {
        return std::unexpected(HostWordError::DictionaryFull);
    }

    // The record is the arena's from the start, without `release` until
    // nothing can fail: a define that throws (out of memory) hands nothing
    // to the host's release, which the caller still owns.
    detail::Arena& arena = Table::arena(*this);
    arena.reserve_host();
    detail::HostRecord* record =
        detail::HostRecord::make(name, takes, leaves, function, context, nullptr);
    arena.adopt(*record);
    const auto codes = host_call(record);
    auto kept = Access::kept(codes.size(), 1, shape_of(*record));
    kept.code.block = arena.place(codes);
    Table::put(*this, place, name, kept);
    record->release = release;
    return {};
}

bool Dictionary::is_host_word(std::string_view name) const {
    const StoredBody* body = find(name);
    if (body == nullptr || body->size() != 1) return false;
    const auto code = Access::code(*body);
    if (code.size() != host_codes || code[0].code != OpCode::Host) return false;
    // Its one element calls the word of its own name: as define() stored it,
    // or as `: name name ;` stores it again, which is the same word.
    return host_of(code.data())->name == name;
}

std::vector<std::string> Dictionary::names() const {
    std::vector<std::string> out;
    out.reserve(used);
    for (std::size_t i = 0; used != 0 && i <= mask; ++i) {
        if (const Word* w = slots[i]) out.emplace_back(w->name());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void Dictionary::each_name(void (*visit)(std::string_view name, void* context),
                           void* context) const {
    for (std::size_t i = 0; used != 0 && i <= mask; ++i) {
        if (const Word* w = slots[i]) visit(w->name(), context);
    }
}

void detail::Unalloc::operator()(void* p) const noexcept { std::free(p); }

void Table::keep_origins(Dictionary& d, std::size_t max_bytes) {
    if (max_bytes == 0) {
        d.origin_records.reset();
    } else if (d.origin_records) {
        d.origin_records->set_max_bytes(max_bytes);
    } else {
        d.origin_records = std::make_unique<detail::OriginStore>(max_bytes);
    }
}

// Twice the slots, or the first 16, with the words in them placed anew.
void Table::grow_slots(Dictionary& d) {
    const std::size_t count = d.slots ? 2 * (d.mask + 1) : 16;
    // A large table from calloc: fresh pages come zeroed, with nothing to
    // clear. The first ones from malloc, cleared here: glibc's calloc
    // passes by its cache of small blocks, which malloc and free use, so
    // that a fresh dictionary's table cost a slow free each time.
    const bool small = count <= 64;
    std::unique_ptr<Word*[], detail::Unalloc> slots(static_cast<Word**>(
        small ? std::malloc(count * sizeof(Word*)) : std::calloc(count, sizeof(Word*))));
    if (!slots) MIRVEL_THROW(std::bad_alloc());
    if (small) std::fill_n(slots.get(), count, nullptr);
    for (std::size_t i = 0; d.slots && i <= d.mask; ++i) {
        Word* w = d.slots[i];
        if (w == nullptr) continue;
        std::size_t j = name_hash(w->name(), d.key) & (count - 1);
        while (slots[j] != nullptr) j = (j + 1) & (count - 1);
        slots[j] = w;
    }
    d.slots = std::move(slots);
    d.mask = count - 1;
}

void Table::put(Dictionary& d, Place place, std::string_view name, const Access::Kept& kept) {
    if (place.slot != nullptr && *place.slot != nullptr) {
        StoredBody& body = (*place.slot)->body;
        d.total -= body.size();
        if (Op* block = Access::block(body)) d.storage->release(block, Access::code(body).size());
        Access::fill(body, kept);
        d.total += body.size();
        return;
    }
    if (name.size() > std::numeric_limits<std::uint32_t>::max()) {
        MIRVEL_THROW(std::length_error("mirvel: a name of more than 4 GiB"));
    }
    Word** slot = place.slot;
    std::uint32_t hash = place.hash;
    if (slot == nullptr) [[unlikely]] {
        // The first word: the key is made now, while nothing is hashed with
        // it yet. Most programs never get here.
        if (!d.keyed) {
            d.key = random_key();
            d.keyed = true;
        }
        hash = name_hash(name, d.key);
    }
    // At most half the slots in use, so that a miss ends soon.
    if (2 * (d.used + 1) > d.mask + 1 || !d.slots) [[unlikely]] {
        grow_slots(d);
        slot = nullptr;
    }
    if (slot == nullptr) {
        std::size_t i = hash & d.mask;
        while (d.slots[i] != nullptr) i = (i + 1) & d.mask;
        slot = &d.slots[i];
    }
    auto* w = reinterpret_cast<Word*>(arena(d).take(sizeof(Word) + name.size()));
    std::construct_at(&w->body);
    w->size = static_cast<std::uint32_t>(name.size());
    Access::fill(w->body, kept);
    char* const spelled = reinterpret_cast<char*>(w + 1);
    const std::size_t n = name.size();
    // Most names are short: two copies that overlap serve 4 to 16 bytes.
    if (n >= 8 && n <= 16) {
        std::memcpy(spelled, name.data(), 8);
        std::memcpy(spelled + n - 8, name.data() + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(spelled, name.data(), 4);
        std::memcpy(spelled + n - 4, name.data() + n - 4, 4);
    } else if (n != 0) {
        std::memcpy(spelled, name.data(), n);
    }
    *slot = w;
    d.used += 1;
    d.total += w->body.size();
    const PredefinedWord word = detail::spelled_word(name.data(), name.size());
    if (!name.empty() && detail::is_predefined(word)) {
        d.overridden[static_cast<std::size_t>(word)] = true;
    }
}

}  // namespace mirvel
