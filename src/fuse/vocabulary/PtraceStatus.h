#pragma once

#include <pthread.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>

#include "fuse/vocabulary/PtraceMessage.h"
#include "fuse/vocabulary/SyscallError.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "utilities/common/LiteList.h"
#include "utilities/common/Lite_Map.h"

class ThreadContext;
struct SubjectExecutionState;
struct UserRegsImage;
struct FPRegisterRecord;

// The ptrace emulation state of one thread, in its initial form: not traced, no
// requests, no tracees. The ptrace emulation fills in the rest.
class PtraceStatus {
 public:
  // Events a tracer may ask to be told of (each with its PTRACE_O_ option).
  enum Event { SYSCALL_EVENT, FORK_EVENT, VFORK_EVENT, CLONE_EVENT, EXEC_EVENT, VFORK_DONE_EVENT, EXIT_EVENT };

  // The stop of a thread at a signal's delivery, as the tracer sees it.
  static constexpr int SIGNAL_STOP = 2;
  // How the tracer last restarted the thread: stopping at system calls, a single step.
  static constexpr std::uint32_t SYSCALL_RESTART = 1;
  static constexpr std::uint32_t SINGLE_STEP_RESTART = 2;
  // The stops of thread and process creation: a new traced child's first stop, a forked
  // child's SIGSTOP, the parent's fork, vfork-done and clone stops, a new thread's SIGSTOP.
  static constexpr int NEW_CHILD_STOP = 0;
  // The stops at a system call's entry and exit, after an execve, and at a vfork.
  static constexpr int SYSCALL_STOP = 1;
  static constexpr int EXEC_STOP = 3;
  static constexpr int FORKED_CHILD_SIGSTOP = 4;
  static constexpr int FORK_STOP = 5;
  static constexpr int VFORK_STOP = 6;
  static constexpr int VFORK_DONE_STOP = 7;
  static constexpr int CLONE_STOP = 8;
  static constexpr int NEW_THREAD_SIGSTOP = 9;
  // The stop of a thread about to end, under PTRACE_O_TRACEEXIT.
  static constexpr int EXIT_STOP = 10;
  // The request a tracer's tkill of SIGSTOP (or SIGKILL) to its tracee becomes.
  static constexpr int STOP_REQUEST = 20;

  // An entry of a tracer's request queue, which its emulated wait consumes.
  struct PtraceRequest {
    // The kinds: a new thread or child is to be traced; a tracee stopped; a tracee ended.
    static constexpr std::uint32_t ATTACH = 0;
    static constexpr std::uint32_t STOPPED = 1;
    static constexpr std::uint32_t ENDED = 2;

    std::int32_t processId;  // the process of the thread (0 when not known)
    std::int32_t threadId;   // the thread, as the tracer's wait reports it
    std::uint32_t kind;
    std::int32_t value;  // STOPPED: the status word of the stop
    std::uint8_t usage[sizeof(struct rusage)];
    std::int32_t waitStatus;  // ENDED: the host's wait status
  };
  using RequestQueue = LiteList<PtraceRequest*>;

  PtraceStatus();
  virtual ~PtraceStatus();
  PtraceStatus(const PtraceStatus&) = delete;
  PtraceStatus& operator=(const PtraceStatus&) = delete;

  bool isTraced() const { return tracerId != -1; }

  // The stops of a traced thread at the entry and the exit of a system call: true when the
  // tracer changed the registers or the state. An untraced thread does not stop.
  virtual bool stopAtSyscallEntry(ThreadContext* context, SubjectExecutionState* state);
  virtual bool stopAtSyscallExit(ThreadContext* context, SubjectExecutionState* state);
  // The thread becomes a tracee of its tracer (after a traced execve); untraced: nothing.
  virtual void becomePtraced(ThreadContext* context, ThreadContext* caller);
  // Waits until the tracer restarts the thread from an event stop (SIGTRAP with the event's
  // bits, at the thread's current state); true when the tracer asks for a signal to be
  // delivered, which is then the thread's pending interrupt. Untraced: no waiting, false.
  virtual bool waitForRestart(ThreadContext* context, Event event);
  // A stop of the given kind with the signal status and siginfo, until the tracer restarts
  // the thread: *stateChanged when the tracer changed the state (written back), and
  // *deliverSignal with info replaced when it asks for a signal to be delivered. Untraced:
  // no stop, both false.
  virtual void waitForRestart(ThreadContext* context, int kind, SubjectExecutionState* state, int status,
                              siginfo_t* info, bool* deliverSignal, bool* stateChanged);
  // Raises SIGTRAP for the subject with si_code TRAP_TRACE at the state, through the
  // exception mechanism: a single step is done. Without a mechanism: nothing.
  void raiseSingleStepTrap(ThreadContext* context, SubjectExecutionState state);
  // The thread interrupt of a traced thread whose stop was requested: the thread stops with
  // SIGSTOP. info may be replaced by the signal the tracer lets through. 0 (not handled)
  // unless a stop was requested; 1 when no signal is to be delivered.
  virtual int handleStopRequest(ThreadContext* context, siginfo_t* info);
  // The signal becomes the thread's pending interrupt (every host signal stays blocked
  // until it is delivered at the next safe point).
  void addPendingSignal(ThreadContext* context, const siginfo_t* info);
  // The word of the published register image at offset, its two low bits cleared, or 0 for a
  // word of the debug registers (252 to 280): 0 with *word; EIO while no image is
  // published or past the image.
  int peekUser(std::uint32_t offset, std::uint32_t* word) const;
  // Sets the word of the published register image at offset (a multiple of 4, at most 64):
  // 0, or EIO.
  int pokeUser(std::uint32_t offset, std::uint32_t word);
  // The way in of the ptrace requests of the thread's tracer: every host signal blocked
  // (the previous mask into saved, when given) and the mutex held; and the way out.
  void lockForRequest(sigset_t* saved);
  void unlockAfterRequest(const sigset_t* saved);

  // Tells every tracee of the thread that its tracer has news. Without tracees: nothing.
  virtual void notifyAllTracees(ThreadContext* context);
  // Whether the thread traces the process or thread of that id.
  bool hasTracee(int id) const { return traceeMap->lookup(id) != nullptr; }
  // A tracee id enters the map with the process that runs it and its host start time (0
  // unknown); forgetTracee drops every entry of the id.
  void addTracee(int id, int process, std::uint64_t startTime);
  void forgetTracee(int id);
  // Whether id is still the tracee that entered the map: false when it is no tracee, when it
  // is gone (startTimeNow 0), or when its id now names a process of another start time,
  // whose entry is then dropped. An entry of unknown start time is taken as it is.
  bool isSameTracee(int id, std::uint64_t startTimeNow);
  // status with the event's code (bits 8-15; 0x80 for a system-call stop) when the tracer
  // enabled the event's option, else status unchanged.
  int addEventToWaitStatus(ThreadContext* context, Event event, int status) const;

  // Under PTRACE_O_TRACEEXIT a traced thread stops for its tracer before it ends, the wait
  // status its end gives as the stop's event message. Otherwise, or untraced: nothing.
  void stopBeforeEnd(ThreadContext* context, int waitStatus);

  // Thread and process creation.
  // Waits until the tracer's side knows the new child pid of a traced fork. Untraced: no
  // waiting.
  virtual void waitForChildPid(ThreadContext* context, int pid);
  // The thread stops being traced (a forked or vfork child its tracer does not follow).
  virtual void detachTracer(ThreadContext* context);
  // A new traced thread tells its tracer of itself and waits, without a stop the tracer
  // sees, until the tracer has taken it on: true when the tracer changed the state.
  // Untraced: nothing, false.
  bool announceToTracer(ThreadContext* context, SubjectExecutionState* state);
  // Tells the thread's tracer of a new traced child (process pid, thread tid). Untraced:
  // nothing.
  virtual void notifyTracerOfChild(ThreadContext* context, int pid, int tid);
  // Tells the thread's tracer that the process ends with the wait status. Untraced:
  // nothing.
  virtual void notifyTracerOfEnd(ThreadContext* context, int waitStatus);

  // Waiting for children.
  // Before the thread suspends itself for a signal: takes on the traced children that wait
  // to be attached. Without traced children: nothing.
  virtual void attachToChildren(ThreadContext* context);
  // Answers a wait for pid from the ptrace emulation (a tracee that stopped): true with the
  // result, status and usage filled in. Untraced, without tracees: false.
  virtual bool dealWithPtraceRequests(ThreadContext* context, int pid, SyscallReturn* result, int* status,
                                      struct rusage* usage);
  // Whether the ptrace emulation consumes the child event a host wait reported. Untraced:
  // false.
  virtual bool dealWithPtracedChildEvents(ThreadContext* context, int pid, int status);
  // Sends a ptrace request of the given type from the thread to its tracee tid; the
  // tracee's answer is the result. Without such a tracee: ESRCH.
  virtual SyscallReturn sendPtraceRequestToThread(ThreadContext* context, SyscallError error, int tid, int request);

  // The tracer's messages. Sends message to the translator of process pid and waits for its
  // answer: the reply's result with *error its flag, the whole reply copied to reply when
  // given. A process that is gone, or a thread that cannot send: ESRCH with *error set.
  virtual int sendPtraceRequest(ThreadContext* context, bool* error, void* unused, int pid,
                                const PtraceMessage* message, PtraceMessage* reply);
  // As sendPtraceRequest, to the process that runs thread tid (by the tracee map; tid
  // itself when the map does not know it).
  int sendPtraceRequestToThread(ThreadContext* context, bool* error, void* unused, int tid,
                                const PtraceMessage* message, PtraceMessage* reply);

  // The tracer's request queue. Appends request (the queue takes it) under the mutex with
  // host signals blocked; the queue is made at the first request.
  void queueRequest(PtraceRequest* request);
  // Whether a request of the kind about thread id waits in the queue.
  bool hasQueuedRequest(int id, std::uint32_t kind);
  // Whether a wait for pid may be answered by a tracee that is not a child of the host
  // process: pid is one, or pid is -1 and the thread traces any.
  bool waitsForTracees(int pid) const;
  // Takes the first request a wait for pid answers: pid -1 any, another pid the requests
  // about that thread and every attach request. Null when none; the caller owns it. A wait
  // for a process group (pid 0 or below -1) is an internal error.
  PtraceRequest* getNextPtraceRequest(int pid);

  int tracerId;           // -1 when the thread is not traced
  std::uint32_t options;  // the tracer's PTRACE_O_ options
  int newChildId;         // the last thread or process this thread created, -1 before any
  // An interrupted system call that the tracer's restart issues again.
  std::uint8_t syscallRestartMarked;
  std::uint32_t restartSyscallNumber;
  RequestQueue* requestQueue;  // null before the first request
  LiteListPool<PtraceRequest*>* requestPool;
  Lite_Map<int, int>* traceeMap;
  Lite_Map<int, std::uint64_t>* traceeStartTimes;
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  // TRACER_TOLD_AT_EXEC; carried across an execve.
  std::uint32_t flags;
  // A vfork child's TRACEME: its parent, the tracer, waits in the vfork and can take it on
  // only once the child has executed a program, whose start tells the tracer of it.
  static constexpr std::uint32_t TRACER_TOLD_AT_EXEC = 1;
  std::uint32_t restartKind;  // SINGLE_STEP_RESTART, or another way of continuing
  // The next signal-delivery stop is skipped once (the signal came from the tracer itself).
  std::uint8_t skipNextSignalStop;
  // A signal stop came inside the current system call: its exit stop follows the way of
  // restarting in force before that stop (a stop the kernel makes after the call's exit).
  std::uint8_t signalStopInCall;
  std::uint32_t restartKindBeforeCallStop;
  // The thread waits in wait4 or rt_sigsuspend, in the host: calls that the thread interrupt
  // may end and that are then issued again. Set by the thread, read by its listener.
  std::uint8_t inBlockingWait;
  // The thread waits in a stop until its tracer restarts it.
  std::uint8_t stoppedForTracer;
  // The signal the tracer's restart delivers (0: none); set when a restart delivered one.
  std::uint32_t restartSignal;
  bool signalDelivered;
  // While stopped: the published i386 register and x87 images, null otherwise.
  UserRegsImage* userRegs;
  FPRegisterRecord* fpRegs;
  // The siginfo of the current stop (the tracer may replace it).
  siginfo_t siginfo;
  // The message of the current event (GETEVENTMSG): a child just made by fork, clone or
  // vfork, carried in the fork event, or the wait status of an exit stop; 0 otherwise.
  int childPid;
  // A stop of this thread was asked for (served at its next thread interrupt).
  bool stopRequested;
  // The first SIGSTOP stop of a traced vfork's child is told to its parent, whose vfork
  // stop tells the tracer of both (as a fork's under TRACEFORK).
  bool firstStopToParent;
  // The tracer's host start time when tracing began (clock ticks since boot, 0 unknown): a
  // process that now wears the tracer's id with another start time is not the tracer.
  std::uint64_t tracerStartTime;

  // A signal the tracer saw at a stop and let through carries a mark in the last word of
  // its siginfo (a word no siginfo form uses, which the subject's copy never takes): its
  // delivery, later at a safe point or after it waited in a queue, does not stop the thread
  // again. The host signal entry clears the word of every signal the host hands in.
  static void markLetThrough(siginfo_t* info);
  static bool wasLetThrough(const siginfo_t* info);
  static void clearLetThroughMark(siginfo_t* info);

  // Set while the tracee-stop handlers of a traced process are installed.
  static bool stopHandlersInstalled;

  // What /proc shows as the state "T (tracing stop)".
  bool isTracedAndStopped() const { return isTraced() && stoppedForTracer != 0; }
};

// The trap of a single step, raised on the thread's ptrace state (the interpreter's
// raiseSingleStepTrap link).
void raiseThreadSingleStepTrap(ThreadContext* context, SubjectExecutionState state);
