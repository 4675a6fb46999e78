#include "fuse/syscalls-Slinux-Sx86/PtracePassthroughPacketHandler.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RegisterLayouts.h"
#include "fuse/syscalls-Slinux/ProcPassthroughPacketHandler.h"
#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "jxDaemon/client/DaemonPacket.h"
#include "jxDaemon/client/ReceivedMessage.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"
#include "utilities/common/HostProcessStat.h"
#include "utilities/common/ThreadSignals.h"

namespace {

using Requester = PtracePassthroughPacketHandler::Requester;

constexpr int PTRACE_HANDLER_ID = 1;
constexpr std::size_t REQUEST_SIZE = JX_HEADER_SIZE + sizeof(PtraceMessage);
constexpr std::uint32_t LAST_SIGNAL = 64;
// The thread-area entries of the i386 descriptor table, and the bytes of one.
constexpr std::uint32_t FIRST_TLS_ENTRY = 6;
constexpr std::uint32_t LAST_TLS_ENTRY = 8;
constexpr std::size_t USER_DESC_BYTES = 16;
constexpr std::uint32_t SUBJECT_PAGE = 4096;
constexpr std::uint32_t WORD = sizeof(std::uint32_t);
// How often a poke's wait for its completion looks whether the tracer is still there.
constexpr std::uint64_t TRACER_RECHECK_MS = 1000;

void answer(PtraceMessage* reply, int result) {
  reply->result = result;
  reply->error = 0;
}

void fail(PtraceMessage* reply, int number) {
  reply->result = number;
  reply->error = 1;
}

// Whether thread tid is a thread of process pid.
bool isThreadOf(pid_t pid, std::uint32_t tid) {
  if (static_cast<std::uint32_t>(pid) == tid) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%u", static_cast<int>(pid), static_cast<unsigned>(tid));
  struct stat info;
  return stat(path, &info) == 0;
}

// Whether the sender is the target's tracer: its thread, in the process that sent, and the
// process that wore the tracer's id when tracing began.
bool isTracerOf(PtraceStatus* status, const PtraceMessage& message, const Requester& requester) {
  if (status->tracerId == -1 || static_cast<std::uint32_t>(status->tracerId) != message.senderId) return false;
  if (!isThreadOf(requester.pid, message.senderId)) return false;
  return status->tracerStartTime == 0 ||
         TranslatedPtraceStatus::hostStartTime(static_cast<int>(message.senderId)) == status->tracerStartTime;
}

// Whether the sender is a tracee of the target: the thread the target's map names, in the
// process the map gives for it.
bool isTraceeOf(PtraceStatus* status, const PtraceMessage& message, const Requester& requester) {
  const int* process = status->traceeMap->lookup(static_cast<int>(message.senderId));
  return process != nullptr && *process == requester.pid && isThreadOf(requester.pid, message.senderId);
}

// A notice its sender may not send: one log record, and EPERM should it wait for an answer.
bool refused(const char* what, const PtraceMessage& message, const Requester& requester, PtraceMessage* reply) {
  reportLogRecord("A ptrace notice of kind %u from pid %d %s is refused", static_cast<unsigned>(message.type),
                  static_cast<int>(requester.pid), what);
  fail(reply, EPERM);
  return true;
}

PtraceStatus::PtraceRequest* stopRequest(int threadId, int processId, int value, const PtraceMessage& message) {
  PtraceStatus::PtraceRequest* request = new PtraceStatus::PtraceRequest();
  request->threadId = threadId;
  request->processId = processId;
  request->kind = PtraceStatus::PtraceRequest::STOPPED;
  request->value = value;
  std::memcpy(request->usage, message.usage, sizeof request->usage);
  return request;
}

// The target is told of news: the thread interrupt, and SIGCHLD for its wait.
void tellOfStop(int target, const char* notice) {
  if (tkillWithRetries(target, INTERP_ONLY_SIGNAL) != 0)
    reportInternalError("Failed to send signal to %d for %s, errno was %d", target, notice, errno);
  if (tkillWithRetries(target, SIGCHLD) != 0)
    reportInternalError("Failed to send SIGCHLD to %d for %s, errno was %d", target, notice, errno);
}

// Waits until the target stops for its tracer, then holds its mutex.
void waitForStop(PtraceStatus* status, sigset_t* saved) {
  for (;;) {
    status->lockForRequest(saved);
    if (status->stoppedForTracer != 0) return;
    status->unlockAfterRequest(saved);
    sched_yield();
  }
}

// Lets the stopped target run on with the signal; releases its mutex.
void wake(PtraceStatus* status, std::uint32_t signal, const sigset_t* saved) {
  status->stoppedForTracer = 0;
  status->restartSignal = signal;
  pthread_cond_broadcast(&status->condition);
  status->unlockAfterRequest(saved);
}

// A stopped target held under its mutex until the reply has gone: a target that ran on at
// once could stop its whole process at host level (its own SIGSTOP) before this thread sent
// the reply, and leave its tracer waiting for it.
struct HeldTarget {
  PtraceStatus* status = nullptr;
  std::uint32_t signal = 0;
  sigset_t saved;
  // A detached target's thread, sent SIGSTOP once the reply has gone (where the host has
  // ptrace, its tracer waits for that stop to detach at host level); 0 for none.
  int stopThread = 0;
};
thread_local HeldTarget heldTarget;

void holdUntilReplied(PtraceStatus* status, std::uint32_t signal, const sigset_t& saved, int stopThread = 0) {
  heldTarget.status = status;
  heldTarget.signal = signal;
  heldTarget.saved = saved;
  heldTarget.stopThread = stopThread;
}

void wakeHeldTarget() {
  if (heldTarget.status == nullptr) return;
  PtraceStatus* status = heldTarget.status;
  heldTarget.status = nullptr;
  if (heldTarget.stopThread != 0 && tkillThread(heldTarget.stopThread, SIGSTOP) != 0)
    reportInternalError("Failed to send SIGSTOP to %d for ptraceCommandDetach, errno was %d", heldTarget.stopThread,
                        errno);
  wake(status, heldTarget.signal, &heldTarget.saved);
}

// A poke in progress: the target held under its mutex, the memory-manager and code-manager
// locks held, until the tracer has written the word with this process stopped at host level
// and set the flag.
struct HeldPoke {
  PtraceStatus* status = nullptr;
  ThreadContext* listener = nullptr;
  sigset_t saved;
  volatile std::uint64_t flag = 0;
};
thread_local HeldPoke heldPoke;

bool isTracerGone(const PtraceStatus* status) {
  const std::uint64_t now = TranslatedPtraceStatus::hostStartTime(status->tracerId);
  return now == 0 || (status->tracerStartTime != 0 && now != status->tracerStartTime);
}

// Waits for the flag, looking every second whether the tracer is still there; a tracer that
// has gone never writes it. Then releases everything.
void finishHeldPoke() {
  if (heldPoke.status == nullptr) return;
  PtraceStatus* status = heldPoke.status;
  heldPoke.status = nullptr;
  std::uint64_t lastLook = PtracePassthroughPacketHandler::monotonicMillis();
  while (__atomic_load_n(&heldPoke.flag, __ATOMIC_ACQUIRE) == 0) {
    const std::uint64_t now = PtracePassthroughPacketHandler::monotonicMillis();
    if (now - lastLook >= TRACER_RECHECK_MS) {
      lastLook = now;
      if (isTracerGone(status)) {
        reportLogRecord("The tracer %d ended while a poke waited for it", status->tracerId);
        break;
      }
    }
    const timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  releaseStaticLock(&codeManagerLock, heldPoke.listener);
  releaseStaticLock(&memoryMapLock, heldPoke.listener);
  status->unlockAfterRequest(&heldPoke.saved);
}

// The tracee's half of a poke: the word's pages made ready and its translations discarded
// under the locks, which stay held until the tracer has written it.
bool servePoke(ThreadContext* listener, ThreadContext* target, const PtraceMessage& message, PtraceMessage* reply) {
  PtraceStatus* status = target->ptraceStatus;
  sigset_t saved;
  waitForStop(status, &saved);
  const std::uint32_t address = message.firstArgument;
  if (!isSubjectRangeFullyMapped(listener, address, WORD)) {
    status->unlockAfterRequest(&saved);
    fail(reply, EIO);
    return true;
  }
  leaveCurrentPartition(listener);
  leaveCurrentPartition(target);
  acquireMemoryManagerLock(listener);
  // A process whose memory a tracer writes neither loads nor saves shared caches.
  daemonClientLinks.disallowSharedCaches();
  if (address % SUBJECT_PAGE > SUBJECT_PAGE - WORD) {
    SoftwareMultiRangePosixMemoryMapper::promotePageToThreadID(address, 0);
    SoftwareMultiRangePosixMemoryMapper::promotePageToThreadID(address + WORD - 1, 0);
  }
  const std::uint64_t hostAddress = address + (static_cast<std::uint64_t>(getAddressSpaceIDOfPage(address)) << 32);
  acquireCodeManagerLock(listener);
  if (theCodeManager != nullptr) theCodeManager->invalidateModifiedCode(listener, address, address + WORD - 1, false);
  heldPoke.status = status;
  heldPoke.listener = listener;
  heldPoke.saved = saved;
  heldPoke.flag = 0;
  answer(reply, 0);
  putReplyWord(reply, hostAddress);
  putSecondReplyWord(reply, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&heldPoke.flag)));
  return true;
}

std::uint64_t clockMillis() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

// A new tracee's attach request, queued for the target only once the reply to the child's
// notice has gone: the attach acknowledgement the target's wait then sends must not reach
// the child first (the child's listener would wait for a stop that only the reply lets the
// child make, with the reply behind it unread).
struct AttachAfterReply {
  PtraceStatus* status = nullptr;
  PtraceStatus::PtraceRequest* request = nullptr;
  int target = 0;
};
thread_local AttachAfterReply attachAfterReply;

void queueAttachAfterReply() {
  if (attachAfterReply.status == nullptr) return;
  AttachAfterReply held = attachAfterReply;
  attachAfterReply = AttachAfterReply();
  held.status->queueRequest(held.request);
  if (tkillWithRetries(held.target, INTERP_ONLY_SIGNAL) != 0)
    reportInternalError("Failed to send signal to %d for ptraceCommandTraceMe, errno was %d", held.target, errno);
}

// The notices, served at once. False when nothing is answered.
bool serveNotice(ThreadContext* target, const PtraceMessage& message, const Requester& requester,
                 PtraceMessage* reply) {
  PtraceStatus* status = target->ptraceStatus;
  const int targetId = static_cast<int>(target->threadId);
  switch (message.type) {
    case PTRACE_MSG_NEW_CHILD: {
      // A trace-me, or a traced fork's child: the child itself, whose parent is the target's
      // process or a process the target traces.
      const pid_t parent = PtracePassthroughPacketHandler::parentOfProcess(requester.pid);
      const bool childOfOurs = parent == getpid() || (parent > 0 && status->traceeMap->lookup(parent) != nullptr);
      if (static_cast<pid_t>(message.firstArgument) != requester.pid || !childOfOurs ||
          !isThreadOf(requester.pid, message.senderId)) {
        return refused("from a process that is not a child of the target's", message, requester, reply);
      }
      PtraceStatus::PtraceRequest* request = new PtraceStatus::PtraceRequest();
      request->processId = static_cast<int>(message.firstArgument);
      request->threadId = static_cast<int>(message.senderId);
      request->kind = PtraceStatus::PtraceRequest::ATTACH;
      std::memcpy(request->usage, message.usage, sizeof request->usage);
      attachAfterReply = {status, request, targetId};
      answer(reply, 0);
      return true;
    }
    case PTRACE_MSG_STILL_WAITING:
      // Only a wait in the host is interrupted, and only while the child's attach request is
      // still queued: a call that keeps time of its own (a sleep) would begin again at each
      // interrupt.
      if (isThreadOf(requester.pid, message.senderId) && __atomic_load_n(&status->inBlockingWait, __ATOMIC_RELAXED) != 0 &&
          status->hasQueuedRequest(static_cast<int>(message.senderId), PtraceStatus::PtraceRequest::ATTACH)) {
        tkillWithRetries(targetId, INTERP_ONLY_SIGNAL);
      }
      return false;
    case PTRACE_MSG_EVENT:
      if (!isTraceeOf(status, message, requester)) {
        return refused("from a thread the target does not trace", message, requester, reply);
      }
      status->queueRequest(stopRequest(static_cast<int>(message.senderId), requester.pid,
                                       static_cast<int>(message.firstArgument), message));
      tellOfStop(targetId, "ptraceEventNotify");
      return false;
    case PTRACE_MSG_EVENT_WITH_CHILD:
      if (!isTraceeOf(status, message, requester)) {
        return refused("from a thread the target does not trace", message, requester, reply);
      }
      status->queueRequest(stopRequest(static_cast<int>(message.senderId), requester.pid,
                                       static_cast<int>(message.secondArgument), message));
      status->queueRequest(stopRequest(static_cast<int>(message.firstArgument), 0, SIGSTOP, message));
      tellOfStop(targetId, "ptraceForkParentNotify");
      return false;
    case PTRACE_MSG_ENDED: {
      if (!isTraceeOf(status, message, requester)) {
        return refused("from a thread the target does not trace", message, requester, reply);
      }
      // The host's wait tells of a child's end, and host ptrace of every tracee's.
      if (!HostPtrace::calls().standIn || PtracePassthroughPacketHandler::parentOfProcess(requester.pid) == getpid())
        return false;
      PtraceStatus::PtraceRequest* request = new PtraceStatus::PtraceRequest();
      request->threadId = static_cast<int>(message.senderId);
      request->processId = requester.pid;
      request->kind = PtraceStatus::PtraceRequest::ENDED;
      request->waitStatus = static_cast<int>(message.firstArgument);
      std::memcpy(request->usage, message.usage, sizeof request->usage);
      status->queueRequest(request);
      tellOfStop(targetId, "ptraceEventNotify");
      return false;
    }
    case PTRACE_MSG_FORK_PARENT: {
      // From the target's tracer, its parent, or the child it waits for.
      const bool fromTracer = isTracerOf(status, message, requester);
      const bool fromParent = requester.pid == getppid();
      const bool fromChild = PtracePassthroughPacketHandler::parentOfProcess(requester.pid) == getpid();
      if (!(fromTracer || fromParent || fromChild) || !isThreadOf(requester.pid, message.senderId)) {
        return refused("from neither the target's tracer nor its parent or child", message, requester, reply);
      }
      sigset_t saved;
      status->lockForRequest(&saved);
      status->childPid = static_cast<int>(message.senderId);
      status->stoppedForTracer = 0;
      pthread_cond_broadcast(&status->condition);
      status->unlockAfterRequest(&saved);
      return false;
    }
    default:
      return false;
  }
}

// A stopped target's restart: the way of restarting, the reply, then the wake with the
// signal once the reply has gone.
bool serveRestart(PtraceStatus* status, std::uint32_t kind, std::uint32_t signal, PtraceMessage* reply) {
  sigset_t saved;
  waitForStop(status, &saved);
  status->restartKind = kind;
  answer(reply, 0);
  holdUntilReplied(status, signal, saved);
  return true;
}

// A request served on the stopped target under its mutex: 0, or the errno to answer.
int serveStopped(ThreadContext* listener, ThreadContext* target, const PtraceMessage& message, PtraceMessage* reply) {
  PtraceStatus* status = target->ptraceStatus;
  std::uint32_t word = 0;
  switch (message.type) {
    case PTRACE_MSG_PEEKUSR:
      if (const int failed = status->peekUser(message.firstArgument, &word)) return failed;
      putReplyWord(reply, word);
      return 0;
    case PTRACE_MSG_POKEUSR:
      return status->pokeUser(message.firstArgument, message.secondArgument);
    case PTRACE_MSG_PEEKDATA:
      if (!isSubjectExtentAccessible(listener, message.firstArgument, WORD, true, false)) return EIO;
      putReplyWord(reply, getSubjectWord(message.firstArgument));
      return 0;
    case PTRACE_MSG_SETOPTIONS:
      status->options = message.firstArgument;
      return 0;
    case PTRACE_MSG_GETEVENTMSG:
      putReplyWord(reply, static_cast<std::uint32_t>(status->childPid));
      return 0;
    case PTRACE_MSG_GETREGS:
      if (status->userRegs == nullptr) return EIO;
      putMessageData(reply, status->userRegs, sizeof(UserRegsImage));
      return 0;
    case PTRACE_MSG_SETREGS:
      if (status->userRegs == nullptr) return EIO;
      getMessageData(message, status->userRegs, sizeof(UserRegsImage));
      return 0;
    case PTRACE_MSG_GETFPREGS:
      if (status->fpRegs == nullptr) return EIO;
      putMessageData(reply, status->fpRegs, sizeof(FPRegisterRecord));
      return 0;
    case PTRACE_MSG_SETFPREGS:
      if (status->fpRegs == nullptr) return EIO;
      getMessageData(message, status->fpRegs, sizeof(FPRegisterRecord));
      return 0;
    case PTRACE_MSG_GET_THREAD_AREA:
      if (message.firstArgument < FIRST_TLS_ENTRY || message.firstArgument > LAST_TLS_ENTRY) return EINVAL;
      putMessageData(reply, target->gdt[message.firstArgument], USER_DESC_BYTES);
      return 0;
    case PTRACE_MSG_SETSIGINFO:
      getMessageData(message, &status->siginfo, sizeof status->siginfo);
      return 0;
    case PTRACE_MSG_GETSIGINFO:
      putMessageData(reply, &status->siginfo, sizeof status->siginfo);
      return 0;
    default:
      return EIO;
  }
}

// The target leaves its tracer and runs on with the signal.
bool serveDetach(ThreadContext* target, const PtraceMessage& message, PtraceMessage* reply) {
  PtraceStatus* status = target->ptraceStatus;
  if (message.firstArgument > LAST_SIGNAL) {
    fail(reply, EIO);
    return true;
  }
  sigset_t saved;
  status->lockForRequest(&saved);
  if (status->stoppedForTracer == 0) {
    status->unlockAfterRequest(&saved);
    fail(reply, ESRCH);
    return true;
  }
  status->detachTracer(target);
  answer(reply, 0);
  // Where the host has none, no host-level trace waits for the stop.
  const int stopThread = HostPtrace::calls().standIn ? 0 : static_cast<int>(target->threadId);
  holdUntilReplied(status, message.firstArgument, saved, stopThread);
  return true;
}

// A tracer's attach: the target, not yet traced, is traced by the sender and stops with
// SIGSTOP at its next thread interrupt. Only a sender the kernel would let trace this
// process may attach.
bool serveAttach(ThreadContext* listener, ThreadContext* target, const PtraceMessage& message,
                 const Requester& requester, PtraceMessage* reply) {
  PtraceStatus* status = target->ptraceStatus;
  const ProcPassthroughPacketHandler::Requester asker{requester.pid, requester.user, requester.group};
  if (status->isTraced() || !isThreadOf(requester.pid, message.senderId) ||
      !ProcPassthroughPacketHandler::mayInspect(asker)) {
    fail(reply, EPERM);
    return true;
  }
  sigset_t saved;
  status->lockForRequest(&saved);
  status->tracerId = static_cast<int>(message.senderId);
  status->becomePtraced(target, listener);
  status->stopRequested = true;
  status->unlockAfterRequest(&saved);
  answer(reply, 0);
  const int targetId = static_cast<int>(target->threadId);
  if (tkillWithRetries(targetId, INTERP_ONLY_SIGNAL) != 0)
    reportInternalError("Failed to send signal to %d for ptraceCommandAttach, errno was %d", targetId, errno);
  return true;
}

// A request of the target's tracer. False when nothing is answered.
bool serveRequest(ThreadContext* listener, ThreadContext* target, const PtraceMessage& message,
                  PtraceMessage* reply) {
  PtraceStatus* status = target->ptraceStatus;
  sigset_t saved;
  switch (message.type) {
    case PTRACE_MSG_CONT:
      return serveRestart(status, 0, message.firstArgument, reply);
    case PTRACE_MSG_SYSCALL:
      return serveRestart(status, PtraceStatus::SYSCALL_RESTART, message.firstArgument, reply);
    case PTRACE_MSG_SINGLESTEP:
      return serveRestart(status, PtraceStatus::SINGLE_STEP_RESTART, message.firstArgument, reply);
    case PTRACE_MSG_ATTACH_ACK:
      waitForStop(status, &saved);
      status->becomePtraced(target, listener);
      answer(reply, 0);
      holdUntilReplied(status, 0, saved);
      return true;
    case PTRACE_MSG_DETACH:
      return serveDetach(target, message, reply);
    case PTRACE_MSG_POKEDATA:
      return servePoke(listener, target, message, reply);
    case PTRACE_MSG_STOP_REQUEST: {
      // The target stops with SIGSTOP at its next thread interrupt.
      status->lockForRequest(&saved);
      status->stopRequested = true;
      status->unlockAfterRequest(&saved);
      answer(reply, 0);
      const int targetId = static_cast<int>(target->threadId);
      if (tkillWithRetries(targetId, INTERP_ONLY_SIGNAL) != 0)
        reportInternalError("Failed to send signal to %d for ptraceCommandSigstop, errno was %d", targetId, errno);
      return true;
    }
    default: {
      waitForStop(status, &saved);
      const int failed = serveStopped(listener, target, message, reply);
      status->unlockAfterRequest(&saved);
      if (failed != 0)
        fail(reply, failed);
      else
        answer(reply, 0);
      return true;
    }
  }
}

}  // namespace

pid_t (*PtracePassthroughPacketHandler::parentOfProcess)(pid_t pid) = &PtracePassthroughPacketHandler::parentFromProc;
std::uint64_t (*PtracePassthroughPacketHandler::monotonicMillis)() = &clockMillis;

pid_t PtracePassthroughPacketHandler::parentFromProc(pid_t pid) {
  HostProcessStat stat;
  return readHostProcessStat(pid, &stat) == 0 ? stat.parent : -1;
}

bool PtracePassthroughPacketHandler::serve(ThreadContext* context, const unsigned char* datagram, std::size_t size,
                                           const Requester& requester, PtraceMessage* reply) {
  JxCommHeader header;
  std::memcpy(&header, datagram, sizeof header);
  PtraceMessage message;
  std::memcpy(&message, datagram + JX_HEADER_SIZE, sizeof message);
  std::memset(reply, 0, sizeof *reply);
  reply->type = PTRACE_MSG_REPLY;
  if (size != REQUEST_SIZE || !DaemonPacket::lengthsAgree(header, size)) {
    reportLogRecord("A ptrace request of %u bytes from pid %d is refused", static_cast<unsigned>(size),
                    static_cast<int>(requester.pid));
    fail(reply, EINVAL);
    return true;
  }
  if (message.type == PTRACE_MSG_REPLY || message.type > PTRACE_MSG_STILL_WAITING) {
    reportLogRecord("A ptrace request of kind %u from pid %d is refused", static_cast<unsigned>(message.type),
                    static_cast<int>(requester.pid));
    fail(reply, EINVAL);
    return true;
  }
  ThreadContext* target = theThreadManager != nullptr
                              ? theThreadManager->findContext(static_cast<std::uint32_t>(message.targetId))
                              : nullptr;
  if (target == nullptr || target->ptraceStatus == nullptr || message.targetId <= 0) {
    fail(reply, ESRCH);
    return true;
  }
  switch (message.type) {
    case PTRACE_MSG_NEW_CHILD:
    case PTRACE_MSG_EVENT:
    case PTRACE_MSG_FORK_PARENT:
    case PTRACE_MSG_EVENT_WITH_CHILD:
    case PTRACE_MSG_ENDED:
    case PTRACE_MSG_STILL_WAITING:
      return serveNotice(target, message, requester, reply);
    default:
      break;
  }
  if (message.type == PTRACE_MSG_ATTACH) return serveAttach(context, target, message, requester, reply);
  if (!isTracerOf(target->ptraceStatus, message, requester)) {
    fail(reply, ESRCH);
    return true;
  }
  return serveRequest(context, target, message, reply);
}

void PtracePassthroughPacketHandler::handlePacket(ThreadContext* context, ReceivedMessage* message) {
  const Requester requester{static_cast<pid_t>(message->credentials.pid), static_cast<uid_t>(message->credentials.uid),
                            static_cast<gid_t>(message->credentials.gid)};
  if (message->size < REQUEST_SIZE) {
    reportLogRecord("A ptrace request of %u bytes from pid %d is dropped", static_cast<unsigned>(message->size),
                    static_cast<int>(requester.pid));
    return;
  }
  PtraceMessage reply;
  const bool answered = serve(context, message->buffer, message->size, requester, &reply);
  // A notice sent without waiting has no request to answer.
  if (answered && message->header->requestID != 0) {
    DaemonPacket packet(context, message->header->requestID, &reply, requester.pid, PTRACE_HANDLER_ID);
    packet.sendAsReply(context);
  }
  afterReply();
}

void PtracePassthroughPacketHandler::afterReply() {
  queueAttachAfterReply();
  wakeHeldTarget();
  finishHeldPoke();
}

PassthroughPacketHandler* makePtracePassthroughPacketHandler() { return new PtracePassthroughPacketHandler; }
