#pragma once

#include "kept.hpp"
#include "mirvel/session.hpp"
#include "program.hpp"
#include "trace.hpp"

namespace mirvel::repl {

// The interactive session on `session`, which may hold what program files
// left (their sources in `origins`), until Ctrl-D at an empty prompt, .quit
// or the end of the input. Returns the exit status: 0, or 1 when the input
// ends inside a definition. SIGTERM and SIGHUP end the process by that
// signal, with the terminal restored and the history saved. `kept` holds
// the text of the definitions the files stored; `trace` writes the trace
// that .trace turns on, which is on from the start with `tracing`.
struct SessionParts {
    KeptDefinitions& kept;
    TraceWriter& trace;
    bool tracing;
};
int run_session(Session& session, Origins& origins, SessionParts parts);

// Guards a run against Ctrl-C, SIGTERM and SIGHUP: while it lives, they ask
// `session` to stop. A request left from before is withdrawn first.
class StopGuard {
 public:
    explicit StopGuard(Session& session);
    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;
    ~StopGuard();
};

}  // namespace mirvel::repl
