// The C interface, over mirvel::Session. Its header comes first, and apart,
// so that it is seen to need nothing included before it.
#include "mirvel/mirvel.h"
//
#include <algorithm>
#include <cstring>
#include <expected>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "c_api/error_codes.hpp"
#include "dictionary/table.hpp"
#include "mirvel/export.hpp"
#include "mirvel/host_word.hpp"
#include "mirvel/program_file.hpp"
#include "mirvel/session.hpp"
#include "mirvel/version.hpp"

struct mirvel_session {
    // The session made in place by `make`, with no move of one made elsewhere.
    template <typename Make>
    explicit mirvel_session(Make make) : session(make()) {}

    mirvel::Session session;
    // A call ran out of memory: what the session holds may be half done.
    bool broken = false;
    // The program files an error may still point into, by statement: the
    // one being run, and those run while the definition still open was.
    std::vector<std::pair<std::size_t, mirvel::ProgramFile>> files;
    // The trace, and what a step hands over, made again for each step.
    mirvel_trace_fn trace = nullptr;
    void* context = nullptr;
    std::vector<mirvel_origin> step_origins;
    std::string step_name;
    std::string step_message;
};

struct mirvel_error {
    int kind;
    std::string message;
    mirvel_position where;
    // Its origins' words, which `origins` points into.
    std::vector<mirvel::Origin> chain = {};
    std::vector<mirvel_origin> origins = {};
};

struct mirvel_words {
    struct Entry {
        std::string name;
        mirvel::StackEffect effect;
        std::size_t elements;
        bool host;
    };
    std::vector<Entry> entries;
};

namespace {

mirvel::Limits from_c(const mirvel_limits& l) {
    mirvel::Limits out;
    out.max_body_elements = l.max_body_elements;
    out.max_dictionary_elements = l.max_dictionary_elements;
    out.max_stack_values = l.max_stack_values;
    out.max_steps = l.max_steps;
    return out;
}

mirvel_limits to_c(const mirvel::Limits& l) {
    return {l.max_body_elements, l.max_dictionary_elements, l.max_stack_values, l.max_steps};
}

// Runs `work` on a usable session. Out of memory leaves the session unusable;
// any other exception is a defect, and noexcept turns it into a stop of the
// process before it can reach a C caller. Built without exceptions (wasm32),
// running out of memory already stops the process where it happens.
template <typename Work>
int guarded(mirvel_session& s, Work work) noexcept {
    if (s.broken) return MIRVEL_NO_MEMORY;
#if defined(__cpp_exceptions)
    try {
        return work();
    } catch (const std::bad_alloc&) {
        s.broken = true;
        return MIRVEL_NO_MEMORY;
    }
#else
    return work();
#endif
}

// The position of a session's error, with its line and column when it
// points into a program file.
mirvel_position position_of(const mirvel_session& s, const mirvel::Position& at) {
    mirvel_position out{at.statement, at.offset, at.length, 0, 0};
    for (const auto& [statement, file] : s.files) {
        if (statement != at.statement) continue;
        const mirvel::LineColumn place = file.line_column(at.offset);
        out.line = place.line;
        out.column = place.column;
    }
    return out;
}

// Origins as C records, whose words are those of `chain`.
void to_c(std::span<const mirvel::Origin> chain, std::vector<mirvel_origin>& out) {
    out.clear();
    for (const mirvel::Origin& o : chain) {
        out.push_back(
            {o.word.c_str(), o.word.size(), o.where.statement, o.where.offset, o.where.length});
    }
}

// Hands a session's result to the C caller: the status, and the error, if
// asked for, as a handle of its own.
int hand_over(const mirvel_session& s, const mirvel::SessionError& failure, mirvel_error** error) {
    if (error != nullptr) {
        auto handed = std::make_unique<mirvel_error>(mirvel_error{
            mirvel::detail::error_code(failure.error),
            mirvel::message(failure.error),
            position_of(s, failure.where),
            failure.origins,
            {},
        });
        to_c(handed->chain, handed->origins);
        *error = handed.release();
    }
    return MIRVEL_FAILED;
}

// A step as the C caller gets it.
void trace_step(mirvel_session& s, const mirvel::Step& step) {
    mirvel_step out{};
    switch (step.kind) {
        case mirvel::Step::Kind::Number:
            out.kind = MIRVEL_STEP_NUMBER;
            out.value = step.value;
            break;
        case mirvel::Step::Kind::BuiltIn:
            out.kind = MIRVEL_STEP_BUILT_IN;
            s.step_name.assign(mirvel::spelling(step.word));
            break;
        case mirvel::Step::Kind::Definition:
            out.kind = MIRVEL_STEP_DEFINITION;
            s.step_name.assign(step.name);
            break;
        case mirvel::Step::Kind::Unsimplified: out.kind = MIRVEL_STEP_UNSIMPLIFIED; break;
        case mirvel::Step::Kind::HostWord:
            out.kind = MIRVEL_STEP_HOST_WORD;
            s.step_name.assign(step.name);
            break;
    }
    if (out.kind == MIRVEL_STEP_BUILT_IN || out.kind == MIRVEL_STEP_DEFINITION ||
        out.kind == MIRVEL_STEP_HOST_WORD) {
        out.name = s.step_name.c_str();
        out.name_length = s.step_name.size();
    }
    out.stack = step.stack.data();
    out.depth = step.stack.size();
    to_c(step.origins, s.step_origins);
    out.origins = s.step_origins.data();
    out.origin_count = s.step_origins.size();
    out.statement = step.at.statement;
    out.offset = step.at.offset;
    out.length = step.at.length;
    if (step.error != nullptr) {
        out.error_kind = mirvel::detail::error_code(*step.error);
        s.step_message = mirvel::message(*step.error);
        out.error_message = s.step_message.c_str();
    }
    s.trace(s.context, &out);
}

// A host word of the session is running: what would change it is refused.
bool busy(const mirvel_session& s) {
    return mirvel::detail::Table::calling(s.session.dictionary());
}

// A call back from a host word of the session: refused by the session
// (ReentrantCall), with the C session's own state, the files the run it came
// from may place its error in, left as it is.
int refused(mirvel_session& s, mirvel_error** error) {
    return hand_over(s, s.session.run({}).error(), error);
}

// Once no definition is open, no later error points into an earlier statement.
void settle(mirvel_session& s) {
    if (!s.session.in_definition()) s.files.clear();
}

// One statement run: the status, or the error handed over.
int ran(mirvel_session& s, const std::expected<mirvel::Outcome, mirvel::SessionError>& done,
        mirvel_error** error) {
    const int status = !done                            ? hand_over(s, done.error(), error)
                       : *done == mirvel::Outcome::Done ? MIRVEL_DONE
                                                        : MIRVEL_OPEN_DEFINITION;
    settle(s);
    return status;
}

std::string_view text_of(const char* text, size_t length) {
    if (length == MIRVEL_NUL_TERMINATED) length = std::strlen(text);
    return length == 0 ? std::string_view() : std::string_view(text, length);
}

template <typename Make>
mirvel_session* make_session(Make make) noexcept {
#if defined(__cpp_exceptions)
    try {
        return std::make_unique<mirvel_session>(make).release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
#else
    return std::make_unique<mirvel_session>(make).release();
#endif
}

// The words of `session` as a list of their own, or NULL when memory runs out.
mirvel_words* make_words(const mirvel::Dictionary& words) noexcept {
    const auto make = [&] {
        auto list = std::make_unique<mirvel_words>();
        list->entries.reserve(words.size());
        for (std::string& name : words.names()) {
            const mirvel::StoredBody& body = *words.find(name);
            const bool host = words.is_host_word(name);
            list->entries.push_back({std::move(name), body.effect(), body.size(), host});
        }
        return list.release();
    };
#if defined(__cpp_exceptions)
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
#else
    return make();
#endif
}

}  // namespace

MIRVEL_API const char* mirvel_version(void) { return MIRVEL_VERSION_STRING; }

MIRVEL_API void mirvel_limits_default(mirvel_limits* limits) { *limits = to_c(mirvel::Limits{}); }

MIRVEL_API mirvel_session* mirvel_session_new(const mirvel_limits* limits) {
    const mirvel::Limits bounds = limits != nullptr ? from_c(*limits) : mirvel::Limits{};
    return make_session([&] { return mirvel::Session(bounds); });
}

MIRVEL_API mirvel_session* mirvel_session_copy(const mirvel_session* session) {
    if (session->broken) return nullptr;
    mirvel_session* copy = make_session([&] { return session->session.snapshot(); });
    if (copy == nullptr || session->files.empty()) return copy;
    // The files' texts, which its errors may point into too.
    if (guarded(*copy, [&]() -> int {
            copy->files = session->files;
            return MIRVEL_DONE;
        }) != MIRVEL_DONE) {
        mirvel_session_free(copy);
        return nullptr;
    }
    return copy;
}

MIRVEL_API void mirvel_session_free(mirvel_session* session) {
    std::unique_ptr<mirvel_session> gone(session);
}

MIRVEL_API int mirvel_session_run(mirvel_session* session, const char* text, size_t length,
                                  mirvel_error** error) {
    if (error != nullptr) *error = nullptr;
    return guarded(*session, [&]() -> int {
        // A stop request made outside every run is dropped by Session::run
        // itself: a run is in progress from its entry until it returns.
        if (busy(*session)) return refused(*session, error);
        return ran(*session, session->session.run(text_of(text, length)), error);
    });
}

MIRVEL_API int mirvel_session_run_file(mirvel_session* session, const char* text, size_t length,
                                       mirvel_error** error) {
    if (error != nullptr) *error = nullptr;
    return guarded(*session, [&]() -> int {
        if (busy(*session)) return refused(*session, error);
        auto file = mirvel::ProgramFile::try_from(std::string(text_of(text, length)));
        const std::size_t statement = session->session.next_statement();
        if (!file) {
            if (error != nullptr) {
                const mirvel::ProgramFileError& e = file.error();
                *error = std::make_unique<mirvel_error>(
                             mirvel_error{mirvel::detail::error_code(e),
                                          mirvel::message(e),
                                          {statement, e.offset, 1, e.where.line, e.where.column}})
                             .release();
            }
            return MIRVEL_FAILED;
        }
        session->files.emplace_back(statement, std::move(*file));
        return ran(*session, session->session.run(session->files.back().second.code()), error);
    });
}

MIRVEL_API int mirvel_session_finish(mirvel_session* session, mirvel_error** error) {
    if (error != nullptr) *error = nullptr;
    return guarded(*session, [&]() -> int {
        if (busy(*session)) return refused(*session, error);
        const auto done = session->session.finish();
        const int status = done ? MIRVEL_DONE : hand_over(*session, done.error(), error);
        settle(*session);
        return status;
    });
}

MIRVEL_API void mirvel_session_discard_definition(mirvel_session* session) {
    if (busy(*session)) return;
    session->session.discard_definition();
    session->files.clear();
}

MIRVEL_API void mirvel_session_request_stop(mirvel_session* session) {
    session->session.request_stop();
}

MIRVEL_API size_t mirvel_session_depth(const mirvel_session* session) {
    return session->broken ? 0 : session->session.stack().size();
}

MIRVEL_API size_t mirvel_session_read(const mirvel_session* session, size_t first, int16_t* out,
                                      size_t count) {
    const auto values = session->session.stack().view();
    if (session->broken || first >= values.size()) return 0;
    const std::size_t n = std::min(count, values.size() - first);
    if (n != 0) std::memcpy(out, values.data() + first, n * sizeof(std::int16_t));
    return n;
}

MIRVEL_API int mirvel_session_push(mirvel_session* session, int16_t value) {
    return guarded(*session, [&]() -> int {
        if (busy(*session)) return MIRVEL_BUSY;
        return session->session.push(value) ? MIRVEL_DONE : MIRVEL_STACK_FULL;
    });
}

MIRVEL_API int mirvel_session_pop(mirvel_session* session, int16_t* value) {
    return guarded(*session, [&]() -> int {
        if (busy(*session)) return MIRVEL_BUSY;
        const auto top = session->session.pop();
        if (!top) return MIRVEL_STACK_EMPTY;
        *value = *top;
        return MIRVEL_DONE;
    });
}

MIRVEL_API int mirvel_session_set_stack(mirvel_session* session, const int16_t* values,
                                        size_t count) {
    return guarded(*session, [&]() -> int {
        if (busy(*session)) return MIRVEL_BUSY;
        // Checked before the copy, so that a stack far past the bound costs nothing.
        if (count > session->session.limits().max_stack_values) return MIRVEL_STACK_FULL;
        std::vector<std::int16_t> copy(count);
        if (count != 0) std::memcpy(copy.data(), values, count * sizeof(std::int16_t));
        return session->session.replace_stack(mirvel::Stack(std::move(copy))) ? MIRVEL_DONE
                                                                              : MIRVEL_STACK_FULL;
    });
}

MIRVEL_API void mirvel_session_limits(const mirvel_session* session, mirvel_limits* limits) {
    *limits = to_c(session->session.limits());
}

MIRVEL_API int mirvel_session_set_limits(mirvel_session* session, const mirvel_limits* limits) {
    return guarded(*session, [&]() -> int {
        if (busy(*session)) return MIRVEL_BUSY;
        session->session.set_limits(from_c(*limits));
        return MIRVEL_DONE;
    });
}

MIRVEL_API mirvel_words* mirvel_session_words(const mirvel_session* session) {
    return session->broken ? nullptr : make_words(session->session.dictionary());
}

MIRVEL_API size_t mirvel_words_count(const mirvel_words* words) { return words->entries.size(); }

MIRVEL_API void mirvel_words_get(const mirvel_words* words, size_t index, mirvel_word* word) {
    const mirvel_words::Entry& e = words->entries[index];
    *word = {e.name.c_str(),  e.name.size(), e.effect.takes,
             e.effect.leaves, e.elements,    e.host ? 1 : 0};
}

MIRVEL_API void mirvel_words_free(mirvel_words* words) {
    std::unique_ptr<mirvel_words> gone(words);
}

// The C function type is C++'s HostFunction, so the function is the word's
// own, called with no layer between.
static_assert(std::is_same_v<mirvel_word_fn, mirvel::HostFunction>);

MIRVEL_API int mirvel_session_define(mirvel_session* session, const char* name, size_t length,
                                     size_t takes, size_t leaves, mirvel_word_fn function,
                                     void* context) {
    return guarded(*session, [&]() -> int {
        const auto done =
            session->session.define(text_of(name, length), takes, leaves, function, context);
        if (done) return MIRVEL_DONE;
        return done.error() == mirvel::HostWordError::Busy ? MIRVEL_BUSY : MIRVEL_REFUSED;
    });
}

MIRVEL_API int mirvel_word_fail(mirvel_word_call* call, const char* message, size_t length) {
    return mirvel::fail(call, text_of(message, length));
}

MIRVEL_API int mirvel_session_is_host_word(const mirvel_session* session, const char* name,
                                           size_t length) {
    if (session->broken) return 0;
    return session->session.dictionary().is_host_word(text_of(name, length)) ? 1 : 0;
}

MIRVEL_API int mirvel_error_kind(const mirvel_error* error) { return error->kind; }

MIRVEL_API const char* mirvel_error_message(const mirvel_error* error, size_t* length) {
    if (length != nullptr) *length = error->message.size();
    return error->message.c_str();
}

MIRVEL_API void mirvel_error_position(const mirvel_error* error, mirvel_position* position) {
    *position = error->where;
}

MIRVEL_API void mirvel_error_free(mirvel_error* error) {
    std::unique_ptr<mirvel_error> gone(error);
}

MIRVEL_API const char* mirvel_kind_name(int kind) { return mirvel::detail::error_kind_name(kind); }

MIRVEL_API int mirvel_session_keep_origins(mirvel_session* session, size_t max_bytes) {
    return guarded(*session, [&]() -> int {
        session->session.keep_origins(max_bytes);
        return MIRVEL_DONE;
    });
}

MIRVEL_API const mirvel_origin* mirvel_error_origins(const mirvel_error* error, size_t* count) {
    *count = error->origins.size();
    return error->origins.data();
}

MIRVEL_API int mirvel_session_written(const mirvel_session* session, const char* name,
                                      size_t length, mirvel_written* written) {
    if (session->broken) return 0;
    const auto where = session->session.written(text_of(name, length));
    if (!where) return 0;
    *written = {where->colon.statement, where->colon.offset, where->semicolon.statement,
                where->semicolon.offset};
    return 1;
}

MIRVEL_API int mirvel_session_trace(mirvel_session* session, mirvel_trace_fn trace, void* context) {
    return guarded(*session, [&]() -> int {
        session->trace = trace;
        session->context = context;
        if (trace == nullptr) {
            session->session.trace({});
        } else {
            session->session.trace(mirvel::Tracer{[](const mirvel::Step& step, void* s) {
                                                      trace_step(*static_cast<mirvel_session*>(s),
                                                                 step);
                                                  },
                                                  session});
        }
        return MIRVEL_DONE;
    });
}
