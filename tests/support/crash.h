#pragma once
// Acting out a crash: the work runs in a child process, whose seam ends it
// at the chosen point with kill_here(), as a power cut or a kill would. The
// parent then does what the next start does and checks what is left.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tivoran::testing {

enum class CrashOutcome {
  killed_where_asked,  // the seam ended the child
  raised,              // the work raised before reaching the point
  finished,            // the work ended without reaching it
  other,               // no child, or it ended some other way
};

// Ends the child at once: no destructor, no buffered write, no cleanup.
[[noreturn]] inline void kill_here() { ::_exit(0); }

inline CrashOutcome run_until_killed(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return CrashOutcome::other;
  if (child == 0) {
    try {
      work();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(3);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return CrashOutcome::other;
  switch (WEXITSTATUS(status)) {
    case 0: return CrashOutcome::killed_where_asked;
    case 2: return CrashOutcome::raised;
    case 3: return CrashOutcome::finished;
    default: return CrashOutcome::other;
  }
}

}  // namespace tivoran::testing
