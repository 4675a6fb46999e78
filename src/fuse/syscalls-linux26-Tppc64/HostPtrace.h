#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>

#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"

// Where the host has no ptrace, the restart signal is the SIGCONT that resumes a traced
// translator its tracer saw stopped at host level, queued (si_code SI_QUEUE) with this
// value. (The kernel refuses a queued siginfo of a code it does not know unless its tail
// is zero, which a user-mode emulator does not ensure.)
constexpr int HOST_RESUME_MARK = PTRACE_RESTART_CODE;

// Where the host has no ptrace, the SIGCONT that resumes a traced translator its tracer
// stopped at host level to read or write its memory carries this value: the translator
// goes on as before the stop.
constexpr int HOST_QUIET_RESUME_MARK = PTRACE_RESTART_CODE + 1;

// Whether the signal is that quiet resume: no thread stops for it and no program sees it.
inline bool isQuietResumeSignal(const siginfo_t* info) {
  return info->si_signo == SIGCONT && info->si_code == SI_QUEUE && info->si_value.sival_int == HOST_QUIET_RESUME_MARK;
}

// Whether the signal restarts a thread for its tracer: the thread stops with SIGSTOP, and
// the signal itself never reaches the subject.
inline bool isPtraceRestartSignal(const siginfo_t* info) {
  return (info->si_signo == SIGSEGV && info->si_code == PTRACE_RESTART_CODE) ||
         (info->si_signo == SIGCONT && info->si_code == SI_QUEUE && info->si_value.sival_int == HOST_RESUME_MARK);
}

// The tracer's host-level control of the translator processes it traces.
//
// Where the host has ptrace (a probe at the first use: PTRACE_CONT of pid 0 answers other
// than ENOSYS), these are the host's ptrace requests and wait4. Where it has none (the
// user-mode emulator answers ENOSYS), a stand-in does what can be done without it: attach,
// detach and the options do nothing; a translator stopped at host level from outside is
// seen through waitpid with WUNTRACED for a child and through the 'T' of its stat file
// otherwise, and is resumed with SIGCONT, which carries the restart signal as its si_code
// when one is asked for; a non-child whose stat file has gone, or shows it a zombie, has
// ended, as by SIGKILL; a translator is stopped for a peek or poke with SIGSTOP, its memory
// reached through its host memory file, and resumed with a SIGCONT marked quiet. Tests
// replace the calls with a recording fake.
namespace HostPtrace {

struct Calls {
  // Each answers 0, or the errno of its failure.
  int (*attach)(pid_t pid);
  int (*detach)(pid_t pid, int signal);
  int (*setOptions)(pid_t pid, unsigned long options);
  int (*setSiginfo)(pid_t pid, const siginfo_t* info);
  // Continues the stopped process, delivering signal (0: none).
  int (*cont)(pid_t pid, int signal);
  // Stops a traced translator process for a peek or poke and returns once it is stopped
  // (ESRCH: it has ended); resume lets it run on as before the stop.
  int (*stop)(pid_t pid);
  int (*resume)(pid_t pid);
  // Reads and writes the host word (8 bytes) at a host address of a stopped process.
  int (*peekWord)(pid_t pid, std::uintptr_t address, long* word);
  int (*pokeWord)(pid_t pid, std::uintptr_t address, long word);
  // What waitpid with __WALL returns for pid (EINTR repeated): pid with its status, or -1
  // with errno.
  pid_t (*waitForStop)(pid_t pid, int* status);
  // A traced process's change of state: wait4 on pid with __WALL, WNOHANG unless blocking.
  // pid with its status and usage, 0 when nothing changed, or -1 with errno.
  pid_t (*waitForChange)(pid_t pid, int* status, struct rusage* usage, bool blocking);
  // True for the stand-in: no host ptrace.
  bool standIn;
};

// The host's ptrace and the stand-in.
extern const Calls hostCalls;
extern const Calls standInCalls;

// The calls in force: the replacement while one is set, else the host's where the probe
// finds ptrace, else the stand-in.
const Calls& calls();
// Sets the calls in force (null: back to the probed ones). For tests.
void replace(const Calls* replacement);

// Whether the host answers ptrace: probed once.
bool hostHasPtrace();

}  // namespace HostPtrace
