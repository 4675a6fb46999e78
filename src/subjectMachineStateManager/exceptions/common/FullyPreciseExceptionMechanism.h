#pragma once

#include <csignal>
#include <cstdint>

#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

// The fully precise exception mechanism: every subject signal is seen at an exact x86
// instruction boundary with the exact x86 state. A signal that finds translated code is
// resolved through the block's fault map, or by stepping the code forward in the PowerPC
// target interpreter until it reaches a fault point or a place of the translator whose
// state is known; a signal that finds the translator's own code waits as the thread's
// pending interrupt until its next safe point. Handlers always run from the run loop, at
// the state they interrupted, and their sigreturn restarts the run loop.
class FullyPreciseExceptionMechanism : public ExceptionMechanism {
 public:
  // Sets preciseMechanismActive and the partition-manager mode (63 when full precision is
  // asked for from the start, else 0), then installs the host action of INTERP_ONLY_SIGNAL on the calling thread's context
  // with handleInterpOnlySignal first on its target chain. A failure is an internal error.
  explicit FullyPreciseExceptionMechanism(bool fullPrecisionFromStart);
  ~FullyPreciseExceptionMechanism() override;

  // The signal manager's precise walk of the handler chains.
  HandleResponse handleHostSignal(ThreadContext* context, siginfo_t* info, ExceptionState* state) override;
  // Either interruptedState holds the exact state of the interruption, or the signal has
  // become the thread's pending interrupt (interruptPending set; the host signal context's
  // mask then blocks every signal but SIGSEGV until a safe point serves it).
  void getPreciseState(siginfo_t* info, ExceptionState* state, ThreadContext* context) override;
  // A signal the subject blocks is queued; otherwise it is delivered on the same context at
  // interruptedState.
  HandleResponse runSubjectHandler(siginfo_t* info, ExceptionState* state, ThreadContext* context) override;
  // Every host signal blocked, then the run loop restarts at the state, where the code runs
  // on before a pending interrupt is delivered (resumeBeforeInterrupt).
  [[noreturn]] void returnToRunLoop(ThreadContext* context, SubjectExecutionState state) override;
  // The subject's mask, without the signals the translator keeps for itself, becomes the
  // host mask.
  void setRunMask(ThreadContext* context, SubjectExecutionState state) override;
  // With an interrupt pending already, that one is handled at `current` (the raising
  // instruction runs again afterwards); otherwise the raised signal becomes the pending
  // interrupt and is handled at `delivery`.
  void raiseSubjectSignal(ThreadContext* context, siginfo_t* info, SubjectExecutionState current,
                          SubjectExecutionState delivery) override;

  // The target chain's handler of INTERP_ONLY_SIGNAL: memory-consistency control's requests
  // and a requested flush are served, the thread leaves its partition and restarts at its
  // precise state.
  static HandleResponse handleInterpOnlySignal(siginfo_t* info, ExceptionState* state, ThreadContext* context);

  // The most instructions one resolution steps before it gives up and defers the signal.
  static constexpr unsigned MAXIMUM_STEPS = 1u << 20;
};

// Whether a signal was raised by the instruction that was interrupted: SIGILL, SIGFPE,
// SIGSEGV and SIGBUS, unless a process sent it (si_code 0 or below: kill, tkill, sigqueue) or
// it is the translator's mark of a restarted ptrace stop.
bool isSynchronousSignal(int signal, const siginfo_t* info);
