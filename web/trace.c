// The step trace from the module to JavaScript. wasm makes no function
// pointer of a JavaScript function, so the library calls this one, which
// hands each step to the import mirvel_web.step while the run has rows left
// for it and past them only counts the steps: a long traced run makes no
// call into JavaScript past the page's bound. A step that fails, the run's
// last, goes over all the same, so that a trace cut short still ends where
// the error is.

#include <stddef.h>
#include <stdint.h>

#include "mirvel/mirvel.h"

// What web/mirvel.js reads of the structs, byte by byte.
_Static_assert(sizeof(size_t) == 4 && sizeof(void*) == 4, "wasm32");
_Static_assert(offsetof(mirvel_step, value) == 4 && offsetof(mirvel_step, name) == 8 &&
                   offsetof(mirvel_step, stack) == 16 && offsetof(mirvel_step, origins) == 24 &&
                   offsetof(mirvel_step, statement) == 32 &&
                   offsetof(mirvel_step, error_kind) == 44 &&
                   offsetof(mirvel_step, error_message) == 48,
               "mirvel_step as mirvel.js reads it");
_Static_assert(sizeof(mirvel_origin) == 20 && offsetof(mirvel_origin, statement) == 8,
               "mirvel_origin as mirvel.js reads it");
_Static_assert(sizeof(mirvel_written) == 16, "mirvel_written as mirvel.js reads it");

// A session's trace, which mirvel.js allocates, sets before a run and reads
// after it.
typedef struct web_trace {
    uint32_t rows;  // steps it may still hand over
    uint32_t unused;
    uint64_t more;  // steps past them, not handed over
} web_trace;
_Static_assert(sizeof(web_trace) == 16 && offsetof(web_trace, more) == 8, "as mirvel.js reads it");

__attribute__((import_module("mirvel_web"), import_name("step"))) void mirvel_web_step(
    web_trace* trace, const mirvel_step* step);

static void step(void* context, const mirvel_step* s) {
    web_trace* t = (web_trace*)context;
    if (t->rows > 0) {
        --t->rows;
        mirvel_web_step(t, s);
    } else if (s->error_kind != 0) {
        mirvel_web_step(t, s);
    } else {
        ++t->more;
    }
}

// Traces the session's runs into `trace` from the next on; NULL ends it.
int mirvel_web_trace(mirvel_session* session, web_trace* trace) {
    return mirvel_session_trace(session, trace != NULL ? step : NULL, trace);
}
