// Prints COUNT distinct lowercase names that all land in one bucket of a
// std::unordered_map keyed by std::hash<std::string_view> once it holds
// COUNT entries: the hash-flooding input of the benchmarks. The bucket count
// comes from a map of the same kind filled to that size, so the names follow
// the standard library this is compiled with. Candidates are tried in a
// fixed order and the first COUNT hits are printed, whatever the threads.
//   collide COUNT [THREADS]
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

constexpr int kLength = 7;                         // longer than any built-in, so none is redefined
constexpr std::uint64_t kCandidates = 8031810176;  // 26^7
constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;

void spell(std::uint64_t index, char* out) {
    for (int i = kLength - 1; i >= 0; --i) {
        out[i] = static_cast<char>('a' + index % 26);
        index /= 26;
    }
}

std::size_t final_bucket_count(std::size_t count) {
    std::unordered_map<std::string, int, Hash, std::equal_to<>> map;
    for (std::size_t i = 0; i < count; ++i) map.emplace(std::to_string(i), 0);
    return map.bucket_count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return 2;
    const std::size_t count = std::strtoull(argv[1], nullptr, 10);
    const unsigned threads = argc == 3 ? std::max(1, std::atoi(argv[2])) : 8;
    const std::size_t buckets = final_bucket_count(count);

    std::atomic<std::uint64_t> next{0};
    std::atomic<std::size_t> found{0};
    std::mutex lock;
    std::vector<std::uint64_t> hits;
    auto work = [&] {
        std::vector<std::uint64_t> mine;
        while (found.load(std::memory_order_relaxed) < count) {
            const std::uint64_t begin = next.fetch_add(kChunk);
            if (begin >= kCandidates) break;
            const std::uint64_t end = std::min(begin + kChunk, kCandidates);
            char name[kLength];
            spell(begin, name);
            std::size_t here = 0;
            for (std::uint64_t k = begin; k < end; ++k) {
                if (Hash{}(std::string_view(name, kLength)) % buckets == 0) {
                    mine.push_back(k);
                    ++here;
                }
                // Next name in order: an odometer over the letters.
                for (int i = kLength - 1; i >= 0 && ++name[i] > 'z'; --i) name[i] = 'a';
            }
            found += here;
        }
        const std::lock_guard guard(lock);
        hits.insert(hits.end(), mine.begin(), mine.end());
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();

    // Every chunk handed out was finished, so the lowest hits are the first
    // ones in candidate order.
    if (hits.size() < count) return 1;
    std::sort(hits.begin(), hits.end());
    std::string out;
    char name[kLength];
    for (std::size_t i = 0; i < count; ++i) {
        spell(hits[i], name);
        out.append(name, kLength);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
