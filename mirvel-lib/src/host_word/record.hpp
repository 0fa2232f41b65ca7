#pragma once

// A host word as the library holds it, and one call; included by every file that holds codes.
//
// Directly by host_word.cpp, dictionary.cpp, evaluator.cpp, watched.cpp and
// session.cpp. The record (HostRecord) is made once by Dictionary::define,
// shared by every dictionary and stored body that holds it, and freed with the
// last of them; a run gives the host words it calls its state
// (mirvel_word_call).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mirvel/host_word.hpp"

namespace mirvel::detail {

// What a host word is. Never changed once made, so that any thread may read
// it; the count of holders alone changes, atomically: copies of dictionaries
// and bodies that hold it may live on different threads.
struct HostRecord {
    HostFunction function;
    void* context;
    HostRelease release;
    std::uint8_t takes;
    std::uint8_t leaves;
    mutable std::atomic<std::size_t> holders{1};
    std::string name;

    // One holder, the caller.
    static HostRecord* make(std::string_view name, std::size_t takes, std::size_t leaves,
                            HostFunction function, void* context, HostRelease release) {
        auto record = std::make_unique<HostRecord>();
        record->function = function;
        record->context = context;
        record->release = release;
        record->takes = static_cast<std::uint8_t>(takes);
        record->leaves = static_cast<std::uint8_t>(leaves);
        record->name.assign(name);
        return record.release();
    }

    void hold() const noexcept { holders.fetch_add(1, std::memory_order_relaxed); }
    // The last holder hands the context back to the host and frees the record.
    void drop() const noexcept {
        if (holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        if (release != nullptr) release(context);
        const std::unique_ptr<const HostRecord> gone(this);
    }

    // Two records of one word, as a body's equality compares them.
    [[nodiscard]] bool same(const HostRecord& other) const {
        return function == other.function && context == other.context && takes == other.takes &&
               leaves == other.leaves && name == other.name;
    }
};

}  // namespace mirvel::detail

// A run's host calls, which every host word it calls gets as its HostCall:
// where a failure's message goes, and the flag that keeps the host word from
// calling back into its own dictionary. Made for each run, on its frame.
struct mirvel_word_call {
    mirvel_word_call(bool& flag, bool any) : calling(&flag), hosts(any) {}
    mirvel_word_call(const mirvel_word_call&) = delete;
    mirvel_word_call& operator=(const mirvel_word_call&) = delete;

    bool* calling;  // the running dictionary's Dictionary::calling
    // The dictionary holds host words: its bodies run in the loop that calls
    // them. Fixed for the run, since no run can give a dictionary one.
    bool hosts;
    // The word whose call failed, and what fail() made of its message.
    const mirvel::detail::HostRecord* failed = nullptr;
    std::string message;
};

namespace mirvel::detail {

// Calls `record` on `in`, its values, into `out`, room for what it leaves:
// true when it is done, false when it failed (calls.failed and
// calls.message say how). The dictionary is marked busy for the call. A
// throw from the host's function ends the process here, before it can meet
// a frame that does not expect one.
[[gnu::always_inline]] inline bool call_host(const HostRecord& record, const std::int16_t* in,
                                             std::int16_t* out, HostCall& calls) noexcept {
    // A message that a call gave without failing is no later failure's.
    if (!calls.message.empty()) [[unlikely]]
        calls.message.clear();
    *calls.calling = true;
    const int status = record.function(record.context, in, out, &calls);
    *calls.calling = false;
    if (status == 0) [[likely]]
        return true;
    calls.failed = &record;
    return false;
}

}  // namespace mirvel::detail
