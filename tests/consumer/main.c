// A C program against the installed library: a definition, a run, an error
// with its kind and position, the stack read back.
#include <stdio.h>

#include "mirvel/mirvel.h"

int main(void) {
    printf("mirvel %s\n", mirvel_version());
    mirvel_session* s = mirvel_session_new(NULL);
    if (s == NULL) return 1;
    mirvel_error* e = NULL;
    if (mirvel_session_run(s, ": sq dup * ; 3 sq", MIRVEL_NUL_TERMINATED, &e) != MIRVEL_DONE) {
        return 1;
    }
    if (mirvel_session_run(s, "1 foo", MIRVEL_NUL_TERMINATED, &e) != MIRVEL_FAILED) return 1;
    mirvel_position at;
    mirvel_error_position(e, &at);
    printf("%s (%s) at %zu:%zu\n", mirvel_error_message(e, NULL),
           mirvel_kind_name(mirvel_error_kind(e)), at.offset, at.length);
    mirvel_error_free(e);
    int16_t values[4];
    const size_t n = mirvel_session_read(s, 0, values, 4);
    printf("Stack:");
    for (size_t i = 0; i < n; ++i) printf(" %d", values[i]);
    printf("\n");
    mirvel_session_free(s);
    return 0;
}
