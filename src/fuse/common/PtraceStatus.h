#pragma once

#include <pthread.h>

#include <cstdint>

#include "utilities/common/Lite_Map.h"

// The ptrace emulation state of one thread, in its initial form: not traced, no
// requests, no tracees. The ptrace emulation fills in the rest.
class ThreadContext;
struct SubjectExecutionState;

class PtraceStatus {
 public:
  // Events a tracer may ask to be told of (each with its PTRACE_O_ option).
  enum Event { SYSCALL_EVENT, FORK_EVENT, VFORK_EVENT, CLONE_EVENT, EXEC_EVENT, VFORK_DONE_EVENT };

  PtraceStatus();
  ~PtraceStatus();
  PtraceStatus(const PtraceStatus&) = delete;
  PtraceStatus& operator=(const PtraceStatus&) = delete;

  bool isTraced() const { return tracerId != -1; }

  // The stops of a traced thread at the entry and the exit of a system call: true when the
  // tracer changed the registers or the state. An untraced thread does not stop.
  bool stopAtSyscallEntry(ThreadContext* context, SubjectExecutionState* state);
  bool stopAtSyscallExit(ThreadContext* context, SubjectExecutionState* state);
  // The thread becomes a tracee of its tracer (after a traced execve); untraced: nothing.
  void becomePtraced(ThreadContext* context, ThreadContext* tracee);
  // Waits until the tracer restarts the thread from an event stop; true when the tracer
  // asks for a signal to be delivered. Untraced: no waiting, false.
  bool waitForRestart(ThreadContext* context, Event event);
  // status with the event's code (bits 8-15; 0x80 for a system-call stop) when the tracer
  // enabled the event's option, else status unchanged.
  int addEventToWaitStatus(ThreadContext* context, Event event, int status) const;

  int tracerId;           // -1 when the thread is not traced
  std::uint32_t options;  // the tracer's PTRACE_O_ options
  bool tracesSyscalls;    // the tracer stops the thread at system calls
  // An interrupted system call that the tracer's restart issues again.
  std::uint8_t syscallRestartMarked;
  std::uint32_t restartSyscallNumber;
  void* requestQueue;
  Lite_Map<int, int>* traceeMap;
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  std::uint32_t flags;
};
