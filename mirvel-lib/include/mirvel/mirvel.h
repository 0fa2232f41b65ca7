#pragma once

// The C interface of mirvel: plain C (C99 and later, or C++), over opaque
// handles, for hosts in C and for other languages' foreign-function
// interfaces (Python's ctypes, Rust, WebAssembly).
//
//     mirvel_session* s = mirvel_session_new(NULL);        NULL: default limits
//     mirvel_error* e = NULL;
//     if (mirvel_session_run(s, ": sq dup * ; 3 sq", MIRVEL_NUL_TERMINATED, &e) == MIRVEL_FAILED) {
//         fprintf(stderr, "%s\n", mirvel_error_message(e, NULL));
//         mirvel_error_free(e);
//     }
//     int16_t top;
//     mirvel_session_pop(s, &top);                         9
//     mirvel_session_free(s);
//
// A session is a program given one statement at a time, as the C++
// mirvel::Session: its stack, the words defined so far and any definition
// left open, kept from one run to the next. An error ends its statement, not
// the session.
//
// Ownership. Every handle a function returns belongs to the caller, who
// frees it with its free function: a session with mirvel_session_free, an
// error with mirvel_error_free (an error does not depend on its session and
// may outlive it). The free functions accept NULL. Texts given to a function
// are only read during the call. A text returned is held by the handle it
// came from and lives as long as that handle; the version's lives as long as
// the process. Values are copied in and out; nothing else crosses.
//
// Threads and signals. One thread at a time may use a session; different
// sessions may be used on different threads at once. The library starts no
// thread and touches no file. mirvel_session_request_stop alone may be
// called from any thread, or from a signal handler, while the session lives.
//
// Memory. No C++ exception leaves these functions. Running out of memory is
// the one failure that is no error of the program: the call that meets it
// returns MIRVEL_NO_MEMORY (a function that returns a handle returns NULL),
// and a session whose call met it is left unusable: from then on every call
// on it returns MIRVEL_NO_MEMORY, and its stack reads as empty, until it is
// freed. Any other exception would be a defect of the library, which ends
// the process (std::terminate) rather than go on with a wrong state. A
// library built without C++ exceptions (the wasm32 build) ends the process
// where memory runs out.
//
// Stability. The numbers of mirvel_status and mirvel_kind, and the
// layout of the structs below, stay as they are for as long as the shared
// library's name (libmirvel.so.MAJOR.MINOR) does; new kinds of errors take new
// numbers after the last of their group (see mirvel_kind), and a host that
// meets a number it does not know treats it as an error of the program.
//
// Host words. A host gives the language words of its own, each a C function
// that takes a fixed number of values and leaves a fixed number in their
// place (mirvel_session_define, below); a program calls one as it calls a
// built-in word.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What a call did. Functions that can fail return one of these as an int.
typedef enum mirvel_status {
    MIRVEL_DONE = 0,             // it ran to its end
    MIRVEL_OPEN_DEFINITION = 1,  // the statement ended inside a definition, which waits for its ';'
    MIRVEL_FAILED = 2,           // the program failed: the error says how and where
    MIRVEL_STACK_EMPTY = 3,      // a pop found no value
    MIRVEL_STACK_FULL = 4,       // a push would pass the limit max_stack_values
    MIRVEL_NO_MEMORY = 5,        // memory ran out: the session is unusable (see Memory above)
    MIRVEL_BUSY = 6,             // a host word of the session is running: refused, nothing changed
    MIRVEL_REFUSED = 7           // mirvel_session_define: the word is refused (see there)
} mirvel_status;

// The kinds of errors, one number each, stable (see above). Below 100 the
// syntax errors, which the C++ library reports as EvaluatorError::SyntaxError
// wrapping a ParserError; from 100 the errors of a run; from 200 the faults
// for which a text given to mirvel_session_run_file is no program file (the
// C++ library's ProgramFileError), none of which runs anything.
typedef enum mirvel_kind {
    MIRVEL_ERROR_EMPTY_TOKEN = 1,
    MIRVEL_ERROR_INVALID_INT16 = 2,           // Invalid 16 bit signed integer: 40000
    MIRVEL_ERROR_UNIDENTIFIED = 3,            // Couldn't identify token type: (
    MIRVEL_ERROR_UNEXPECTED_END = 4,          // a definition without its ';'
    MIRVEL_ERROR_SYNTAX_NESTED_WORD_DEF = 5,  // ':' inside a definition
    MIRVEL_ERROR_INVALID_WORD = 6,            // a definition's name that is no word
    MIRVEL_ERROR_EMPTY_DEF = 7,               // ': name ;'

    MIRVEL_ERROR_INSUFFICIENT_FOR_BINARY_OP = 100,
    MIRVEL_ERROR_INSUFFICIENT_FOR_DROP = 101,
    MIRVEL_ERROR_INSUFFICIENT_FOR_DUP = 102,
    MIRVEL_ERROR_UNDEFINED_WORD = 103,
    MIRVEL_ERROR_NESTED_WORD_DEF = 104,  // only from elements built in C++
    MIRVEL_ERROR_ZERO_DIV = 105,
    MIRVEL_ERROR_OVERFLOW = 106,
    MIRVEL_ERROR_UNDERFLOW = 107,
    MIRVEL_ERROR_UNSIMPLIFIED_DEF = 108,            // only from elements built in C++
    MIRVEL_ERROR_BODY_TOO_LARGE = 109,              // limit max_body_elements
    MIRVEL_ERROR_DICTIONARY_FULL = 110,             // limit max_dictionary_elements
    MIRVEL_ERROR_STACK_OVERFLOW = 111,              // limit max_stack_values
    MIRVEL_ERROR_STEP_LIMIT = 112,                  // limit max_steps
    MIRVEL_ERROR_INTERRUPTED = 113,                 // mirvel_session_request_stop
    MIRVEL_ERROR_HOST_ERROR = 114,                  // a host word failed (mirvel_word_fail)
    MIRVEL_ERROR_INSUFFICIENT_FOR_HOST_WORD = 115,  // too few values for a host word
    MIRVEL_ERROR_REENTRANT_CALL = 116,              // a host word ran its own session

    MIRVEL_ERROR_INVALID_UTF8 = 200,     // invalid UTF-8
    MIRVEL_ERROR_NUL_BYTE = 201,         // a NUL byte
    MIRVEL_ERROR_UNCLOSED_COMMENT = 202  // the comment opened here has no closing ')'
} mirvel_kind;

// Bounds of a session's runs, as the C++ mirvel::Limits (mirvel/evaluator.hpp
// tells each in full): elements of one flattened body, of all stored bodies,
// values on the stack, and steps of one run.
typedef struct mirvel_limits {
    size_t max_body_elements;
    size_t max_dictionary_elements;
    size_t max_stack_values;
    size_t max_steps;  // MIRVEL_UNBOUNDED: no step limit
} mirvel_limits;

#define MIRVEL_UNBOUNDED SIZE_MAX
// A length that says the text ends at its first NUL.
#define MIRVEL_NUL_TERMINATED SIZE_MAX

// Where an error arose: the token at fault, as mirvel::Position.
typedef struct mirvel_position {
    size_t statement;  // 0 for a session's first run, 1 for the next, ...
    size_t offset;     // bytes from the statement's start to the token
    size_t length;     // bytes of the token
    // Line and column, from 1, in a text given to mirvel_session_run_file,
    // the column in characters, as the program mirvel places errors in its
    // files ("x.fs:2:3: "); 0 and 0 in a statement given to
    // mirvel_session_run. In a program file, `offset` counts from after a
    // byte-order mark at its start.
    size_t line;
    size_t column;
} mirvel_position;

typedef struct mirvel_session mirvel_session;
typedef struct mirvel_error mirvel_error;
typedef struct mirvel_words mirvel_words;

// One defined word, as a list of words holds it.
typedef struct mirvel_word {
    const char* name;  // held by the list; `length` bytes and a NUL
    size_t length;
    // The stack effect computed from its flattened body, as a stack comment
    // writes it: ( takes -- leaves ).
    size_t takes;
    size_t leaves;
    size_t elements;  // of its flattened body
    int host;         // 1 for a host word as mirvel_session_define left it, else 0
} mirvel_word;

// "MAJOR.MINOR.PATCH" of the library linked in.
const char* mirvel_version(void);

// The default limits (those of a session made with NULL).
void mirvel_limits_default(mirvel_limits* limits);

// A new session with an empty stack and no words, bounded by `limits`
// (copied; NULL for the defaults). NULL when memory runs out.
mirvel_session* mirvel_session_new(const mirvel_limits* limits);
// A snapshot: a new session holding what `session` holds (stack, words,
// limits, an open definition, the next statement's index), going on apart
// from it. NULL when memory runs out.
mirvel_session* mirvel_session_copy(const mirvel_session* session);
void mirvel_session_free(mirvel_session* session);

// Runs one statement: `length` bytes from `text`, or up to its first NUL
// with MIRVEL_NUL_TERMINATED (`text` may be NULL when `length` is 0).
// Returns MIRVEL_DONE, MIRVEL_OPEN_DEFINITION, MIRVEL_FAILED or
// MIRVEL_NO_MEMORY. On MIRVEL_FAILED, and when `error` is not NULL, *error
// receives a new error for the caller to free; otherwise *error is set to
// NULL. Whatever ran before the error stays done.
int mirvel_session_run(mirvel_session* session, const char* text, size_t length,
                       mirvel_error** error);
// Runs a program file's text as one statement, read as the program mirvel
// reads its files: `\` and `( )` comments, a first `#!` line and a leading
// byte-order mark left out (mirvel/program_file.hpp gives the rules). The
// host reads the file; `text` and `length` as for mirvel_session_run.
// Returns what mirvel_session_run returns. A text that is no program file
// (invalid UTF-8, a NUL byte, a `(` comment left open) runs nothing: it
// fails with MIRVEL_ERROR_INVALID_UTF8, _NUL_BYTE or _UNCLOSED_COMMENT, at
// the fault's byte, with the statement index it would have had. The error's
// position has its line and column, here and in any later error that points
// into the file: while a definition that the file leaves open stays open,
// the session keeps a copy of each such file's text.
int mirvel_session_run_file(mirvel_session* session, const char* text, size_t length,
                            mirvel_error** error);
// The input has ended: a definition still open fails (MIRVEL_FAILED, a
// MIRVEL_ERROR_UNEXPECTED_END at its ':') and is dropped. MIRVEL_DONE
// otherwise. `error` as for mirvel_session_run.
int mirvel_session_finish(mirvel_session* session, mirvel_error** error);
// Forgets a definition left open, as a loop does when its user cancels.
void mirvel_session_discard_definition(mirvel_session* session);

// Host words. `function` is called with `context` (the host's), the values
// the word takes in `in`, bottom first (in[takes - 1] was the top), room for
// the values it leaves in `out`, bottom first and all 0 on entry, and the
// call. It returns 0 when done, or fails: `return mirvel_word_fail(call,
// "why", MIRVEL_NUL_TERMINATED);`, or any other nonzero value for a failure
// without a message. The run then fails with MIRVEL_ERROR_HOST_ERROR, whose
// message names the word and gives the host's, and the stack stays as it
// was. Before calling, the run checks that the stack holds the values the
// word takes (MIRVEL_ERROR_INSUFFICIENT_FOR_HOST_WORD) and the room for what
// it leaves (MIRVEL_ERROR_STACK_OVERFLOW); a call is one step of max_steps.
//
// The function must not call back into the session that runs it: while it
// runs, mirvel_session_run, _run_file and _finish fail with
// MIRVEL_ERROR_REENTRANT_CALL, _push, _pop, _set_stack, _set_limits and
// _define return MIRVEL_BUSY, _discard_definition does nothing, and _free
// must not be called. Copies of the session share its host words, so a
// function may run on as many threads at once as there are copies in use.
// The same type as C++'s mirvel::HostFunction.
#define MIRVEL_MAX_WORD_VALUES 16
typedef struct mirvel_word_call mirvel_word_call;
typedef int (*mirvel_word_fn)(void* context, const int16_t* in, int16_t* out,
                              mirvel_word_call* call);

// Defines `name` (`length` bytes, or up to its NUL with MIRVEL_NUL_TERMINATED)
// in the session as a host word that takes `takes` values and leaves
// `leaves`, replacing any word of that name. A definition that uses it
// copies the call, so that a later word of the same name changes no word
// defined before; `: name ... ;` replaces it like any word. `context` stays
// the host's, and must stay valid for as long as the session, or any copy
// of it (mirvel_session_copy), lives. MIRVEL_DONE; MIRVEL_REFUSED when the
// name is not lowercase letters a to z or is a built-in's, a count passes
// MIRVEL_MAX_WORD_VALUES, `function` is NULL or the session holds
// max_dictionary_elements elements already; MIRVEL_BUSY or MIRVEL_NO_MEMORY.
int mirvel_session_define(mirvel_session* session, const char* name, size_t length, size_t takes,
                          size_t leaves, mirvel_word_fn function, void* context);
// Within a host word's function: fails the call with `message` (`length`
// bytes, or MIRVEL_NUL_TERMINATED), which is copied and cut to 1024 bytes,
// and returns the nonzero value for the function to return.
int mirvel_word_fail(mirvel_word_call* call, const char* message, size_t length);
// 1 when `name` holds a host word as mirvel_session_define left it, else 0.
int mirvel_session_is_host_word(const mirvel_session* session, const char* name, size_t length);

// Asks the run in progress to stop: it fails with MIRVEL_ERROR_INTERRUPTED
// before its next top-level element, within milliseconds. A run is in
// progress from the moment mirvel_session_run is entered until it returns
// (for mirvel_session_run_file, from when its text has been read as a
// program file); a request in that window stops it, and one made outside
// every run is dropped. Async-signal-safe and lock-free: one atomic
// compare-exchange.
void mirvel_session_request_stop(mirvel_session* session);

// The stack, bottom first.
size_t mirvel_session_depth(const mirvel_session* session);
// Copies up to `count` values into `out`, from the value at `first` (0 the
// bottom) upward; returns how many it copied (0 when `first` is past the
// top). The top value: mirvel_session_read(s, depth - 1, &v, 1).
size_t mirvel_session_read(const mirvel_session* session, size_t first, int16_t* out, size_t count);
// MIRVEL_DONE, MIRVEL_STACK_FULL (the stack holds max_stack_values values
// already; nothing changes), MIRVEL_BUSY or MIRVEL_NO_MEMORY.
int mirvel_session_push(mirvel_session* session, int16_t value);
// MIRVEL_DONE with the top value taken off into *value, MIRVEL_STACK_EMPTY
// or MIRVEL_BUSY.
int mirvel_session_pop(mirvel_session* session, int16_t* value);
// Replaces the whole stack with `count` values from `values`, bottom first
// (`values` may be NULL when `count` is 0). MIRVEL_DONE, MIRVEL_STACK_FULL
// (more than max_stack_values; nothing changes), MIRVEL_BUSY or
// MIRVEL_NO_MEMORY.
int mirvel_session_set_stack(mirvel_session* session, const int16_t* values, size_t count);

// The limits the session's runs keep to.
void mirvel_session_limits(const mirvel_session* session, mirvel_limits* limits);
// Runs from now on keep to `limits` (copied). What is there stays, even past
// the new bounds: a stack deeper than max_stack_values refuses only the next
// push, a definition still open and already past max_body_elements fails at
// its ';'. MIRVEL_DONE, MIRVEL_BUSY or MIRVEL_NO_MEMORY.
int mirvel_session_set_limits(mirvel_session* session, const mirvel_limits* limits);

// The words the session has defined, sorted by name byte by byte: a list of
// its own, which later runs do not change. NULL when memory runs out.
mirvel_words* mirvel_session_words(const mirvel_session* session);
size_t mirvel_words_count(const mirvel_words* words);
// Word `index` (below mirvel_words_count) into *word.
void mirvel_words_get(const mirvel_words* words, size_t index, mirvel_word* word);
void mirvel_words_free(mirvel_words* words);

// An error's kind: a mirvel_kind.
int mirvel_error_kind(const mirvel_error* error);
// The message for users, as mirvel_cli reports it ("Undefined word: foo"),
// ending in a NUL; with `length` not NULL, *length receives its size in
// bytes. Text from the program is in it as it was given, control bytes and
// NULs included: escape it before showing it on a terminal.
const char* mirvel_error_message(const mirvel_error* error, size_t* length);
void mirvel_error_position(const mirvel_error* error, mirvel_position* position);
void mirvel_error_free(mirvel_error* error);
// The name of a kind, as the C++ library's debug form writes it
// ("UndefinedWord"), or "" for a number that is no kind.
const char* mirvel_kind_name(int kind);

// Where things came from: origins and the step trace, as the C++
// mirvel::Session's keep_origins and trace (mirvel/session.hpp tells them in
// full). Both cost: origins memory for every definition, a trace time for
// every step.

// Where an element of a user word's body was written: a token of the
// definition of `word` (`word_length` bytes, ending in a NUL that is not
// counted), in the statements the session was given.
typedef struct mirvel_origin {
    const char* word;
    size_t word_length;
    size_t statement;
    size_t offset;
    size_t length;
} mirvel_origin;

// The bytes of origins a session keeps by default (64 MiB).
#define MIRVEL_DEFAULT_ORIGIN_BYTES ((size_t)64 << 20)

// From now on keeps, for each definition stored, where each element of its
// flattened body came from, in at most `max_bytes` over all words (a
// definition that would pass them keeps none); 0 forgets them and keeps no
// more. An error inside a word then has its origins. MIRVEL_DONE or
// MIRVEL_NO_MEMORY.
int mirvel_session_keep_origins(mirvel_session* session, size_t max_bytes);

// The origins of the element an error arose at inside a user word, innermost
// first: the word whose own token it is, then the word that used that one,
// out to the word called at the top level (which mirvel_error_position
// names). *count receives how many (0 for an error outside every word's
// body, or when no origins were kept); the array lives as long as the error.
const mirvel_origin* mirvel_error_origins(const mirvel_error* error, size_t* count);

// Where a definition was written: the statement and byte offset of its ':'
// and of its ';' (each one byte), the ';' perhaps in a later statement.
typedef struct mirvel_written {
    size_t colon_statement;
    size_t colon_offset;
    size_t semicolon_statement;
    size_t semicolon_offset;
} mirvel_written;

// Where the definition stored under `name` (`length` bytes, or up to its NUL
// with MIRVEL_NUL_TERMINATED) was written, into *written, so that a host
// that keeps the statements can show it as its user wrote it: 1, or 0 when
// the session has no origins of it (none were kept when it was stored, they
// would have passed the bound, or `name` is no word or a host word).
int mirvel_session_written(const mirvel_session* session, const char* name, size_t length,
                           mirvel_written* written);

// The kinds of steps a trace gives.
typedef enum mirvel_step_kind {
    MIRVEL_STEP_NUMBER = 1,        // `value`
    MIRVEL_STEP_BUILT_IN = 2,      // `name` is its spelling
    MIRVEL_STEP_DEFINITION = 3,    // `name` is the word defined
    MIRVEL_STEP_UNSIMPLIFIED = 4,  // an element that fails (from C++ only)
    MIRVEL_STEP_HOST_WORD = 5      // `name` is the host word called
} mirvel_step_kind;

// One step of a traced run, just after it ran: a number, a built-in or a
// host word, at the top level or in a user word's body, or a definition
// stored. An element
// that fails gives its step too, with `error_kind` not 0; it is the run's
// last. Every pointer is valid during the call only.
typedef struct mirvel_step {
    int kind;          // a mirvel_step_kind
    int16_t value;     // a number's
    const char* name;  // `name_length` bytes, ending in a NUL not counted
    size_t name_length;
    const int16_t* stack;  // after the step, bottom first: `depth` values
    size_t depth;
    const mirvel_origin* origins;  // where the element was written, innermost first
    size_t origin_count;           // 0 at the top level
    // The top-level token: the element itself, the word whose body it is
    // in, or a definition's ':'.
    size_t statement;
    size_t offset;
    size_t length;
    int error_kind;             // 0, or the mirvel_kind it failed with
    const char* error_message;  // with error_kind: the message, ending in a NUL
} mirvel_step;

// Called after each step of a traced run with the context given to
// mirvel_session_trace. It must not run the session, nor free it; it may
// read its stack, and mirvel_session_request_stop ends the run after the
// step, even inside a word's body, with MIRVEL_ERROR_INTERRUPTED.
typedef void (*mirvel_trace_fn)(void* context, const mirvel_step* step);

// From the next run on, calls `trace(context, step)` after each step; NULL
// ends the tracing. A traced run ends as the same run untraced would, with
// the same stack, words and error. MIRVEL_DONE or MIRVEL_NO_MEMORY.
int mirvel_session_trace(mirvel_session* session, mirvel_trace_fn trace, void* context);

#ifdef __cplusplus
}
#endif
