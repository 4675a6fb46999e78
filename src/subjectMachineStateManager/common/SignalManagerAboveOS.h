#pragma once

#include <csignal>
#include <cstdint>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "subjectMachineStateManager/exceptions/common/PendingSignalQueue.h"
#include "utilities/common/StaticLock.h"

class ThreadContext;
struct ExceptionState;

// The process's signal manager, between the host signals that reach the translator and
// the subject's view of signals: host masks, handler registration, the walks of the
// handler chains under either exception mechanism, deferral of signals that arrive while
// a thread holds static locks, delivery of a pending interrupt and the queue of signals
// sent to the process while the subject blocks them.
class SignalManagerAboveOS {
 public:
  // Picks INTERP_ONLY_SIGNAL and sets up the fault-code normaliser (both probed).
  SignalManagerAboveOS();
  virtual ~SignalManagerAboveOS();
  SignalManagerAboveOS(const SignalManagerAboveOS&) = delete;
  SignalManagerAboveOS& operator=(const SignalManagerAboveOS&) = delete;

  // Host masks, through the raw rt_sigprocmask (the C library's own signals included).
  static int blockAllSignals(sigset_t* saved);
  static int restoreAllSignals(const sigset_t* saved);
  // Under the fully precise mechanism only: blocks everything until setRunMask.
  static void blockAllSignalsUntilSetRunMask();

  // Installs a host action (every host signal blocked while it runs) and, on success,
  // appends the handler to the slot of the signal's chain (the SUBJECT_SIGNAL slot takes
  // the handler value as subject type). Returns the host result.
  // `handler` is a handler (handlerValue) or, for SUBJECT_SIGNAL, a subject type.
  int registerHostHandler(ThreadContext* context, int signal, struct sigaction* action, struct sigaction* previous,
                          std::uint32_t slot, std::uint64_t handler);
  static void addHandler(ThreadContext* context, std::uint64_t handler, std::uint32_t slot, int signal, bool front);
  static void removeHandler(ThreadContext* context, std::uint64_t handler, std::uint32_t slot, int signal);
  static bool hasHandlers(ThreadContext* context, int signal);
  static bool isSubjectHandlerInstalled(ThreadContext* context, int signal);

  // The classic mechanism's walk: prefilters, filter, target, subject and error handlers.
  // A fault the prefilters mark as the subject's own access (subjectAccessFault) goes from
  // there to deliverInstructionFault at the interpreted instruction's start, or, for an
  // access of translated code, to deliverTranslatedCodeFault.
  HandleResponse callSignalhandlerChainsClassic(ThreadContext* context, siginfo_t* info, ExceptionState* state);
  // A fault or trap of the subject's own instruction, seen by the subject at `at` (state:
  // the host signal context, or null away from a host signal): the subject's disposition,
  // then the error handlers, then the signal's default action. A subject handler that
  // returns continues the subject at `at`, never in the abandoned instruction: this does
  // not return then. A handler that leaves by its own jump never comes back here.
  HandleResponse deliverInstructionFault(ThreadContext* context, siginfo_t* info, ExceptionState* state,
                                         SubjectExecutionState at);
  // A host fault at translated code's access of subject memory, seen by the subject where
  // the code stands: the subject's disposition (the mechanism runs a handler at once), then
  // the error handlers, then the default action. A handler that returns runs the access
  // again (REQUIRE_RETURN); one that leaves by its own jump never comes back here.
  HandleResponse deliverTranslatedCodeFault(ThreadContext* context, siginfo_t* info, ExceptionState* state);
  // The subject and error stages of a fault signal, delivered at an exact state or not;
  // ends the process by the default action (or the crash catcher) when no handler takes it.
  HandleResponse resolveFault(ThreadContext* context, siginfo_t* info, ExceptionState* state, bool exact);
  // The fully precise mechanism's walk: prefilters, the precise state, then the stages
  // from the precise point (restarting the run loop when asked).
  void callSignalhandlerChainsPreciseMode(ThreadContext* context, siginfo_t* info, ExceptionState* state);
  // Target, subject and error handlers (or the error handlers only); true: restart.
  bool callChainsFromPrecisePoint(ThreadContext* context, ExceptionState* state, siginfo_t* info, bool startAtError);
  // True when the signal was deferred (the thread holds static locks) or dropped.
  bool filterSignal(ThreadContext* context, siginfo_t* info, ExceptionState* state);

  // Delivers the thread's pending interrupt (and any raised meanwhile); true: restart.
  bool handleInterruptCore(SubjectExecutionState state, ThreadContext* context);
  HandleResponse handleInterrupt(SubjectExecutionState state, ThreadContext* context, bool runLoopEntry);
  // The signal becomes the thread's pending interrupt, or waits in its queue behind one.
  // Allocates nothing: host handlers hold signals so while the code they interrupted may be
  // inside the allocator.
  static void holdForSafePoint(ThreadContext* context, const siginfo_t* info);
  // Makes the first queued signal the subject's mask allows the pending interrupt.
  static void setBlockedSignalPendingFromCurrentMask(ThreadContext* context);
  // A wait under a mask of its own (sigsuspend; pselect6, ppoll and epoll_pwait given one),
  // as the kernel runs it. Before the wait: true when a signal queued while the subject's
  // mask held it back is due under `mask`; it is then the pending interrupt, judged against
  // `mask`, and the call ends with EINTR without waiting. With an interrupt pending already
  // the answer is false: the call is issued again after its delivery.
  static bool takeQueuedSignalForWait(ThreadContext* context, const sigset_t& mask);
  // After the wait: a signal that ended it (EINTR, the call not to be issued again) and
  // waits for delivery is judged against `mask`; otherwise the subject's mask holds.
  static void judgeWaitEndingSignal(ThreadContext* context, const sigset_t& mask, bool endedBySignal);
  // Queues a signal the subject's mask blocks, any but an instruction's fault (REQUIRE_RETURN):
  // one sent to the thread on its context, else on the process's queue.
  HandleResponse queueIfBlocked(siginfo_t* info, ThreadContext* context);
  // The signals queued for the thread (its own queue and the process's) join `set`.
  static void addQueuedSignals(ThreadContext* context, sigset_t* set);
  // The lowest-numbered signal of `wanted` queued for the thread, 0 when none.
  static int lowestQueuedSignal(ThreadContext* context, const sigset_t& wanted);
  // Takes the first queued instance of the signal (the thread's queue before the
  // process's) into *info; false when none is queued.
  static bool takeQueuedSignal(ThreadContext* context, int signal, siginfo_t* info);

  // Signals sent to the process, waiting while the subject blocks them. Guarded by
  // processSignalsLock, taken without a context and only with every host signal blocked.
  PendingSignalQueue processSignals;
  sigset_t allSignals;
  quenlarkStaticLock_t processSignalsLock;

  // Ignored dispositions carried across an execve; each covers signals 1 to `lastSignal`
  // and skips the two real-time signals the host C library reserves for itself (32, 33).
  // Marks every signal the host ignores now as ignored by the subject (start-up).
  static void inheritIgnoredSignals(ThreadContext* context, int lastSignal);
  // Gives every signal the subject ignores (but SIGKILL and SIGSTOP) a host SIG_IGN
  // action, keeping the previous host action in previous[signal] (before an execve).
  static void installIgnoredSignals(ThreadContext* context, struct sigaction* previous, int lastSignal);
  // Puts back the host actions kept by installIgnoredSignals (after a failed execve).
  static void restoreIgnoredSignalActions(ThreadContext* context, struct sigaction* previous, int lastSignal);
};

// Every host signal of the calling thread blocked while it lives.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() { SignalManagerAboveOS::blockAllSignals(&saved); }
  ~AllSignalsBlocked() { SignalManagerAboveOS::restoreAllSignals(&saved); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t saved;
};

// The process's signal manager; null until start-up creates it.
extern SignalManagerAboveOS* theSignalManager;
