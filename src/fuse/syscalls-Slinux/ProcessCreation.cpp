#include "fuse/syscalls-Slinux/ProcessCreation.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "errorManager/jx/common/LogFileHandler.h"
#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux-Sx86/SubjectMemoryWords.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-Slinux/ThreadIdWords.h"
#include "fuse/syscalls-Slinux/ThreadStart.h"
#include "fuse/syscalls-linux26-Tppc64/HostVfork.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/subjectCodeManager/ThreadTranslationHold.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/common/FileDescriptors.h"
#include "utilities/common/FoundationWords.h"
#include "utilities/common/ThreadSignals.h"

namespace {

constexpr std::uint32_t EXIT_SIGNAL_MASK = 0xff;
constexpr std::uint32_t THREAD_FLAGS = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                                       CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
constexpr std::uint32_t TID_FLAGS = CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID | CLONE_CHILD_SETTID;
constexpr std::uint32_t DROPPED_FLAGS = CLONE_PTRACE | CLONE_UNTRACED | CLONE_DETACHED;
constexpr std::uint32_t SHARING_NEEDS = CLONE_FS | CLONE_FILES | CLONE_SIGHAND;
constexpr std::uint32_t SHARING_REFUSES = CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID |
                                          CLONE_CHILD_CLEARTID | CLONE_VFORK | CLONE_PTRACE;
// The ptrace options a child takes from its parent.
constexpr std::uint32_t INHERITED_OPTIONS = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACECLONE |
                                            PTRACE_O_TRACEEXEC | PTRACE_O_TRACEVFORK | PTRACE_O_TRACEVFORKDONE;
constexpr std::uint32_t THREAD_PARTITION_MODE_BITS = 8;
constexpr int VFORK_LISTENER_VALUE = 50;
constexpr std::uint32_t FORK_CHILD = 0;

// The i386 user_desc of a thread's TLS: entry number, base, limit and the flag bits.
constexpr std::uint32_t USER_DESC_BYTES = 16;
constexpr std::uint32_t THREAD_ID_BYTES = 4;
constexpr std::uint32_t TLS_FIRST_ENTRY = 6;
constexpr std::uint32_t TLS_LAST_ENTRY = 8;
constexpr std::uint32_t EMPTY_DESCRIPTOR_FLAGS = 0x28;

bool hasOption(ThreadContext* context, std::uint32_t option) {
  return context->ptraceStatus != nullptr && (context->ptraceStatus->options & option) != 0;
}

bool isTraced(ThreadContext* context) { return context->ptraceStatus != nullptr && context->ptraceStatus->isTraced(); }

[[noreturn]] void reportUnbuiltSection() {
  reportInternalError("Reached a section of a function which has not yet been implemented.");
  __builtin_unreachable();
}

// A stop for the thread's tracer with a SIGTRAP siginfo and the event's wait status: true
// when the tracer changed the state (written back into state).
bool stopWithTrap(ThreadContext* context, int kind, PtraceStatus::Event event, SubjectExecutionState* state,
                  bool* deliverSignal) {
  PtraceStatus* ptrace = context->ptraceStatus;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = SIGTRAP;
  const int status = ptrace->addEventToWaitStatus(context, event, SIGTRAP);
  bool stateChanged = false;
  ptrace->waitForRestart(context, kind, state, status, &info, deliverSignal, &stateChanged);
  return stateChanged;
}

// Before the call blocks or waits: the run loop takes up its block store again afterwards.
void dropBlockStore(ThreadContext* context) {
  if (context->currentPartition == nullptr) return;
  context->currentPartition = nullptr;
  context->restartRequested = 1;
}

// A new context copied from the parent's, its host thread id not yet known.
ThreadContext* newChildContext(ThreadContext* parent) {
  ThreadContext* child = CommonThreadManager::createMainContext();
  child->inheritFrom(parent);
  child->threadId = DESTROYED_THREAD_ID;
  return child;
}

// The preparation a new thread and a memory-sharing child share, up to the hand-shake: the
// child starts at the parent's execution state with EAX 0, ESP at stack (kept for 0), its own
// descriptor table and the parent's ptrace options. With raiseMode the partition-manager mode
// takes the thread's bits once the options are copied.
ThreadContext* prepareChild(ThreadContext* parent, SubjectConventions* conventions, std::uint32_t stack,
                            bool raiseMode) {
  dropBlockStore(parent);
  ThreadContext* child = newChildContext(parent);
  int clear = 0;
  conventions->setSyscallResult(child, 0, SyscallError{&clear, nullptr});
  writeRegister64(child->registers, REG_GDTR, reinterpret_cast<std::uint64_t>(child->gdt));
  child->ptraceStatus->options = parent->ptraceStatus->options & INHERITED_OPTIONS;
  if (raiseMode) raisePartitionManagerMode(parent, THREAD_PARTITION_MODE_BITS);
  const SubjectExecutionState state = conventions->getExecutionState(parent);
  child->setInitialState(state.address, &state.tag);
  if (stack != 0) conventions->setStackPointer(child, stack);
  return child;
}

// The hand-shake's start: every host signal blocked (the previous mask saved for both), and
// the thread-list lock taken in the child's name, which the child releases once it has
// registered. The child shares the memory: under the classic mechanism, which sends no
// thread out of code a flush releases, translation is held before it runs; the fully precise
// mechanism evacuates the threads instead, and translation goes on.
void blockAndLockForChild(ThreadContext* parent, ThreadContext* child) {
  SignalManagerAboveOS::blockAllSignals(&child->savedHostSignalMask);
  parent->savedHostSignalMask = child->savedHostSignalMask;
  theThreadManager->lockThreadList(child);
  if (!preciseMechanismActive) holdTranslationForThreads(parent);
}

// A child that could not be started: the lock taken in its name is released, the mask
// restored and the context destroyed.
void abandonChild(ThreadContext* child) {
  if (theThreadManager->getNumberOfThreads() == 1) releaseTranslationForThreads();
  theThreadManager->unlockThreadList(child);
  SignalManagerAboveOS::restoreAllSignals(&child->savedHostSignalMask);
  delete child;
}

// The tracer a new thread or memory-sharing child gets.
std::int32_t tracerForChild(ThreadContext* parent, bool traced) {
  if (traced || hasOption(parent, PTRACE_O_TRACECLONE)) return parent->ptraceStatus->tracerId;
  return -1;
}

// The parent's side once the child runs: it waits until the child has released the
// thread-list lock (and so stored its id), restores its mask and stops for a tracer that
// follows clones.
SyscallReturn finishChildStart(ThreadContext* parent, SubjectConventions* conventions, ThreadStartRecord* record) {
  theThreadManager->lockThreadList(parent);
  theThreadManager->unlockThreadList(parent);
  const std::int32_t childId = record->hostTid;
  if (childId == -1) reportInternalError("child tid has not been updated by the child!.");
  SignalManagerAboveOS::restoreAllSignals(&parent->savedHostSignalMask);
  if (hasOption(parent, PTRACE_O_TRACECLONE)) {
    parent->ptraceStatus->newChildId = childId;
    SubjectExecutionState state = conventions->getExecutionState(parent);
    bool deliverSignal = false;
    if (stopWithTrap(parent, PtraceStatus::CLONE_STOP, PtraceStatus::CLONE_EVENT, &state, &deliverSignal))
      parent->restartRequested = 1;
  }
  return childId;
}

void* startThread(void* record) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(threadStartFunc(static_cast<ThreadStartRecord*>(record))));
}

int startMemorySharingChild(void* record) { return threadStartFunc(static_cast<ThreadStartRecord*>(record)); }

// Whether a thread-id word's 4 bytes may be written.
bool isThreadIdWordWritable(ThreadContext* context, std::uint32_t address) {
  return isSubjectExtentAccessible(context, address, THREAD_ID_BYTES, false, true);
}

// The vfork child's work and what it needs of its parent. A child its parent's tracer
// follows (TRACEVFORK) is traced too, and always a copy of the process.
struct VforkChild {
  ThreadContext* parent;
  ThreadContext* child;
  std::uint32_t stack;
  bool sharesMemory;
  bool traced;
  bool listenerEnded;
  bool parentSettled;
  // The state the tracer left the parent in at its vfork stop, when it changed it.
  bool stateChanged;
  SubjectExecutionState state;
};

// A traced vfork's child tells the tracer of itself and stops silently until it is taken
// on, then with SIGSTOP, which it tells its parent: the parent's vfork stop tells the
// tracer of both.
void stopAsTracedVforkChild(ThreadContext* child, SubjectExecutionState state) {
  PtraceStatus* ptrace = child->ptraceStatus;
  const bool stateChanged = ptrace->announceToTracer(child, &state);
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  bool deliverSignal = false;
  bool changed = false;
  info.si_signo = SIGSTOP;
  ptrace->waitForRestart(child, PtraceStatus::FORKED_CHILD_SIGSTOP, &state, SIGSTOP, &info, &deliverSignal, &changed);
  ptrace->firstStopToParent = false;
  if (deliverSignal) reportUnbuiltSection();
  if (stateChanged || changed) child->setInitialState(state.address, &state.tag);
}

[[noreturn]] void runVforkChild(void* argument) {
  VforkChild* start = static_cast<VforkChild*>(argument);
  ThreadContext* parent = start->parent;
  ThreadContext* child = start->child;
  child->copyHandlerChains(parent);
  // Released before the child's descriptor table is its own: one of them is the table's.
  theThreadManager->releaseLocksAfterFork(child, false);
  child->threadId = static_cast<std::uint32_t>(getThreadId());
  if (start->traced) {
    PtraceStatus* ptrace = child->ptraceStatus;
    ptrace->tracerId = parent->ptraceStatus->tracerId;
    ptrace->tracerStartTime = parent->ptraceStatus->tracerStartTime;
    ptrace->options = parent->ptraceStatus->options & INHERITED_OPTIONS;
    ptrace->firstStopToParent = true;
  } else {
    child->ptraceStatus->detachTracer(child);
  }
  reportParentAsInitSaved = reportParentAsInit;
  reportParentAsInit = 0;
  child->initialiseFromParent(parent);
  child->copySignalActions(parent);
  if (start->sharesMemory) theThreadManager->addContext(child);
  child->processRelation = ThreadContext::RELATION_VFORK_CHILD;
  setSubjectRegister(child->registers, REG_EAX, 0);
  setSubjectRegister(child->registers, REG_ESP, start->stack);
  const SubjectExecutionState state = theSubjectConventions->getExecutionState(parent);
  child->setInitialState(state.address, &state.tag);
  if (preciseMechanismActive) child->allocateAndUseAlternateTargetSignalStack();
  Fuse::reconnectDaemonAfterVfork(parent, child, VFORK_LISTENER_VALUE);
  if (!start->sharesMemory) {
    // A copy of the process: the child keeps only its own context, as a forked one does.
    theThreadManager->reinitialiseAfterFork(child);
    releaseTranslationForThreads();
    FuseLinks::handleForkInChild();
  }
  if (start->traced) stopAsTracedVforkChild(child, state);
  SignalManagerAboveOS::restoreAllSignals(&child->savedHostSignalMask);
  FuseLinks::enterRunLoop(child, &child->restartRecord);
  reportLogRecord("vfork() - returned from runloop.");
  _exit(1);
}

// The parent's side once the child has let it go on (or, for a traced child, once the
// child exists): its own context and daemon listener back, the child's context and channel
// copy gone.
void settleParentAfterVfork(VforkChild* start, pid_t pid) {
  ThreadContext* context = start->parent;
  theThreadManager->addContext(context);
  // A child in the parent's memory may have ended and taken its context with it; a copy left
  // the parent's context of it alone.
  ThreadContext* registered = theThreadManager->findContext(static_cast<std::uint32_t>(pid));
  ThreadContext* childContext = start->sharesMemory ? registered : start->child;
  QuenlarkServerChannel* childChannel = childContext != nullptr ? childContext->serverChannel : nullptr;
  Fuse::cycleDaemonListenerForVfork(context, childChannel);
  Fuse::restartDaemonListenerAfterFork(context, start->listenerEnded);
  if (JxdSwitches::listenerIsPthread && childChannel != nullptr && childChannel != context->serverChannel) {
    Fuse::destroyServerChannel(nullptr, nullptr, childContext);
  }
  if (registered != nullptr) theThreadManager->removeContext(registered);
  if (childContext != nullptr) delete childContext;
  reportParentAsInit = reportParentAsInitSaved;
  start->parentSettled = true;
}

// Where the child is a copy: the parent's copies of the fork locks taken in the child's
// name are released at once, as a child in the parent's memory would release them. For a
// traced child the parent settles and makes its vfork stop now, before it waits for the
// child, as the kernel does: the child stops for the tracer before it lets the parent go on.
void releaseChildLocksInParent(void* argument, pid_t pid) {
  VforkChild* start = static_cast<VforkChild*>(argument);
  theThreadManager->releaseLocksAfterFork(start->child, false);
  if (!start->traced) return;
  settleParentAfterVfork(start, pid);
  ThreadContext* context = start->parent;
  context->ptraceStatus->waitForChildPid(context, pid);
  context->ptraceStatus->childPid = pid;
  start->state = theSubjectConventions->getExecutionState(context);
  bool deliverSignal = false;
  start->stateChanged =
      stopWithTrap(context, PtraceStatus::VFORK_STOP, PtraceStatus::VFORK_EVENT, &start->state, &deliverSignal);
}

}  // namespace

CloneRequest analyseClone(std::uint32_t flags, std::uint32_t newStack, std::uint32_t callerStack,
                          std::uint32_t parentTid, std::uint32_t tls, std::uint32_t childTid, bool callerTraced) {
  CloneRequest request{};
  request.traced = (flags & CLONE_UNTRACED) == 0 && (flags & CLONE_PTRACE) != 0 && callerTraced;
  request.exitSignal = flags & EXIT_SIGNAL_MASK;
  request.stack = newStack != 0 ? newStack : callerStack;
  const std::uint32_t remaining = flags & ~(EXIT_SIGNAL_MASK | DROPPED_FLAGS);
  request.flags = remaining;
  request.tls = tls;
  if ((remaining | CLONE_SYSVSEM | CLONE_SETTLS) == THREAD_FLAGS) {
    request.road = CloneRoad::THREAD;
    request.parentTid = parentTid;
    request.childTid = childTid;
  } else if ((remaining & ~TID_FLAGS) == 0) {
    request.road = CloneRoad::FORK;
    if ((remaining & CLONE_PARENT_SETTID) != 0) request.parentTid = parentTid;
    if ((remaining & CLONE_CHILD_SETTID) != 0) request.childSetTid = childTid;
    if ((remaining & CLONE_CHILD_CLEARTID) != 0) request.childClearTid = childTid;
  } else if (remaining == CLONE_VM) {
    request.road = CloneRoad::FORK;
  } else if (remaining == (CLONE_VM | CLONE_VFORK)) {
    request.road = CloneRoad::VFORK;
  } else {
    request.road = CloneRoad::MEMORY_SHARING;
    request.flags = remaining | request.exitSignal;
    request.stack = newStack;
    request.parentTid = parentTid;
    request.childTid = childTid;
  }
  return request;
}

namespace {
// A request the system cannot serve: EINVAL, the first such request of the process logged.
SyscallReturn refuseUnservedClone(SyscallError error, const char* what, std::uint32_t flags) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) reportLogRecord("Unserved clone (%s), flags 0x%x answered EINVAL", what, flags);
  return error.fail(EINVAL);
}
}  // namespace

SyscallReturn SyscallHandler::unshare(ThreadContext*, SyscallCall call, SyscallError error) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true))
    reportLogRecord("Unserved syscall unshare(0x%x) answered EINVAL", call.argument(1));
  return error.fail(EINVAL);
}

SyscallReturn SyscallHandler::clone(ThreadContext* context, SyscallCall call, SyscallError error) {
  SubjectConventions* conventions = theSubjectConventions;
  const std::uint32_t flags = call.argument(1);
  const std::uint32_t parentTid = call.argument(3);
  if ((flags & CLONE_PARENT_SETTID) != 0 && !isThreadIdWordWritable(context, parentTid)) return error.fail(EFAULT);
  const CloneRequest request =
      analyseClone(flags, call.argument(2), conventions->getStackPointer(context), parentTid,
                   call.argument(4), call.argument(5), isTraced(context));
  switch (request.road) {
    case CloneRoad::THREAD:
      if (request.exitSignal != 0) return refuseUnservedClone(error, "a thread with an exit signal", flags);
      return doPthreadCreateClone(context, error, conventions, request.flags, request.stack, request.parentTid,
                                  request.tls, request.childTid, request.traced);
    case CloneRoad::FORK:
      return doFork(context, error, conventions, request.exitSignal, request.stack, request.parentTid,
                    request.childSetTid, request.childClearTid, request.traced);
    case CloneRoad::VFORK:
      return doVfork(context, error, conventions, request.exitSignal, request.stack);
    case CloneRoad::MEMORY_SHARING:
      break;
  }
  if ((request.flags & CLONE_VM) == 0) return refuseUnservedClone(error, "a copy sharing parts", flags);
  if ((request.flags & SHARING_NEEDS) != SHARING_NEEDS || (request.flags & SHARING_REFUSES) != 0)
    return refuseUnservedClone(error, "a shared memory without shared tables", flags);
  return doMiscClone(context, error, conventions, request.flags, request.stack, request.parentTid, request.tls,
                     request.childTid, request.traced);
}

SyscallReturn SyscallHandler::fork(ThreadContext* context, SyscallCall call, SyscallError error) {
  SubjectConventions* conventions = theSubjectConventions;
  return doFork(context, error, conventions, SIGCHLD, conventions->getStackPointer(context), 0, 0, 0, false);
}

SyscallReturn SyscallHandler::vfork(ThreadContext* context, SyscallCall call, SyscallError error) {
  SubjectConventions* conventions = theSubjectConventions;
  return doVfork(context, error, conventions, SIGCHLD, conventions->getStackPointer(context));
}

SyscallReturn doPthreadCreateClone(ThreadContext* context, SyscallError error, SubjectConventions* conventions,
                                   std::uint32_t flags, std::uint32_t stack, std::uint32_t parentTid,
                                   std::uint32_t tls, std::uint32_t childTid, bool traced) {
  const bool setsTls = (flags & CLONE_SETTLS) != 0;
  std::uint32_t descriptor[4] = {};
  if (setsTls) {
    if (!isSubjectExtentAccessible(context, tls, USER_DESC_BYTES, true, false)) return error.fail(EFAULT);
    for (std::uint32_t i = 0; i < 4; ++i) descriptor[i] = subjectwords::get32(tls + 4 * i);
    if (descriptor[0] < TLS_FIRST_ENTRY || descriptor[0] > TLS_LAST_ENTRY) return error.fail(EINVAL);
    if (descriptor[1] == 0 && descriptor[2] == 0 && descriptor[3] == EMPTY_DESCRIPTOR_FLAGS)
      return error.fail(EINVAL);
  }
  FuseLinks::reevaluateMemoryConsistencyMode(context);
  ThreadContext* child = prepareChild(context, conventions, stack, true);
  if (setsTls) {
    hostWordsToI386(descriptor, reinterpret_cast<std::uint8_t*>(child->gdt[descriptor[0]]), 4);
    writeRegisterWord(child->registers, REG_GS_BASE, descriptor[1]);
    writeRegisterWord(child->registers, REG_GS_LIMIT, descriptor[2]);
  }
  blockAndLockForChild(context, child);
  child->processRelation = ThreadContext::RELATION_THREAD;

  ThreadStartRecord record{child, parentTid, isThreadIdWordWritable(context, childTid) ? childTid : 0, childTid, -1,
                           tracerForChild(context, traced)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, CHILD_HOST_STACK_BYTES);
  pthread_t thread;
  const int failure = SyscallLinks::pthread_create(&thread, &attributes, &startThread, &record);
  pthread_attr_destroy(&attributes);
  if (failure != 0) {
    abandonChild(child);
    return error.fail(failure);
  }
  return finishChildStart(context, conventions, &record);
}

SyscallReturn doMiscClone(ThreadContext* context, SyscallError error, SubjectConventions* conventions,
                          std::uint32_t flags, std::uint32_t stack, std::uint32_t parentTid, std::uint32_t tls,
                          std::uint32_t childTid, bool traced) {
  (void)tls;
  if (theFuse != nullptr) theFuse->memorySharingProcessMade = 1;
  raisePartitionManagerMode(context, THREAD_PARTITION_MODE_BITS);
  FuseLinks::reevaluateMemoryConsistencyMode(context);
  ThreadContext* child = prepareChild(context, conventions, stack, false);
  blockAndLockForChild(context, child);
  child->processRelation = ThreadContext::RELATION_MEMORY_SHARING_CHILD;

  const bool setsChildTid = (flags & CLONE_CHILD_SETTID) != 0 && isThreadIdWordWritable(context, childTid);
  ThreadStartRecord record{child,
                           (flags & CLONE_PARENT_SETTID) != 0 ? parentTid : 0,
                           setsChildTid ? childTid : 0,
                           (flags & CLONE_CHILD_CLEARTID) != 0 ? childTid : 0,
                           -1,
                           tracerForChild(context, traced)};
  void* hostStack = mmap(nullptr, CHILD_HOST_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (hostStack == MAP_FAILED) {
    const int mapErrno = errno;
    theThreadManager->unlockThreadList(child);
    reportInternalError("Unable to map target stack, errno %d", mapErrno);
  }
  child->ownStackBase = reinterpret_cast<std::uint64_t>(hostStack);
  child->ownStackSize = CHILD_HOST_STACK_BYTES;
  char* stackPointer = static_cast<char*>(hostStack) + CHILD_HOST_STACK_BYTES - HostPage::size();
  const int childId = ::clone(&startMemorySharingChild, stackPointer, static_cast<int>(flags), &record);
  if (childId < 1) {
    const int cloneErrno = errno;
    munmap(hostStack, CHILD_HOST_STACK_BYTES);
    abandonChild(child);
    return error.fail(cloneErrno);
  }
  return finishChildStart(context, conventions, &record);
}

// A forked child can be reached by its peers (a tracer attaching, a reader of its /proc
// files) from the moment its parent learns its pid, as a Linux child can: the parent waits
// on a pipe until the child's channel to the daemon stands, or until the child has gone.
class ChildChannelReadiness {
 public:
  explicit ChildChannelReadiness(bool wanted) {
    if (!wanted || pipe2(ends, O_CLOEXEC) != 0) {
      ends[0] = ends[1] = -1;
      return;
    }
    // Out of the subject's way: the numbers it would be given next stay free.
    for (int& end : ends) {
      const int moved = moveFileDescriptorHigh(end, true);
      if (moved != -1) end = moved;
    }
  }
  ChildChannelReadiness(const ChildChannelReadiness&) = delete;
  ChildChannelReadiness& operator=(const ChildChannelReadiness&) = delete;
  ~ChildChannelReadiness() {
    for (int end : ends) {
      if (end != -1) close(end);
    }
  }
  void awaitInParent() {
    if (ends[0] == -1) return;
    closeEnd(1);
    char byte;
    while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
    closeEnd(0);
  }
  void announceInChild() {
    if (ends[0] == -1) return;
    closeEnd(0);
    const char byte = 1;
    while (write(ends[1], &byte, 1) < 0 && errno == EINTR) {
    }
    closeEnd(1);
  }

 private:
  void closeEnd(int which) {
    close(ends[which]);
    ends[which] = -1;
  }
  int ends[2];
};

SyscallReturn doFork(ThreadContext* context, SyscallError error, SubjectConventions* conventions,
                     std::uint32_t exitSignal, std::uint32_t stack, std::uint32_t parentTid,
                     std::uint32_t childSetTid, std::uint32_t childClearTid, bool traced) {
  SignalManagerAboveOS::blockAllSignals(&context->savedHostSignalMask);
  // Ended before the fork locks are taken: the listener may need them to finish a message.
  const bool listenerEnded = Fuse::endDaemonListenerBeforeFork(context);
  theThreadManager->acquireLocksBeforeFork(context, false);
  if (exitSignal != SIGCHLD) {
    theThreadManager->releaseLocksAfterFork(context, false);
    reportInternalError("Fork not supported with non-SIGCHLD signal number %d.", static_cast<int>(exitSignal));
  }
  ChildChannelReadiness childChannel(context->serverChannel != nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int forkErrno = errno;
    theThreadManager->releaseLocksAfterFork(context, false);
    Fuse::restartDaemonListenerAfterFork(context, listenerEnded);
    SignalManagerAboveOS::restoreAllSignals(&context->savedHostSignalMask);
    return error.fail(forkErrno);
  }
  theThreadManager->releaseLocksAfterFork(context, false);
  SubjectExecutionState state = conventions->getExecutionState(context);
  bool stateChanged = false;
  bool deliverSignal = false;
  if (pid > 0) {
    Fuse::restartDaemonListenerAfterFork(context, listenerEnded);
    childChannel.awaitInParent();
    if (hasOption(context, PTRACE_O_TRACEFORK)) {
      context->ptraceStatus->waitForChildPid(context, pid);
      stateChanged = stopWithTrap(context, PtraceStatus::FORK_STOP, PtraceStatus::FORK_EVENT, &state, &deliverSignal);
    }
    if (parentTid != 0) storeThreadIdWord(context, parentTid, static_cast<std::uint32_t>(pid));
  } else {
    theThreadManager->reinitialiseAfterFork(context);
    releaseTranslationForThreads();
    const bool childTraced = traced || hasOption(context, PTRACE_O_TRACEFORK);
    if (!childTraced) context->ptraceStatus->detachTracer(context);
    Fuse::reconnectDaemonAfterFork(context);
    childChannel.announceInChild();
    reportParentAsInit = 0;
    conventions->setStackPointer(context, stack);
    const std::uint32_t ownId = static_cast<std::uint32_t>(getThreadId());
    if (parentTid != 0) storeThreadIdWord(context, parentTid, ownId);
    if (childSetTid != 0) storeThreadIdWord(context, childSetTid, ownId);
    if (childClearTid != 0 && isThreadIdWordWritable(context, childClearTid)) context->clearChildTid = childClearTid;
    if (childTraced) {
      PtraceStatus* ptrace = context->ptraceStatus;
      stateChanged = ptrace->announceToTracer(context, &state) || stateChanged;
      siginfo_t info;
      std::memset(&info, 0, sizeof info);
      bool changed = false;
      info.si_signo = SIGSTOP;
      ptrace->waitForRestart(context, PtraceStatus::FORKED_CHILD_SIGSTOP, &state, SIGSTOP, &info, &deliverSignal,
                             &changed);
      if (deliverSignal) reportUnbuiltSection();
      stateChanged = stateChanged || changed;
      // A new child traces no system call before its tracer restarts it: the fork's exit
      // makes no stop in it, whatever the restart from its SIGSTOP (as on x86 Linux, where
      // the child's first stops are that SIGSTOP and then its next call's entry).
      ptrace->signalStopInCall = 1;
      ptrace->restartKindBeforeCallStop = 0;
    }
    FuseLinks::handleForkInChild();
  }
  SignalManagerAboveOS::restoreAllSignals(&context->savedHostSignalMask);
  const SyscallReturn result = pid > 0 ? pid : 0;
  if (stateChanged) {
    // The tracer moved the thread: the call ends here and the run loop takes the new state.
    int clear = 0;
    conventions->setSyscallResult(context, result, SyscallError{&clear, nullptr});
    context->ptraceStatus->stopAtSyscallExit(context, &state);
    restartRunLoop(&context->restartRecord, state, context);
  }
  return result;
}

SyscallReturn doVfork(ThreadContext* context, SyscallError error, SubjectConventions* conventions,
                      std::uint32_t exitSignal, std::uint32_t stack) {
  if (exitSignal != SIGCHLD)
    reportInternalError("Fork not supported with non-SIGCHLD signal number %d.", static_cast<int>(exitSignal));
  dropBlockStore(context);
  ThreadContext* child = newChildContext(context);
  SignalManagerAboveOS::blockAllSignals(&context->savedHostSignalMask);
  child->savedHostSignalMask = context->savedHostSignalMask;
  const bool listenerEnded = Fuse::endDaemonListenerBeforeFork(context);
  theThreadManager->acquireLocksBeforeFork(child, false);
  Fuse::createServerChannelForChild(context, child);
  const int logDescriptor = logFileHandler.fd;
  reportParentAsInitSaved = reportParentAsInit;

  const bool traced = isTraced(context) && hasOption(context, PTRACE_O_TRACEVFORK);
  VforkChild start{context, child, stack, !traced && HostVfork::sharesMemory(), traced, listenerEnded, false, false,
                   SubjectExecutionState()};
  const pid_t pid = HostVfork::start({&runVforkChild, &releaseChildLocksInParent, &start}, traced);
  logFileHandler.fd = logDescriptor;
  if (pid < 0) {
    const int vforkErrno = errno;
    theThreadManager->releaseLocksAfterFork(child, false);
    Fuse::restartDaemonListenerAfterFork(context, listenerEnded);
    SignalManagerAboveOS::restoreAllSignals(&context->savedHostSignalMask);
    delete child;
    return error.fail(vforkErrno);
  }

  if (!start.parentSettled) settleParentAfterVfork(&start, pid);
  SubjectExecutionState state = start.stateChanged ? start.state : conventions->getExecutionState(context);
  bool stateChanged = start.stateChanged;
  if (hasOption(context, PTRACE_O_TRACEVFORKDONE)) {
    bool deliverSignal = false;
    if (stopWithTrap(context, PtraceStatus::VFORK_DONE_STOP, PtraceStatus::VFORK_DONE_EVENT, &state, &deliverSignal))
      stateChanged = true;
  }
  SignalManagerAboveOS::restoreAllSignals(&context->savedHostSignalMask);
  if (stateChanged) {
    // The tracer moved the thread: the call ends here and the run loop takes the new state.
    int clear = 0;
    conventions->setSyscallResult(context, pid, SyscallError{&clear, nullptr});
    context->ptraceStatus->stopAtSyscallExit(context, &state);
    restartRunLoop(&context->restartRecord, state, context);
  }
  return pid;
}
