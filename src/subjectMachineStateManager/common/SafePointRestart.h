#pragma once

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationController/common/RunLoop.h"

// At a safe point: returns at once unless the thread was asked to go back to its run loop;
// otherwise clears the request and continues the run loop at the given address and tag.
inline void restartRunLoopIfRequested(ThreadContext* context, SubjectAddress address, const X86CompatibilityTag* tag) {
  if (context->restartRequested == 0) return;
  context->restartRequested = 0;
  restartRunLoop(&context->restartRecord, SubjectExecutionState(*tag, address), context);
}
