#include <dlfcn.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Loads the plugin named by the first argument, runs each further argument
// through it, one line of output each, and unloads it again: a plugin whose
// code stays mapped after dlclose (a GNU-unique symbol pins it) fails.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    char path[PATH_MAX];
    if (realpath(argv[1], path) == nullptr) return 2;
    void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using Run = bool (*)(const char*, char*, std::size_t);
    const auto run = reinterpret_cast<Run>(dlsym(plugin, "plugin_run"));
    if (run == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        char out[256];
        const bool ok = run(argv[i], out, sizeof out);
        std::printf("%s %s\n", ok ? "ok" : "error", out);
    }
    if (dlclose(plugin) != 0) return 1;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return 2;
    // Each line ends with the mapped file's path.
    char line[PATH_MAX + 128];
    const std::size_t length = std::strlen(path);
    bool mapped = false;
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        std::size_t end = std::strcspn(line, "\n");
        line[end] = '\0';
        if (end > length && line[end - length - 1] == ' ' &&
            std::strcmp(line + end - length, path) == 0) {
            std::printf("still mapped: %s\n", line);
            mapped = true;
        }
    }
    std::fclose(maps);
    if (!mapped) std::printf("unloaded\n");
    return mapped ? 1 : 0;
}
