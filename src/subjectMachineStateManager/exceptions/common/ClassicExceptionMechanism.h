#pragma once

#include <csignal>

#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

// The classic exception mechanism: a subject signal is taken where the host signal found
// the thread, and the subject's handler runs at once, inside the host signal handler, in
// a nested run loop on a signal context of the thread's own. Translations need no
// precision under it.
class ClassicExceptionMechanism : public ExceptionMechanism {
 public:
  // Clears preciseMechanismActive and sets partitionManagerMode to 64; the signal set
  // starts empty and the subject mask with every bit set.
  ClassicExceptionMechanism();
  ~ClassicExceptionMechanism() override;

  // The signal manager's classic walk of the handler chains.
  HandleResponse handleHostSignal(ThreadContext* context, siginfo_t* info, ExceptionState* state) override;
  // Nothing: the subject state is what the thread holds.
  void getPreciseState(siginfo_t* info, ExceptionState* state, ThreadContext* context) override;
  // Delivers the signal on a signal context and runs the handler there in a run loop of its
  // own until its sigreturn; the thread's own context then takes over again. The handler
  // runs with the host mask of the interrupted code (the host signal context's), host
  // signals are blocked only while the signal context is prepared, and the caller's mask
  // is back on return.
  // A delivery at an exact state (no host signal context: a safe point; or an instruction's
  // fault) first releases the handlers the subject left, restarting the run loop of the
  // context that is left with the signal pending; a signal the subject's mask blocks is
  // queued. Its handler's frame carries the subject's mask, and its return hands the state
  // sigreturn restored to the interrupted context (interruptedState and registers).
  // A host signal that found the thread running subject code, or just after a native call
  // ended, waits for the next safe point (REQUIRE_RETURN): its handler then runs at an
  // exact state. One that found translated code running has no safe point near: its handler
  // runs at once with the subject's registers taken from the host's, and its return goes
  // back into that code. Any other (a thread waiting in a native call) runs at once too.
  HandleResponse runSubjectHandler(siginfo_t* info, ExceptionState* state, ThreadContext* context) override;
  ThreadContext* releaseLeftHandlerContexts(ThreadContext* context) override;
  // Back to the thread's own context, keeping the signal context (a fatal signal follows).
  void restoreContextAfterHandler() override;
  // From a handler's sigreturn: leaves the handler's run loop, keeping the state for the
  // interrupted context. With no handler running on the context (the subject's own
  // sigreturn, or one for a handler already released) the run loop goes on at the state.
  [[noreturn]] void returnToRunLoop(ThreadContext* context, SubjectExecutionState state) override;
  // The fault or trap of the subject's instruction (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
  // SIGTRAP) goes to the subject at `delivery` with its record (the signal manager's
  // deliverInstructionFault): a handler that returns continues there, no handler ends the
  // process by the signal's default action. Another signal is raised in the host process.
  void raiseSubjectSignal(ThreadContext* context, siginfo_t* info, SubjectExecutionState current,
                          SubjectExecutionState delivery) override;

  sigset_t signalSet;
  sigset_t subjectSignalMask;
};
