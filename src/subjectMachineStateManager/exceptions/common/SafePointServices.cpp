#include "subjectMachineStateManager/exceptions/common/SafePointServices.h"

#include "subjectMachineStateManager/Sx86/BlockExecutionState.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// Subject code runs next, in no native call: a native call's mark stays set after the call
// (a restarted call reaches no other safe point that clears it, and a fresh context starts
// with it), and left set it would make a host signal that finds the run loop or the
// interpreter run its handler at once, re-entering whatever that code holds (the allocator's
// lock).
void leaveForSubjectCode(ThreadContext* context) {
  context->inNativeSyscall = 0;
  context->inTranslator = 0;
}

}  // namespace

namespace interruptService {

bool waitsForTheCodeToGoOn(ThreadContext* context) {
  if (context->resumeBeforeInterrupt == 0) return false;
  leaveForSubjectCode(context);
  return true;
}

void serviceInterrupt(SubjectExecutionState state, ThreadContext* context, bool runLoopEntry,
                      void (*beforeHandling)(ThreadContext* context)) {
  leaveForSubjectCode(context);
  if (context->interruptPending == 0) return;
  context->inTranslator = 1;
  if (beforeHandling != nullptr) beforeHandling(context);
  if (theSignalManager != nullptr) theSignalManager->handleInterrupt(state, context, runLoopEntry);
  leaveForSubjectCode(context);
}

void serviceInterruptAtSafePoint(SubjectExecutionState state, ThreadContext* context) {
  // The code runs an instruction of its own here.
  context->resumeBeforeInterrupt = 0;
  serviceInterrupt(state, context, false);
}

void serviceInterruptAtBlock(const BasicBlockCommon* block, ThreadContext* context) {
  if (waitsForTheCodeToGoOn(context)) return;
  serviceInterrupt(tagAndAddressFromBlock(block), context, false);
}

void serviceInterruptAtRunLoopEntry(SubjectExecutionState state, ThreadContext* context) {
  if (waitsForTheCodeToGoOn(context)) return;
  if (context->interruptPending == 0) SignalManagerAboveOS::setBlockedSignalPendingFromCurrentMask(context);
  serviceInterrupt(state, context, true);
}

}  // namespace interruptService
