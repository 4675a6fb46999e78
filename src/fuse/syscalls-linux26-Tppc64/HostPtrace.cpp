#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "utilities/common/HostProcessStat.h"

namespace {

// -1 until probed, then 0 or 1.
std::atomic<int> ptraceAnswer{-1};
std::atomic<const HostPtrace::Calls*> replacement{nullptr};

int errnoOf(long result) { return result == -1 ? errno : 0; }

long hostPtrace(long request, pid_t pid, long address, long data) {
  return hostCall(SYS_ptrace, request, pid, address, data);
}

pid_t waitRepeated(pid_t pid, int* status, int options, struct rusage* usage) {
  for (;;) {
    const long result = hostCall(SYS_wait4, pid, status, options, usage);
    if (result >= 0 || errno != EINTR) return static_cast<pid_t>(result);
  }
}

// The host's ptrace.
int hostAttach(pid_t pid) { return errnoOf(hostPtrace(PTRACE_ATTACH, pid, 0, 0)); }
int hostDetach(pid_t pid, int signal) { return errnoOf(hostPtrace(PTRACE_DETACH, pid, 0, signal)); }
int hostSetOptions(pid_t pid, unsigned long options) {
  return errnoOf(hostPtrace(PTRACE_SETOPTIONS, pid, 0, static_cast<long>(options)));
}
int hostSetSiginfo(pid_t pid, const siginfo_t* info) {
  return errnoOf(hostPtrace(PTRACE_SETSIGINFO, pid, 0, hostcall::word(info)));
}
int hostCont(pid_t pid, int signal) { return errnoOf(hostPtrace(PTRACE_CONT, pid, 0, signal)); }
int signalProcess(pid_t pid, int signal) { return errnoOf(hostCall(SYS_kill, pid, signal)); }
// A traced process stopped by SIGSTOP is seen by the tracer's wait.
int hostStop(pid_t pid) {
  const int error = signalProcess(pid, SIGSTOP);
  if (error != 0) return error;
  int status = 0;
  if (waitRepeated(pid, &status, __WALL, nullptr) != pid) return errno;
  return WIFSTOPPED(status) ? 0 : ESRCH;
}
int hostResume(pid_t pid) { return errnoOf(hostPtrace(PTRACE_CONT, pid, 0, 0)); }
int hostPeekWord(pid_t pid, std::uintptr_t address, long* word) {
  return errnoOf(hostPtrace(PTRACE_PEEKDATA, pid, static_cast<long>(address), hostcall::word(word)));
}
int hostPokeWord(pid_t pid, std::uintptr_t address, long word) {
  return errnoOf(hostPtrace(PTRACE_POKEDATA, pid, static_cast<long>(address), word));
}
pid_t hostWaitForStop(pid_t pid, int* status) { return waitRepeated(pid, status, __WALL, nullptr); }
pid_t hostWaitForChange(pid_t pid, int* status, struct rusage* usage, bool blocking) {
  return waitRepeated(pid, status, __WALL | (blocking ? 0 : WNOHANG), usage);
}

// The stand-in. The processes it saw stopped at host level and has not resumed yet.
std::mutex stoppedLock;
std::set<pid_t>& stoppedProcesses() {
  static std::set<pid_t>* processes = new std::set<pid_t>;
  return *processes;
}

bool takeStopped(pid_t pid) {
  std::lock_guard<std::mutex> hold(stoppedLock);
  return stoppedProcesses().erase(pid) != 0;
}

// Notes pid stopped; false when it already was.
bool markStopped(pid_t pid) {
  std::lock_guard<std::mutex> hold(stoppedLock);
  return stoppedProcesses().insert(pid).second;
}

int quietZero(pid_t) { return 0; }
int quietDetach(pid_t, int) { return 0; }
int quietOptions(pid_t, unsigned long) { return 0; }
int quietSiginfo(pid_t, const siginfo_t*) { return 0; }
// The process's host memory file: the kernel lets a process of the same user read and write
// it (into read-only pages too).
int memoryFileTransfer(pid_t pid, std::uintptr_t address, long* word, bool write) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/mem", static_cast<int>(pid));
  const long descriptor = hostCall(SYS_openat, AT_FDCWD, path, write ? O_RDWR : O_RDONLY, 0);
  if (descriptor < 0) return errno == ENOENT ? ESRCH : errno;
  const long done = hostCall(write ? SYS_pwrite64 : SYS_pread64, descriptor, word, sizeof *word, address);
  const int error = done < 0 ? errno : 0;
  hostCall(SYS_close, descriptor);
  if (error != 0) return error;
  return done == static_cast<long>(sizeof *word) ? 0 : EIO;
}
int standInPeek(pid_t pid, std::uintptr_t address, long* word) { return memoryFileTransfer(pid, address, word, false); }
int standInPoke(pid_t pid, std::uintptr_t address, long word) { return memoryFileTransfer(pid, address, &word, true); }

// SIGSTOP, then the stop: a child's is taken from waitid (its stopped report consumed, so
// that the tracer's poll does not take it for a stop from outside), another process's seen
// in its stat file. A process that ended or became a zombie: ESRCH.
int standInStop(pid_t pid) {
  const int error = signalProcess(pid, SIGSTOP);
  if (error != 0) return error;
  bool child = true;
  for (;;) {
    if (child) {
      siginfo_t info;
      std::memset(&info, 0, sizeof info);
      const long result = hostCall(SYS_waitid, P_PID, pid, &info, WSTOPPED | WNOHANG | __WALL, nullptr);
      if (result == 0 && info.si_pid == pid) return 0;
      if (result < 0 && errno == ECHILD) child = false;
    }
    HostProcessStat stat;
    const int read = readHostProcessStat(pid, &stat);
    if (read == ESRCH || (read == 0 && (stat.state == 'Z' || stat.state == 'X'))) return ESRCH;
    if (read != 0) return read;
    if (!child && (stat.state == 'T' || stat.state == 't')) return 0;
    const timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// A queued SIGCONT whose value marks what it is to the traced translator.
int queueMarkedSigcont(pid_t pid, int mark) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = SIGCONT;
  info.si_code = SI_QUEUE;
  info.si_value.sival_int = mark;
  info.si_pid = static_cast<pid_t>(hostCall(SYS_getpid));
  info.si_uid = static_cast<uid_t>(hostCall(SYS_getuid));
  return errnoOf(hostCall(SYS_rt_sigqueueinfo, pid, SIGCONT, hostcall::word(&info)));
}

// The SIGCONT that carries the restart signal: the traced translator takes it as its
// SIGSTOP stop and passes it to no program.
int resumeWithRestartSignal(pid_t pid) { return queueMarkedSigcont(pid, HOST_RESUME_MARK); }

// The quiet SIGCONT after a peek or poke: the traced translator takes it for nothing.
int standInResume(pid_t pid) { return queueMarkedSigcont(pid, HOST_QUIET_RESUME_MARK); }

// Only a stop the stand-in saw is resumed: a SIGCONT to a running translator would reach
// its program. No other signal can be delivered through it: any signal continues the
// process with the restart signal.
int standInCont(pid_t pid, int signal) {
  if (!takeStopped(pid)) return 0;
  return signal != 0 ? resumeWithRestartSignal(pid) : signalProcess(pid, SIGCONT);
}

// Nothing stops a process for an attach that does nothing: it counts as stopped at once.
pid_t standInWaitForStop(pid_t pid, int* status) {
  *status = (SIGSTOP << 8) | 0x7f;
  return pid;
}

pid_t standInWaitForChange(pid_t pid, int* status, struct rusage* usage, bool blocking) {
  const int options = __WALL | WUNTRACED | (blocking ? 0 : WNOHANG);
  for (;;) {
    const pid_t result = waitRepeated(pid, status, options, usage);
    if (result > 0 && WIFSTOPPED(*status) && !markStopped(pid)) {
      // Already told of this stop.
      if (!blocking) return 0;
      continue;
    }
    if (result > 0 || result == 0 || errno != ECHILD) return result;
    break;
  }
  // Not a child: its stat file.
  std::memset(usage, 0, sizeof *usage);
  HostProcessStat stat;
  const int error = readHostProcessStat(pid, &stat);
  // A zombie has ended too: its parent, not its tracer, reaps it.
  if (error == ESRCH || (error == 0 && (stat.state == 'Z' || stat.state == 'X'))) {
    takeStopped(pid);
    *status = SIGKILL;
    return pid;
  }
  if (error != 0) {
    errno = error;
    return -1;
  }
  if (stat.state == 'T' && markStopped(pid)) {
    *status = (SIGSTOP << 8) | 0x7f;
    return pid;
  }
  return 0;
}

bool probe() {
  const long result = hostPtrace(PTRACE_CONT, 0, 0, 0);
  return !(result == -1 && errno == ENOSYS);
}

}  // namespace

namespace HostPtrace {

const Calls hostCalls = {&hostAttach,   &hostDetach,   &hostSetOptions,  &hostSetSiginfo,
                         &hostCont,     &hostStop,     &hostResume,      &hostPeekWord,
                         &hostPokeWord, &hostWaitForStop, &hostWaitForChange, false};

const Calls standInCalls = {&quietZero, &quietDetach, &quietOptions,       &quietSiginfo,
                            &standInCont, &standInStop, &standInResume,    &standInPeek,
                            &standInPoke, &standInWaitForStop, &standInWaitForChange, true};

bool hostHasPtrace() {
  int answer = ptraceAnswer.load();
  if (answer < 0) {
    const int savedErrno = errno;
    answer = probe() ? 1 : 0;
    errno = savedErrno;
    ptraceAnswer.store(answer);
  }
  return answer == 1;
}

const Calls& calls() {
  if (const Calls* replaced = replacement.load()) return *replaced;
  return hostHasPtrace() ? hostCalls : standInCalls;
}

void replace(const Calls* calls) { replacement.store(calls); }

}  // namespace HostPtrace
