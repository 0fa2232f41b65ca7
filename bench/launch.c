/* Starts a program with the arguments stored in a file, separated by NUL
   bytes, so that benchmarks can pass argument vectors of megabytes.
   usage: launch PROGRAM ARGS_FILE */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    FILE* f = fopen(argv[2], "rb");
    if (!f) return 2;
    static char buf[4 << 20];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += buf[i] == '\0';
    char** args = calloc(count + 3, sizeof *args);
    if (!args) return 2;
    size_t k = 0;
    args[k++] = argv[1];
    if (n > 0) {
        args[k++] = buf;
        for (size_t i = 0; i + 1 < n; ++i) {
            if (buf[i] == '\0') args[k++] = buf + i + 1;
        }
    }
    args[k] = NULL;
    execv(argv[1], args);
    return 127;
}
