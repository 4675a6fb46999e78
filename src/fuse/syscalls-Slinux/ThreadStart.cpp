/*
 * Carries a new subject thread from its first host instruction to its exit code. It starts with
 * the thread-list lock already held in its name, registers itself, and uses up the creator's
 * record before that lock goes. An untraced thread releases the lock directly; a traced one does
 * so inside stopForTracer, between its two stops. The run loop then works on the context until the
 * thread's end leaves it through restartRecord.
 */
#include "fuse/syscalls-Slinux/ThreadStart.h"

#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/ThreadIdWords.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "utilities/common/ThreadSignals.h"

namespace {

// A traced new thread: its tracer hears of it and stops it twice, first without a signal,
// then (once the creator may go on) with SIGSTOP.
void stopForTracer(ThreadContext* context, std::int32_t hostTid) {
  PtraceStatus* ptrace = context->ptraceStatus;
  ptrace->notifyTracerOfChild(context, mainThreadTid, hostTid);
  SubjectExecutionState state = theSubjectConventions->getExecutionState(context);
  bool deliverSignal = false;
  bool stateChanged = false;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  ptrace->waitForRestart(context, PtraceStatus::NEW_CHILD_STOP, &state, 0, &info, &deliverSignal, &stateChanged);
  // The second stop is made without the thread-list lock, so other threads can come and go while
  // the tracer keeps this one waiting.
  theThreadManager->unlockThreadList(context);
  std::memset(&info, 0, sizeof info);
  info.si_signo = SIGSTOP;
  ptrace->waitForRestart(context, PtraceStatus::NEW_THREAD_SIGSTOP, &state, SIGSTOP, &info, &deliverSignal,
                         &stateChanged);
  if (deliverSignal) reportInternalError("Reached a section of a function which has not yet been implemented.");
  // Both stops share state; if it was changed, the thread must begin at the address and tag now in
  // it.
  if (stateChanged) context->setInitialState(state.address, &state.tag);
}

}  // namespace

int threadStartFunc(ThreadStartRecord* record) {
  ThreadContext* context = record->context;
  const std::int32_t hostTid = getThreadId();
  context->threadId = static_cast<std::uint32_t>(hostTid);
  record->hostTid = hostTid;
  theThreadManager->addContext(context);
  if (preciseMechanismActive) context->allocateAndUseAlternateTargetSignalStack();
  FuseLinks::ensureMemoryConsistent(context);
  // Host signals return only after registration and the alternate stack, so a handler finds both
  // in place.
  SignalManagerAboveOS::restoreAllSignals(&context->savedHostSignalMask);

  // The record lives on the creator's stack: everything is read before the lock is released.
  const std::uint32_t parentTid = record->parentTidAddress;
  const std::uint32_t childTid = record->childTidAddress;
  const std::uint32_t clearChildTid = record->clearChildTidAddress;
  const std::int32_t tracer = record->tracerId;
  // The result is ignored: an unwritable word is skipped and the thread starts all the same.
  if (parentTid != 0) storeThreadIdWord(context, parentTid, static_cast<std::uint32_t>(hostTid));
  if (childTid != 0) storeThreadIdWord(context, childTid, static_cast<std::uint32_t>(hostTid));
  if (clearChildTid != 0) context->clearChildTid = clearChildTid;
  context->ptraceStatus->tracerId = tracer;
  if (tracer == -1)
    theThreadManager->unlockThreadList(context);
  else
    stopForTracer(context, hostTid);

  if (theCodeManager != nullptr) theCodeManager->flushIfRequested(context);
  FuseLinks::enterRunLoop(context, &context->restartRecord);
  // Read before the delete, because exitStatus lives in the context.
  const int exitCode = static_cast<int>(context->exitStatus);
  delete context;
  return exitCode;
}
