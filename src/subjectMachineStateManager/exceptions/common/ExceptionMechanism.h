#pragma once

#include <csignal>
#include <cstdint>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "utilities/Tlinux/HostKernelCalls.h"

class ThreadContext;
struct ExceptionState;

// How host signals become subject signals and how a subject handler runs: the classic
// mechanism or the fully precise one. One instance per process.
class ExceptionMechanism {
 public:
  virtual ~ExceptionMechanism();
  // Inside the host signal handler of the interrupted thread: resolves the signal through
  // its handler chains.
  virtual HandleResponse handleHostSignal(ThreadContext* context, siginfo_t* info, ExceptionState* state) = 0;
  // Makes interruptedState the exact subject state of the interruption, or defers the signal.
  virtual void getPreciseState(siginfo_t* info, ExceptionState* state, ThreadContext* context) = 0;
  // Delivers the signal to the subject's handler.
  virtual HandleResponse runSubjectHandler(siginfo_t* info, ExceptionState* state, ThreadContext* context) = 0;
  virtual void restoreContextAfterHandler();
  // From sigreturn: continues the subject at the state; does not return.
  virtual void returnToRunLoop(ThreadContext* context, SubjectExecutionState state) = 0;
  // Installs the host mask for running subject code.
  virtual void setRunMask(ThreadContext* context, SubjectExecutionState state);
  // A subject signal raised by the translator itself.
  virtual void raiseSubjectSignal(ThreadContext* context, siginfo_t* info, SubjectExecutionState current,
                                  SubjectExecutionState delivery) = 0;
  // At a point where the subject's state is exact (a safe point, an instruction's start, a
  // sigreturn): the handler contexts the subject has left without their return (a longjmp
  // out of the handler) are released from the thread's current context outwards, each
  // handing the subject's state to the one it interrupted. Answers the thread's context
  // from then on, which the caller runs the subject on (its run loop restarted when it
  // differs from the one given). Translated code's safe points use this too.
  virtual ThreadContext* releaseLeftHandlerContexts(ThreadContext* context);

  // The host mask the translator inherited becomes the thread's subjectSignalMask (once,
  // for the first thread, before its run loop). A failure is an internal error.
  static void initialiseProgramMask(ThreadContext* context);
  // The host mask call initialiseProgramMask reads the mask through; tests put a failing
  // one here.
  inline static int (*hostMaskCall)(int how, const sigset_t* set, sigset_t* old) = &hostSignalMask;
};

// The process's exception mechanism; null until start-up creates it.
extern ExceptionMechanism* theExceptionMechanism;

// True once the fully precise mechanism exists; false under the classic mechanism.
extern bool preciseMechanismActive;
// The precision new translations must provide (0, 1, 63; 64 under the classic mechanism).
extern std::uint32_t partitionManagerMode;

// A change of the process that needs more precision of new translations (1, 2 and 8 from
// thread and process creation, 0x10 from shared writable memory): while the fully precise
// mechanism is active and the bits are not all set already, they are ORed into
// partitionManagerMode, any combination beyond 1 becoming 63, and the code manager is asked
// to flush and to give its partitions the new mode word; under the classic mechanism
// nothing changes.
void raisePartitionManagerMode(ThreadContext* context, std::uint32_t bits);

// Where the host signal actions end: the calling thread's context (the listener's own on
// the daemon-link listener thread; elsewhere the thread manager's, fatal when it has
// none) and the mechanism's handleHostSignal. A null siginfo becomes a zeroed one that
// carries only the signal number.
HandleResponse dispatchToCurrentContext(ExceptionMechanism* mechanism, int signal, siginfo_t* info,
                                        ExceptionState* state);
