// mirvel/mirvel.h from C: a session's runs, its errors and their places, its
// stack and limits, a snapshot, a stop from a signal handler, and host words. Prints
// each check that fails and exits with 1 if any did.

#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if !defined(__wasi__)
#include <signal.h>
#include <sys/time.h>
#endif

#include "mirvel/mirvel.h"

static int failures = 0;

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

// The stack as "[1, 2, 3]", into `out`.
static const char* shown(const mirvel_session* s, char* out, size_t size) {
    int16_t values[16];
    const size_t n = mirvel_session_read(s, 0, values, 16);
    size_t at = (size_t)snprintf(out, size, "[");
    for (size_t i = 0; i < n && at < size; ++i) {
        at += (size_t)snprintf(out + at, size - at, "%s%d", i ? ", " : "", values[i]);
    }
    if (at < size) snprintf(out + at, size - at, "]");
    return out;
}

static int stack_is(const mirvel_session* s, const char* expected) {
    char text[256];
    if (strcmp(shown(s, text, sizeof text), expected) == 0) return 1;
    fprintf(stderr, "stack %s, expected %s\n", text, expected);
    return 0;
}

static void runs_statements_and_reads_the_stack(void) {
    CHECK(strcmp(mirvel_version(), MIRVEL_TEST_PROJECT_VERSION) == 0);
    mirvel_session* s = mirvel_session_new(NULL);
    mirvel_error* e = (mirvel_error*)1;
    CHECK(mirvel_session_run(s, ": sq dup * ;", MIRVEL_NUL_TERMINATED, &e) == MIRVEL_DONE);
    CHECK(e == NULL);
    CHECK(mirvel_session_run(s, ": cube dup", MIRVEL_NUL_TERMINATED, NULL) ==
          MIRVEL_OPEN_DEFINITION);
    CHECK(mirvel_session_run(s, "sq * ; 3 cube 2 sq 99", 18, NULL) == MIRVEL_DONE);
    CHECK(stack_is(s, "[27, 4]"));
    CHECK(mirvel_session_run(s, NULL, 0, NULL) == MIRVEL_DONE);
    CHECK(mirvel_session_depth(s) == 2);

    int16_t v = 0;
    int16_t two[2] = {0, 0};
    CHECK(mirvel_session_read(s, 1, two, 2) == 1 && two[0] == 4);
    CHECK(mirvel_session_read(s, 2, two, 2) == 0);
    CHECK(mirvel_session_push(s, -32768) == MIRVEL_DONE);
    CHECK(mirvel_session_pop(s, &v) == MIRVEL_DONE && v == -32768);
    CHECK(mirvel_session_pop(s, &v) == MIRVEL_DONE && v == 4);
    const int16_t values[] = {5, 6, 7};
    CHECK(mirvel_session_set_stack(s, values, 3) == MIRVEL_DONE);
    CHECK(mirvel_session_run(s, "+ *", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(stack_is(s, "[65]"));
    CHECK(mirvel_session_set_stack(s, NULL, 0) == MIRVEL_DONE);
    CHECK(mirvel_session_pop(s, &v) == MIRVEL_STACK_EMPTY);

    CHECK(mirvel_session_run(s, ": half", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_OPEN_DEFINITION);
    mirvel_session_discard_definition(s);
    CHECK(mirvel_session_finish(s, &e) == MIRVEL_DONE && e == NULL);
    mirvel_session_free(s);
    mirvel_session_free(NULL);
    mirvel_error_free(NULL);
}

// Each kind a statement can meet, with its message and its token.
static void reports_each_error_with_its_kind_message_and_place(void) {
    struct Case {
        const char* statement;
        int kind;
        const char* name;
        const char* message;
        size_t offset, length;
    };
    const struct Case cases[] = {
        {"1 40000", MIRVEL_ERROR_INVALID_INT16, "InvalidInt16",
         "Invalid 16 bit signed integer: 40000", 2, 5},
        {"1 ( 2", MIRVEL_ERROR_UNIDENTIFIED, "Unidentified", "Couldn't identify token type: (", 2,
         1},
        {": a : b ;", MIRVEL_ERROR_SYNTAX_NESTED_WORD_DEF, "NestedWordDef",
         "Tried to start another word definition with <:> while defining a previous word", 4, 1},
        {": 1x 2 ;", MIRVEL_ERROR_INVALID_WORD, "InvalidWord", "Invalid Word <1x>", 2, 2},
        {"  : e ;", MIRVEL_ERROR_EMPTY_DEF, "EmptyDef", "Empty definition for e", 6, 1},
        {"1 +", MIRVEL_ERROR_INSUFFICIENT_FOR_BINARY_OP, "InsufficientForBinaryOp",
         "<+> requires at least two data points on the stack", 2, 1},
        {"drop", MIRVEL_ERROR_INSUFFICIENT_FOR_DROP, "InsufficientForDrop",
         "drop requires at least one data point on the stack", 0, 4},
        {"dup", MIRVEL_ERROR_INSUFFICIENT_FOR_DUP, "InsufficientForDup",
         "dup requires at least one data point on the stack", 0, 3},
        {"1 2 nope", MIRVEL_ERROR_UNDEFINED_WORD, "UndefinedWord", "Undefined word: nope", 4, 4},
        {"1 0 /", MIRVEL_ERROR_ZERO_DIV, "ZeroDivErr", "Attempted to divide by zero", 4, 1},
        {"32767 1 +", MIRVEL_ERROR_OVERFLOW, "Overflow", "Integer Overflow", 8, 1},
        {"-32768 1 -", MIRVEL_ERROR_UNDERFLOW, "Underflow", "Integer Underflow", 9, 1},
        {": big 1 2 3 4 ;", MIRVEL_ERROR_BODY_TOO_LARGE, "BodyTooLarge",
         "Definition of big would store more than 3 elements", 0, 1},
        {": p 1 ; : q 1 2 3 ;", MIRVEL_ERROR_DICTIONARY_FULL, "DictionaryFull",
         "Definition of q would bring the dictionary past 3 stored elements", 8, 1},
        {"1 2 3 4 5", MIRVEL_ERROR_STACK_OVERFLOW, "StackOverflow",
         "Stack overflow: the stack would hold more than 4 values", 8, 1},
        {"1 drop 1 drop 1 drop", MIRVEL_ERROR_STEP_LIMIT, "StepLimit",
         "Step limit: the run would take more than 5 steps", 16, 4},
    };
    mirvel_limits limits;
    mirvel_limits_default(&limits);
    limits.max_body_elements = 3;
    limits.max_dictionary_elements = 3;
    limits.max_stack_values = 4;
    limits.max_steps = 5;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct Case* c = &cases[i];
        mirvel_session* s = mirvel_session_new(&limits);
        CHECK(mirvel_session_run(s, "0 drop", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
        mirvel_error* e = NULL;
        CHECK(mirvel_session_run(s, c->statement, strlen(c->statement), &e) == MIRVEL_FAILED);
        if (e == NULL) {
            fprintf(stderr, "no error from %s\n", c->statement);
            ++failures;
            mirvel_session_free(s);
            continue;
        }
        mirvel_session_free(s);  // the error outlives its session
        size_t length = 0;
        const char* message = mirvel_error_message(e, &length);
        mirvel_position at;
        mirvel_error_position(e, &at);
        if (mirvel_error_kind(e) != c->kind || strcmp(mirvel_kind_name(c->kind), c->name) != 0 ||
            strcmp(message, c->message) != 0 || length != strlen(c->message) || at.statement != 1 ||
            at.offset != c->offset || at.length != c->length || at.line != 0 || at.column != 0) {
            fprintf(stderr, "%s: %d %s \"%s\" at (%zu, %zu, %zu)\n", c->statement,
                    mirvel_error_kind(e), mirvel_kind_name(mirvel_error_kind(e)), message,
                    at.statement, at.offset, at.length);
            ++failures;
        }
        mirvel_error_free(e);
    }
    CHECK(strcmp(mirvel_kind_name(0), "") == 0);
    CHECK(strcmp(mirvel_kind_name(MIRVEL_ERROR_REENTRANT_CALL + 1), "") == 0);
}

static void finishes_an_open_definition_and_keeps_a_nul_in_a_message(void) {
    mirvel_session* s = mirvel_session_new(NULL);
    mirvel_error* e = NULL;
    CHECK(mirvel_session_run(s, "1 : f 2", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_OPEN_DEFINITION);
    CHECK(mirvel_session_finish(s, &e) == MIRVEL_FAILED);
    CHECK(e != NULL && mirvel_error_kind(e) == MIRVEL_ERROR_UNEXPECTED_END);
    mirvel_position at = {9, 9, 9, 9, 9};
    if (e != NULL) mirvel_error_position(e, &at);
    CHECK(at.statement == 0 && at.offset == 2 && at.length == 1);
    mirvel_error_free(e);
    CHECK(stack_is(s, "[1]"));

    // A NUL is a byte of a token like any other: the message keeps it.
    CHECK(mirvel_session_run(s, "a\0b", 3, &e) == MIRVEL_FAILED);
    size_t length = 0;
    const char* message = e != NULL ? mirvel_error_message(e, &length) : "";
    CHECK(e != NULL && mirvel_error_kind(e) == MIRVEL_ERROR_INVALID_WORD);
    CHECK(length == 18 && memcmp(message, "Invalid Word <a\0b>", 19) == 0);
    mirvel_error_free(e);
    mirvel_session_free(s);
}

// The error of the last call, as "KIND statement:offset:length line:column", and freed.
static const char* placed(mirvel_error* e, char* out, size_t size) {
    if (e == NULL) return "no error";
    mirvel_position at;
    mirvel_error_position(e, &at);
    snprintf(out, size, "%s %zu:%zu:%zu %zu:%zu", mirvel_kind_name(mirvel_error_kind(e)),
             at.statement, at.offset, at.length, at.line, at.column);
    mirvel_error_free(e);
    return out;
}

#define CHECK_PLACED(e, expected)                                                                  \
    do {                                                                                           \
        char text_[128];                                                                           \
        const char* got_ = placed(e, text_, sizeof text_);                                         \
        if (strcmp(got_, expected) != 0) {                                                         \
            fprintf(stderr, "%s:%d: error %s, expected %s\n", __FILE__, __LINE__, got_, expected); \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static void runs_program_files_and_places_their_errors_in_lines(void) {
    mirvel_session* s = mirvel_session_new(NULL);
    mirvel_error* e = NULL;
    const char* file =
        "\xef\xbb\xbf#!/usr/bin/env mirvel\n: sq dup * ; ( a square\nof ) 3 sq \\ 9\n";
    CHECK(mirvel_session_run_file(s, file, MIRVEL_NUL_TERMINATED, &e) == MIRVEL_DONE && e == NULL);
    CHECK(stack_is(s, "[9]"));
    // Columns count characters; offsets count bytes, from after a byte-order mark.
    CHECK(mirvel_session_run_file(s,
                                  "\xef\xbb\xbf"
                                  "1\n( \xc3\xa9 ) nope",
                                  MIRVEL_NUL_TERMINATED, &e) == MIRVEL_FAILED);
    CHECK_PLACED(e, "UndefinedWord 1:9:4 2:7");
    CHECK(stack_is(s, "[9, 1]"));
    // A statement given as such has no lines.
    CHECK(mirvel_session_run(s, "( 1 )", MIRVEL_NUL_TERMINATED, &e) == MIRVEL_FAILED);
    CHECK_PLACED(e, "Unidentified 2:0:1 0:0");

    // A definition a file leaves open: its later errors still find their lines.
    CHECK(mirvel_session_run_file(s, "1 : f\n2 nope", MIRVEL_NUL_TERMINATED, &e) ==
          MIRVEL_OPEN_DEFINITION);
    CHECK(mirvel_session_run(s, "dup", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_OPEN_DEFINITION);
    mirvel_session* copy = mirvel_session_copy(s);
    CHECK(mirvel_session_run(s, ";", MIRVEL_NUL_TERMINATED, &e) == MIRVEL_FAILED);
    CHECK_PLACED(e, "UndefinedWord 3:8:4 2:3");
    mirvel_session_free(s);
    CHECK(mirvel_session_finish(copy, &e) == MIRVEL_FAILED);
    CHECK_PLACED(e, "UnexpectedEnd 3:2:1 1:3");
    CHECK(stack_is(copy, "[9, 1, 1]"));

    // Text that is no program file runs nothing and takes no statement.
    struct Case {
        const char* text;
        size_t length;
        int kind;
        const char* place;
    };
    const struct Case cases[] = {
        {"7\n3 \xff", 5, MIRVEL_ERROR_INVALID_UTF8, "InvalidUtf8 5:4:1 2:3"},
        {"7 \xc3\xa9\0 8", 6, MIRVEL_ERROR_NUL_BYTE, "NulByte 5:4:1 1:4"},
        {"7\n( a\nb", 7, MIRVEL_ERROR_UNCLOSED_COMMENT, "UnclosedComment 5:2:1 2:1"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CHECK(mirvel_session_run_file(copy, cases[i].text, cases[i].length, &e) == MIRVEL_FAILED);
        CHECK(e != NULL && mirvel_error_kind(e) == cases[i].kind);
        CHECK_PLACED(e, cases[i].place);
    }
    CHECK(mirvel_session_run_file(copy, "( x", MIRVEL_NUL_TERMINATED, &e) == MIRVEL_FAILED);
    CHECK(e != NULL &&
          strcmp(mirvel_error_message(e, NULL), "the comment opened here has no closing ')'") == 0);
    mirvel_error_free(e);
    CHECK(mirvel_session_run_file(copy, "\xc0", 1, NULL) == MIRVEL_FAILED);
    CHECK(stack_is(copy, "[9, 1, 1]"));
    CHECK(mirvel_session_run_file(copy, NULL, 0, NULL) == MIRVEL_DONE);
    CHECK(mirvel_session_run(copy, "x", MIRVEL_NUL_TERMINATED, &e) == MIRVEL_FAILED);
    CHECK_PLACED(e, "UndefinedWord 6:0:1 0:0");
    mirvel_session_free(copy);
}

static void limits_change_between_runs_and_a_copy_goes_on_alone(void) {
    mirvel_limits limits;
    mirvel_limits_default(&limits);
    CHECK(limits.max_steps == MIRVEL_UNBOUNDED && limits.max_stack_values == (size_t)1 << 27);
    limits.max_stack_values = 2;
    mirvel_session* s = mirvel_session_new(&limits);
    CHECK(mirvel_session_run(s, ": two 1 2 ; two", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(mirvel_session_push(s, 3) == MIRVEL_STACK_FULL);
    const int16_t three[] = {1, 2, 3};
    CHECK(mirvel_session_set_stack(s, three, 3) == MIRVEL_STACK_FULL);
    CHECK(stack_is(s, "[1, 2]"));
    limits.max_stack_values = 3;
    CHECK(mirvel_session_set_limits(s, &limits) == MIRVEL_DONE);
    mirvel_limits now;
    mirvel_session_limits(s, &now);
    CHECK(now.max_stack_values == 3 && now.max_steps == MIRVEL_UNBOUNDED);
    CHECK(mirvel_session_push(s, 3) == MIRVEL_DONE);

    CHECK(mirvel_session_run(s, ": f drop", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_OPEN_DEFINITION);
    mirvel_session* copy = mirvel_session_copy(s);
    CHECK(mirvel_session_run(s, "drop ; f two", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(mirvel_session_run(copy, "; f f", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(stack_is(s, "[1, 1, 2]"));
    CHECK(stack_is(copy, "[1]"));
    mirvel_session_limits(copy, &now);
    CHECK(now.max_stack_values == 3);
    mirvel_session_free(s);
    mirvel_session_free(copy);
}

// Left out under WASI, which has no signals.
#if !defined(__wasi__)
static mirvel_session* volatile stopped;

static void on_alarm(int signal) {
    (void)signal;
    mirvel_session_request_stop(stopped);
}

// A run of calls of a word of 2^22 elements, seconds of work, stopped by a
// timer's signal: the stack then holds one value per call that ran.
static void a_signal_handler_stops_a_run(void) {
    static char program[4096];
    size_t at = (size_t)snprintf(program, sizeof program, ": a 1 drop ;");
    for (char c = 'b'; c <= 'v'; ++c) {
        at += (size_t)snprintf(program + at, sizeof program - at, " : %c %c %c ;", c, c - 1, c - 1);
    }
    snprintf(program + at, sizeof program - at, " : w v 1 ;");
    static char calls[2 * 5000 + 1];
    for (size_t i = 0; i < 5000; ++i) memcpy(calls + 2 * i, "w ", 2);

    mirvel_session* s = mirvel_session_new(NULL);
    CHECK(mirvel_session_run(s, program, MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    stopped = s;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, NULL);
    const struct itimerval in_50_ms = {{0, 0}, {0, 50000}};
    setitimer(ITIMER_REAL, &in_50_ms, NULL);
    mirvel_error* e = NULL;
    CHECK(mirvel_session_run(s, calls, sizeof calls - 1, &e) == MIRVEL_FAILED);
    mirvel_position where = {0, 0, 0, 0, 0};
    if (e != NULL) mirvel_error_position(e, &where);
    CHECK(e != NULL && mirvel_error_kind(e) == MIRVEL_ERROR_INTERRUPTED);
    CHECK(where.offset % 2 == 0 && where.offset / 2 < 5000);
    CHECK(mirvel_session_depth(s) == where.offset / 2);
    mirvel_error_free(e);
    CHECK(mirvel_session_run(s, "w drop", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    mirvel_session_free(s);
}
#endif

// A request while no run is in progress is dropped.
static void a_stop_outside_every_run_is_dropped(void) {
    mirvel_session* s = mirvel_session_new(NULL);
    mirvel_session_request_stop(s);
    CHECK(mirvel_session_run(s, "1 2", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    mirvel_session_request_stop(s);
    CHECK(mirvel_session_finish(s, NULL) == MIRVEL_DONE);
    CHECK(mirvel_session_run(s, "+", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(stack_is(s, "[3]"));
    mirvel_session_free(s);
}

// The steps of a traced run, written one after the other into `text`:
// "N3 [3]" for a number, "B dup [3, 3] in sq" for a built-in in a word,
// "D sq []" for a definition, "H name" for a host word, with "! KIND" for
// one that failed.
struct steps {
    mirvel_session* session;
    char text[2048];
    size_t seen;
    size_t stop_after;  // requests a stop after this many steps; 0: never
};

static void note_step(void* context, const mirvel_step* step) {
    struct steps* s = (struct steps*)context;
    char line[256];
    size_t at = 0;
    if (step->kind == MIRVEL_STEP_NUMBER) {
        at += (size_t)snprintf(line, sizeof line, "N%d [", step->value);
    } else {
        const char kind = step->kind == MIRVEL_STEP_BUILT_IN    ? 'B'
                          : step->kind == MIRVEL_STEP_HOST_WORD ? 'H'
                                                                : 'D';
        at += (size_t)snprintf(line, sizeof line, "%c %.*s [", kind, (int)step->name_length,
                               step->name);
    }
    for (size_t i = 0; i < step->depth; ++i) {
        at += (size_t)snprintf(line + at, sizeof line - at, "%s%d", i ? ", " : "", step->stack[i]);
    }
    at += (size_t)snprintf(line + at, sizeof line - at, "]");
    for (size_t i = 0; i < step->origin_count; ++i) {
        const mirvel_origin* o = &step->origins[i];
        at += (size_t)snprintf(line + at, sizeof line - at, " in %s@%zu:%zu", o->word, o->statement,
                               o->offset);
    }
    if (step->error_kind != 0) {
        at += (size_t)snprintf(line + at, sizeof line - at, " ! %s: %s",
                               mirvel_kind_name(step->error_kind), step->error_message);
    }
    snprintf(line + at, sizeof line - at, "|");
    strncat(s->text, line, sizeof s->text - strlen(s->text) - 1);
    if (++s->seen == s->stop_after) mirvel_session_request_stop(s->session);
}

static void keeps_origins_and_traces_each_step(void) {
    mirvel_session* s = mirvel_session_new(NULL);
    CHECK(mirvel_session_keep_origins(s, MIRVEL_DEFAULT_ORIGIN_BYTES) == MIRVEL_DONE);
    CHECK(mirvel_session_run(s, ": sq dup * ;", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(mirvel_session_run(s, ": bad 1 0 / ;", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(mirvel_session_run(s, ": q 2 bad ;", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    mirvel_error* e = NULL;
    CHECK(mirvel_session_run(s, "5 q", MIRVEL_NUL_TERMINATED, &e) == MIRVEL_FAILED);
    size_t n = 0;
    const mirvel_origin* o = mirvel_error_origins(e, &n);
    CHECK(n == 2);
    if (n == 2) {
        CHECK(strcmp(o[0].word, "bad") == 0 && o[0].word_length == 3);
        CHECK(o[0].statement == 1 && o[0].offset == 10 && o[0].length == 1);
        CHECK(strcmp(o[1].word, "q") == 0 && o[1].statement == 2 && o[1].offset == 6 &&
              o[1].length == 3);
    }
    mirvel_error_free(e);
    CHECK(mirvel_session_run(s, "nope", MIRVEL_NUL_TERMINATED, &e) == MIRVEL_FAILED);
    mirvel_error_origins(e, &n);
    CHECK(n == 0);
    mirvel_error_free(e);

    struct steps steps = {s, "", 0, 0};
    CHECK(mirvel_session_trace(s, note_step, &steps) == MIRVEL_DONE);
    CHECK(mirvel_session_run(s, "3 sq : t + ; t", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(strcmp(steps.text,
                 "N3 [5, 2, 3]|B dup [5, 2, 3, 3] in sq@0:5|B * [5, 2, 9] in sq@0:9|D t [5, 2, 9]|"
                 "B + [5, 11] in t@5:9|") == 0);
    // A stop from the trace ends the run at once, inside a body too.
    steps = (struct steps){s, "", 0, 2};
    CHECK(mirvel_session_run(s, "3 sq 4", MIRVEL_NUL_TERMINATED, &e) == MIRVEL_FAILED);
    CHECK(mirvel_error_kind(e) == MIRVEL_ERROR_INTERRUPTED);
    CHECK(strcmp(steps.text, "N3 [5, 11, 3]|B dup [5, 11, 3, 3] in sq@0:5|") == 0);
    mirvel_error_free(e);
    CHECK(mirvel_session_run(s, "1 0 /", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_FAILED);
    CHECK(strstr(steps.text,
                 "B / [5, 11, 3, 3, 1, 0] ! ZeroDivErr: Attempted to divide by zero|") != NULL);
    // Without a trace, no more steps.
    CHECK(mirvel_session_trace(s, NULL, NULL) == MIRVEL_DONE);
    steps.text[0] = '\0';
    CHECK(mirvel_session_run(s, "1 sq", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(steps.text[0] == '\0');
    mirvel_session_free(s);
}

// "S:O-S:O", the ':' and the ';' of `name`'s definition, or "-" for none.
static const char* written(const mirvel_session* s, const char* name, char* out, size_t size) {
    mirvel_written w = {9, 9, 9, 9};
    if (mirvel_session_written(s, name, MIRVEL_NUL_TERMINATED, &w) == 1) {
        snprintf(out, size, "%zu:%zu-%zu:%zu", w.colon_statement, w.colon_offset,
                 w.semicolon_statement, w.semicolon_offset);
    } else {
        snprintf(out, size, "-%zu", w.colon_statement);  // left as it was
    }
    return out;
}

static int c_sum(void* context, const int16_t* in, int16_t* out, mirvel_word_call* call);

static void tells_where_each_definition_was_written(void) {
    char text[64];
    mirvel_session* s = mirvel_session_new(NULL);
    CHECK(mirvel_session_run(s, ": early 1 ;", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(mirvel_session_keep_origins(s, MIRVEL_DEFAULT_ORIGIN_BYTES) == MIRVEL_DONE);
    CHECK(mirvel_session_run(s, ": sq dup * ;  : one 1 ;", MIRVEL_NUL_TERMINATED, NULL) ==
          MIRVEL_DONE);
    CHECK(mirvel_session_run(s, "2 : q 3", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_OPEN_DEFINITION);
    CHECK(mirvel_session_run(s, "  sq ; q", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    int calls = 0;
    CHECK(mirvel_session_define(s, "host", MIRVEL_NUL_TERMINATED, 2, 1, c_sum, &calls) ==
          MIRVEL_DONE);
    CHECK(strcmp(written(s, "sq", text, sizeof text), "1:0-1:11") == 0);
    CHECK(strcmp(written(s, "one", text, sizeof text), "1:14-1:22") == 0);
    CHECK(strcmp(written(s, "q", text, sizeof text), "2:2-3:5") == 0);
    // Stored before origins were kept, a host word's, and no word at all.
    CHECK(strcmp(written(s, "early", text, sizeof text), "-9") == 0);
    CHECK(strcmp(written(s, "host", text, sizeof text), "-9") == 0);
    CHECK(strcmp(written(s, "nope", text, sizeof text), "-9") == 0);
    // A name of `length` bytes; a redefinition is where it was written last.
    mirvel_written w;
    CHECK(mirvel_session_written(s, "sqrt", 2, &w) == 1 && w.colon_statement == 1);
    CHECK(mirvel_session_run(s, ": sq dup * ;", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(strcmp(written(s, "sq", text, sizeof text), "4:0-4:11") == 0);
    CHECK(strcmp(written(s, "q", text, sizeof text), "2:2-3:5") == 0);
    CHECK(mirvel_session_keep_origins(s, 0) == MIRVEL_DONE);
    CHECK(strcmp(written(s, "sq", text, sizeof text), "-9") == 0);
    mirvel_session_free(s);
}

static int word_is(const mirvel_words* w, size_t index, const char* name, size_t takes,
                   size_t leaves, size_t elements) {
    mirvel_word word;
    mirvel_words_get(w, index, &word);
    if (word.length == strlen(name) && memcmp(word.name, name, word.length) == 0 &&
        word.name[word.length] == '\0' && word.takes == takes && word.leaves == leaves &&
        word.elements == elements)
        return 1;
    fprintf(stderr, "word %zu: '%s' ( %zu -- %zu ) %zu elements, expected '%s'\n", index, word.name,
            word.takes, word.leaves, word.elements, name);
    return 0;
}

// The words by name, each with its effect computed from its flattened body;
// a list stays as it was made while the session goes on.
static void lists_the_words_with_their_effects(void) {
    mirvel_session* s = mirvel_session_new(NULL);
    mirvel_words* none = mirvel_session_words(s);
    CHECK(none != NULL && mirvel_words_count(none) == 0);
    mirvel_words_free(none);

    CHECK(mirvel_session_run(s, ": sq dup * ; : two 1 2 ; : + swap - ; : q 3 sq 1 + ; : open 1",
                             MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_OPEN_DEFINITION);
    mirvel_words* w = mirvel_session_words(s);
    CHECK(w != NULL && mirvel_words_count(w) == 4);
    if (w != NULL && mirvel_words_count(w) == 4) {
        CHECK(word_is(w, 0, "+", 2, 1, 2));
        CHECK(word_is(w, 1, "q", 0, 1, 5));  // 3 dup * 1 +: a body takes the built-in +
        CHECK(word_is(w, 2, "sq", 1, 1, 2));
        CHECK(word_is(w, 3, "two", 0, 2, 2));
    }
    CHECK(mirvel_session_run(s, "; : sq drop ;", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    mirvel_words* later = mirvel_session_words(s);
    CHECK(later != NULL && mirvel_words_count(later) == 5);
    if (later != NULL && mirvel_words_count(later) == 5) {
        CHECK(word_is(later, 3, "sq", 1, 0, 1));
    }
    if (w != NULL && mirvel_words_count(w) == 4) CHECK(word_is(w, 2, "sq", 1, 1, 2));
    mirvel_words_free(later);
    mirvel_words_free(w);
    mirvel_words_free(NULL);
    mirvel_session_free(s);
}

// ( a b -- a+b ), failing past 16 bits with a message; counts its calls.
static int c_sum(void* context, const int16_t* in, int16_t* out, mirvel_word_call* call) {
    ++*(int*)context;
    const int r = in[0] + in[1];
    if (r < -32768 || r > 32767) return mirvel_word_fail(call, "out of range", 12);
    out[0] = (int16_t)r;
    return 0;
}

// ( x -- x ), calling back into its own session with every call that would
// change it, and noting what each returned.
struct back {
    mirvel_session* session;
    int run, kind, run_file, file_kind, finish, push, pop, set_stack, set_limits, define;
};

static int c_back(void* context, const int16_t* in, int16_t* out, mirvel_word_call* call) {
    (void)call;
    struct back* b = (struct back*)context;
    mirvel_error* e = NULL;
    b->run = mirvel_session_run(b->session, "1", 1, &e);
    b->kind = e != NULL ? mirvel_error_kind(e) : 0;
    mirvel_error_free(e);
    e = NULL;
    b->run_file = mirvel_session_run_file(b->session, "1 \\ a comment", MIRVEL_NUL_TERMINATED, &e);
    b->file_kind = e != NULL ? mirvel_error_kind(e) : 0;
    mirvel_error_free(e);
    b->finish = mirvel_session_finish(b->session, NULL);
    int16_t v = 0;
    b->push = mirvel_session_push(b->session, 1);
    b->pop = mirvel_session_pop(b->session, &v);
    b->set_stack = mirvel_session_set_stack(b->session, NULL, 0);
    mirvel_limits limits;
    mirvel_limits_default(&limits);
    b->set_limits = mirvel_session_set_limits(b->session, &limits);
    b->define = mirvel_session_define(b->session, "x", 1, 0, 0, c_back, b);
    mirvel_session_discard_definition(b->session);
    out[0] = in[0];
    return 0;
}

static void host_words_run_fail_and_refuse_calls_back(void) {
    mirvel_session* s = mirvel_session_new(NULL);
    int calls = 0;
    CHECK(mirvel_session_define(s, "sum", MIRVEL_NUL_TERMINATED, 2, 1, c_sum, &calls) ==
          MIRVEL_DONE);
    CHECK(mirvel_session_define(s, "dup", 3, 2, 1, c_sum, &calls) == MIRVEL_REFUSED);
    CHECK(mirvel_session_define(s, "Sum", 3, 2, 1, c_sum, &calls) == MIRVEL_REFUSED);
    CHECK(mirvel_session_define(s, "big", 3, MIRVEL_MAX_WORD_VALUES + 1, 1, c_sum, &calls) ==
          MIRVEL_REFUSED);
    CHECK(mirvel_session_define(s, "none", 4, 0, 0, NULL, NULL) == MIRVEL_REFUSED);
    CHECK(mirvel_session_is_host_word(s, "sum", 3) == 1);
    CHECK(mirvel_session_is_host_word(s, "big", 3) == 0);

    CHECK(mirvel_session_run(s, ": f sum 1 + ; 1 2 f", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(stack_is(s, "[4]"));
    // The list of words marks the host word.
    mirvel_words* w = mirvel_session_words(s);
    mirvel_word f = {NULL, 0, 0, 0, 0, -1};
    mirvel_word sum = f;
    if (w != NULL && mirvel_words_count(w) == 2) {
        mirvel_words_get(w, 0, &f);
        mirvel_words_get(w, 1, &sum);
    }
    CHECK(word_is(w, 0, "f", 2, 1, 3) && f.host == 0);
    CHECK(word_is(w, 1, "sum", 2, 1, 1) && sum.host == 1);
    mirvel_words_free(w);
    mirvel_error* e = NULL;
    CHECK(mirvel_session_run(s, "32767 f", MIRVEL_NUL_TERMINATED, &e) == MIRVEL_FAILED);
    mirvel_position at = {0, 0, 0, 0, 0};
    if (e != NULL) mirvel_error_position(e, &at);
    CHECK(e != NULL && mirvel_error_kind(e) == MIRVEL_ERROR_HOST_ERROR &&
          strcmp(mirvel_kind_name(MIRVEL_ERROR_HOST_ERROR), "HostError") == 0);
    CHECK(e != NULL &&
          strcmp(mirvel_error_message(e, NULL), "Host word sum failed: out of range") == 0);
    CHECK(at.offset == 6 && at.length == 1);
    mirvel_error_free(e);
    CHECK(stack_is(s, "[4, 32767]"));  // the failing word kept its values
    const int16_t one[] = {5};
    CHECK(mirvel_session_set_stack(s, one, 1) == MIRVEL_DONE);
    CHECK(mirvel_session_run(s, "sum", MIRVEL_NUL_TERMINATED, &e) == MIRVEL_FAILED);
    CHECK(e != NULL && mirvel_error_kind(e) == MIRVEL_ERROR_INSUFFICIENT_FOR_HOST_WORD &&
          strcmp(mirvel_error_message(e, NULL),
                 "<sum> requires at least 2 data points on the stack") == 0);
    mirvel_error_free(e);
    CHECK(calls == 2);

    struct back b = {s, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    CHECK(mirvel_session_define(s, "back", 4, 1, 1, c_back, &b) == MIRVEL_DONE);
    CHECK(mirvel_session_run(s, "7 back", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(b.run == MIRVEL_FAILED && b.kind == MIRVEL_ERROR_REENTRANT_CALL);
    CHECK(b.run_file == MIRVEL_FAILED && b.file_kind == MIRVEL_ERROR_REENTRANT_CALL);
    CHECK(b.finish == MIRVEL_FAILED && b.push == MIRVEL_BUSY && b.pop == MIRVEL_BUSY &&
          b.set_stack == MIRVEL_BUSY && b.set_limits == MIRVEL_BUSY && b.define == MIRVEL_BUSY);
    CHECK(stack_is(s, "[5, 7]"));
    CHECK(mirvel_session_is_host_word(s, "x", 1) == 0);

    // A copy holds the words after the session has gone.
    mirvel_session* copy = mirvel_session_copy(s);
    mirvel_session_free(s);
    CHECK(mirvel_session_run(copy, "f", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(stack_is(copy, "[13]"));
    mirvel_session_free(copy);
}

// A host word's call is a step of its own, named, in the word it is in.
static void traces_a_host_word(void) {
    mirvel_session* s = mirvel_session_new(NULL);
    int calls = 0;
    CHECK(mirvel_session_keep_origins(s, MIRVEL_DEFAULT_ORIGIN_BYTES) == MIRVEL_DONE);
    CHECK(mirvel_session_define(s, "sum", MIRVEL_NUL_TERMINATED, 2, 1, c_sum, &calls) ==
          MIRVEL_DONE);
    CHECK(mirvel_session_run(s, ": w 1 sum ;", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    struct steps steps = {s, "", 0, 0};
    CHECK(mirvel_session_trace(s, note_step, &steps) == MIRVEL_DONE);
    CHECK(mirvel_session_run(s, "2 w", MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE);
    CHECK(strcmp(steps.text, "N2 [2]|N1 [2, 1] in w@0:4|H sum [3] in w@0:6|") == 0);
    CHECK(calls == 1);
    mirvel_session_free(s);
}

int main(void) {
    runs_statements_and_reads_the_stack();
    reports_each_error_with_its_kind_message_and_place();
    finishes_an_open_definition_and_keeps_a_nul_in_a_message();
    limits_change_between_runs_and_a_copy_goes_on_alone();
    keeps_origins_and_traces_each_step();
    tells_where_each_definition_was_written();
    runs_program_files_and_places_their_errors_in_lines();
    lists_the_words_with_their_effects();
    traces_a_host_word();
#if !defined(__wasi__)
    a_signal_handler_stops_a_run();
#endif
    a_stop_outside_every_run_is_dropped();
    host_words_run_fail_and_refuse_calls_back();
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
