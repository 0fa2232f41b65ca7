// Replays inputs through a fuzz target without libFuzzer, so that any
// compiler builds it and the seed corpus runs as a plain test: each argument
// is a file or a directory of files, read whole and handed over one at a
// time. A broken invariant aborts, as under libFuzzer.
//   TARGET_replay PATH...

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A path as printable ASCII, any other byte as \xNN: names reach a terminal.
void print_path(const std::filesystem::path& path) {
    for (const char c : path.native()) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f) {
            std::fputc(b, stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", b);
        }
    }
}

std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) inputs.push_back(entry.path());
            }
        } else if (std::filesystem::is_regular_file(path)) {
            inputs.push_back(path);
        } else {
            std::fputs("no such input: ", stderr);
            print_path(path);
            std::fputc('\n', stderr);
            return 1;
        }
    }
    // A fixed order, so that a failure names the same input on every machine.
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const auto& path : inputs) {
        const std::vector<std::uint8_t> data = read_all(path);
        std::fputs("replaying ", stderr);
        print_path(path);
        std::fprintf(stderr, " (%zu bytes)\n", data.size());
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
