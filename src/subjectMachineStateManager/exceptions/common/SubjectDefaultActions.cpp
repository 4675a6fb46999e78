/*
 * Carries out a signal's default or ignored outcome for the subject; every path that returns
 * answers REQUIRE_RESTART.
 */
#include "subjectMachineStateManager/exceptions/common/SubjectDefaultActions.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "utilities/Tlinux/HostKernelCalls.h"

namespace {

bool defaultIsIgnore(int signal) {
  return signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH || signal == SIGCONT;
}

bool defaultIsStop(int signal) {
  return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

}  // namespace

HandleResponse subjectDefaultAction(siginfo_t* info, ExceptionState* state, ThreadContext*) {
  const int signal = subjectSignalNumber(info);
  if (defaultIsIgnore(signal)) return REQUIRE_RESTART;
  if (defaultIsStop(signal)) {
    // SIGSTOP replaces the signal that came, since it can be neither caught nor blocked. Though
    // sent to one thread, it stops the whole process.
    hostThreadKill(hostThreadId(), SIGSTOP);
    return REQUIRE_RESTART;
  }
  // Signals in neither list end up here, SIGTERM as much as SIGSEGV.
  MachineStateLinks::catchCrashSignal(signal, info, state);
  return REQUIRE_RESTART;
}

HandleResponse subjectIgnoreAction(siginfo_t* info, ExceptionState*, ThreadContext*) {
  if (info->si_signo == SIGCHLD) {
    int status;
    // WNOHANG keeps this from waiting when no child has exited, and ECHILD only means that there
    // is no child to reap.
    if (waitpid(-1, &status, WNOHANG) < 0 && errno != ECHILD) reportLogRecord("Error in waitpid: %d.", errno);
  }
  return REQUIRE_RESTART;
}
