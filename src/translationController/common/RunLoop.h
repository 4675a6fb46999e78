#pragma once

#include <csetjmp>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

class BasicBlock;

// Every subject thread runs in its own run loop below the restart point of its restart
// record: 0 on the first entry, 2 to restart at the record's address and tag, 1 to leave.

// The thread's run-loop entry: returns 1 once the loop is left, and never otherwise.
int enterRunLoop(RestartRecord* record, ThreadContext* context);
// Interprets the first block at the record's state, then runs block after block through
// the glue; never returns.
[[noreturn]] void runLoop(RestartRecord* record, ThreadContext* context);
// restartRunLoop (continue the loop at a subject state) and leaveRunLoop (enterRunLoop
// returns) are the machine state's (SafePointRestart.h), so that the signal and
// safe-point code needs nothing of the loop.

// The loop's look at a block that came back from translated code: an exhausted
// group-block candidate is re-armed (no group blocks may be built any more) or sent to
// the group-block trigger on its next entry.
void checkReturnedBlock(BasicBlock* block);
