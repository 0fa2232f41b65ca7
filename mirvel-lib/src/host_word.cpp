// Host words as their functions see them: failing a call with a message.
// The rest of host words lives where each part of them works: the record
// and one call (host_word/record.hpp), defining one (dictionary.cpp), its
// codes (evaluator/code.hpp), and its calls on the checked path
// (evaluator/checked.hpp) and in a body's loop (evaluator/dispatch.hpp).

#include "mirvel/host_word.hpp"

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "host_word/record.hpp"
#include "mirvel/evaluator.hpp"

namespace mirvel {

int fail(HostCall* call, std::string_view message) noexcept {
    constexpr std::size_t most = EvaluatorError::HostError::max_message;
    constexpr std::string_view cut = "...";
    std::size_t keep = message.size();
    if (keep > most) {
        // Cut where a character starts, so that what is left is still the
        // text it was, as far as it goes.
        keep = most - cut.size();
        while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
    }
#if defined(__cpp_exceptions)
    try {
        call->message.assign(message.substr(0, keep));
        if (keep < message.size()) call->message += cut;
    } catch (const std::bad_alloc&) {
        call->message.clear();  // the failure stands without its message
    }
#else
    call->message.assign(message.substr(0, keep));
    if (keep < message.size()) call->message += cut;
#endif
    return 1;
}

}  // namespace mirvel
