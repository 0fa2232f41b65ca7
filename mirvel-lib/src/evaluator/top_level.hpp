#pragma once

// What a run does with statements; included by evaluator.cpp, watched.cpp and session.cpp.
//
// Their tokens are read straight from the text, each element executed as it is
// read, and a definition flattened into its body as its tokens come. Defined in
// evaluator.cpp, the watched half in watched.cpp; session.cpp reads its
// statements through it too.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/arena.hpp"  // ArenaCodes::drop, which a Definition's end calls
#include "evaluator/op.hpp"
#include "mirvel/evaluator.hpp"
#include "syntax/scan.hpp"

namespace mirvel::detail {

class Meter;
struct HostRecord;

// What an error is placed at, for a caller that places errors.
enum class Blame : std::uint8_t {
    Token,      // Failure::at, a token of the statement being read
    Colon,      // the ':' of the definition being read
    Undefined,  // the definition's first undefined word
};

struct Failure {
    EvaluatorError error;
    Blame blame;
    std::string_view at;  // for Blame::Token
};

// A definition whose ';' has not been read yet, flattened as far as it has
// been read. Only the body's codes so far are held, never its tokens.
struct Definition {
    enum class Step : std::uint8_t { Closed, Name, Body };
    Step step = Step::Closed;
    // The name, a view into the statement it stands in, or into `kept`
    // once that statement has gone (see keep()).
    std::string_view name;
    std::string kept;
    bool any = false;  // an element has been read into the body
    // The first error of the body that only its ';' may report: syntax
    // errors after it come first.
    std::optional<EvaluatorError> pending;
    // The tokens the caller may place errors at, while their statement is
    // read: the ':' and the first undefined word. Set anew, each raises its
    // flag; the caller lowers it once it has taken the place.
    std::string_view colon;
    std::string_view undefined;
    bool colon_new = false;
    bool undefined_new = false;
    // The body so far, as the one flattening routine writes it, where the
    // dictionary will keep it.
    Flattening<ArenaCodes> body;

    [[nodiscard]] bool open() const { return step != Step::Closed; }
    void close() { step = Step::Closed; }
    // The statement that the name stands in is about to go.
    void keep() {
        if (step == Step::Body && name.data() != kept.data()) {
            kept.assign(name);
            name = kept;
        }
    }
    // What a definition whose tokens have ended reports (a SyntaxError of
    // UnexpectedEnd). Out of line: inlined, GCC 12 takes the wrapped error's
    // strings for uninitialised (-Wmaybe-uninitialized).
    [[nodiscard]] EvaluatorError unexpected_end() const;
};

// A piece of a statement whose end holds a NUL (TopLevel::read).
struct NulEnded {
    const char* begin;
    const char* end;
};

// The stack's top while a run reads its statements: the vector holds room
// made as values past `top`, up to `limit`, so that an integer goes on with a
// store. Only the top level reads and writes through it; before anything
// else sees the stack, the room is taken off again (TopLevel::Elements::close).
struct Window {
    std::int16_t* base;
    std::int16_t* top;
    std::int16_t* limit;
};

// A friend of Stack, Evaluator and Statements, so that all of this runs on
// the stack's vector and the evaluator's paths directly.
struct TopLevel {
    // Each kind of top-level element, as every path runs it.
    struct Elements;
    // What a session's watch asks for, in watched.cpp.
    struct Watched;

    // Reads and runs the tokens of statements (a span of std::strings, views
    // or C strings, or a packed block) one after the other; when `def` is
    // open from an earlier statement, on in it first. Ends after the last
    // statement, perhaps inside a definition, or at the first error, which
    // closes any definition. One loop for each form, so that the step
    // countdown and the window over the stack stay in registers in it.
    template <typename Form>
    static std::expected<void, Failure> statements(Form prog, Stack& stack, Dictionary& dictionary,
                                                   Meter& meter, Definition& def);
    // The same over a program's statements, through the loop of their form.
    static std::expected<void, Failure> program(Statements prog, Stack& stack,
                                                Dictionary& dictionary, Meter& meter,
                                                Definition& def);
    // The same, for the session's one statement at a time: a copy of it,
    // `size` bytes from `text`, which ends in a NUL (text[size]) and so is
    // read as fast as a program's arguments.
    // A long one is read in pieces of about 256 KiB, each ended by a NUL put
    // in place of a blank: between two pieces a definition read on looks at
    // the stop request, which no element pays for while it is read.
    static std::expected<void, Failure> read(char* text, std::size_t size, Stack& stack,
                                             Dictionary& dictionary, Meter& meter, Definition& def);

    // One element built by a library user (eval_ast_el).
    static std::expected<void, EvaluatorError> element(const AstElem& elem, Stack& stack,
                                                       Dictionary& dictionary, Meter& meter);
};

// What a session's watch asks of a run (evaluator/watch.hpp): top-level
// elements traced, a user word's body run so that its error is placed
// inside it, and definitions read with their origins or traced. Apart from
// evaluator.cpp, so that the paths there compile as they do without them;
// each is reached from there only where a run without a watch never goes.
struct TopLevel::Watched {
    using Done = std::expected<void, EvaluatorError>;

    // One element of a body, run as the checked path runs it
    // (evaluator/checked.hpp): an element code, or with `host` a call of that
    // host word.
    static Done element(Op op, const HostRecord* host, Stack& stack, std::size_t max_depth,
                        HostCall& calls);

    // A number or a built-in at `at` at the top level, traced; paid for.
    static Done integer(std::int16_t value, Stack& stack, std::size_t max_depth, const Meter& meter,
                        std::string_view at);
    static Done builtin(PredefinedWord word, Stack& stack, std::size_t max_depth,
                        const Meter& meter, std::string_view at);
    // The body of `name`, called at the top level at `at`, traced: a step for
    // each element, with its origins; paid for. A stop requested while it
    // runs ends it before its next element.
    static Done body(std::string_view name, const StoredBody& body, Stack& stack,
                     const Dictionary& dictionary, Meter& meter, std::string_view at);
    // The body of `name`, paid for, as it runs untraced, its error placed at
    // the element it failed at.
    static Done placed(std::string_view name, const StoredBody& body, Stack& stack,
                       const Dictionary& dictionary, Meter& meter);
    // The definition reader's loop (evaluator/reader.hpp) for a traced run
    // or a dictionary that keeps origins.
    template <Ending ending>
    static std::expected<bool, Failure> read(const char*& p, Text<ending> text,
                                             Dictionary& dictionary, Meter& meter, Definition& def);
};

}  // namespace mirvel::detail
