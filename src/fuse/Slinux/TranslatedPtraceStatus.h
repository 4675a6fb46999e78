#pragma once

#include <pthread.h>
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
class TranslatedPtraceStatus : public PtraceStatus {
 public:
  TranslatedPtraceStatus() = default;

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
  // Tells the tracer of a stop of the given kind with its status word (nothing for the
  // silent stop of a new child), without waiting.
  void notifyTracer(ThreadContext* context, int kind, int status);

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
};
