#include <dlfcn.h>

#include <cstddef>
#include <cstdio>

// Loads the plugin named by the first argument and runs each further argument
// through it, one line of output each.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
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
    return dlclose(plugin) == 0 ? 0 : 1;
}
