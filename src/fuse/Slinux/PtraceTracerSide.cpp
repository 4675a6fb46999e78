// The tracer's side of the ptrace emulation: its messages to the translators of its
// tracees, the requests its emulated wait consumes, and the host-level control of the
// traced translator processes (through the host ptrace seam).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"
#include "jxDaemon/client/DaemonPacket.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "utilities/common/ThreadSignals.h"

namespace {

// Must equal the id the tracee side uses for its notices, as it selects the receiving handler.
constexpr int PTRACE_HANDLER_ID = 1;
constexpr unsigned long HOST_TRACE_OPTIONS = 0x10;  // PTRACE_O_TRACEEXEC
constexpr int HOST_EXEC_EVENT = 4;
// An ordinary signal number serves as carrier; what marks the restart is PTRACE_RESTART_CODE in
// the siginfo set with it.
constexpr int RESTART_SIGNAL = SIGSEGV;

// Set by the first thread that installs the tracer's notify handler.
bool tracerNotifyHandlerInstalled = false;


// For example, 0x4057f has the low byte 0x7f, so it is a stop, with signal 5 (SIGTRAP) and event
// 4. The continued status 0xffff ends in 0xff and is therefore not taken for a stop.
bool isStop(int status) { return (status & 0xff) == 0x7f; }
bool isContinued(int status) { return status == 0xffff; }
int stopSignal(int status) { return (status >> 8) & 0xff; }
int stopEvent(int status) { return (status >> 16) & 0xff; }

// The siginfo of the restart signal: it tells a traced translator that its tracer continued
// it after a host-level stop.
void setRestartSiginfo(pid_t pid) {
  // The process must be stopped and must be continued with RESTART_SIGNAL afterwards, since the
  // siginfo belongs to the signal given at that continue.
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = RESTART_SIGNAL;
  info.si_code = PTRACE_RESTART_CODE;
  const int error = HostPtrace::calls().setSiginfo(pid, &info);
  if (error != 0) reportInternalError("Could not set siginfo for restart signal, error %d", error);
}

}  // namespace

// Sends a message to the translator of pid and waits for its answer. error must point to a bool,
// as it is written on each path; reply may be null. ESRCH with error set means that no answer
// came; otherwise the result is the peer's own and error tells whether the peer refused.
int TranslatedPtraceStatus::sendPtraceRequest(ThreadContext* context, bool* error, void*, int pid,
                                              const PtraceMessage* message, PtraceMessage* reply) {
  if (pid == 0 || context->serverChannel == nullptr) {
    *error = true;
    return ESRCH;
  }
  PtraceMessage block = *message;
  DaemonPacket packet(context, pid, &block, PTRACE_HANDLER_ID);
  // Tracees that ended are reaped first, so that none leaves this thread waiting.
  notifyAllTracees(context);
  if (packet.blockingSendRecv(context, true) != 0 || packet.replyBlock == nullptr) {
    *error = true;
    return ESRCH;
  }
  PtraceMessage answer;
  std::memcpy(&answer, packet.replyBlock, sizeof answer);
  if (reply != nullptr) *reply = answer;
  *error = answer.error != 0;
  return answer.result;
}

// Attaches at host level, records the tracee and then acknowledges to its translator. The request
// stays the caller's to delete.
void TranslatedPtraceStatus::serveAttachRequest(ThreadContext* context, PtraceRequest* request) {
  const int tid = request->threadId;
  int attached;
  {
    // Blocked only around the attach, because attachToChildProcess waits for the resulting stop
    // itself and the SIGCHLD of that stop should not interrupt it.
    AllSignalsBlocked blocked;
    attached = attachToChildProcess(context, tid, false);
  }
  if (attached != 0) {
    // A thread that is gone already is simply dropped.
    if (kill(tid, 0) != 0) return;
    reportInternalError("Failed to attach to process, tid %d, errno %d.", tid, attached);
  }
  // The start time is recorded with the id so that a later process with the same id can be told
  // apart.
  addTracee(tid, request->processId, hostStartTime(tid));
  PtraceMessage message;
  std::memset(&message, 0, sizeof message);
  message.type = PTRACE_MSG_ATTACH_ACK;
  message.senderId = context->threadId;
  message.targetId = tid;
  // The packet goes to the process while targetId names the thread. For thread 4102 of process
  // 4100, the receiver is the map's value for 4100, or 4100 itself when the map has no entry.
  const int* process = traceeMap->lookup(request->processId);
  bool failed = false;
  const int result =
      sendPtraceRequest(context, &failed, nullptr, process != nullptr ? *process : request->processId, &message, nullptr);
  if (failed) reportInternalError("Sent attach to process %d but couldn't communicate! (res %d).", tid, result);
}

// Works in three steps: move the attach requests to a private list under the mutex, serve them
// without it, and give the list nodes back under it. Serving waits for answers from other
// processes, which must not happen with the mutex held.
void TranslatedPtraceStatus::attachToChildren(ThreadContext* context) {
  if (requestQueue == nullptr) return;
  // The attach requests, taken out at once.
  RequestQueue attaches(requestPool);
  {
    sigset_t all;
    sigset_t saved;
    // Signals are blocked before the mutex is taken, so a handler on this thread cannot wait for a
    // mutex the thread itself holds.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pthread_mutex_lock(&mutex);
    for (LiteListNode<PtraceRequest*>* node = requestQueue->head; node != nullptr;) {
      // Read before the removal, after which the node may no longer be followed.
      LiteListNode<PtraceRequest*>* next = node->next;
      if (node->item->kind == PtraceRequest::ATTACH) {
        attaches.append(node->item);
        requestQueue->remove(node);
      }
      node = next;
    }
    pthread_mutex_unlock(&mutex);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  for (LiteListNode<PtraceRequest*>* node = attaches.head; node != nullptr; node = node->next) {
    serveAttachRequest(context, node->item);
    // The private list held the only reference left after the removal from the queue, so the
    // request ends here.
    delete node->item;
  }
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pthread_mutex_lock(&mutex);
  // The requests are deleted already and only nodes are left. They came from requestPool, so they
  // are returned under the mutex, and the list's destructor then finds it empty.
  attaches.clear();
  pthread_mutex_unlock(&mutex);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// True means that result and status hold something for the emulated wait to report. A stop is
// encoded as the host would: value 5 gives 0x57f, value 0x85 gives 0x857f. The request taken from
// the queue is owned and deleted here.
bool TranslatedPtraceStatus::dealWithPtraceRequests(ThreadContext* context, int pid, SyscallReturn* result,
                                                    int* status, struct rusage* usage) {
  PtraceRequest* request = getNextPtraceRequest(pid);
  if (request == nullptr) return false;
  if (usage != nullptr) std::memcpy(usage, request->usage, sizeof request->usage);
  // An attach is internal work and no event for the subject, so the wait is told that there is
  // nothing to report.
  if (request->kind == PtraceRequest::ATTACH) {
    serveAttachRequest(context, request);
    delete request;
    return false;
  }
  *result = request->threadId;
  *status = request->kind == PtraceRequest::STOPPED ? (request->value << 8) + 0x7f : request->waitStatus;
  // A stopped tracee stays known; one whose end has been handed out can send nothing more.
  if (request->kind == PtraceRequest::ENDED) forgetTracee(request->threadId);
  delete request;
  return true;
}

// True means the host event was dealt with here; false leaves it to the caller. For an unknown
// pid, 0x57f (a plain SIGTRAP stop) is accepted, while 0x4057f, with its event 4, is not.
bool TranslatedPtraceStatus::dealWithPtracedChildEvents(ThreadContext* context, int pid, int status) {
  if (traceeMap->lookup(pid) == nullptr) {
    // Only the child of a traced vfork comes here before its tracer knows it.
    if (!isStop(status) || stopSignal(status) != SIGTRAP || stopEvent(status) != 0) return false;
    // The child is recorded and given its options while still stopped, as options can only be set
    // then. Continuing with signal 0 drops the SIGTRAP.
    registerTracerNotifyHandler(context);
    addTracee(pid, pid, hostStartTime(pid));
    setTargetPtraceOptions(pid);
    const int error = HostPtrace::calls().cont(pid, 0);
    if (error != 0) reportInternalError("Could not continue traced (vforked) process %d, error %d", pid, error);
    return true;
  }
  if (isContinued(status)) return false;
  if (isStop(status)) {
    continueStoppedChild(context, pid, status);
    return true;
  }
  // What remains is an exit or a death by signal. The tracee is forgotten, and false lets the
  // caller handle the end like that of any child.
  forgetTracee(pid);
  return false;
}

// Returns what the host wait returned: the pid of a changed child, or 0 or less when there was no
// change or it failed.
int TranslatedPtraceStatus::pollTracedChild(ThreadContext* context, int pid, bool blocking) {
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  const pid_t changed = HostPtrace::calls().waitForChange(pid, &status, &usage, blocking);
  if (changed <= 0) return changed;
  if (isStop(status)) {
    continueStoppedChild(context, pid, status);
  } else if (!isContinued(status)) {
    forgetTracee(pid);
    // A tracee's own notice of its end tells more than its gone stat file.
    if (hasQueuedRequest(pid, PtraceRequest::ENDED)) return changed;
    // The wait above has consumed the host's status, so the end is queued as a request; otherwise
    // the emulated wait would never learn of it.
    PtraceRequest* ended = new PtraceRequest();
    ended->threadId = pid;
    ended->kind = PtraceRequest::ENDED;
    std::memcpy(ended->usage, &usage, sizeof ended->usage);
    ended->waitStatus = status;
    queueRequest(ended);
  }
  return changed;
}

// Polls without blocking, so a tracee that is still running does not hold up the others.
void TranslatedPtraceStatus::notifyAllTracees(ThreadContext* context) {
  for (auto* entry = traceeMap->first(); entry != nullptr; entry = traceeMap->next()) {
    pollTracedChild(context, entry->key, false);
  }
}

// Decides which signal the tracee goes on with. 0x137f (SIGSTOP) becomes the marked restart
// signal, 0x4057f (exec) becomes none, and others, such as 0xa7f with signal 10, are passed on
// unchanged.
void TranslatedPtraceStatus::continueStoppedChild(ThreadContext* context, pid_t pid, int hostStatus) {
  int signal = stopSignal(hostStatus);
  if (signal == SIGSTOP) {
    setRestartSiginfo(pid);
    // Set again at this point because the tracee is known to be stopped.
    setTargetPtraceOptions(pid);
    signal = RESTART_SIGNAL;
  } else if (signal == SIGTRAP && stopEvent(hostStatus) == HOST_EXEC_EVENT) {
    signal = 0;
  }
  const int error = HostPtrace::calls().cont(pid, signal);
  if (error != 0) reportInternalError("Could not continue traced process %d, error %d", static_cast<int>(pid), error);
}

// Returns 0 once attached, or the host's error with the tracee untouched. A failure to continue is
// only reported.
int TranslatedPtraceStatus::attachToChildProcess(ThreadContext* context, pid_t pid, bool withRestartSignal) {
  raisePartitionManagerMode(context, 1);
  const HostPtrace::Calls& host = HostPtrace::calls();
  const int error = host.attach(pid);
  if (error != 0) return error;
  registerTracerNotifyHandler(context);
  // The host's attach returns before the thread has stopped, and both the options and the continue
  // need a stopped thread.
  waitForChildToStop(pid);
  setTargetPtraceOptions(pid);
  int continued;
  if (withRestartSignal) {
    setRestartSiginfo(pid);
    continued = host.cont(pid, RESTART_SIGNAL);
  } else {
    continued = host.cont(pid, 0);
  }
  if (continued != 0)
    reportInternalError("Failed to continue ptraced process, tid %d, errno %d.", static_cast<int>(pid), continued);
  return 0;
}

// With this option an exec arrives as a SIGTRAP stop with event 4, the form continueStoppedChild
// recognises. A failure is just logged and the tracing goes on.
void TranslatedPtraceStatus::setTargetPtraceOptions(pid_t pid) {
  const int error = HostPtrace::calls().setOptions(pid, HOST_TRACE_OPTIONS);
  if (error != 0) reportLogRecord("Failed to set options, tid %d, errno %d.", static_cast<int>(pid), error);
}

void TranslatedPtraceStatus::waitForChildToStop(pid_t pid) {
  int status = 0;
  const pid_t result = HostPtrace::calls().waitForStop(pid, &status);
  // Any stop will do, whatever its signal. errno is reported only when the wait itself failed, as
  // it means nothing otherwise.
  if (result != pid || !isStop(status)) {
    reportInternalError("wait returned %d, errno %d, expected %d, status 0x%x", static_cast<int>(result),
                        result < 0 ? errno : 0, static_cast<int>(pid), static_cast<unsigned>(status));
  }
}

// The flag belongs to the process and not to one status object, so the SIGCHLD handler is added
// once however many threads trace. Callers may therefore call this before each attach.
void TranslatedPtraceStatus::registerTracerNotifyHandler(ThreadContext* context) {
  if (tracerNotifyHandlerInstalled) return;
  tracerNotifyHandlerInstalled = true;
  SignalManagerAboveOS::addHandler(context, handlerValue(&Fuse::sigHandlerTracerNotify), PREFILTER_SIGNAL, SIGCHLD,
                                   false);
}
