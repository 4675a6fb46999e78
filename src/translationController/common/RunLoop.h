#pragma once

#include <csetjmp>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"

class ThreadContext;

// Continues the thread's run loop at a subject state: stores the state in the restart
// record and jumps to the loop's restart point with 2. Does not return.
[[noreturn]] inline void restartRunLoop(RestartRecord* record, SubjectExecutionState state, ThreadContext* context) {
  record->restartAddress = state.address;
  record->restartTag = state.tag;
  siglongjmp(record->restartPoint, 2);
}
