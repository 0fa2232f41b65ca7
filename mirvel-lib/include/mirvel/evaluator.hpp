#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "mirvel/ast_elem.hpp"
#include "mirvel/export.hpp"
#include "mirvel/host_word.hpp"
#include "mirvel/parser.hpp"
#include "mirvel/stack.hpp"

MIRVEL_VISIBILITY_PUSH
namespace mirvel {

namespace detail {
template <typename T, typename Variant>
inline constexpr bool is_alternative = false;
template <typename T, typename... Ts>
inline constexpr bool is_alternative<T, std::variant<Ts...>> = (std::is_same_v<T, Ts> || ...);
}  // namespace detail

struct EvaluatorError {
    struct SyntaxError {
        ParserError error;
        friend bool operator==(const SyntaxError&, const SyntaxError&) = default;
    };
    struct InsufficientForBinaryOp {
        std::string word;  // the built-in's spelling
        friend bool operator==(const InsufficientForBinaryOp&,
                               const InsufficientForBinaryOp&) = default;
    };
    struct InsufficientForDrop {
        friend bool operator==(const InsufficientForDrop&, const InsufficientForDrop&) = default;
    };
    struct InsufficientForDup {
        friend bool operator==(const InsufficientForDup&, const InsufficientForDup&) = default;
    };
    struct UndefinedWord {
        std::string name;
        friend bool operator==(const UndefinedWord&, const UndefinedWord&) = default;
    };
    struct NestedWordDef {
        friend bool operator==(const NestedWordDef&, const NestedWordDef&) = default;
    };
    struct ZeroDivErr {
        friend bool operator==(const ZeroDivErr&, const ZeroDivErr&) = default;
    };
    struct Overflow {
        friend bool operator==(const Overflow&, const Overflow&) = default;
    };
    struct Underflow {
        friend bool operator==(const Underflow&, const Underflow&) = default;
    };
    struct UnsimplifiedDef {
        friend bool operator==(const UnsimplifiedDef&, const UnsimplifiedDef&) = default;
    };
    // The flattened body of `name` would hold more than `limit` elements.
    struct BodyTooLarge {
        std::string name;
        std::size_t limit;
        friend bool operator==(const BodyTooLarge&, const BodyTooLarge&) = default;
    };
    // Storing `name` would bring the dictionary past `limit` elements in all.
    struct DictionaryFull {
        std::string name;
        std::size_t limit;
        friend bool operator==(const DictionaryFull&, const DictionaryFull&) = default;
    };

    // A push would take the stack past `limit` values.
    struct StackOverflow {
        std::size_t limit;
        friend bool operator==(const StackOverflow&, const StackOverflow&) = default;
    };
    // The next top-level element would take the run past `limit` steps
    // (Limits::max_steps); it has not run.
    struct StepLimit {
        std::size_t limit;
        friend bool operator==(const StepLimit&, const StepLimit&) = default;
    };
    // A stop was requested (Session::request_stop); the run ended between two
    // top-level elements.
    struct Interrupted {
        friend bool operator==(const Interrupted&, const Interrupted&) = default;
    };

    // A host word (mirvel/host_word.hpp) failed: its name, and the message
    // it failed with, text of the host's, cut to max_message bytes (at a
    // character's start, ending in "...") and escaped as all outside text
    // wherever it is shown. The stack is as it was before the call.
    struct HostError {
        static constexpr std::size_t max_message = 1024;
        std::string word;
        std::string message;
        friend bool operator==(const HostError&, const HostError&) = default;
    };
    // A host word found fewer than the `takes` values it takes: it was not called.
    struct InsufficientForHostWord {
        std::string word;
        std::size_t takes;
        friend bool operator==(const InsufficientForHostWord&,
                               const InsufficientForHostWord&) = default;
    };
    // A host word called back into the run that called it (Session::run,
    // push, ..., or eval_prog_vec on the dictionary it runs on): refused,
    // with nothing changed.
    struct ReentrantCall {
        friend bool operator==(const ReentrantCall&, const ReentrantCall&) = default;
    };

    using Kind =
        std::variant<SyntaxError, InsufficientForBinaryOp, InsufficientForDrop, InsufficientForDup,
                     UndefinedWord, NestedWordDef, ZeroDivErr, Overflow, Underflow, UnsimplifiedDef,
                     BodyTooLarge, DictionaryFull, StackOverflow, StepLimit, Interrupted, HostError,
                     InsufficientForHostWord, ReentrantCall>;
    Kind kind;

    // The one conversion into an evaluator error. Out of line: inlined into a
    // caller at -O2, GCC 12 warns falsely of uninitialised strings in it.
    MIRVEL_API explicit EvaluatorError(ParserError e);
    // From one of the variants above, and nothing else: an open template would
    // also offer itself for std::expected's own conversions.
    template <typename K>
        requires detail::is_alternative<K, Kind>
    explicit EvaluatorError(K k) : kind(std::move(k)) {}

    friend bool operator==(const EvaluatorError&, const EvaluatorError&) = default;
};

MIRVEL_API std::string message(const EvaluatorError& e);  // Undefined word: foo
MIRVEL_API std::string debug(const EvaluatorError& e);    // UndefinedWord("foo")

namespace detail {
struct Op;        // one code of a stored body
struct Word;      // a dictionary's entry: a name and its body
struct Unalloc {  // frees what the C heap gave: slots that calloc zeroed
    void operator()(void* p) const noexcept;
};
class Arena;        // where a dictionary keeps its names and bodies
struct Access;      // the library's own reach into a StoredBody
struct Table;       // the library's own reach into a Dictionary
class Meter;        // a run's step budget and stop flag
struct TopLevel;    // what a run does with each top-level element
class OriginStore;  // where a session's words' elements came from
}  // namespace detail

// What a body does to the stack, as a Forth stack comment writes it: the
// values it takes from the stack and the values it leaves in their place.
struct StackEffect {
    std::size_t takes;
    std::size_t leaves;
    friend bool operator==(const StackEffect&, const StackEffect&) = default;
};

// "( 1 -- 1 )"
MIRVEL_API std::string to_string(StackEffect effect);

// A flattened definition: straight-line code of integers, built-ins and
// calls of host words, at most four bytes an element (pairs of elements, and
// runs of stack words, are fused into one code), twelve for a host word's.
// A body that calls host words holds them (see Dictionary::define): a copy
// keeps calling them after every dictionary that held them has gone.
// Only flattening (Evaluator::simplify_word_def) and the constructor below
// make one, so its code is always valid; the code is an implementation
// detail. Its size, its debug form and its equality are those of the
// flattened elements. A body holds at most max_elements elements, whatever
// Limits::max_body_elements allows: three codes each at most (a host word's
// call), whose count must stay below the top bit of 32.
class MIRVEL_API StoredBody {
 public:
    static constexpr std::size_t max_elements = (std::size_t{1} << 29) - 1;

    StoredBody();
    // Any elements. A Word, a WordDef or a PreDefined that names none of the
    // eight built-ins is kept as a marker that fails with UnsimplifiedDef when
    // run. More than max_elements throw std::length_error (abort, in a build
    // without exceptions).
    explicit StoredBody(std::span<const AstElem> elems);
    StoredBody(const StoredBody&);
    StoredBody(StoredBody&&) noexcept;
    StoredBody& operator=(const StoredBody&);
    StoredBody& operator=(StoredBody&&) noexcept;
    ~StoredBody();

    // Elements, not codes: a fused code counts as the elements it stands
    // for, a call of a host word as one.
    [[nodiscard]] std::size_t size() const { return count; }
    // Values the stack must hold on entry for no element to find too few.
    [[nodiscard]] std::size_t need() const;
    // The most the stack rises above its entry depth while the body runs.
    [[nodiscard]] std::size_t rise() const;
    // Computed from the elements as they would run if none failed: `: sq dup * ;`
    // takes 1 and leaves 1. An element that fails when run (see the
    // constructor) counts as taking and leaving nothing.
    [[nodiscard]] StackEffect effect() const;

    friend MIRVEL_API bool operator==(const StoredBody& a, const StoredBody& b);
    friend MIRVEL_API std::string debug(const StoredBody& body);

 private:
    friend struct detail::Access;

    // Up to this many codes are held in the body itself: most definitions
    // store one or two, and a dictionary keeps those with no room elsewhere.
    static constexpr std::size_t held_codes = 2;

    // The codes: held here (at most held_codes of them), or else a block of
    // the body's own, which it frees, or for a body that a Dictionary holds,
    // the dictionary's storage, which the dictionary frees by block (it
    // never destroys the bodies it holds).
    union Codes {
        detail::Op* block;
        alignas(8) unsigned char held[8];  // held_codes codes of four bytes
    };
    Codes code{nullptr};
    std::uint32_t codes = 0;  // at most three an element: below 2^31
    std::uint32_t count = 0;  // elements
    // How the elements move the stack: the entry depth they need, the most
    // they rise above it, and where they end relative to it. Each is at most
    // the elements' count, so all fit in 32 bits: a dictionary's bodies are
    // most of its memory.
    std::uint32_t entry_need = 0;
    std::uint32_t peak_rise = 0;
    std::int32_t net_change = 0;
};

// [Int(1), PreDefined(DUP), Unsimplified]
MIRVEL_API std::string debug(const StoredBody& body);
// The elements as a program writes them, one blank between: "dup *", "1 2 +".
// A body holds up to Limits::max_body_elements elements, several bytes each
// in this form; with `max_elements`, at most that many are shown, followed by
// " ..." when there are more. An element that fails when run shows as
// "<unsimplified>".
MIRVEL_API std::string to_string(const StoredBody& body,
                                 std::size_t max_elements = static_cast<std::size_t>(-1));

// Bounds of a run. Flattening copies bodies, so chains of definitions grow
// geometrically, and one call of a flattened word can push millions of
// values; the defaults keep any command line within about 1 GiB (at most four bytes
// a stored element, two a value) while leaving real programs ample room. A
// call of a host word is twelve bytes: a dictionary that holds host words
// may take three times as much for bodies made of their calls.
//
// `max_steps` bounds a run's time. A step is one element executed: a number
// or a built-in word at the top level is one step, a call of a user word
// (or of a built-in's spelling that a user word overrides) is as many steps
// as its stored body has elements, and a definition as many as it stores,
// since copying them is work too; every top-level element costs at least
// one. The budget is checked before each top-level element, from what it
// will cost, so an element that would pass it does not run and the run
// ends with StepLimit; a run is one call of eval, eval_prog_vec or
// eval_ast_el, or one Session::run. One top-level element is bounded on its
// own by max_body_elements.
struct Limits {
    static constexpr std::size_t unbounded = static_cast<std::size_t>(-1);

    std::size_t max_body_elements = std::size_t{1} << 24;
    std::size_t max_dictionary_elements = std::size_t{1} << 26;
    std::size_t max_stack_values = std::size_t{1} << 27;
    std::size_t max_steps = unbounded;  // `unbounded`: never StepLimit
};

// User words by exact name. Lookups by string_view build no string. It also
// carries the run's limits, since every operation that needs them has it.
class MIRVEL_API Dictionary {
 public:
    Dictionary() : Dictionary(Limits{}) {}
    // The key of the name hash is made when the first word is stored, from a
    // secret that the process draws from the system's random source once,
    // for the first dictionary that needs a key: later dictionaries make no
    // system call, nor does one that never stores a word. Each dictionary's
    // key is its own; a copy keeps its original's.
    explicit Dictionary(Limits limits);

    [[nodiscard]] const StoredBody* find(std::string_view name) const;
    // The body stored under a built-in's spelling, if any. Costs a lookup
    // only for the spellings that were ever defined. A value outside the
    // eight has no spelling, so nothing is stored under it.
    [[nodiscard]] const StoredBody* find(PredefinedWord word) const {
        const auto row = static_cast<std::size_t>(word);
        return row < predefined_word_count && overridden[row] ? find(spelling(word)) : nullptr;
    }
    // Stores `body` under `name`, as a definition would, replacing (and
    // releasing) any body stored under it before. A definition's rules and
    // the limits hold: a name that is not word-shaped (one operator
    // character, or lowercase letters) is refused as a SyntaxError with
    // InvalidWord, an empty body with EmptyDef, a body past
    // max_body_elements with BodyTooLarge, and one that would take the
    // dictionary past max_dictionary_elements with DictionaryFull; while a
    // host word of the dictionary runs, with ReentrantCall; then nothing
    // changes.
    [[nodiscard]] std::expected<void, EvaluatorError> store(std::string name, StoredBody body);

    // Host words (mirvel/host_word.hpp). Stores under `name` a word that
    // takes `takes` values, calls `function` with `context`, and leaves
    // `leaves` values, replacing any word of that name. In the language it
    // is a built-in of the host's: a definition that uses it copies the call
    // (a later word of the same name changes no body stored before), a
    // definition `: name ... ;` replaces it, its stored body is the one
    // element that calls it, a call costs one step, and the values it takes
    // are checked for (InsufficientForHostWord) and the room for what it
    // leaves (StackOverflow) before it is called.
    //
    // `context` is the host's: it must stay valid until `release` is called
    // with it, once no dictionary, session or stored body holds the word (a
    // copy of any of them holds it too), or, with no `release`, for as long
    // as any of them lives. A dictionary holds every host word it has held
    // until it ends, so that bodies stored before a redefinition keep theirs.
    // Refused, with nothing changed, as HostWordError says.
    std::expected<void, HostWordError> define(std::string_view name, std::size_t takes,
                                              std::size_t leaves, HostFunction function,
                                              void* context = nullptr,
                                              HostRelease release = nullptr);
    // The same with a C++ callable, which the dictionary takes over and
    // destroys once nothing holds the word:
    //     f(std::span<const std::int16_t, takes> in, std::span<std::int16_t, leaves> out)
    // returning void, or std::expected<void, std::string> to fail with a message.
    // It costs a call what a HostFunction costs.
    template <std::size_t takes, std::size_t leaves, typename F>
    std::expected<void, HostWordError> define(std::string_view name, F function) {
        static_assert(takes <= max_host_values && leaves <= max_host_values,
                      "a host word takes and leaves at most max_host_values values");
        using Held = std::decay_t<F>;
        auto held = std::make_unique<Held>(std::move(function));
        auto done = define(name, takes, leaves, &detail::call_held<Held, takes, leaves>, held.get(),
                           &detail::release_held<Held>);
        if (done) static_cast<void>(held.release());  // the dictionary's now
        return done;
    }
    // Whether `name` holds a host word, as define() stored it: names() lists
    // host words among the others.
    [[nodiscard]] bool is_host_word(std::string_view name) const;

    Dictionary(const Dictionary& other);
    Dictionary(Dictionary&& other) noexcept;
    Dictionary& operator=(const Dictionary& other);
    Dictionary& operator=(Dictionary&& other) noexcept;
    ~Dictionary();

    [[nodiscard]] std::size_t size() const { return used; }
    // The names stored, sorted byte by byte.
    [[nodiscard]] std::vector<std::string> names() const;
    // Calls `visit(name, context)` with every name stored, in no set order,
    // and copies none: a caller that looks for a few among millions
    // (completion, say) holds only those. The views stay valid until the
    // dictionary changes.
    void each_name(void (*visit)(std::string_view name, void* context), void* context) const;
    // The same with any callable: each_name([&](std::string_view name) { ... }).
    template <typename Each>
    void each_name(Each each) const {
        each_name([](std::string_view name, void* f) { (*static_cast<Each*>(f))(name); }, &each);
    }
    // Elements stored over all bodies.
    [[nodiscard]] std::size_t total_elements() const { return total; }
    [[nodiscard]] const Limits& limits() const { return bounds; }
    // The limits later runs on the dictionary keep to; the words stored stay,
    // even past the new bounds.
    void set_limits(const Limits& limits) { bounds = limits; }

 private:
    friend struct detail::Table;

    // Open addressing over the entries, a power of two of slots, null where
    // empty, at most half of them used. Names are user input: with a fixed
    // hash, names picked to share a slot make every definition a walk over
    // all of them. A secret key per dictionary keeps anyone from knowing
    // which names collide.
    std::unique_ptr<detail::Word*[], detail::Unalloc> slots;
    std::size_t mask = 0;  // slots - 1, when there are slots
    std::size_t used = 0;
    std::uint64_t key = 0;
    // The words and their bodies, in blocks freed block by block: a
    // dictionary of many words ends without a step per word.
    std::unique_ptr<detail::Arena> storage;
    std::array<bool, predefined_word_count> overridden{};
    bool keyed = false;  // the key has been made
    // A host word of the dictionary is running: what would change the
    // dictionary under the run is refused.
    bool calling = false;
    std::size_t total = 0;
    Limits bounds;
    // Where the words' elements came from, for a session that keeps that
    // (Session::keep_origins); copied with the dictionary.
    std::unique_ptr<detail::OriginStore> origin_records;
};

class Session;

// Statements laid one after another in one block of text, each ending in a
// NUL, as a process's arguments lie: "1 2\0+\0" holds "1 2" and "+". Bytes
// after the last NUL are one statement more. The block is only read.
struct PackedStatements {
    // Every byte of `block`, NULs included. Not from a bare C string, whose
    // length ends at its first NUL: a literal "1 2\0+\0" would hold "1 2"
    // alone. Give the length with it: "1 2\0+\0"sv, or a std::string.
    PackedStatements(std::string_view block) : text(block) {}
    PackedStatements(const char*) = delete;

    std::string_view text;
};

// The statements of a program, borrowed in whichever form the caller keeps
// them: owned strings, views, C strings (each ending at its NUL, as a
// program's arguments come: std::span(argv + 1, argc - 1)) or one packed
// block. A pointer, a count and the form; nothing is copied, and what it
// points at must outlive the calls it is given to.
class Statements {
 public:
    Statements(std::span<const std::string> strings)
        : data(strings.data()), count(strings.size()), form(Form::Strings) {}
    template <typename Views>
        requires std::is_convertible_v<Views&&, std::span<const std::string_view>>
    Statements(Views&& views) {
        const std::span<const std::string_view> all(views);
        data = all.data();
        count = all.size();
        form = Form::Views;
    }
    template <typename CStrings>
        requires std::is_convertible_v<CStrings&&, std::span<const char* const>>
    Statements(CStrings&& c_strings) {
        const std::span<const char* const> all(c_strings);
        data = all.data();
        count = all.size();
        form = Form::CStrings;
    }
    Statements(PackedStatements block)
        : data(block.text.data()), count(block.text.size()), form(Form::Packed) {}

 private:
    friend struct detail::TopLevel;

    enum class Form : std::uint8_t { Strings, Views, CStrings, Packed };
    const void* data = nullptr;
    std::size_t count = 0;  // statements, or a packed block's bytes
    Form form = Form::Views;
};

// Runs programs. It holds no state: a run's stack and dictionary are made by
// eval and handed to the other operations. Each call is one run, bounded by
// the limits it is given or that the dictionary carries (step budget
// included); Session adds a stop flag.
class MIRVEL_API Evaluator {
 public:
    // A fresh stack and dictionary per call; the statements are only read.
    static std::expected<Stack, EvaluatorError> eval(std::span<const std::string> prog,
                                                     Limits limits = {});
    static std::expected<Stack, EvaluatorError> eval(Statements prog, Limits limits = {});
    // For a braced list: eval({"1 2 +", "dup"}). The list lives until the call returns.
    static std::expected<Stack, EvaluatorError> eval(std::initializer_list<std::string_view> prog,
                                                     Limits limits = {}) {
        return eval(Statements(std::span(prog.begin(), prog.size())), limits);
    }
    // One statement: eval("1 2 +").
    static std::expected<Stack, EvaluatorError> eval(std::string_view statement,
                                                     Limits limits = {}) {
        return eval(Statements(std::span(&statement, 1)), limits);
    }

    // Parses and evaluates element by element, so the first error in program
    // order is the one returned. Effects before it stay in stack and dictionary.
    // The statements are only read, and only while the call runs.
    static std::expected<void, EvaluatorError> eval_prog_vec(std::span<const std::string> prog,
                                                             Stack& stack, Dictionary& dictionary);
    static std::expected<void, EvaluatorError> eval_prog_vec(Statements prog, Stack& stack,
                                                             Dictionary& dictionary);
    static std::expected<void, EvaluatorError> eval_prog_vec(
        std::initializer_list<std::string_view> prog, Stack& stack, Dictionary& dictionary) {
        return eval_prog_vec(Statements(std::span(prog.begin(), prog.size())), stack, dictionary);
    }
    static std::expected<void, EvaluatorError> eval_prog_vec(std::string_view statement,
                                                             Stack& stack, Dictionary& dictionary) {
        return eval_prog_vec(Statements(std::span(&statement, 1)), stack, dictionary);
    }

    // One element, as a run of its own.
    static std::expected<void, EvaluatorError> eval_ast_el(const AstElem& elem, Stack& stack,
                                                           Dictionary& dictionary);

    // Flattens a definition body of `name` against the dictionary: user words
    // are replaced by copies of their stored bodies. Fails with the first
    // undefined word or nested definition, or when one of the dictionary's
    // limits would be passed.
    static std::expected<StoredBody, EvaluatorError> simplify_word_def(
        std::string_view name, std::span<const AstElem> body, const Dictionary& dictionary);

 private:
    friend class Session;
    friend struct detail::TopLevel;

    // `max_depth`: the most values the stack may hold; `calls`: the run's
    // host calls (HostCall), for the host words a body calls.
    static std::expected<void, EvaluatorError> eval_predefined_word(PredefinedWord word,
                                                                    Stack& stack,
                                                                    std::size_t max_depth);
    static std::expected<void, EvaluatorError> execute_body(const StoredBody& body, Stack& stack,
                                                            std::size_t max_depth, HostCall& calls);
    static std::expected<void, EvaluatorError> execute_checked(const StoredBody& body, Stack& stack,
                                                               std::size_t max_depth,
                                                               HostCall& calls);
};

}  // namespace mirvel
MIRVEL_VISIBILITY_POP
