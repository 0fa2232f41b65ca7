// The dictionary: its construction, copies and moves, the names it holds,
// and storing a word in its table, where its key is drawn the first time.

#include <sys/random.h>

#include <algorithm>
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
#include "mirvel/evaluator.hpp"
#include "syntax/scan.hpp"

namespace mirvel {

using detail::Access;
using detail::Op;
using detail::Table;

namespace {

std::uint64_t random_key(const void* owner) {
    std::uint64_t key = 0;
    ssize_t got = 0;
    // Blocks only until the kernel's pool is first ready; an interrupted call is repeated.
    do {
        got = getrandom(&key, sizeof key, 0);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof key)) return key;
    // No getrandom (an old kernel, or a sandbox that forbids it): a weaker key
    // from the clock and an address, so that no run fails for want of one.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<std::uint64_t>(now) ^ reinterpret_cast<std::uintptr_t>(owner);
}

using detail::Word;

}  // namespace

Dictionary::Dictionary(Limits limits) : bounds(limits) {}
Dictionary::~Dictionary() = default;

Dictionary::Dictionary(const Dictionary& other)
    : key(other.key), overridden(other.overridden), keyed(other.keyed), bounds(other.bounds) {
    for (std::size_t i = 0; other.used != 0 && i <= other.mask; ++i) {
        if (const Word* w = other.slots[i]) store(std::string(w->name()), w->body);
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
      bounds(other.bounds) {}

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
    overridden = std::exchange(other.overridden, {});
    keyed = other.keyed;
    total = std::exchange(other.total, 0);
    bounds = other.bounds;
    return *this;
}

const StoredBody* Dictionary::find(std::string_view name) const { return Table::find(*this, name); }

void Dictionary::store(std::string name, StoredBody body) {
    const auto place = Table::locate(*this, name);
    const auto codes = Access::code(body);
    auto kept = Access::kept(codes.size(), body.size(), Access::shape(body));
    if (codes.size() > Access::held_codes) {
        kept.code.block = Table::arena(*this).place(codes);
    } else {
        Access::hold(kept.code, codes);
    }
    Table::put(*this, place, name, kept);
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

void detail::Unalloc::operator()(void* p) const noexcept { std::free(p); }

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
        throw std::length_error("mirvel: a name of more than 4 GiB");
    }
    Word** slot = place.slot;
    std::uint32_t hash = place.hash;
    if (slot == nullptr) [[unlikely]] {
        // The first word: the key is drawn now, while nothing is hashed with
        // it yet. Most programs never get here.
        if (!d.keyed) {
            d.key = random_key(&d);
            d.keyed = true;
        }
        hash = name_hash(name, d.key);
    }
    // At most half the slots in use, so that a miss ends soon.
    if (2 * (d.used + 1) > d.mask + 1 || !d.slots) [[unlikely]] {
        const std::size_t count = d.slots ? 2 * (d.mask + 1) : 16;
        // From calloc: fresh pages come zeroed, with nothing to clear.
        std::unique_ptr<Word*[], detail::Unalloc> slots(
            static_cast<Word**>(std::calloc(count, sizeof(Word*))));
        if (!slots) throw std::bad_alloc();
        for (std::size_t i = 0; d.slots && i <= d.mask; ++i) {
            Word* w = d.slots[i];
            if (w == nullptr) continue;
            std::size_t j = name_hash(w->name(), d.key) & (count - 1);
            while (slots[j] != nullptr) j = (j + 1) & (count - 1);
            slots[j] = w;
        }
        d.slots = std::move(slots);
        d.mask = count - 1;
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

namespace detail {

void ArenaCodes::drop() {
    if (own) Arena::free_own(begin);
    begin = nullptr;
    size = room = 0;
    own = false;
}

}  // namespace detail

}  // namespace mirvel
