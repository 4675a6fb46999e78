// exit and exit_group: the end of a subject thread, or of the whole process.
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/ThreadIdWords.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/HostThreadExit.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "jxDaemon/client/Listener.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/ThreadTranslationHold.h"

namespace {

constexpr std::uint32_t I386_EXIT = 1;

// What a wait reports of a process that exits with status.
int exitWaitStatus(int status) { return (status & 0xff) << 8; }

// Whether the thread is the only one the thread manager still knows; the thread-list lock
// is held from here on, unless the process ends.
bool isLastThread(ThreadContext* context) {
  theThreadManager->lockThreadList(context);
  if (theThreadManager->getNumberOfThreads() != 1) return false;
  theThreadManager->unlockThreadList(context);
  return true;
}

// The thread leaves the list it holds the lock of; with one thread left, translation resumes.
void leaveThreadList(ThreadContext* context) {
  theThreadManager->removeContext(context);
  if (theThreadManager->getNumberOfThreads() == 1) releaseTranslationForThreads();
  theThreadManager->unlockThreadList(context);
}

// A vfork child's daemon listener ends with it.
void endVforkChildListener(ThreadContext* context) {
  if (context->processRelation != ThreadContext::RELATION_VFORK_CHILD) return;
  QuenlarkServerChannel* channel = context->serverChannel;
  if (channel != nullptr && channel->listener != nullptr) channel->listener->terminateAndWaitForExit();
}

// A subject handler runs on a context of its own, which names the context it interrupted;
// a thread may end inside a handler (or after leaving one by a longjmp). Frees the handler
// contexts from the current one outwards and answers the context the thread started with.
ThreadContext* dropHandlerContexts(ThreadContext* context) {
  while (context->originalContext != nullptr) {
    ThreadContext* interrupted = static_cast<ThreadContext*>(context->originalContext);
    delete context;
    context = interrupted;
  }
  return context;
}

// Frees the thread's contexts; a thread on a stack of its own making unmaps it and ends
// without touching it again.
[[noreturn]] void destroyAndEnd(ThreadContext* context, bool wholeProcess, int status) {
  context = dropHandlerContexts(context);
  const std::uint64_t stackBase = context->ownStackBase;
  const std::uint64_t stackSize = context->ownStackSize;
  delete context;
  if (stackSize != 0) unmapOwnStackAndExit(stackBase, stackSize, wholeProcess, status);
  hostCall(wholeProcess ? SYS_exit_group : SYS_exit, status);
  __builtin_unreachable();
}


}  // namespace

SyscallReturn SyscallHandler::exit(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int status = static_cast<int>(call.argument(1));
  leaveCurrentPartition(context);
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &context->savedHostSignalMask);
  // A signal that is due is delivered first; its handler's return runs the exit again.
  setSubjectRegister(context->registers, REG_EAX, I386_EXIT);
  const SubjectExecutionState state = theSubjectConventions->getExecutionState(context);
  FuseLinks::serviceInterruptAtSafePoint(context, state.tag, state.address - 2);
  context->ptraceStatus->stopBeforeEnd(context, exitWaitStatus(status));

  if (isLastThread(context)) {
    context->ptraceStatus->notifyTracerOfEnd(context, exitWaitStatus(status));
    FuseLinks::exitSubjectProcess(context, status, true);
    return 0;
  }
  clearChildTidAndWake(context);
  endVforkChildListener(context);
  leaveThreadList(context);
  if (context->ownStackSize == 0 && static_cast<int>(context->threadId) != mainThreadTid) {
    // The thread's start routine destroys its starting context and ends the host thread:
    // the run loop left is that context's, below any handler's.
    ThreadContext* starting = dropHandlerContexts(context);
    starting->exitStatus = static_cast<std::uint32_t>(status);
    leaveRunLoop(&starting->restartRecord);
  }
  // The first thread ends alone; the process lives on with the others.
  destroyAndEnd(context, false, status);
}

SyscallReturn SyscallHandler::exit_group(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int status = static_cast<int>(call.argument(1));
  leaveCurrentPartition(context);
  context->ptraceStatus->stopBeforeEnd(context, exitWaitStatus(status));
  context->ptraceStatus->notifyTracerOfEnd(context, exitWaitStatus(status));
  if (isLastThread(context)) {
    FuseLinks::exitSubjectProcess(context, status, true);
    return 0;
  }
  // The other threads of the process end with it and never see the word again; cleared
  // and woken now, a thread joining this one would run on while the process-exit work
  // below runs. A memory-sharing child is a process of its own: its word is cleared.
  if (context->processRelation != ThreadContext::RELATION_THREAD) clearChildTidAndWake(context);
  FuseLinks::finishSubjectProcess(context, status, context->processRelation == ThreadContext::RELATION_THREAD);
  leaveThreadList(context);
  endVforkChildListener(context);
  // The host ends every thread at once; the others' contexts go with the process.
  destroyAndEnd(context, true, status);
}
