#pragma once

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class BasicBlockCommon;
class ThreadContext;

// The safe-point services: translator code calls them where the subject state is exact,
// with that state and the thread's context. Each clears the thread's inTranslator and its
// native-call mark (inNativeSyscall) and returns when no interrupt is pending; otherwise it sets inTranslator and lets the
// signal manager handle the interrupt at the state. A subject handler to run restarts the
// run loop from there (no return); otherwise the call returns with inTranslator clear.
namespace interruptService {

// The service every other one is made of; runLoopEntry is handleInterrupt's restart flag
// (the run loop then sets the run mask itself). With an interrupt pending,
// beforeHandling (when given) runs once inTranslator is set, just before the handling.
void serviceInterrupt(SubjectExecutionState state, ThreadContext* context, bool runLoopEntry,
                      void (*beforeHandling)(ThreadContext* context) = nullptr);

// Whether the safe points before the code runs (run-loop entry, a block's start) leave a
// pending interrupt alone: a signal pending again as soon as its handler returned waits
// until the interrupted code has gone on (resumeBeforeInterrupt). True: the caller goes
// on as with nothing pending.
bool waitsForTheCodeToGoOn(ThreadContext* context);

// System-call entry, interpreter handlers and the substitute routines (where the code has
// gone on).
void serviceInterruptAtSafePoint(SubjectExecutionState state, ThreadContext* context);
// At the start of a block (exec-stub cores, block lookups): the block's tag and address.
void serviceInterruptAtBlock(const BasicBlockCommon* block, ThreadContext* context);
// At run-loop entry: with nothing pending, a queued subject signal that the subject's mask
// allows becomes the pending interrupt first (the thread's queue before the process's);
// then the service, with the restart flag.
void serviceInterruptAtRunLoopEntry(SubjectExecutionState state, ThreadContext* context);

}  // namespace interruptService
