#pragma once

#include "mirvel/session.hpp"
#include "program.hpp"

namespace mirvel::repl {

// The interactive session on `session`, which may hold what program files
// left (their sources in `origins`), until Ctrl-D at an empty prompt, .quit
// or the end of the input. Returns the exit status: 0, or 1 when the input
// ends inside a definition. SIGTERM and SIGHUP end the process by that
// signal, with the terminal restored and the history saved.
int run_session(Session& session, Origins& origins);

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
