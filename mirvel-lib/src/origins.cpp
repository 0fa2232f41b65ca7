// Origins of stored bodies' elements: writing a definition's records, the
// store that keeps them per word, and reading them back (origins/records.hpp
// gives their form).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "dictionary/arena.hpp"  // MIRVEL_THROW
#include "origins/records.hpp"

namespace mirvel::detail {

namespace {

enum Tag : std::uint8_t { run_tag = 1, from_tag = 2, unknown_tag = 3 };

std::size_t get_number(const std::uint8_t*& p) {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t b = *p++;
        n |= static_cast<std::size_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) return n;
    }
}

// At most thirty bytes.
void put_position(Bytes& out, const Position& p) {
    out.number(p.statement);
    out.number(p.offset);
    out.number(p.length);
}

Position get_position(const std::uint8_t*& p) {
    Position out{};
    out.statement = get_number(p);
    out.offset = get_number(p);
    out.length = get_number(p);
    return out;
}

// A token of a run: its gap from the end of the one before, and its length;
// at most twenty-one bytes.
void put_token(Bytes& out, std::size_t gap, std::size_t length) {
    if (gap < 16 && length >= 1 && length < 16) {
        out.put(static_cast<std::uint8_t>(gap << 4 | length));
        return;
    }
    out.put(0);
    out.number(gap);
    out.number(length);
}

void get_token(const std::uint8_t*& p, std::size_t& gap, std::size_t& length) {
    const std::uint8_t b = *p++;
    if (b != 0) {
        gap = b >> 4;
        length = b & 0x0f;
        return;
    }
    gap = get_number(p);
    length = get_number(p);
}

// A record's entries: what follows its header.
std::span<const std::uint8_t> entries_of(std::span<const std::uint8_t> record) {
    if (record.empty()) return {};
    const std::uint8_t* p = record.data();
    get_position(p);
    get_position(p);
    return {p, record.data() + record.size()};
}

}  // namespace

// The store.

OriginStore::~OriginStore() {
    for (const Slot& s : slots) {
        if (s.key != nullptr && room_of(record_of(s).size()) > most_in_blocks) std::free(s.block);
    }
}

std::span<const std::uint8_t> OriginStore::record_of(const Slot& s) {
    std::uint32_t size = 0;
    std::memcpy(&size, s.block, sizeof size);
    return {s.block + sizeof size, size};
}

std::size_t OriginStore::home(const StoredBody* key) const {
    // Bodies lie in a dictionary's arena at least 8 bytes apart.
    const auto k = reinterpret_cast<std::uintptr_t>(key) >> 3;
    return static_cast<std::size_t>((k * 0x9e3779b97f4a7c15ULL) >> 32) & (slots.size() - 1);
}

std::span<const std::uint8_t> OriginStore::find(const StoredBody* body) const {
    if (count == 0) return {};
    for (std::size_t i = home(body);; i = (i + 1) & (slots.size() - 1)) {
        if (slots[i].key == body) return record_of(slots[i]);
        if (slots[i].key == nullptr) return {};
    }
}

void OriginStore::grow() {
    std::vector<Slot> old(slots.empty() ? 16 : 2 * slots.size());
    old.swap(slots);
    for (const Slot& s : old) {
        if (s.key == nullptr) continue;
        std::size_t i = home(s.key);
        while (slots[i].key != nullptr) i = (i + 1) & (slots.size() - 1);
        slots[i] = s;
    }
}

std::uint8_t* OriginStore::take(std::size_t room) {
    if (room > most_in_blocks) {
        auto* p = static_cast<std::uint8_t*>(std::malloc(room));
        if (p == nullptr) MIRVEL_THROW(std::bad_alloc());
        return p;
    }
    auto& free = spare[room / 8 - 1];
    if (!free.empty()) {
        std::uint8_t* p = free.back();
        free.pop_back();
        return p;
    }
    if (static_cast<std::size_t>(end - top) < room) {
        blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(block_bytes));
        top = blocks.back().get();
        end = top + block_bytes;
    }
    std::uint8_t* p = top;
    top += room;
    return p;
}

void OriginStore::give_back(std::uint8_t* block, std::size_t room) {
    if (room > most_in_blocks) {
        std::free(block);
    } else {
        spare[room / 8 - 1].push_back(block);
    }
}

bool OriginStore::put(const StoredBody* body, std::span<const std::uint8_t> head,
                      std::span<const std::uint8_t> rest) {
    const std::size_t total = head.size() + rest.size();
    if (total > UINT32_MAX || cost(total) > room()) return false;
    std::uint8_t* block = take(room_of(total));
    const auto size = static_cast<std::uint32_t>(total);
    std::memcpy(block, &size, sizeof size);
    if (!head.empty()) std::memcpy(block + sizeof size, head.data(), head.size());
    if (!rest.empty()) std::memcpy(block + sizeof size + head.size(), rest.data(), rest.size());
    if (4 * (count + 1) > 3 * slots.size()) grow();
    std::size_t i = home(body);
    while (slots[i].key != nullptr) i = (i + 1) & (slots.size() - 1);
    slots[i] = Slot{body, block};
    ++count;
    used += cost(total);
    return true;
}

void OriginStore::erase(const StoredBody* body) {
    if (count == 0) return;
    const std::size_t mask = slots.size() - 1;
    std::size_t i = home(body);
    while (slots[i].key != body) {
        if (slots[i].key == nullptr) return;
        i = (i + 1) & mask;
    }
    const std::size_t size = record_of(slots[i]).size();
    used -= cost(size);
    give_back(slots[i].block, room_of(size));
    slots[i] = Slot{};
    --count;
    // Linear probing without tombstones: the slots after the hole that
    // would not be found past it move back into it.
    for (std::size_t j = (i + 1) & mask; slots[j].key != nullptr; j = (j + 1) & mask) {
        const std::size_t h = home(slots[j].key);
        // Whether h lies cyclically in (i, j]: then slot j stays.
        const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
        if (stays) continue;
        slots[i] = slots[j];
        slots[j] = Slot{};
        i = j;
    }
}

// The bytes a builder writes.

Bytes& Bytes::operator=(const Bytes& other) {
    if (this == &other) return *this;
    release();
    reserve(other.used);
    if (other.used != 0) put(other.data.get(), other.used);
    return *this;
}

void Bytes::reserve(std::size_t total) {
    if (total <= room) return;
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(total);
    if (used != 0) std::memcpy(grown.get(), data.get(), used);
    data = std::move(grown);
    room = total;
}

void Bytes::put(const void* bytes, std::size_t n) {
    if (n == 0) return;
    std::memcpy(data.get() + used, bytes, n);
    used += n;
}

// The builder.

void OriginBuilder::begin(Position colon, std::size_t room) {
    opened = colon;
    active = true;
    whole = false;
    entries.clear();
    run.clear();
    run_tokens = 0;
    elements = 0;
    limit = room;
    // With no room left, nothing is written, to be dropped at the end.
    over = room == 0;
}

void OriginBuilder::drop() {
    over = true;
    entries.release();
    run.release();
    run_tokens = 0;
}

void OriginBuilder::check_room() {
    // The header is a few bytes more: a record of `limit` bytes or fewer is kept.
    if (entries.size() + run.size() > limit) drop();
}

void OriginBuilder::flush_run() {
    if (run_tokens == 0) return;
    make_room(entries, run.size() + 32);
    entries.put(run_tag);
    entries.number(run_statement);
    entries.number(run_offset);
    entries.number(run_tokens);
    entries.put(run.view().data(), run.size());
    run.clear();
    run_tokens = 0;
}

void OriginBuilder::token(std::string_view token) {
    ++elements;
    if (over || !active) return;
    const Position at = place(token);
    if (run_tokens != 0 && (run_statement != at.statement || at.offset < run_end)) flush_run();
    if (run_tokens == 0) {
        run_statement = at.statement;
        run_offset = at.offset;
        run_end = at.offset;
    }
    make_room(run, 32);
    put_token(run, at.offset - run_end, at.length);
    run_end = at.offset + at.length;
    ++run_tokens;
    check_room();
}

void OriginBuilder::word(std::string_view token, std::string_view name, std::size_t used,
                         std::span<const std::uint8_t> record) {
    elements += used;
    if (over || !active) return;
    flush_run();
    const auto nested = entries_of(record);
    // Checked before the copy, so that a body past the room is never copied.
    if (entries.size() + nested.size() + name.size() > limit) {
        drop();
        return;
    }
    make_room(entries, nested.size() + name.size() + 80);
    entries.put(from_tag);
    put_position(entries, place(token));
    entries.number(name.size());
    entries.put(name.data(), name.size());
    entries.number(used);
    if (nested.empty()) {
        // Unknown(used): its tag, and the number's bytes.
        std::size_t digits = 1;
        for (std::size_t n = used; n >= 0x80; n >>= 7) ++digits;
        entries.number(1 + digits);
        entries.put(unknown_tag);
        entries.number(used);
    } else {
        entries.number(nested.size());
        entries.put(nested.data(), nested.size());
    }
    check_room();
}

void OriginBuilder::finish(Position semicolon, std::size_t elements_stored) {
    whole = active;
    active = false;
    closed = semicolon;
    count = elements_stored;
    flush_run();
    check_room();
    if (elements != count) drop();
    head.clear();
    head.reserve(80);
    put_position(head, opened);
    put_position(head, closed);
    if (over) {
        head.put(unknown_tag);
        head.number(count);
    }
}

void OriginBuilder::forget_elements() {
    if (over) return;
    drop();
    head.put(unknown_tag);
    head.number(count);
}

std::span<const std::uint8_t> OriginBuilder::header() const { return head.view(); }
std::span<const std::uint8_t> OriginBuilder::body() const { return entries.view(); }

void OriginBuilder::make_room(Bytes& bytes, std::size_t more) const {
    // Grown within the room, so that the bytes held never pass twice what
    // the store may take.
    const std::size_t need = bytes.size() + more;
    if (need <= bytes.capacity()) return;
    bytes.reserve(std::min(std::max(need, 2 * bytes.capacity()), std::max(need, limit + 80)));
}

Written written_of(std::span<const std::uint8_t> record) {
    const std::uint8_t* p = record.data();
    Written w{};
    w.colon = get_position(p);
    w.semicolon = get_position(p);
    return w;
}

// Reading them back.

OriginWalk::OriginWalk(std::string_view word, std::span<const std::uint8_t> record) {
    const auto entries = entries_of(record);
    frames.push_back(Frame{word, entries.data(), entries.data() + entries.size()});
}

std::span<const Origin> OriginWalk::next() {
    // Whether a word was entered or left since the last element: only then
    // are the chain's names written again; within a run of a word's own
    // tokens only the innermost place moves.
    bool moved = false;
    for (;;) {
        if (frames.empty()) {
            chain.clear();
            return chain;
        }
        Frame& f = frames.back();
        if (f.in == Frame::In::Run && f.left > 0) {
            std::size_t gap = 0;
            std::size_t length = 0;
            get_token(f.p, gap, length);
            const std::size_t offset = f.last_end + gap;
            f.where = Position{f.statement, offset, length};
            f.last_end = offset + length;
            --f.left;
            break;
        }
        if (f.in == Frame::In::Unknown && f.left > 0) {
            --f.left;
            break;
        }
        f.in = Frame::In::Nothing;
        moved = true;
        if (f.p == f.end) {
            frames.pop_back();
            continue;
        }
        switch (*f.p++) {
            case run_tag:
                f.statement = get_number(f.p);
                f.last_end = get_number(f.p);
                f.left = get_number(f.p);
                f.in = Frame::In::Run;
                break;
            case unknown_tag:
                f.left = get_number(f.p);
                f.in = Frame::In::Unknown;
                break;
            default: {
                f.where = get_position(f.p);
                const std::size_t size = get_number(f.p);
                const std::string_view name(reinterpret_cast<const char*>(f.p), size);
                f.p += size;
                get_number(f.p);  // its elements, which its entries cover
                const std::size_t nested = get_number(f.p);
                const std::uint8_t* inner = f.p;
                f.p += nested;
                frames.push_back(Frame{name, inner, inner + nested});
                break;
            }
        }
    }
    // Innermost first; a frame of unknown origins names no place of its own.
    const bool unknown = frames.back().in == Frame::In::Unknown;
    const std::size_t levels = frames.size() - (unknown ? 1 : 0);
    if (!moved && chain.size() == levels) {
        if (!unknown) chain.front().where = frames.back().where;
        return chain;
    }
    chain.resize(levels);
    for (std::size_t i = 0; i < levels; ++i) {
        const Frame& f = frames[levels - 1 - i];
        chain[i].word.assign(f.name);
        chain[i].where = f.where;
    }
    return chain;
}

std::vector<Origin> origins_at(std::string_view word, std::span<const std::uint8_t> record,
                               std::size_t element) {
    std::vector<Origin> outward;  // outermost first
    const auto entries = entries_of(record);
    const std::uint8_t* p = entries.data();
    const std::uint8_t* end = entries.data() + entries.size();
    std::string_view name = word;
    while (p != end) {
        const std::uint8_t tag = *p++;
        if (tag == run_tag) {
            const std::size_t statement = get_number(p);
            std::size_t last_end = get_number(p);
            const std::size_t tokens = get_number(p);
            for (std::size_t i = 0; i < tokens; ++i) {
                std::size_t gap = 0;
                std::size_t length = 0;
                get_token(p, gap, length);
                const std::size_t offset = last_end + gap;
                last_end = offset + length;
                if (i == element) {
                    outward.push_back(Origin{std::string(name), {statement, offset, length}});
                    p = end;
                    break;
                }
            }
            if (element < tokens) break;
            element -= tokens;
        } else if (tag == unknown_tag) {
            const std::size_t count = get_number(p);
            if (element < count) break;
            element -= count;
        } else {
            const Position at = get_position(p);
            const std::size_t size = get_number(p);
            const std::string_view callee(reinterpret_cast<const char*>(p), size);
            p += size;
            const std::size_t count = get_number(p);
            const std::size_t nested = get_number(p);
            if (element < count) {
                outward.push_back(Origin{std::string(name), at});
                name = callee;
                end = p + nested;
                continue;
            }
            element -= count;
            p += nested;
        }
    }
    std::reverse(outward.begin(), outward.end());
    return outward;
}

}  // namespace mirvel::detail
