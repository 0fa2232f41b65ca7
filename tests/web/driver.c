// The native side of the playground's comparisons, over mirvel/mirvel.h as the
// page's module exports it.
//
//   mirvel_web_driver run    programs on standard input, their results on standard output
//   mirvel_web_driver time   the runs that docs/playground.md compares, in ns per run
//
// `run` reads programs, each a line "P BODY DICTIONARY STACK STEPS TRACED N"
// (the limits, "-" for MIRVEL_UNBOUNDED; TRACED "T" for a session that keeps
// origins and traces its runs, or "-") and N lines, one statement each, and
// writes for each program what differential.mjs writes for it through the
// module: each statement's steps and outcome, an error's origins, the
// finish, the stack and the words, with where each was written. Bytes below
// 0x20 and 0x7f are written as \xNN.

#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "mirvel/mirvel.h"

static void put_text(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7f) {
            printf("\\x%02x", c);
        } else {
            putchar(c);
        }
    }
}

static void put_origins(const mirvel_origin* origins, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        printf(" in ");
        put_text(origins[i].word, origins[i].word_length);
        printf(" %zu %zu %zu", origins[i].statement, origins[i].offset, origins[i].length);
    }
}

enum { step_top = 4 };

static void put_step(void* context, const mirvel_step* s) {
    (void)context;
    printf("step %d ", s->kind);
    if (s->kind == MIRVEL_STEP_NUMBER) {
        printf("%d", s->value);
    } else {
        put_text(s->name, s->name_length);
    }
    // The depth and the top values, as the page reads a step's stack.
    printf(" [%zu:", s->depth);
    for (size_t i = s->depth > step_top ? s->depth - step_top : 0; i < s->depth; ++i) {
        printf(" %d", s->stack[i]);
    }
    printf("] at %zu %zu %zu", s->statement, s->offset, s->length);
    put_origins(s->origins, s->origin_count);
    if (s->error_kind != 0) {
        printf(" ! %d ", s->error_kind);
        put_text(s->error_message, strlen(s->error_message));
    }
    putchar('\n');
}

static void put_outcome(int status, mirvel_error* e) {
    static const char* const names[] = {"done",        "open",       "failed",
                                        "stack-empty", "stack-full", "no-memory"};
    printf("%s", names[status]);
    if (e != NULL) {
        mirvel_position at;
        mirvel_error_position(e, &at);
        size_t length = 0;
        const char* message = mirvel_error_message(e, &length);
        printf(" %d %s %zu %zu %zu ", mirvel_error_kind(e), mirvel_kind_name(mirvel_error_kind(e)),
               at.statement, at.offset, at.length);
        put_text(message, length);
        size_t count = 0;
        const mirvel_origin* origins = mirvel_error_origins(e, &count);
        put_origins(origins, count);
        mirvel_error_free(e);
    }
    putchar('\n');
}

static size_t limit(const char* field) {
    return strcmp(field, "-") == 0 ? MIRVEL_UNBOUNDED : (size_t)strtoull(field, NULL, 10);
}

// A line of standard input without its line feed, in a buffer that grows.
static char* read_line(char** buffer, size_t* size, size_t* length) {
    const ssize_t n = getline(buffer, size, stdin);
    if (n < 0) return NULL;
    *length = (size_t)n;
    if (*length > 0 && (*buffer)[*length - 1] == '\n') (*buffer)[--*length] = '\0';
    return *buffer;
}

static int run_programs(void) {
    char* line = NULL;
    size_t size = 0;
    size_t length = 0;
    while (read_line(&line, &size, &length) != NULL) {
        char body[32], dictionary[32], stack[32], steps[32], traced[2];
        size_t count = 0;
        if (sscanf(line, "P %31s %31s %31s %31s %1s %zu", body, dictionary, stack, steps, traced,
                   &count) != 6) {
            fprintf(stderr, "mirvel_web_driver: not a program's line\n");
            return 2;
        }
        const mirvel_limits bounds = {limit(body), limit(dictionary), limit(stack), limit(steps)};
        mirvel_session* s = mirvel_session_new(&bounds);
        const int tracing = traced[0] == 'T';
        if (tracing) {
            mirvel_session_keep_origins(s, MIRVEL_DEFAULT_ORIGIN_BYTES);
            mirvel_session_trace(s, put_step, NULL);
        }
        for (size_t i = 0; i < count; ++i) {
            if (read_line(&line, &size, &length) == NULL) {
                fprintf(stderr, "mirvel_web_driver: a program ends early\n");
                return 2;
            }
            mirvel_error* e = NULL;
            const int status = mirvel_session_run(s, line, length, &e);
            put_outcome(status, e);
        }
        mirvel_error* e = NULL;
        const int status = mirvel_session_finish(s, &e);
        put_outcome(status, e);
        const size_t depth = mirvel_session_depth(s);
        printf("stack %zu", depth);
        for (size_t i = 0; i < depth; ++i) {
            int16_t v = 0;
            mirvel_session_read(s, i, &v, 1);
            printf(" %d", v);
        }
        putchar('\n');
        mirvel_words* words = mirvel_session_words(s);
        for (size_t i = 0; i < mirvel_words_count(words); ++i) {
            mirvel_word w;
            mirvel_words_get(words, i, &w);
            printf("word ");
            put_text(w.name, w.length);
            printf(" %zu %zu %zu", w.takes, w.leaves, w.elements);
            mirvel_written at;
            if (mirvel_session_written(s, w.name, w.length, &at) == 1) {
                printf(" written %zu %zu %zu %zu", at.colon_statement, at.colon_offset,
                       at.semicolon_statement, at.semicolon_offset);
            }
            putchar('\n');
        }
        mirvel_words_free(words);
        mirvel_session_free(s);
        printf("end\n");
    }
    free(line);
    return 0;
}

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

// The median over `rounds` rounds of `runs` fresh sessions, each running
// `program` and checked to leave `top` on top.
static double time_runs(const char* program, int16_t top, int runs, int rounds) {
    double times[64];
    for (int r = 0; r < rounds; ++r) {
        const double start = now_ns();
        int ok = 1;
        for (int i = 0; i < runs; ++i) {
            mirvel_session* s = mirvel_session_new(NULL);
            int16_t v = 0;
            ok &= mirvel_session_run(s, program, MIRVEL_NUL_TERMINATED, NULL) == MIRVEL_DONE &&
                  mirvel_session_pop(s, &v) == MIRVEL_DONE && v == top;
            mirvel_session_free(s);
        }
        times[r] = (now_ns() - start) / runs;
        if (!ok) {
            fprintf(stderr, "mirvel_web_driver: a run went wrong: %s\n", program);
            exit(1);
        }
    }
    qsort(times, (size_t)rounds, sizeof times[0], by_value);
    return times[rounds / 2];
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "run") == 0) return run_programs();
    if (argc == 2 && strcmp(argv[1], "time") == 0) {
        // The same programs and counts as bench/web.js.
        static const char exec[] =
            ": a over over + drop dup 3 * drop swap 1 - 1 + ; : b a a a a ; : c b b b b ;"
            " : d c c c c ; 1 2 d d d d d d d d d d d d d d d d";
        printf("sq %.1f\n", time_runs(": sq dup * ; 3 sq", 9, 20000, 15));
        printf("exec %.1f\n", time_runs(exec, 2, 1000, 15));
        return 0;
    }
    fprintf(stderr, "usage: mirvel_web_driver run|time\n");
    return 2;
}
