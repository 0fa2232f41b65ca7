#pragma once

// A dictionary's arena of words and codes; included by table.hpp, top_level.hpp, origins.cpp.
//
// Each word is an entry with its name behind it, and the bodies' codes sit
// beside them, all in blocks of an arena that is freed block by block, never
// word by word. A body too big for the arena's blocks has a block of its own. A
// replaced body's room is kept for later bodies of its size, or its own block
// freed. The reader of definitions writes a definition's codes straight into
// the arena; evaluator/access.hpp reaches a body's block through it.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "evaluator/op.hpp"
#include "host_word/record.hpp"
#include "mirvel/evaluator.hpp"

// Out of memory, or a size past what the types hold: thrown where the build
// has exceptions. Built without them (the wasm32-wasi build: its C++ runtime
// has none) the same place goes to the crash path, as defect() does.
#if defined(__cpp_exceptions)
#define MIRVEL_THROW(exception) throw exception
#else
#define MIRVEL_THROW(exception) std::abort()
#endif

namespace mirvel::detail {

// The bits `n` takes, as a size: std::bit_width gives an int in some
// standard libraries (libc++) and the argument's type in others.
constexpr std::size_t bits_in(std::size_t n) {
    return static_cast<std::size_t>(std::numeric_limits<std::size_t>::digits - std::countl_zero(n));
}

// Rooms in an arena come in classes of four sizes for each power of two, 1
// to 4 codes, then 5 to 8, 10 to 16, 20 to 32 and so on, so that a replaced
// body's room serves any later body of its class, and a room is at most a
// quarter larger than its codes.
constexpr std::size_t room_class(std::size_t n) {
    if (n <= 4) return n - 1;
    const std::size_t e = bits_in(n - 1) - 3;
    return 4 * e + ((n - 1) >> e);
}
constexpr std::size_t room_size(std::size_t n) {
    if (n <= 4) return n;
    const std::size_t e = bits_in(n - 1) - 3;
    return (((n - 1) >> e) + 1) << e;
}
// The largest class size up to `room`.
constexpr std::size_t class_floor(std::size_t room) {
    if (room <= 4) return room;
    const std::size_t e = bits_in(room) - 3;
    return (room >> e) << e;
}

class Arena {
 public:
    // Bodies of more codes than this (56 KiB) get a block of their own; the
    // rest are carved from blocks of block_bytes. A first, small block lies
    // within the arena itself, so that a dictionary of a few small words (an
    // embedder's fresh run) takes no block from the system; small enough that
    // the arena stays within the C library's cache of small blocks (1 KiB in
    // glibc), whose malloc and free are a few dozen instructions. The blocks
    // after it are all of block_bytes: blocks growing from small ones left
    // holes in the heap between the slot tables a growing dictionary frees
    // (4 % more memory per word for 32,000 words).
    static constexpr std::size_t most_in_arena = 7 << 11;
    static constexpr std::size_t block_bytes = std::size_t{1} << 18;
    static constexpr std::size_t first_bytes = 896;
    static_assert(room_size(most_in_arena) == most_in_arena);
    static_assert(most_in_arena * sizeof(Op) <= block_bytes);

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (Own* o = owns; o != nullptr;) {
            Own* next = o->next;
            std::free(o);
            o = next;
        }
        for (Block* b = blocks; b != nullptr;) {
            Block* next = b->next;
            std::free(b);
            b = next;
        }
        for (const HostRecord* record : hosts) record->drop();
    }

    // Holds `record` for as long as the arena lives, once however often it
    // comes: the bodies kept here that call it need it, and a body stored
    // before a redefinition may call it long after.
    void hold(const HostRecord& record) {
        const auto at = std::lower_bound(hosts.begin(), hosts.end(), &record);
        if (at != hosts.end() && *at == &record) return;
        hosts.insert(at, &record);
        record.hold();
    }
    // Holds every record `other` holds.
    void hold_all(const Arena& other) {
        hosts.reserve(hosts.size() + other.hosts.size());
        for (const HostRecord* record : other.hosts) hold(*record);
    }
    [[nodiscard]] bool has_hosts() const { return !hosts.empty(); }

    // Room for one record more, so that adopt() cannot fail.
    void reserve_host() { hosts.reserve(hosts.size() + 1); }
    // Takes over the caller's hold of `record`, a record new to the arena,
    // after reserve_host().
    void adopt(const HostRecord& record) noexcept {
        hosts.insert(std::lower_bound(hosts.begin(), hosts.end(), &record), &record);
    }

    // Of `room` codes at the top, how many may be written so that the room
    // of their class still fits, and at most most_in_arena, so that a body
    // past that moves to a block of its own.
    static constexpr std::size_t usable(std::size_t room) {
        return class_floor(std::min(room, most_in_arena));
    }

    // Room for `size` bytes, aligned to 8.
    std::byte* take(std::size_t size) {
        size = (size + 7) & ~std::size_t{7};
        top = align(top, 8);
        if (static_cast<std::size_t>(end - top) < size) {
            if (size > block_bytes / 4) return extra(size);
            fresh();
        }
        std::byte* out = top;
        top += size;
        return out;
    }

    // Starts `codes` in their own room; they move to the arena's top when
    // they outgrow it.
    void start(ArenaCodes& codes) {
        codes.drop();
        codes.arena = this;
        codes.begin = codes.local;
        codes.room = std::size(codes.local);
    }

    // Makes room for `need` codes in all, keeping those written; in the
    // arena, room for their class's size.
    [[gnu::always_inline]] void grow(ArenaCodes& codes, std::size_t need) {
        if (codes.begin == codes.local) {
            // On at the top of the arena, if they fit there. The top is
            // always where a code may start: everything taken from the
            // arena is a whole number of codes.
            const std::size_t room = usable(static_cast<std::size_t>(end - top) / sizeof(Op));
            if (need <= room) [[likely]] {
                auto* const at = reinterpret_cast<Op*>(top);
                std::memcpy(at, codes.local, sizeof codes.local);  // more than codes.size fit
                codes.begin = at;
                codes.room = room;
                return;
            }
        }
        elsewhere(codes, need);
    }

    // The rest of grow(): a fresh block, or one of their own.
    [[gnu::noinline]] void elsewhere(ArenaCodes& codes, std::size_t need) {
        if (need > most_in_arena) {
            const std::size_t room = std::max(need, 2 * codes.room);
            if (codes.own) {
                codes.begin = resize(codes.begin, room);
            } else {
                Op* block = block_codes(room);
                if (codes.size != 0) std::memcpy(block, codes.begin, codes.size * sizeof(Op));
                codes.begin = block;
                codes.own = true;
            }
            codes.room = room;
            return;
        }
        // A fresh block for what is written so far and the rest; the top of
        // the old one is left unused.
        fresh();
        if (codes.size != 0) std::memcpy(top, codes.begin, codes.size * sizeof(Op));
        codes.begin = reinterpret_cast<Op*>(top);
        codes.room = usable(block_bytes / sizeof(Op));
    }

    // Where the codes written into `codes` are kept from now on; `codes` is
    // left empty. In the arena they take the room of their class, or that
    // room as a replaced body left it; a block of their own shrinks to fit.
    Op* keep(ArenaCodes& codes) {
        const std::size_t n = codes.size;
        Op* kept = nullptr;
        if (codes.own) {
            kept = resize(codes.begin, n);
            link(kept, n);
        } else if (n != 0) {
            std::vector<Op*>* spares = spare ? &(*spare)[room_class(n)] : nullptr;
            if (spares != nullptr && !spares->empty()) {
                kept = spares->back();
                spares->pop_back();
                std::memcpy(kept, codes.begin, n * sizeof(Op));
            } else {
                // The codes are at the top, and the room of their class fits
                // behind them: grow() made room for that much.
                kept = codes.begin;
                top = reinterpret_cast<std::byte*>(kept + room_size(n));
            }
        }
        codes.begin = nullptr;
        codes.size = codes.room = 0;
        codes.own = false;
        return kept;
    }

    // A copy of `codes`, more than a body holds in itself, where they are
    // kept from now on.
    Op* place(std::span<const Op> codes) {
        ArenaCodes copy;
        start(copy);
        if (codes.size() > copy.room) grow(copy, codes.size());
        if (!codes.empty()) std::memcpy(copy.begin, codes.data(), codes.size_bytes());
        copy.size = codes.size();
        return keep(copy);
    }

    // The codes of a replaced body: their own block is freed, their room in
    // the arena is kept for a later body of its class.
    void release(Op* code, std::size_t n) {
        if (n == 0) return;
        if (n > most_in_arena) {
            unlink(code);
            return;
        }
        if (!spare) spare = std::make_unique<Spares>();
        (*spare)[room_class(n)].push_back(code);
    }

    // Bytes taken from the system, for the tests.
    [[nodiscard]] std::size_t held() const { return bytes; }

    // Frees a block that codes being built took for their own.
    static void free_own(Op* code) { std::free(header(code)); }

 private:
    // The head of a block of a body's own, ahead of its codes: the list of
    // them is what the arena frees one by one, each past most_in_arena.
    struct Own {
        Own* prev;
        Own* next;
        std::size_t codes;
    };
    static_assert(sizeof(Own) % alignof(Op) == 0);

    static std::byte* align(std::byte* p, std::size_t to) {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        return p + ((to - at % to) % to);
    }
    static Own* header(Op* code) {
        return reinterpret_cast<Own*>(reinterpret_cast<std::byte*>(code) - sizeof(Own));
    }
    static Op* block_codes(std::size_t codes) {
        void* p = std::malloc(sizeof(Own) + codes * sizeof(Op));
        if (p == nullptr) MIRVEL_THROW(std::bad_alloc());
        return reinterpret_cast<Op*>(static_cast<std::byte*>(p) + sizeof(Own));
    }
    static Op* resize(Op* code, std::size_t codes) {
        void* p = std::realloc(header(code), sizeof(Own) + codes * sizeof(Op));
        if (p == nullptr) MIRVEL_THROW(std::bad_alloc());
        return reinterpret_cast<Op*>(static_cast<std::byte*>(p) + sizeof(Own));
    }
    void link(Op* code, std::size_t codes) {
        Own* o = header(code);
        o->codes = codes;
        bytes += sizeof(Own) + codes * sizeof(Op);
        o->prev = nullptr;
        o->next = owns;
        if (owns != nullptr) owns->prev = o;
        owns = o;
    }
    void unlink(Op* code) {
        Own* o = header(code);
        if (o->prev != nullptr) o->prev->next = o->next;
        if (o->next != nullptr) o->next->prev = o->prev;
        if (owns == o) owns = o->next;
        bytes -= sizeof(Own) + o->codes * sizeof(Op);
        std::free(o);
    }

    // The head of a block of the arena's, ahead of what is carved from it;
    // 8 bytes with 32-bit pointers too, so that what follows stays aligned.
    struct alignas(8) Block {
        Block* next;
    };
    static_assert(sizeof(Block) % 8 == 0);

    // A block of `size` bytes, freed with the arena.
    std::byte* block(std::size_t size) {
        void* p = std::malloc(sizeof(Block) + size);
        if (p == nullptr) MIRVEL_THROW(std::bad_alloc());
        auto* b = static_cast<Block*>(p);
        b->next = blocks;
        blocks = b;
        bytes += sizeof(Block) + size;
        return reinterpret_cast<std::byte*>(b + 1);
    }
    // The top moves to a fresh block.
    void fresh() {
        top = block(block_bytes);
        end = top + block_bytes;
    }
    // A block for one large record; the current block stays the top.
    std::byte* extra(std::size_t size) { return block(size); }

    // The blocks taken from the system, the last taken first.
    Block* blocks = nullptr;
    alignas(8) std::byte first[first_bytes];
    std::byte* top = first;
    std::byte* end = first + first_bytes;
    Own* owns = nullptr;
    // The first block counts, as the others do: it is memory the words hold.
    std::size_t bytes = first_bytes;
    // Rooms that replaced bodies left, by class; made when the first is left,
    // since most dictionaries replace no body.
    using Spares = std::array<std::vector<Op*>, room_class(most_in_arena) + 1>;
    std::unique_ptr<Spares> spare;
    // The records of every host word a body kept here calls, by address.
    std::vector<const HostRecord*> hosts;
};

static_assert(sizeof(Arena) <= 1024);

// Inline: every definition read starts its codes so, most with none to free.
inline void ArenaCodes::drop() {
    if (own) Arena::free_own(begin);
    begin = nullptr;
    size = room = 0;
    own = false;
}

}  // namespace mirvel::detail
