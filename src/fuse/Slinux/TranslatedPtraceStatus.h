#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>

#include <csignal>
#include <cstdint>

#include "fuse/vocabulary/PtraceMessage.h"
#include "fuse/vocabulary/PtraceStatus.h"

class ThreadContext;
struct SubjectExecutionState;

// The ptrace state of a thread of this translator: the record of the vocabulary with the
// operations that talk to other translator processes. Every thread context of the process
// emulation holds one; an untraced thread answers as the record does.
//
// The tracee's side: its stops (system calls, signals, exec, fork, clone and vfork), the
// wait for its tracer's restart with the published register images, the notices to the
// tracer and the signal handlers a traced process needs.
//
// The tracer's side: its messages to the translators of its tracees, the request queue its
// emulated wait consumes, and the host-level control of the traced translator processes.
class TranslatedPtraceStatus : public PtraceStatus {
 public:
  TranslatedPtraceStatus() = default;
  using PtraceStatus::sendPtraceRequestToThread;

  bool stopAtSyscallEntry(ThreadContext* context, SubjectExecutionState* state) override;
  bool stopAtSyscallExit(ThreadContext* context, SubjectExecutionState* state) override;
  void becomePtraced(ThreadContext* context, ThreadContext* caller) override;
  bool waitForRestart(ThreadContext* context, Event event) override;
  void waitForRestart(ThreadContext* context, int kind, SubjectExecutionState* state, int status, siginfo_t* info,
                      bool* deliverSignal, bool* stateChanged) override;
  int handleStopRequest(ThreadContext* context, siginfo_t* info) override;
  void waitForChildPid(ThreadContext* context, int pid) override;
  void detachTracer(ThreadContext* context) override;
  // Tells the tracer of a new traced child (process pid, thread tid) and waits for its
  // answer: the tracer takes it on.
  void notifyTracerOfChild(ThreadContext* context, int pid, int tid) override;
  // Where the host has no ptrace, a tracer that is not the parent learns of the end only
  // so: the notice goes without waiting.
  void notifyTracerOfEnd(ThreadContext* context, int waitStatus) override;
  // Tells the tracer of a stop of the given kind with its status word (nothing for the
  // silent stop of a new child), without waiting.
  void notifyTracer(ThreadContext* context, int kind, int status);
  // Tells the tracer, without waiting, that the new child still waits to be taken on.
  void tellTracerStillWaiting(ThreadContext* context);

  // What tests replace.
  // The wait for the restart until the deadline (pthread_cond_timedwait's answer).
  static int (*timedWait)(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline);
  // The host start time of a process (clock ticks since boot), 0 when it is gone.
  static std::uint64_t (*hostStartTime)(int pid);
  // Sends a notice to process pid's ptrace handler without waiting for an answer.
  static void (*sendNotice)(ThreadContext* context, int pid, const PtraceMessage* message);

  // Whether the tracer that started tracing the thread is gone: no process of its id, or
  // one that started at another time.
  bool isTracerGone() const;

  // The tracer's side.
  int sendPtraceRequest(ThreadContext* context, bool* error, void* unused, int pid, const PtraceMessage* message,
                        PtraceMessage* reply) override;
  void attachToChildren(ThreadContext* context) override;
  bool dealWithPtraceRequests(ThreadContext* context, int pid, SyscallReturn* result, int* status,
                              struct rusage* usage) override;
  bool dealWithPtracedChildEvents(ThreadContext* context, int pid, int status) override;
  void notifyAllTracees(ThreadContext* context) override;
  // A tracee's change of state at host level: wait4 on pid (WNOHANG unless blocking). A
  // stop is continued, an end is queued for the wait as an ENDED request. What the wait
  // returned.
  int pollTracedChild(ThreadContext* context, int pid, bool blocking);
  // Continues a traced translator stopped at host level: a SIGSTOP becomes the restart
  // signal, an exec trap is swallowed, other signals are passed on.
  void continueStoppedChild(ThreadContext* context, pid_t pid, int hostStatus);
  // Takes host control of the translator of thread pid and lets it run on (with the
  // restart signal when asked): 0, or the errno of the attach.
  static int attachToChildProcess(ThreadContext* context, pid_t pid, bool withRestartSignal);
  static void setTargetPtraceOptions(pid_t pid);
  static void waitForChildToStop(pid_t pid);
  // Puts the tracer's notify handler on SIGCHLD, once per process.
  static void registerTracerNotifyHandler(ThreadContext* context);

 private:
  // A queued attach request: the tracee is taken on and told so.
  void serveAttachRequest(ThreadContext* context, PtraceRequest* request);
};
