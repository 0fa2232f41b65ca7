#pragma once

// Origins, where each body's elements came from; included by origins.cpp and their readers.
//
// Those are watched.cpp, dictionary.cpp, session.cpp, evaluator/watch.hpp and
// evaluator/reader.hpp; defined in origins.cpp. Kept as compact records beside
// a dictionary's bodies, for sessions that ask for them: the builder writes a
// definition's records as the reader reads its tokens (the watched reading),
// the store keeps them per word (copied with a dictionary), and the walk reads
// them back element by element (traced runs, errors placed inside words).
//
// A body's records are bytes, its entries one after the other covering its
// elements in order, numbers as unsigned LEB128:
//   Run      tag 1; statement, offset of the first token, tokens n; then each
//            token's place: one byte gap << 4 | length (gap below 16, length
//            1 to 15), or 0 then gap and length as numbers; the gap counts
//            from the end of the token before, or from the offset
//   From     tag 2; statement, offset, length of the token that used a word;
//            the word's name (size, bytes); its elements; the size of its
//            entries, then those entries, copied from its own record
//   Unknown  tag 3; elements whose origins were not kept
// A word's record is a header, where its definition was written (the ':'
// and the ';', three numbers each), then its entries. Nothing in it points
// anywhere: a record is copied whole into the words that use its word, and
// lives on when that word is redefined.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirvel/session.hpp"

namespace mirvel::detail {

// Records by body: a dictionary's words' bodies never move, so the body's
// address is the key. A record lives in a room of the store's own blocks,
// of a class of 8-byte steps, which its word's redefinition leaves to the
// next record of its class, so that redefining a word over and over takes
// no more; a large one has a block of its own.
class OriginStore {
 public:
    explicit OriginStore(std::size_t max_bytes) : bound(max_bytes) {}
    OriginStore(const OriginStore&) = delete;
    OriginStore& operator=(const OriginStore&) = delete;
    ~OriginStore();

    // The record of `body` (header and entries), or empty.
    [[nodiscard]] std::span<const std::uint8_t> find(const StoredBody* body) const;
    // Keeps `head` and `rest` one after the other as the record of `body`,
    // which has none (erase() takes an old one away); false, and none kept,
    // when they would take more than the room left.
    bool put(const StoredBody* body, std::span<const std::uint8_t> head,
             std::span<const std::uint8_t> rest);
    void erase(const StoredBody* body);

    // Bytes the records may still take.
    [[nodiscard]] std::size_t room() const { return used < bound ? bound - used : 0; }
    [[nodiscard]] std::size_t max_bytes() const { return bound; }
    // Records already kept stay, even past a lower bound.
    void set_max_bytes(std::size_t max_bytes) { bound = max_bytes; }
    [[nodiscard]] std::size_t bytes() const { return used; }

    // Calls f(body, record) for each record.
    template <typename F>
    void each(F&& f) const {
        for (const Slot& s : slots) {
            if (s.key != nullptr) f(s.key, record_of(s));
        }
    }

 private:
    struct Slot {
        const StoredBody* key = nullptr;
        std::uint8_t* block = nullptr;  // its size (4 bytes), then its bytes
    };
    // Rooms of up to this many bytes come from the blocks, in classes of 8.
    static constexpr std::size_t most_in_blocks = 256;
    static constexpr std::size_t block_bytes = std::size_t{64} << 10;
    static std::size_t room_of(std::size_t size) { return (4 + size + 7) & ~std::size_t{7}; }
    static std::span<const std::uint8_t> record_of(const Slot& s);
    // What a record is charged: its room, and its share of the slots, at
    // most three quarters of which are used.
    static std::size_t cost(std::size_t size) { return room_of(size) + 2 * sizeof(Slot); }
    [[nodiscard]] std::size_t home(const StoredBody* key) const;
    void grow();
    std::uint8_t* take(std::size_t room);
    void give_back(std::uint8_t* block, std::size_t room);

    std::vector<Slot> slots;  // a power of two of them; linear probing
    std::size_t count = 0;
    std::size_t bound;
    std::size_t used = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
    std::uint8_t* top = nullptr;
    std::uint8_t* end = nullptr;
    std::vector<std::uint8_t*> spare[most_in_blocks / 8];  // freed rooms, by class
};

// Bytes being written: room for what comes is made first (reserve), then
// each byte goes in with no check of its own, as the records of many short
// definitions are mostly a few bytes each.
class Bytes {
 public:
    Bytes() = default;
    Bytes(const Bytes& other) { *this = other; }
    Bytes& operator=(const Bytes& other);

    [[nodiscard]] std::size_t size() const { return used; }
    [[nodiscard]] bool empty() const { return used == 0; }
    [[nodiscard]] std::size_t capacity() const { return room; }
    [[nodiscard]] std::span<const std::uint8_t> view() const { return {data.get(), used}; }
    void clear() { used = 0; }
    // Lets go of the room too.
    void release() {
        data.reset();
        used = room = 0;
    }
    // Room for `total` bytes in all.
    void reserve(std::size_t total);
    // After reserve: one byte, some bytes, a number (at most ten bytes).
    void put(std::uint8_t byte) { data[used++] = byte; }
    void put(const void* bytes, std::size_t n);
    void number(std::size_t n) {
        while (n >= 0x80) {
            data[used++] = static_cast<std::uint8_t>(n) | 0x80;
            n >>= 7;
        }
        data[used++] = static_cast<std::uint8_t>(n);
    }

 private:
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t used = 0;
    std::size_t room = 0;
};

// The records of one definition, written as its tokens are read. The reader
// calls begin at its name, token and word for each element, finish at its ';'.
class OriginBuilder {
 public:
    // The statement being read: its index in the session, and its first
    // byte, from which tokens are placed.
    void reading(std::size_t statement, const char* text) {
        index = statement;
        start = text;
    }
    [[nodiscard]] Position place(std::string_view token) const {
        return {index, static_cast<std::size_t>(token.data() - start), token.size()};
    }

    // A definition whose ':' stands at `colon`; its records may take `room` bytes.
    void begin(Position colon, std::size_t room);
    // An element of its own, at `token`.
    void token(std::string_view token);
    // The body of the word `name`, used at `token`: `elements` elements,
    // with its own records (empty when none were kept).
    void word(std::string_view token, std::string_view name, std::size_t elements,
              std::span<const std::uint8_t> record);
    // Closes the definition of `elements` elements at `semicolon`: its
    // record is header() and then body(), valid until the next begin.
    void finish(Position semicolon, std::size_t elements);
    // Whether it began here: a definition open when origins were turned on keeps none.
    [[nodiscard]] bool complete() const { return whole; }
    // The record without its elements' origins, as a definition keeps it
    // when they take more than the room.
    void forget_elements();
    [[nodiscard]] std::span<const std::uint8_t> header() const;
    [[nodiscard]] std::span<const std::uint8_t> body() const;
    [[nodiscard]] Position colon() const { return opened; }
    [[nodiscard]] Position semicolon() const { return closed; }

 private:
    void flush_run();
    void check_room();
    void drop();
    // Room for `more` bytes, grown within the room the store has.
    void make_room(Bytes& bytes, std::size_t more) const;

    std::size_t index = 0;
    const char* start = nullptr;
    Position opened{};
    Position closed{};
    bool active = false;    // between begin and finish
    bool whole = false;     // begun and finished here
    std::size_t count = 0;  // the elements of the definition finished
    Bytes entries;
    // The run of the definition's own tokens being written: its tokens'
    // places, and where it stands.
    Bytes run;
    std::size_t run_statement = 0;
    std::size_t run_offset = 0;
    std::size_t run_end = 0;
    std::size_t run_tokens = 0;
    std::size_t elements = 0;
    std::size_t limit = 0;
    bool over = false;  // past `limit`: the definition keeps no origins
    Bytes head;
};

// Where the definition of a record was written.
Written written_of(std::span<const std::uint8_t> record);

// The origins of each element of a body in turn: the body of `word`, with
// its record (empty when none was kept). `word` must outlive the walk.
class OriginWalk {
 public:
    OriginWalk(std::string_view word, std::span<const std::uint8_t> record);
    // The next element's origins, innermost first; valid until the next call.
    std::span<const Origin> next();

 private:
    struct Frame {
        std::string_view name;
        const std::uint8_t* p;
        const std::uint8_t* end;
        enum class In : std::uint8_t { Nothing, Run, Unknown } in = In::Nothing;
        std::size_t left = 0;
        std::size_t statement = 0;
        std::size_t last_end = 0;
        Position where{};
    };
    std::vector<Frame> frames;
    std::vector<Origin> chain;
};

// The origins of element `element` of the body of `word`, innermost first.
std::vector<Origin> origins_at(std::string_view word, std::span<const std::uint8_t> record,
                               std::size_t element);

}  // namespace mirvel::detail
