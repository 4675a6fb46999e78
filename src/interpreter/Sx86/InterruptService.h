#pragma once

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class ThreadContext;

// Services an interrupt pending for the thread at `state`. With none pending it clears the
// thread's in-safe-point flag and returns. Otherwise it releases the atomic-operation lock
// when the thread holds it and delivers: a subject handler to run restarts the run loop
// (no return); else the flag is cleared and the call returns (without the lock).
void serviceInterruptReleasingAtomicLock(SubjectExecutionState state, ThreadContext* context, int reason);

// The reason the interpreter's own safe points (locked sections, host math calls) give.
constexpr int INTERPRETER_INTERRUPT_REASON = 14;

// The routine the interpreter's safe points call; tests put a double of their own here.
inline void (*interruptServiceReleasingAtomicLock)(SubjectExecutionState, ThreadContext*,
                                                   int) = &serviceInterruptReleasingAtomicLock;
