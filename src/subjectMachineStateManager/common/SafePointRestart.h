#pragma once

#include <csetjmp>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// Every subject thread runs in its own run loop below the restart point of its restart
// record: 0 on the first entry, 2 to restart at the record's address and tag, 1 to leave.
constexpr int LEAVE_RUN_LOOP = 1;
constexpr int RESTART_RUN_LOOP = 2;

// Continues the run loop at a subject state: resets the interpreter's stop state, stores
// the state in the record and jumps to the restart point with 2.
// Inline, as leaveRunLoop is, so that the signal and safe-point code that restarts or
// leaves a loop needs nothing else of the run loop.
[[noreturn]] inline void restartRunLoop(RestartRecord* record, SubjectExecutionState state, ThreadContext* context) {
  if (context != nullptr) MachineStateLinks::resetInterpreterStop(context);
  record->restartAddress = state.address;
  record->restartTag = state.tag;
  siglongjmp(record->restartPoint, RESTART_RUN_LOOP);
}

// Leaves the run loop: its entry returns LEAVE_RUN_LOOP.
[[noreturn]] inline void leaveRunLoop(RestartRecord* record) { siglongjmp(record->restartPoint, LEAVE_RUN_LOOP); }

// At a safe point: returns at once unless the thread was asked to go back to its run loop;
// otherwise clears the request and continues the run loop at the given address and tag.
inline void restartRunLoopIfRequested(ThreadContext* context, SubjectAddress address, const X86CompatibilityTag* tag) {
  if (context->restartRequested == 0) return;
  context->restartRequested = 0;
  restartRunLoop(&context->restartRecord, SubjectExecutionState(*tag, address), context);
}
