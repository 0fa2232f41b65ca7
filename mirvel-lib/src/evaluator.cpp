#include "mirvel/evaluator.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "evaluator/access.hpp"
#include "evaluator/code.hpp"
#include "evaluator/dispatch.hpp"
#include "evaluator/meter.hpp"
#include "evaluator/store.hpp"
#include "evaluator/top_level.hpp"
#include "evaluator/words.hpp"
#include "parser/scan.hpp"

namespace mirvel {

using detail::Access;

namespace {

std::unexpected<EvaluatorError> fail(auto kind) {
    return std::unexpected(EvaluatorError(std::move(kind)));
}

// A broken invariant of this file, never an outcome of a program: off to the crash path.
[[noreturn]] void defect() { std::abort(); }

// Makes room for `size` values in all (at most `bound`) without the capacity
// passing `bound`. The vector's own growth would double past it, and while
// it copies, the old block is held too: near the bound that is three times
// the bound's memory instead of at most two. It grows fourfold: every
// move of a deep stack costs fresh pages and a copy, and room reserved but
// not yet used is address space only, never resident memory.
[[gnu::noinline]] void reserve_within(std::vector<std::int16_t>& v, std::size_t size,
                                      std::size_t bound) {
    if (size <= v.capacity()) return;
    v.reserve(std::min(std::max(size, 4 * v.capacity()), std::max(size, bound)));
}

// Pushes a value when the stack holds fewer than `bound` values.
[[gnu::always_inline]] inline void push_within(std::vector<std::int16_t>& v, std::int16_t value,
                                               std::size_t bound) {
    if (v.size() == v.capacity()) [[unlikely]]
        reserve_within(v, v.size() + 1, bound);
    v.push_back(value);
}

// Messages and debug forms.

struct MessageVisitor {
    std::string operator()(const EvaluatorError::SyntaxError& e) const { return message(e.error); }
    std::string operator()(const EvaluatorError::InsufficientForBinaryOp& e) const {
        return "<" + e.word + "> requires at least two data points on the stack";
    }
    std::string operator()(const EvaluatorError::InsufficientForDrop&) const {
        return "drop requires at least one data point on the stack";
    }
    std::string operator()(const EvaluatorError::InsufficientForDup&) const {
        return "dup requires at least one data point on the stack";
    }
    std::string operator()(const EvaluatorError::UndefinedWord& e) const {
        return "Undefined word: " + e.name;
    }
    std::string operator()(const EvaluatorError::NestedWordDef&) const {
        return "Can't have a word definition inside a word definition";
    }
    std::string operator()(const EvaluatorError::ZeroDivErr&) const {
        return "Attempted to divide by zero";
    }
    std::string operator()(const EvaluatorError::Overflow&) const { return "Integer Overflow"; }
    std::string operator()(const EvaluatorError::Underflow&) const { return "Integer Underflow"; }
    std::string operator()(const EvaluatorError::UnsimplifiedDef&) const {
        return "Attempted to use unsimplified word def";
    }
    std::string operator()(const EvaluatorError::BodyTooLarge& e) const {
        return "Definition of " + e.name + " would store more than " + std::to_string(e.limit) +
               " elements";
    }
    std::string operator()(const EvaluatorError::DictionaryFull& e) const {
        return "Definition of " + e.name + " would bring the dictionary past " +
               std::to_string(e.limit) + " stored elements";
    }
    std::string operator()(const EvaluatorError::StackOverflow& e) const {
        return "Stack overflow: the stack would hold more than " + std::to_string(e.limit) +
               " values";
    }
    std::string operator()(const EvaluatorError::StepLimit& e) const {
        return "Step limit: the run would take more than " + std::to_string(e.limit) + " steps";
    }
    std::string operator()(const EvaluatorError::Interrupted&) const { return "Interrupted"; }
};

struct DebugVisitor {
    std::string operator()(const EvaluatorError::SyntaxError& e) const {
        return "SyntaxError(" + debug(e.error) + ")";
    }
    std::string operator()(const EvaluatorError::InsufficientForBinaryOp& e) const {
        return "InsufficientForBinaryOp(" + quoted(e.word) + ")";
    }
    std::string operator()(const EvaluatorError::InsufficientForDrop&) const {
        return "InsufficientForDrop";
    }
    std::string operator()(const EvaluatorError::InsufficientForDup&) const {
        return "InsufficientForDup";
    }
    std::string operator()(const EvaluatorError::UndefinedWord& e) const {
        return "UndefinedWord(" + quoted(e.name) + ")";
    }
    std::string operator()(const EvaluatorError::NestedWordDef&) const { return "NestedWordDef"; }
    std::string operator()(const EvaluatorError::ZeroDivErr&) const { return "ZeroDivErr"; }
    std::string operator()(const EvaluatorError::Overflow&) const { return "Overflow"; }
    std::string operator()(const EvaluatorError::Underflow&) const { return "Underflow"; }
    std::string operator()(const EvaluatorError::UnsimplifiedDef&) const {
        return "UnsimplifiedDef";
    }
    std::string operator()(const EvaluatorError::BodyTooLarge& e) const {
        return "BodyTooLarge(" + quoted(e.name) + ", " + std::to_string(e.limit) + ")";
    }
    std::string operator()(const EvaluatorError::DictionaryFull& e) const {
        return "DictionaryFull(" + quoted(e.name) + ", " + std::to_string(e.limit) + ")";
    }
    std::string operator()(const EvaluatorError::StackOverflow& e) const {
        return "StackOverflow(" + std::to_string(e.limit) + ")";
    }
    std::string operator()(const EvaluatorError::StepLimit& e) const {
        return "StepLimit(" + std::to_string(e.limit) + ")";
    }
    std::string operator()(const EvaluatorError::Interrupted&) const { return "Interrupted"; }
};

// The error a word or a body that ended on `fault` reports.
std::unexpected<EvaluatorError> fault_error(Fault fault) {
    switch (fault) {
        case Fault::Overflow: return fail(EvaluatorError::Overflow{});
        case Fault::Underflow: return fail(EvaluatorError::Underflow{});
        case Fault::ZeroDiv: return fail(EvaluatorError::ZeroDivErr{});
        case Fault::Unsimplified: return fail(EvaluatorError::UnsimplifiedDef{});
        case Fault::None: break;
    }
    defect();
}

}  // namespace

std::string message(const EvaluatorError& e) { return std::visit(MessageVisitor{}, e.kind); }
std::string debug(const EvaluatorError& e) { return std::visit(DebugVisitor{}, e.kind); }

// The dictionary.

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

const StoredBody* Dictionary::find(std::string_view name) const {
    return Access::body(Access::locate(*this, name));
}

void Dictionary::store(std::string name, StoredBody body) {
    const auto place = Access::locate(*this, name);
    const auto codes = Access::code(body);
    auto kept = Access::kept(codes.size(), body.size(), Access::shape(body));
    if (codes.size() > Access::held_codes) {
        kept.code.block = Access::arena(*this).place(codes);
    } else {
        Access::hold(kept.code, codes);
    }
    Access::put(*this, place, name, kept);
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

Access::Place Access::locate(const Dictionary& dictionary, std::string_view name) {
    if (dictionary.used == 0) return {nullptr, 0};
    const std::uint32_t hash = name_hash(name, dictionary.key);
    for (std::size_t i = hash & dictionary.mask;; i = (i + 1) & dictionary.mask) {
        Word** slot = &dictionary.slots[i];
        const Word* w = *slot;
        if (w == nullptr) return {slot, hash};
        if (w->size == name.size() &&
            detail::same_bytes(w->name().data(), name.data(), name.size())) {
            return {slot, hash};
        }
    }
}

void detail::Unalloc::operator()(void* p) const noexcept { std::free(p); }

void Access::put(Dictionary& d, Place place, std::string_view name, const Kept& kept) {
    if (place.slot != nullptr && *place.slot != nullptr) {
        StoredBody& body = (*place.slot)->body;
        d.total -= body.count;
        if (body.codes > StoredBody::held_codes) d.storage->release(body.code.block, body.codes);
        fill(body, kept);
        d.total += body.count;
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
        const std::size_t count = d.slots ? 2 * (d.mask + 1) : 16;
        // From calloc: fresh pages come zeroed, with nothing to clear.
        std::unique_ptr<Word*[], detail::Unalloc> slots(
            static_cast<Word**>(std::calloc(count, sizeof(Word*))));
        if (!slots) MIRVEL_THROW(std::bad_alloc());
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
    fill(w->body, kept);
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
    d.total += w->body.count;
    const PredefinedWord word = detail::spelled_word(name.data(), name.size());
    if (!name.empty() && detail::is_builtin(word)) {
        d.overridden[static_cast<std::size_t>(word)] = true;
    }
}

// Stored bodies and flattening.

StoredBody::StoredBody() = default;

StoredBody::StoredBody(const StoredBody& other)
    : code(other.code),
      codes(other.codes),
      count(other.count),
      entry_need(other.entry_need),
      peak_rise(other.peak_rise),
      net_change(other.net_change) {
    if (codes > held_codes) {
        code.block = detail::allocate_codes(codes);
        std::memcpy(code.block, other.code.block, codes * sizeof(Op));
    }
}

StoredBody::StoredBody(StoredBody&& other) noexcept
    : code(std::exchange(other.code, Codes{nullptr})),
      codes(std::exchange(other.codes, 0)),
      count(std::exchange(other.count, 0)),
      entry_need(std::exchange(other.entry_need, 0)),
      peak_rise(std::exchange(other.peak_rise, 0)),
      net_change(std::exchange(other.net_change, 0)) {}

StoredBody& StoredBody::operator=(const StoredBody& other) {
    if (this != &other) *this = StoredBody(other);
    return *this;
}

StoredBody& StoredBody::operator=(StoredBody&& other) noexcept {
    if (this == &other) return *this;
    if (codes > held_codes) std::free(code.block);
    code = std::exchange(other.code, Codes{nullptr});
    codes = std::exchange(other.codes, 0);
    count = std::exchange(other.count, 0);
    entry_need = std::exchange(other.entry_need, 0);
    peak_rise = std::exchange(other.peak_rise, 0);
    net_change = std::exchange(other.net_change, 0);
    return *this;
}

// A body of its own frees its codes; those a dictionary holds are never
// destroyed (see detail::Word).
StoredBody::~StoredBody() {
    if (codes > held_codes) std::free(code.block);
}

std::size_t StoredBody::need() const { return entry_need; }
std::size_t StoredBody::rise() const { return peak_rise; }

// The entry depth a body needs is what it takes: it reads nothing below it.
// It leaves that many, moved by its net change, which never sinks below the
// entry depth it needs.
StackEffect StoredBody::effect() const {
    return {entry_need, static_cast<std::size_t>(std::int64_t{entry_need} + net_change)};
}

std::string to_string(StackEffect effect) {
    return "( " + std::to_string(effect.takes) + " -- " + std::to_string(effect.leaves) + " )";
}

std::span<const Op> Access::code(const StoredBody& body) {
    if (body.codes <= StoredBody::held_codes) {
        return {reinterpret_cast<const Op*>(body.code.held), body.codes};
    }
    return {body.code.block, body.codes};
}

// A body holds at most max_elements (2^31 - 1) elements, so its need and
// rise fit a ptrdiff_t of 32 bits too.
Shape Access::shape(const StoredBody& body) {
    return {static_cast<std::ptrdiff_t>(body.entry_need),
            static_cast<std::ptrdiff_t>(body.peak_rise), body.net_change};
}

StoredBody Access::make(std::span<const Op> code, std::size_t count, const Shape& shape) {
    StoredBody body;
    fill(body, kept(code.size(), count, shape));
    if (code.size() <= StoredBody::held_codes) {
        hold(body.code, code);
    } else {
        body.code.block = detail::allocate_codes(code.size());
        std::memcpy(body.code.block, code.data(), code.size_bytes());
    }
    return body;
}

static_assert(sizeof(detail::ArenaCodes::local) == Access::held_codes * sizeof(Op));

void detail::ArenaCodes::drop() {
    if (own) Arena::free_own(begin);
    begin = nullptr;
    size = room = 0;
    own = false;
}

namespace {

void append(detail::ArenaCodes& codes, Op op) {
    if (codes.size == codes.room) [[unlikely]]
        codes.arena->grow(codes, codes.size + 1);
    codes.begin[codes.size++] = op;
}

void append(detail::ArenaCodes& codes, std::span<const Op> more) {
    if (more.size() > codes.room - codes.size) codes.arena->grow(codes, codes.size + more.size());
    std::memcpy(codes.begin + codes.size, more.data(), more.size_bytes());
    codes.size += more.size();
}

}  // namespace

template <typename Codes>
void detail::Flat<Codes>::put(Op op) {
    count += 1;
    shape.then(shape_of(op.code));
    put_codes(codes, op);
}

template <typename Codes>
void detail::Flat<Codes>::put(const StoredBody& body) {
    count += body.size();
    shape.then(Access::shape(body));
    put_codes(codes, std::span(Access::code(body)));
}

namespace {

using detail::Flat;

// One element of a definition as flattening copies it: its code, or the
// stored body of the user word it names.
struct Piece {
    const StoredBody* body;  // null for a code
    Op op;
};

// The piece for `elem`, each user word looked up once; the first undefined
// word or nested definition fails.
std::expected<Piece, EvaluatorError> resolve(const AstElem& elem, const Dictionary& dictionary) {
    if (const auto* word = std::get_if<AstElem::Word>(&elem.kind)) {
        const StoredBody* stored = dictionary.find(word->name);
        if (stored == nullptr) return fail(EvaluatorError::UndefinedWord{word->name});
        return Piece{stored, {}};
    }
    if (std::holds_alternative<AstElem::WordDef>(elem.kind)) {
        return fail(EvaluatorError::NestedWordDef{});
    }
    return Piece{nullptr, to_op(elem)};
}

// Adds one piece to a body unless the body would then hold more than
// `limit` elements: false then, and nothing is added. Checked before each
// piece is written, so that a body past its bound never takes the room.
template <typename Codes>
[[gnu::always_inline]] inline bool add(Flat<Codes>& flat, const Piece& piece, std::size_t limit) {
    const std::size_t elements = piece.body ? piece.body->size() : 1;
    if (elements > limit - flat.count) return false;
    if (piece.body) {
        flat.put(*piece.body);
    } else {
        flat.put(piece.op);
    }
    return true;
}

// The error of storing a body of `count` elements under `name`, replacing
// `replaced`, if the dictionary's bound would be passed.
[[gnu::always_inline]] inline std::optional<EvaluatorError> past_dictionary_bound(
    std::string_view name, std::size_t count, const Dictionary& dictionary,
    const StoredBody* replaced) {
    const std::size_t limit = dictionary.limits().max_dictionary_elements;
    const std::size_t kept = dictionary.total_elements() - (replaced ? replaced->size() : 0);
    if (count <= limit - std::min(limit, kept)) return std::nullopt;
    return EvaluatorError(EvaluatorError::DictionaryFull{std::string(name), limit});
}

// The stored body of what has been flattened, in exactly its room.
StoredBody finish(const Flat<std::vector<Op>>& flat) {
    return Access::make(flat.codes, flat.count, flat.shape);
}

// The most elements a body of a dictionary with these limits may hold.
std::size_t body_limit(const Limits& limits) {
    return std::min(limits.max_body_elements, std::size_t{StoredBody::max_elements});
}

std::vector<Op> elements_of(std::span<const Op> code) {
    std::vector<Op> out;
    for (const Op op : code) for_each_element(op, [&](Op e) { out.push_back(e); });
    return out;
}

}  // namespace

StoredBody::StoredBody(std::span<const AstElem> elems) {
    if (elems.size() > max_elements) {
        MIRVEL_THROW(std::length_error("mirvel: a body past max_elements"));
    }
    Flat<std::vector<Op>> flat;
    flat.codes.reserve(elems.size());
    for (const AstElem& elem : elems) flat.put(to_op(elem));
    *this = finish(flat);
}

bool operator==(const StoredBody& a, const StoredBody& b) {
    return a.count == b.count && elements_of(Access::code(a)) == elements_of(Access::code(b));
}

std::string debug(const StoredBody& body) {
    std::string out = "[";
    bool first = true;
    for (const Op op : elements_of(Access::code(body))) {
        if (!first) out += ", ";
        first = false;
        if (op.code == OpCode::Int) {
            out += debug(AstElem{AstElem::Int{op.value}});
        } else if (op.code == OpCode::Unsimplified) {
            out += "Unsimplified";
        } else {
            out += debug(AstElem{AstElem::PreDefined{word_of(op.code)}});
        }
    }
    out += ']';
    return out;
}

std::string to_string(const StoredBody& body, std::size_t max_elements) {
    std::string out;
    std::size_t shown = 0;
    for (const Op op : Access::code(body)) {
        for_each_element(op, [&](Op e) {
            if (shown > max_elements) return;
            if (shown != 0) out += ' ';
            if (shown++ == max_elements) {
                out += "...";
            } else if (e.code == OpCode::Int) {
                out += std::to_string(e.value);
            } else if (e.code == OpCode::Unsimplified) {
                out += "<unsimplified>";
            } else {
                out += spelling(word_of(e.code));
            }
        });
        if (shown > max_elements) break;
    }
    return out;
}

std::expected<StoredBody, EvaluatorError> Evaluator::simplify_word_def(
    std::string_view name, std::span<const AstElem> body, const Dictionary& dictionary) {
    // Errors come out in element order, as a copy made element by element
    // would meet them: the body bound after each element, the dictionary's
    // once all are in.
    const std::size_t limit = body_limit(dictionary.limits());
    Flat<std::vector<Op>> flat;
    for (const AstElem& elem : body) {
        auto piece = resolve(elem, dictionary);
        if (!piece) return std::unexpected(std::move(piece.error()));
        if (!add(flat, *piece, limit)) {
            return fail(EvaluatorError::BodyTooLarge{std::string(name), limit});
        }
    }
    if (auto full = past_dictionary_bound(name, flat.count, dictionary, dictionary.find(name))) {
        return std::unexpected(std::move(*full));
    }
    return finish(flat);
}

// The checked path: element by element on the vector, each built-in with the
// depth and room checks from its row.

namespace {

// What a built-in reports when the stack holds fewer than its `takes` values.
std::unexpected<EvaluatorError> shortage(PredefinedWord word) {
    switch (word) {
        case W::DROP: return fail(EvaluatorError::InsufficientForDrop{});
        case W::DUP: return fail(EvaluatorError::InsufficientForDup{});
        case W::OVER:
        case W::SWAP:
        case W::PLUS:
        case W::MINUS:
        case W::MUL:
        case W::DIV: return fail(EvaluatorError::InsufficientForBinaryOp{to_string(word)});
    }
    defect();
}

// One built-in on the vector itself: the checks its row asks for, then its step.
template <PredefinedWord word>
std::expected<void, EvaluatorError> checked(std::vector<std::int16_t>& v, std::size_t max_depth) {
    constexpr Builtin b = builtin(word);
    if (v.size() < b.takes) {
        // The one quirk: a two-value word finds the shortage only after taking
        // the top value, so with one value on the stack it still costs that value.
        if (b.takes == 2 && v.size() == 1) v.pop_back();
        return shortage(word);
    }
    constexpr auto rise = static_cast<std::size_t>(shape_of(static_cast<OpCode>(word)).rise);
    if constexpr (rise > 0) {
        if (rise > max_depth - std::min(max_depth, v.size())) {
            return fail(EvaluatorError::StackOverflow{max_depth});
        }
        // The room is made as values, so that step works within the vector's size.
        for (std::size_t i = 0; i < rise; ++i) push_within(v, 0, max_depth);
    }
    std::int16_t* sp = v.data() + v.size() - rise;
    const Fault fault = step<word>(sp);
    // A word never ends above the room made for it: this only shrinks.
    v.erase(v.begin() + (sp - v.data()), v.end());
    if (fault != Fault::None) return fault_error(fault);
    return {};
}

// A built-in on a run's window (see detail::Window) when the stack has what
// it takes and the window the room for what it adds, and its arithmetic
// succeeds: true, and done. Otherwise false, and nothing has changed, so
// that checked<word> then runs it with its errors.
template <PredefinedWord word>
[[gnu::always_inline]] inline bool quick(detail::Window& w) {
    constexpr Builtin b = builtin(word);
    if (w.top - w.base < b.takes) return false;
    if constexpr (b.leaves > b.takes) {
        if (w.limit - w.top < b.leaves - b.takes) return false;
    }
    int in[2] = {};
    int out[3] = {};
    for (std::ptrdiff_t i = 0; i < b.takes; ++i) in[i] = w.top[i - b.takes];
    if (apply<word>(in, out) != Fault::None) return false;
    std::int16_t* const at = w.top - b.takes;
    for (std::size_t i = 0; i < b.leaves; ++i) at[i] = static_cast<std::int16_t>(out[i]);
    w.top = at + b.leaves;
    return true;
}

[[gnu::always_inline]] inline bool quick(PredefinedWord word, detail::Window& w) {
    switch (word) {
        case W::DROP: return quick<W::DROP>(w);
        case W::DUP: return quick<W::DUP>(w);
        case W::OVER: return quick<W::OVER>(w);
        case W::SWAP: return quick<W::SWAP>(w);
        case W::PLUS: return quick<W::PLUS>(w);
        case W::MINUS: return quick<W::MINUS>(w);
        case W::MUL: return quick<W::MUL>(w);
        case W::DIV: return quick<W::DIV>(w);
    }
    return false;
}

}  // namespace

std::expected<void, EvaluatorError> Evaluator::eval_predefined_word(PredefinedWord word,
                                                                    Stack& stack,
                                                                    std::size_t max_depth) {
    switch (word) {
        case W::DROP: return checked<W::DROP>(stack.values, max_depth);
        case W::DUP: return checked<W::DUP>(stack.values, max_depth);
        case W::OVER: return checked<W::OVER>(stack.values, max_depth);
        case W::SWAP: return checked<W::SWAP>(stack.values, max_depth);
        case W::PLUS: return checked<W::PLUS>(stack.values, max_depth);
        case W::MINUS: return checked<W::MINUS>(stack.values, max_depth);
        case W::MUL: return checked<W::MUL>(stack.values, max_depth);
        case W::DIV: return checked<W::DIV>(stack.values, max_depth);
    }
    defect();
}

std::expected<void, EvaluatorError> Evaluator::run_checked(const StoredBody& body, Stack& stack,
                                                           std::size_t max_depth) {
    // One element, as eval_ast_el runs it, less the dictionary.
    const auto run = [&](Op element) -> std::expected<void, EvaluatorError> {
        if (element.code == OpCode::Int) {
            if (stack.size() >= max_depth) return fail(EvaluatorError::StackOverflow{max_depth});
            push_within(stack.values, element.value, max_depth);
            return {};
        }
        if (element.code == OpCode::Unsimplified) return fail(EvaluatorError::UnsimplifiedDef{});
        if (static_cast<std::size_t>(element.code) < builtin_count) {
            return eval_predefined_word(word_of(element.code), stack, max_depth);
        }
        defect();  // for_each_element hands out element codes only
    };
    std::expected<void, EvaluatorError> done;
    for (const Op op : Access::code(body)) {
        for_each_element(op, [&](Op element) {
            if (done) done = run(element);
        });
        if (!done) return done;
    }
    return done;
}

std::expected<void, EvaluatorError> Evaluator::run_body(const StoredBody& body, Stack& stack,
                                                        std::size_t max_depth) {
    auto& v = stack.values;
    // Too shallow for the whole body, or too close to the bound: some element
    // will fail for want of values or of room. Going element by element finds
    // the first such one, as the program reads.
    if (v.size() < body.need() || body.rise() > max_depth - std::min(max_depth, v.size())) {
        return run_checked(body, stack, max_depth);
    }

    // Deep enough: no element can find too few values and the room the body
    // rises to is made once, so only the arithmetic is left to check. The
    // stack sinks at most `need` values below its entry depth.
    const std::size_t entry = v.size();
    reserve_within(v, entry + body.rise(), max_depth);
    v.resize(entry + body.rise());
    std::int16_t* const base = v.data();
    std::int16_t* top = base + entry;
    const auto& code = Access::code(body);
    const Fault fault =
        entry > body.need() ? dispatch<false>(code, top, base) : dispatch<true>(code, top, base);
    v.resize(static_cast<std::size_t>(top - base));
    if (fault != Fault::None) return fault_error(fault);
    return {};
}

// Top-level elements, and statements read straight from their text.

namespace {

// What running a stored body costs: its elements, and never nothing, so that
// every top-level element moves the countdown on toward a look at the flag.
std::size_t steps_of(const StoredBody& body) { return std::max<std::size_t>(body.size(), 1); }

using Done = std::expected<void, EvaluatorError>;
using detail::Blame;
using detail::Definition;
using detail::Failure;
using detail::Meter;
using detail::Token;
using detail::TokenKind;

}  // namespace

// Each kind of top-level element, once: eval_ast_el's elements and the
// tokens read from statements both run through these.
struct detail::TopLevel::Run {
    // The window over the stack as it is, with no room yet.
    [[gnu::always_inline]] static Window open(Stack& stack) {
        std::int16_t* const base = stack.values.data();
        std::int16_t* const top = base + stack.values.size();
        return {base, top, top};
    }
    // The stack as the window leaves it: its room is no value.
    [[gnu::always_inline]] static void close(Stack& stack, const Window& w) {
        auto& v = stack.values;
        v.erase(v.begin() + (w.top - w.base), v.end());
    }
    // A full window with more room, within the vector's capacity and the
    // bound, made as values; still full when there is none. By value, so
    // that the caller's window stays in registers.
    [[gnu::noinline]] static Window extend(Stack& stack, Window w, std::size_t max_depth) {
        auto& v = stack.values;
        const auto depth = static_cast<std::size_t>(w.top - w.base);
        const std::size_t room = std::min(v.capacity(), max_depth);
        if (depth >= room) return w;
        // A little at a time: the room is written as it is made, and most
        // runs push few values between calls of user words.
        v.resize(depth + std::min<std::size_t>(room - depth, 64));
        std::int16_t* const base = v.data();
        return {base, base + depth, base + v.size()};
    }

    [[gnu::always_inline]] static Done integer(std::int16_t value, Stack& stack,
                                               std::size_t max_depth, Meter& meter) {
        if (!meter.take(1)) [[unlikely]]
            return std::unexpected(meter.refusal());
        if (stack.size() >= max_depth) return fail(EvaluatorError::StackOverflow{max_depth});
        push_within(stack.values, value, max_depth);
        return {};
    }

    [[gnu::always_inline]] static Done builtin(PredefinedWord word, Stack& stack,
                                               const Dictionary& dictionary, Meter& meter) {
        const std::size_t max_depth = dictionary.limits().max_stack_values;
        // A user body under a built-in's spelling wins at the top level only.
        if (const StoredBody* body = dictionary.find(word)) [[unlikely]] {
            if (!meter.take(steps_of(*body))) return std::unexpected(meter.refusal());
            return Evaluator::run_body(*body, stack, max_depth);
        }
        if (!meter.take(1)) [[unlikely]]
            return std::unexpected(meter.refusal());
        return Evaluator::eval_predefined_word(word, stack, max_depth);
    }

    [[gnu::always_inline]] static Done word(std::string_view name, Stack& stack,
                                            const Dictionary& dictionary, Meter& meter) {
        const StoredBody* body = dictionary.find(name);
        if (body == nullptr) [[unlikely]]
            return fail(EvaluatorError::UndefinedWord{std::string(name)});
        if (!meter.take(steps_of(*body))) return std::unexpected(meter.refusal());
        return Evaluator::run_body(*body, stack, dictionary.limits().max_stack_values);
    }

    // A definition of `elements` is paid for once it is flattened, when its
    // size is known, and before it is stored: refused (false), it is not
    // stored and leaves the dictionary as it was.
    [[gnu::always_inline]] static bool pay(std::size_t elements, Meter& meter) {
        return meter.take(std::max<std::size_t>(elements, 1));
    }
};

std::expected<void, EvaluatorError> detail::TopLevel::element(const AstElem& elem, Stack& stack,
                                                              Dictionary& dictionary,
                                                              Meter& meter) {
    if (const auto* i = std::get_if<AstElem::Int>(&elem.kind)) {
        return Run::integer(i->value, stack, dictionary.limits().max_stack_values, meter);
    }
    if (const auto* p = std::get_if<AstElem::PreDefined>(&elem.kind)) {
        // A value none of the eight has (a library user's cast) is refused as
        // a stored body refuses it, before anything indexes by it.
        if (!is_builtin(p->word)) return fail(EvaluatorError::UnsimplifiedDef{});
        return Run::builtin(p->word, stack, dictionary, meter);
    }
    if (const auto* word = std::get_if<AstElem::Word>(&elem.kind)) {
        return Run::word(word->name, stack, dictionary, meter);
    }
    const auto& def = std::get<AstElem::WordDef>(elem.kind);
    auto body = Evaluator::simplify_word_def(def.name, def.body, dictionary);
    if (!body) return std::unexpected(std::move(body.error()));
    if (!Run::pay(body->size(), meter)) return std::unexpected(meter.refusal());
    dictionary.store(def.name, std::move(*body));
    return {};
}

EvaluatorError detail::Definition::unexpected_end() const {
    if (step == Step::Name) {
        return EvaluatorError(ParserError{ParserError::UnexpectedEnd{"word identifier", ":"}});
    }
    return EvaluatorError(
        ParserError{ParserError::UnexpectedEnd{";", "starting def for " + std::string(name)}});
}

namespace {

std::unexpected<Failure> failed(EvaluatorError error, Blame blame, std::string_view at = {}) {
    return std::unexpected(Failure{std::move(error), blame, at});
}

// Out of line: inlined, GCC 12 takes the wrapped error's strings for
// uninitialised (-Wmaybe-uninitialized).
[[gnu::noinline, gnu::cold]] std::unexpected<Failure> syntax(ParserError error,
                                                             std::string_view at) {
    return failed(EvaluatorError(std::move(error)), Blame::Token, at);
}

template <typename Kind>
std::unexpected<Failure> syntax(Kind kind, std::string_view at) {
    return syntax(ParserError{std::move(kind)}, at);
}

// The syntax error of a token that scan() found to be none of the language's.
std::unexpected<Failure> bad_token(TokenKind kind, std::string_view at) {
    if (kind == TokenKind::InvalidInt16)
        return syntax(ParserError::InvalidInt16{std::string(at)}, at);
    if (kind == TokenKind::InvalidWord)
        return syntax(ParserError::InvalidWord{std::string(at)}, at);
    return syntax(ParserError::Unidentified{std::string(at)}, at);
}

// Reading a definition straight into its body: each element goes through
// the flattening routine as it is read, so only the body is ever held.
struct Reader {
    [[gnu::always_inline]] static void open(Definition& def, std::string_view colon,
                                            Dictionary& dictionary) {
        def.step = Definition::Step::Name;
        def.any = false;
        def.pending.reset();
        Access::arena(dictionary).start(def.body.codes);
        def.body.count = 0;
        def.body.shape = {};
        def.colon = colon;
        def.colon_new = true;
        def.undefined_new = false;
    }

    // One element of the body. After the body's first error only syntax is
    // left to check: its syntax errors come before that error.
    [[gnu::always_inline]] static void element(Definition& def, const Piece& piece,
                                               std::size_t limit) {
        def.any = true;
        if (def.pending) return;
        if (!add(def.body, piece, limit)) {
            def.pending.emplace(EvaluatorError::BodyTooLarge{std::string(def.name), limit});
        }
    }

    static void word(Definition& def, std::string_view name, const Dictionary& dictionary) {
        def.any = true;
        if (def.pending) return;
        const StoredBody* body = dictionary.find(name);
        if (body == nullptr) {
            def.pending.emplace(EvaluatorError::UndefinedWord{std::string(name)});
            def.undefined = name;
            def.undefined_new = true;
            return;
        }
        element(def, Piece{body, {}}, body_limit(dictionary.limits()));
    }

    // Its ';': the place the definition will be stored at, or the first of
    // its errors that comes before paying for it.
    [[gnu::always_inline]] static std::expected<Access::Place, Failure> close(
        Definition& def, std::string_view semicolon, const Dictionary& dictionary) {
        def.close();
        if (!def.any) return syntax(ParserError::EmptyDef{std::string(def.name)}, semicolon);
        if (def.pending) {
            def.body.codes.drop();
            const bool undefined =
                std::holds_alternative<EvaluatorError::UndefinedWord>(def.pending->kind);
            return failed(std::move(*def.pending), undefined ? Blame::Undefined : Blame::Colon);
        }
        // One lookup of the name serves the bound and the store.
        const Access::Place place = Access::locate(dictionary, def.name);
        if (auto full =
                past_dictionary_bound(def.name, def.body.count, dictionary, Access::body(place))) {
            def.body.codes.drop();
            return failed(std::move(*full), Blame::Colon);
        }
        return place;
    }

    [[gnu::always_inline]] static void store(Definition& def, Access::Place place,
                                             Dictionary& dictionary) {
        detail::ArenaCodes& codes = def.body.codes;
        auto kept = Access::kept(codes.size, def.body.count, def.body.shape);
        if (codes.size <= Access::held_codes && !codes.own) {
            // Held in the word itself: the arena's top is left as it was.
            Access::hold(kept.code, std::span<const Op>(codes.begin, codes.size));
            codes.forget();
        } else {
            kept.code.block = Access::arena(dictionary).keep(codes);
        }
        Access::put(dictionary, place, def.name, kept);
    }

    // Where reading a definition stopped: after its ';' with the place to
    // store it at, or at the end of its statement.
    struct Stop {
        const char* p;
        std::optional<Access::Place> place;
    };

    // Reads the open definition on from `p` up to its ';' or the end of the
    // statement, whichever comes first.
    template <detail::Ending ending>
    [[gnu::always_inline]] static std::expected<Stop, Failure> on(const char* p,
                                                                  detail::Text<ending> text,
                                                                  const Dictionary& dictionary,
                                                                  Definition& def) {
        if (def.step == Definition::Step::Name) {
            p = text.skip_blanks(p);
            if (text.at_end(p)) return Stop{p, std::nullopt};
            const Token name = detail::scan(p, text);
            const std::string_view at(p, static_cast<std::size_t>(name.end - p));
            p = name.end;
            if (!detail::is_word_shaped(name.kind)) {
                def.close();
                return syntax(ParserError::InvalidWord{std::string(at)}, at);
            }
            def.name = at;
            def.step = Definition::Step::Body;
        }
        const std::size_t limit = body_limit(dictionary.limits());
        for (;;) {
            p = text.skip_blanks(p);
            if (text.at_end(p)) return Stop{p, std::nullopt};
            const Token token = detail::scan(p, text);
            const std::string_view at(p, static_cast<std::size_t>(token.end - p));
            p = token.end;
            switch (token.kind) {
                case TokenKind::Int:
                    element(def, Piece{nullptr, {OpCode::Int, 0, token.value}}, limit);
                    break;
                case TokenKind::Builtin:
                    element(def, Piece{nullptr, {static_cast<OpCode>(token.word), 0, 0}}, limit);
                    break;
                case TokenKind::Word: word(def, at, dictionary); break;
                case TokenKind::Semicolon: {
                    auto place = close(def, at, dictionary);
                    if (!place) return std::unexpected(std::move(place.error()));
                    return Stop{p, *place};
                }
                case TokenKind::Colon:
                    // Only the bare colon tries to nest; a longer token that
                    // starts with one is no token of a body.
                    def.close();
                    if (at.size() == 1) return syntax(ParserError::NestedWordDef{}, at);
                    return syntax(ParserError::Unidentified{std::string(at)}, at);
                case TokenKind::InvalidInt16:
                case TokenKind::InvalidWord:
                case TokenKind::Unidentified: def.close(); return bad_token(token.kind, at);
            }
        }
    }

    // Reads on in the open definition, and stores it if its ';' comes, and
    // so on through the definitions that follow it at once: false when the
    // statement ended inside one. Out of line, so that the statement loop
    // keeps its state in registers.
    template <detail::Ending ending>
    [[gnu::noinline]] static std::expected<bool, Failure> read(const char*& p,
                                                               detail::Text<ending> text,
                                                               Dictionary& dictionary, Meter& meter,
                                                               Definition& def) {
        for (;;) {
            auto stop = on(p, text, dictionary, def);
            if (!stop) [[unlikely]]
                return std::unexpected(std::move(stop.error()));
            p = stop->p;
            if (!stop->place) return false;
            if (!detail::TopLevel::Run::pay(def.body.count, meter)) [[unlikely]] {
                def.body.codes.drop();
                return failed(meter.refusal(), Blame::Colon);
            }
            store(def, *stop->place, dictionary);
            // A token that opens the next definition is taken here; any
            // other goes back to the statement.
            p = text.skip_blanks(p);
            if (text.at_end(p)) return true;
            const Token next = detail::scan(p, text);
            if (next.kind != TokenKind::Colon) return true;
            open(def, std::string_view(p, static_cast<std::size_t>(next.end - p)), dictionary);
            p = next.end;
        }
    }
};

}  // namespace

namespace {

// Where a statement's text begins, and how its end is found.
[[gnu::always_inline]] inline const char* begin_of(const std::string& s) { return s.data(); }
[[gnu::always_inline]] inline const char* begin_of(std::string_view s) { return s.data(); }
[[gnu::always_inline]] inline const char* begin_of(const char* s) { return s; }
[[gnu::always_inline]] inline detail::Text<detail::Ending::Nul> text_of(const std::string& s) {
    return {s.data() + s.size()};
}
[[gnu::always_inline]] inline detail::Text<detail::Ending::Bound> text_of(std::string_view s) {
    return {s.data() + s.size()};
}
[[gnu::always_inline]] inline detail::Text<detail::Ending::CString> text_of(const char*) {
    return {nullptr};
}

// How the statement loop steps from one statement to the next: through a
// span one element at a time; through a packed block from the NUL at which
// the last statement ended, so that no statement is measured twice.
template <typename Statement>
struct Cursor {
    const Statement* at;
    const Statement* stop;
    [[gnu::always_inline]] bool more() const { return at != stop; }
    [[gnu::always_inline]] const Statement& get() const { return *at; }
    [[gnu::always_inline]] void next(const char* /*end*/) { ++at; }
};
template <>
struct Cursor<PackedStatements> {
    const char* at;
    const char* stop;  // after the last NUL
    [[gnu::always_inline]] bool more() const { return at != stop; }
    [[gnu::always_inline]] const char* get() const { return at; }
    [[gnu::always_inline]] void next(const char* end) {
        // Opaque to the optimiser: otherwise it carries end + 1 beside the
        // token loop's own pointer, a register and three instructions per token.
        asm("" : "+r"(end));
        at = end + 1;
    }
};
template <typename Statement>
[[gnu::always_inline]] inline Cursor<Statement> cursor(std::span<const Statement> prog) {
    return {prog.data(), prog.data() + prog.size()};
}
// A block that is empty or ends in a NUL (read_all cuts it so).
[[gnu::always_inline]] inline Cursor<PackedStatements> cursor(PackedStatements prog) {
    return {prog.text.data(), prog.text.data() + prog.text.size()};
}

}  // namespace

namespace {

// Where a statement goes on after a token the window did not serve: at `p`,
// or nowhere when it ended inside a definition.
struct Resume {
    const char* p;
    bool goes_on;
};

// A token that the window does not serve, at `start`, on the stack itself.
// Everything by value but what it changes, so that the caller's state stays
// in registers.
template <detail::Ending ending>
[[gnu::noinline]] std::expected<Resume, Failure> slow(Token token, const char* start,
                                                      detail::Text<ending> text, Stack& stack,
                                                      Dictionary& dictionary, Meter& meter,
                                                      Definition& def) {
    using Run = detail::TopLevel::Run;
    const std::string_view at(start, static_cast<std::size_t>(token.end - start));
    const std::size_t max_depth = dictionary.limits().max_stack_values;
    switch (token.kind) {
        case TokenKind::Int:
            if (auto done = Run::integer(token.value, stack, max_depth, meter); !done) {
                return failed(std::move(done.error()), Blame::Token, at);
            }
            return Resume{token.end, true};
        case TokenKind::Builtin:
            if (auto done = Run::builtin(token.word, stack, dictionary, meter); !done) {
                return failed(std::move(done.error()), Blame::Token, at);
            }
            return Resume{token.end, true};
        case TokenKind::Word:
            if (auto done = Run::word(at, stack, dictionary, meter); !done) {
                return failed(std::move(done.error()), Blame::Token, at);
            }
            return Resume{token.end, true};
        case TokenKind::Colon: {
            // Whatever follows the colon in its token, it opens a definition.
            Reader::open(def, at, dictionary);
            const char* p = token.end;
            auto read = Reader::read(p, text, dictionary, meter, def);
            if (!read) return std::unexpected(std::move(read.error()));
            return Resume{p, *read};
        }
        case TokenKind::Semicolon: return syntax(ParserError::Unidentified{std::string(at)}, at);
        case TokenKind::InvalidInt16:
        case TokenKind::InvalidWord:
        case TokenKind::Unidentified: break;
    }
    return bad_token(token.kind, at);
}

}  // namespace

template <typename Statements>
std::expected<void, Failure> detail::TopLevel::statements(Statements prog, Stack& stack,
                                                          Dictionary& dictionary, Meter& meter,
                                                          Definition& def) {
    const std::size_t max_depth = dictionary.limits().max_stack_values;
    // The countdown and one window over the stack for all the statements,
    // kept here so that they stay in registers: handed over whenever a slow
    // path runs, and on the way out.
    Meter m = meter;
    Window w = Run::open(stack);
    // Each statement is read to its end, where `p` stands when the next one is taken.
    for (auto at = cursor(prog); at.more();) {
        // A std::string or a C string ends in a NUL, so its bytes are scanned
        // for NUL and blanks alone; a view is compared with its end.
        const auto text = text_of(at.get());
        const char* p = begin_of(at.get());
        if (def.open()) {
            meter = m;
            auto read = Reader::read(p, text, dictionary, meter, def);
            m = meter;
            if (!read) {
                Run::close(stack, w);
                return std::unexpected(std::move(read.error()));
            }
            if (!*read) {
                at.next(p);
                continue;
            }
        }
        for (;;) {
            Token token{};
            const char* start = nullptr;
            // Integers and built-ins that the window holds, each paid from the
            // countdown: no call, so that all of this stays in registers.
            for (;;) {
                p = text.skip_blanks(p);
                if (text.at_end(p)) {
                    start = nullptr;
                    break;
                }
                start = p;
                token = scan(p, text);
                p = token.end;
                if (token.kind == TokenKind::Int) {
                    if (w.top == w.limit || !m.take_quick(1)) break;
                    *w.top++ = token.value;
                } else if (token.kind == TokenKind::Builtin) {
                    if (Access::overridden(dictionary, token.word) || !m.take_quick(1)) break;
                    if (!quick(token.word, w)) {
                        m.refund(1);
                        break;
                    }
                } else {
                    break;
                }
            }
            if (start == nullptr) break;  // the statement has ended
            // A full window that can take more: the token again, with the room.
            if ((token.kind == TokenKind::Int || token.kind == TokenKind::Builtin) &&
                w.top == w.limit) {
                w = Run::extend(stack, w, max_depth);
                if (w.top != w.limit) {
                    p = start;
                    continue;
                }
            }
            // Anything else on the stack itself.
            meter = m;
            Run::close(stack, w);
            auto done = slow(token, start, text, stack, dictionary, meter, def);
            if (!done) return std::unexpected(std::move(done.error()));
            m = meter;
            w = Run::open(stack);
            p = done->p;
            if (!done->goes_on) break;  // the statement ended inside a definition
        }
        at.next(p);
    }
    meter = m;
    Run::close(stack, w);
    return {};
}

std::expected<void, Failure> detail::TopLevel::read(const std::string& statement, Stack& stack,
                                                    Dictionary& dictionary, Meter& meter,
                                                    Definition& def) {
    return statements(std::span<const std::string>(&statement, 1), stack, dictionary, meter, def);
}

// The entry points.

namespace {

template <typename Statement>
std::expected<void, Failure> read_all(std::span<const Statement> prog, Stack& stack,
                                      Dictionary& dictionary, Meter& meter, Definition& def) {
    return detail::TopLevel::statements(prog, stack, dictionary, meter, def);
}

// A block's statements, and after them the bytes after its last NUL, if
// any, as a statement of their own.
std::expected<void, Failure> read_all(PackedStatements prog, Stack& stack, Dictionary& dictionary,
                                      Meter& meter, Definition& def) {
    const std::size_t last = prog.text.rfind('\0');
    const std::size_t ended = last == std::string_view::npos ? 0 : last + 1;
    const PackedStatements whole{prog.text.substr(0, ended)};
    if (auto done = detail::TopLevel::statements(whole, stack, dictionary, meter, def); !done) {
        return done;
    }
    if (ended == prog.text.size()) return {};
    const std::string_view rest = prog.text.substr(ended);
    return detail::TopLevel::statements(std::span<const std::string_view>(&rest, 1), stack,
                                        dictionary, meter, def);
}

// The statements, one after the other, as one run.
template <typename Statements>
std::expected<void, EvaluatorError> run(Statements prog, Stack& stack, Dictionary& dictionary) {
    detail::RunControl control(dictionary.limits().max_steps, nullptr);
    Meter meter(control);
    Definition def;
    if (auto done = read_all(prog, stack, dictionary, meter, def); !done) {
        return std::unexpected(std::move(done.error().error));
    }
    if (def.open()) return std::unexpected(def.unexpected_end());
    return {};
}

// A fresh stack and dictionary, and the statements through eval_prog_vec.
template <typename Statements>
std::expected<Stack, EvaluatorError> fresh_run(Statements prog, Limits limits) {
    Stack stack;
    Dictionary dictionary(limits);
    if (auto done = Evaluator::eval_prog_vec(prog, stack, dictionary); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return stack;
}

}  // namespace

std::expected<Stack, EvaluatorError> Evaluator::eval(std::span<const std::string> prog,
                                                     Limits limits) {
    return fresh_run(prog, limits);
}

std::expected<Stack, EvaluatorError> Evaluator::eval(std::span<const std::string_view> prog,
                                                     Limits limits) {
    return fresh_run(prog, limits);
}

std::expected<Stack, EvaluatorError> Evaluator::eval(std::span<const char* const> prog,
                                                     Limits limits) {
    return fresh_run(prog, limits);
}

std::expected<Stack, EvaluatorError> Evaluator::eval(PackedStatements prog, Limits limits) {
    return fresh_run(prog, limits);
}

std::expected<Stack, EvaluatorError> Evaluator::eval(std::initializer_list<std::string_view> prog,
                                                     Limits limits) {
    return eval(std::span<const std::string_view>(prog.begin(), prog.size()), limits);
}

std::expected<Stack, EvaluatorError> Evaluator::eval(std::string_view statement, Limits limits) {
    return eval(std::span<const std::string_view>(&statement, 1), limits);
}

// The parser's elements and these read the same: the tokens are classified
// by the same scan and each element runs through TopLevel::Run, with nothing
// built in between.
std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(std::span<const std::string> prog,
                                                             Stack& stack, Dictionary& dictionary) {
    return run(prog, stack, dictionary);
}

std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(std::span<const std::string_view> prog,
                                                             Stack& stack, Dictionary& dictionary) {
    return run(prog, stack, dictionary);
}

std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(std::span<const char* const> prog,
                                                             Stack& stack, Dictionary& dictionary) {
    return run(prog, stack, dictionary);
}

std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(PackedStatements prog, Stack& stack,
                                                             Dictionary& dictionary) {
    return run(prog, stack, dictionary);
}

std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(
    std::initializer_list<std::string_view> prog, Stack& stack, Dictionary& dictionary) {
    return eval_prog_vec(std::span<const std::string_view>(prog.begin(), prog.size()), stack,
                         dictionary);
}

std::expected<void, EvaluatorError> Evaluator::eval_prog_vec(std::string_view statement,
                                                             Stack& stack, Dictionary& dictionary) {
    return eval_prog_vec(std::span<const std::string_view>(&statement, 1), stack, dictionary);
}

std::expected<void, EvaluatorError> Evaluator::eval_ast_el(const AstElem& elem, Stack& stack,
                                                           Dictionary& dictionary) {
    detail::RunControl control(dictionary.limits().max_steps, nullptr);
    Meter meter(control);
    return detail::TopLevel::element(elem, stack, dictionary, meter);
}

}  // namespace mirvel
