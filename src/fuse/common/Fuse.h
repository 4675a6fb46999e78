#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "binUtils/stackBuilder-elf/AuxiliaryList.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "fuse/common/BaseFuse.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ArgvManager.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"

class QuenlarkServerChannel;
class ThreadContext;
class SubjectConventions;
struct ExceptionState;

// The process-emulation object: everything that belongs to the subject process as a whole.
// One exists per translator process (theFuse); it is built before any subject code runs.
class Fuse : public BaseFuse {
 public:
  explicit Fuse(const char* programPath = "");
  ~Fuse() override;

  // Hands all five arguments to transformProcPath (/proc paths are rewritten, others copied).
  int transformPath(ThreadContext* context, const char* in, char* out, std::size_t size, int extra) override;
  int setTargetSigaction(int signal, const struct sigaction* action, struct sigaction* previous) override;
  // The low 24 bits: a packed signal word without its flag byte.
  std::uint64_t maskSubjectWord(std::uint64_t value) override;
  // FU_INTERPRETER_FSROOT.
  const char* getInterpreterFsRoot() override;

  // The program's start hook, called by main: records the calling thread as the first
  // thread (mainThreadTid) and returns what the translator's start returns.
  static int runTranslator(int argc, char** argv, char** envp);
  // Builds the subject process for the first thread and returns its initial state. Until
  // programs are loaded: the daemon channel with its listener (recorded in
  // listenerThreadId and listenerContext, then let start), the check for a privileged
  // start, and the state FuseLinks::programEntryState gives.
  static SubjectExecutionState initialiseSubjectMachineState(ThreadContext* context);
  // The subject's auxiliary vector in i386 form: little-endian {type, value} word pairs in
  // list order, the AT_PLATFORM value being platformStringAddress. *outSize receives the
  // byte count; the caller frees the array with delete[].
  std::uint8_t* getSubjectAuxiliaryVector(std::uint32_t* outSize) const;
  // The entry translated code calls for the i386 system-call instruction.
  static void handleSyscall(ThreadContext* context);
  // The daemon link's hand-over around fork and vfork: a channel for a vfork child, made by
  // the parent before the vfork; the child's reconnection after a fork or a vfork (value is
  // passed on to the listener's creation); the parent's listener taken back once its vfork
  // child has executed a program or ended. In their least form they only count their calls
  // (daemonHandOvers); the child keeps using the channel it inherited.
  static void createServerChannelForChild(ThreadContext* parent, ThreadContext* child);
  static void reconnectDaemonAfterFork(ThreadContext* child);
  static void reconnectDaemonAfterVfork(ThreadContext* parent, ThreadContext* child, int value);
  static void cycleDaemonListenerForVfork(ThreadContext* parent, QuenlarkServerChannel* childChannel);
  struct DaemonHandOvers {
    int channelsForChildren;
    int forkReconnections;
    int vforkReconnections;
    int listenerCycles;
    int lastVforkValue;
  };
  inline static DaemonHandOvers daemonHandOvers{};

  // Deletes the thread's daemon server channel, when it has one, and forgets it; an
  // orphaned listener calls this just before it exits. The first two arguments are unused.
  static void destroyServerChannel(void* unused, void* unusedToo, ThreadContext* context);
  // Whether a peeked file kind is a subject executable.
  bool isSubjectBinaryKind(int kind) const;

  // The subject memory layout, set once at construction.
  static std::uint64_t getSubjectStackTop();
  static std::uint64_t getSubjectStackLimit();
  static std::uint64_t getSubjectMmapBase();
  static void setSubjectStackTop(std::uint64_t value);
  static void setSubjectStackLimit(std::uint64_t value);
  static void setSubjectMmapBase(std::uint64_t value);

  // The subject's stack grows down from the stack top on demand, within RLIMIT_STACK;
  // every growth lowers the stack limit word to the new bottom of the stack mapping.
  // Grows the stack mapping so that it reaches down to address: the new bottom is the
  // 64 KiB boundary below address, the new part gets subjectStackProtection and the
  // stack's area record is moved to cover it. False, with nothing changed, when the stack
  // would exceed a finite RLIMIT_STACK or the new part would meet another mapping. The
  // caller holds memoryMapLock.
  static bool tryToAllocateMoreSubjectStack(ThreadContext* context, SubjectAddress address);
  // SIGSEGV prefilter: an unmapped access below the stack limit and within RLIMIT_STACK of
  // the stack top (20 MiB when the limit is infinite) grows the stack (REQUIRE_RETURN).
  // Under the fully precise mechanism in its strictest mode it takes itself off the chain.
  static HandleResponse sigHandlerStackExtend(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // SIGSEGV target handler: a write to a write-protected page of translated code
  // (checkSubjectPageAccess) is retried interpreted, an unmapped access just below ESP
  // grows the stack (both REQUIRE_RESTART); faults landing in the address-cropping trap
  // regions are internal errors; a sent SIGSEGV the subject ignores or blocks is dropped.
  static HandleResponse sigHandlerSMC(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // Gives [start, start + length) of the stack (from the stack limit on when wholeStack)
  // new rights, area by area, and makes them the rights of later growth. error: 1 no area
  // holds the start, 3 the areas leave a gap, 6 they end before the range does, or the
  // mapper's error; 0 on success.
  static void applyNewStackProtection(ThreadContext* context, SubjectAddress start, SubjectAddress length, bool read,
                                      bool write, bool execute, bool wholeStack, bool unsupported,
                                      MemoryProtectError& error);

  char* programPath;  // the subject program (owned)
  std::uint64_t programInode;
  AuxiliaryListPool* auxiliaryPool;
  AuxiliaryList auxiliaryList;          // in stack order
  std::uint64_t platformStringAddress;  // subject address of the AT_PLATFORM string
  std::uint64_t initialBreak;
  std::uint64_t startAddress;
  std::uint64_t currentBreak;
  std::uint32_t argumentBytes;  // the argument strings with their zeros
  LiteListPool<ArgvManager::Argument*>* argumentPool;
  LiteList<ArgvManager::Argument*> argumentList;
  std::uint8_t threadsCreated;
  std::uint32_t effectiveUid;
  std::uint32_t effectiveGid;
  SubjectConventions* conventions;  // the i386 conventions (owned); null until start-up

  // The subject's default action for a signal: termination (the host's way, so that the
  // parent sees the signal), a stop, or nothing for the signals whose default is to
  // ignore them.
  static HandleResponse sigHandlerDFL(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // The subject ignores the signal; for SIGCHLD one exited child is reaped first.
  static HandleResponse sigHandlerIGN(siginfo_t* info, ExceptionState* state, ThreadContext* context);

  // Runs the subject's handler for a signal: builds the i386 frame (rt with SA_SIGINFO)
  // below the interrupted state, sets the mask in force during the handler and leaves the
  // handler's entry in interruptedState (REQUIRE_RESTART). A blocked fault signal, or a
  // fault signal whose action is the default, is left to the chain (PASS_ON; a blocked one
  // sent by a process is dropped, REQUIRE_RESTART). When no frame can be written the process
  // dies of SIGSEGV (RESOLVE_ERROR). info's signal number may carry an x86 trap number in
  // its top byte; it leaves without it.
  static HandleResponse deliverSignal(ThreadContext* context, int signal, SubjectExecutionState interrupted,
                                      ExceptionState* state, siginfo_t* info);
  // The sigreturn and rt_sigreturn calls: the state the frame below ESP saved, taken back
  // into the thread; the call leaves through the tracer's exit stop with no call number.
  static SubjectExecutionState doSigreturn(ThreadContext* context);
  static SubjectExecutionState doRtSigreturn(ThreadContext* context);

  // Installs the host actions of the signals the translator catches and puts the process
  // emulation's handlers into their chains (see the handlers below), as FU_OPT_CRASH_CATCH
  // and SINGLE_PARTITION ask.
  void registerDefaultHandlers(ThreadContext* context);
  // Whether a write at address (8 bytes at most) may go on after the code manager has
  // dealt with the translated code of its pages: the first page, or both when the write
  // runs into the next one, lies in readable and writable areas. Always false with
  // SINGLE_PARTITION. The caller holds memoryMapLock.
  int checkSubjectPageAccess(ThreadContext* context, std::uint32_t address) override;

  // The chain handlers of the process emulation.
  // A fault signal ends the process through the crash catcher, unless fully precise
  // exceptions are in force (then it steps aside).
  static HandleResponse sigHandlerCrashFilter(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // The last resort: the crash catcher.
  static HandleResponse sigHandlerCrashCatch(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // A store by translator code at a safe point into a page protected because it holds
  // translated code: the code manager handles the page and the store runs again.
  static HandleResponse sigHandlerCodePageWrite(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // A misaligned access: the thread restarts after the fault.
  static HandleResponse sigHandlerAlignment(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // The ptrace restart signal (SIGSEGV with PTRACE_RESTART_CODE): a traced thread stops
  // for its tracer; an interrupted system call is issued again.
  static HandleResponse sigHandlerPtraceRestart(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // The translator's thread interrupt (INTERP_ONLY_SIGNAL).
  static HandleResponse sigHandlerInterrupt(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // The signal-delivery stop of a traced thread.
  static HandleResponse sigHandlerTraceeStop(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // A tracee's message that it stopped (SIGCHLD from one of the thread's tracees).
  static HandleResponse sigHandlerTracerNotify(siginfo_t* info, ExceptionState* state, ThreadContext* context);

  // The name of the core file a signal's default action writes, as the host kernel would
  // form it from /proc/sys/kernel/core_pattern and core_uses_pid, placed inside the
  // subject's world. buffer holds 8 bytes of the caller's followed by a 4096-byte name area;
  // the result is that area, or null when no core file is to be written (a file that cannot
  // be read, a pattern that pipes to a program, a name that cannot be jailed). signal is
  // the number of the signal.
  char* getCoreFileName(char* buffer, ThreadContext* context, int* signal);

  // Expands a core pattern into out (size bytes, size 1 or more): %p, %u, %g, %s, %t, %h,
  // %e and %% as the kernel does, any other conversion dropped, ".PID" appended when
  // core_uses_pid asks for it and the pattern has no %p; every insertion is cut to the
  // room left. The result is jailed (a relative one against the working directory). False
  // when core_uses_pid cannot be read or the name cannot be jailed.
  bool expandCorePattern(const char* pattern, char* out, std::size_t size, ThreadContext* context, int* signal);

 private:
  // What the error reports read of the object.
  class ErrorReportView final : public ErrorManagerLinks::ProcessEmulation {
   public:
    explicit ErrorReportView(const Fuse* fuse) : fuse(fuse) {}
    ErrorReportView(const ErrorReportView&) = delete;
    ErrorReportView& operator=(const ErrorReportView&) = delete;
    const char* subjectProgramPath() const override { return fuse->programPath; }
    struct timeval processStartTime() const override {
      return fuse->startTime;
    }

   private:
    const Fuse* fuse;
  };
  ErrorReportView errorReportView;
};

// The rights of the subject's stack mappings: bit 0 read, bit 1 write, bit 2 execute.
extern std::uint32_t subjectStackProtection;

// The host thread id of the translator's first thread.
extern int mainThreadTid;

// Whether the subject is shown parent process 1: set while the translator was not started by
// a translated process; a forked or vfork child clears it. The save byte keeps the parent's
// value while a vfork child runs in its memory.
extern std::uint8_t reportParentAsInit;
extern std::uint8_t reportParentAsInitSaved;

// Small pure helpers of the process emulation.
// True when memory-consistency control is off (mode 0).
bool isMemoryConsistencyModeOff();
inline std::uint32_t pageAlignUp(std::uint32_t x) { return (x + 4095) & 0xfffff000u; }
inline std::uint32_t pageAlignDown(std::uint32_t x) { return x & 0xfffff000u; }
inline std::uint32_t alignUp4(std::uint32_t x) { return (x + 3) & 0xfffffffcu; }
inline std::uint32_t alignUp8(std::uint32_t x) { return (x + 7) & 0xfffffff8u; }
inline bool isRealtimeSignal(int signo) { return signo >= 32; }
inline bool isValidSignalNumber(int signo) { return signo >= 1 && signo <= 64; }
// A host address that is never mapped (2^44 less one host page), handed to the kernel in
// place of a subject buffer that failed its access check so that the kernel answers EFAULT.
std::uint64_t getInaccessibleTargetAddress(ThreadContext* context, std::uint32_t subjectAddress);

// The process's emulation object; null until the translator creates it.
extern BaseFuse* theFuse;
