#pragma once

#include <pthread.h>

#include <csignal>
#include <cstdint>

#include "utilities/common/Lite_Map.h"

class ThreadContext;
struct SubjectExecutionState;

// The si_code of the SIGSEGV that restarts a thread for its tracer (the ptrace restart
// signal).
constexpr int PTRACE_RESTART_CODE = static_cast<int>(0xff110000);

// The ptrace emulation state of one thread, in its initial form: not traced, no
// requests, no tracees. The ptrace emulation fills in the rest.
class PtraceStatus {
 public:
  // Events a tracer may ask to be told of (each with its PTRACE_O_ option).
  enum Event { SYSCALL_EVENT, FORK_EVENT, VFORK_EVENT, CLONE_EVENT, EXEC_EVENT, VFORK_DONE_EVENT };

  // The stop of a thread at a signal's delivery, as the tracer sees it.
  static constexpr int SIGNAL_STOP = 2;
  // How the tracer last restarted the thread: a single step.
  static constexpr std::uint32_t SINGLE_STEP_RESTART = 2;

  PtraceStatus();
  virtual ~PtraceStatus();
  PtraceStatus(const PtraceStatus&) = delete;
  PtraceStatus& operator=(const PtraceStatus&) = delete;

  bool isTraced() const { return tracerId != -1; }

  // The stops of a traced thread at the entry and the exit of a system call: true when the
  // tracer changed the registers or the state. An untraced thread does not stop.
  bool stopAtSyscallEntry(ThreadContext* context, SubjectExecutionState* state);
  virtual bool stopAtSyscallExit(ThreadContext* context, SubjectExecutionState* state);
  // The thread becomes a tracee of its tracer (after a traced execve); untraced: nothing.
  void becomePtraced(ThreadContext* context, ThreadContext* tracee);
  // Waits until the tracer restarts the thread from an event stop; true when the tracer
  // asks for a signal to be delivered. Untraced: no waiting, false.
  bool waitForRestart(ThreadContext* context, Event event);
  // A stop of the given kind with the signal status and siginfo, until the tracer restarts
  // the thread: *stateChanged when the tracer changed the state (written back), and
  // *deliverSignal with info replaced when it asks for a signal to be delivered. Untraced:
  // no stop, both false.
  virtual void waitForRestart(ThreadContext* context, int kind, SubjectExecutionState* state, int status,
                              siginfo_t* info, bool* deliverSignal, bool* stateChanged);
  // Raises SIGTRAP for the subject with si_code TRAP_TRACE at the state, through the
  // exception mechanism: a single step is done. Without a mechanism: nothing.
  void raiseSingleStepTrap(ThreadContext* context, SubjectExecutionState state);
  // Tells every tracee of the thread that its tracer has news. Without tracees: nothing.
  virtual void notifyAllTracees(ThreadContext* context);
  // Whether the thread traces the process or thread of that id.
  bool hasTracee(int id) const { return traceeMap->lookup(id) != nullptr; }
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
  std::uint32_t restartKind;  // SINGLE_STEP_RESTART, or another way of continuing
  // The next signal-delivery stop is skipped once (the signal came from the tracer itself).
  std::uint8_t skipNextSignalStop;
  // The thread waits in wait4 or rt_sigsuspend: the thread interrupt must not end the wait.
  std::uint8_t inBlockingWait;
};
