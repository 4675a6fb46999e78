#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "binUtils/stackBuilder-elf/AuxiliaryList.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/vocabulary/SubjectMemoryLayout.h"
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
// The subject memory layout (SubjectMemoryLayout) is set once at construction.
class Fuse : public BaseFuse, public SubjectMemoryLayout {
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
  // Builds the subject process for the first thread and returns its initial state: the
  // daemon channel (taking over a previous program's exec data), its listener (held until
  // the process is complete), the world root and working directory, the examined program
  // and its interpreter loaded, the guard region above 4 GiB, the host signal handlers,
  // the initial stack with arguments, environment and auxiliary vector, the registers, the
  // break and the inherited descriptors. A program that cannot run ends the start with its
  // numbered user error; an entry point at 0 or outside what was loaded ends it by SIGSEGV.
  static SubjectExecutionState initialiseSubjectMachineState(ThreadContext* context);
  // The world roots of the start: SUBJECT_WORLD_ROOT taken as setSubjectWorldRoot resolves
  // it (a symbolic link to its target, a relative text against the link's directory) and
  // made the base root; the chroot root chrootPath (which must lie in the base root) or the
  // base root; PWD set to the working directory as the subject sees it. With
  // checkWorkingDirectory a working directory the subject cannot see ends the start (user
  // error 0005); a working directory that cannot be read is logged and left alone.
  void startJailing(bool checkWorkingDirectory, const char* chrootPath);
  // Whether the working directory cwd can be seen from the base root: it lies in it, is
  // /proc or below it, or is the same directory as base root + cwd (then cwd, size bytes,
  // is rewritten to that path).
  bool checkCurrentVisibleWorkingDirectory(char* cwd, std::size_t size);
  // A vfork child whose execve failed: a new listener thread for its channel.
  static void restartDaemonListener(ThreadContext* context);
  // The subject's auxiliary vector in i386 form: little-endian {type, value} word pairs in
  // list order, the AT_PLATFORM value being platformStringAddress. *outSize receives the
  // byte count; the caller frees the array with delete[].
  std::uint8_t* getSubjectAuxiliaryVector(std::uint32_t* outSize) const;
  // The one door of a system call, from translated code and from the interpreter alike:
  // the process's i386 conventions serve it (an internal error before they are made).
  static void handleSyscall(ThreadContext* context);
  // The daemon link's hand-over around fork and vfork (each call is counted in
  // daemonHandOvers): before a vfork the parent keeps its socket open across exec, rests its
  // listener and makes a channel for the child; the child records its ids and makes and
  // starts a listener of its own (value is its poll time-out); once the child has executed
  // a program or ended, the parent stops the child's listener where it runs in this
  // process, names its own listener again, closes its socket on exec again and resumes the
  // listener. A forked child takes over its channel with an identity and listener of its
  // own. A process without a channel makes none for its child.
  static void createServerChannelForChild(ThreadContext* parent, ThreadContext* child);
  static void reconnectDaemonAfterFork(ThreadContext* child);
  // Around a fork the parent's listener thread is ended before the host fork and started
  // again after it (in the parent; the child starts one of its own): a forked child that
  // creates a thread while the forker's next thread slot was live in the parent is not
  // carried by qemu-ppc64, and the listener is most often that thread.
  // The first returns whether it ended one, which the second is given.
  static bool endDaemonListenerBeforeFork(ThreadContext* parent);
  static void restartDaemonListenerAfterFork(ThreadContext* parent, bool ended);
  static void reconnectDaemonAfterVfork(ThreadContext* parent, ThreadContext* child, int value);
  static void cycleDaemonListenerForVfork(ThreadContext* parent, QuenlarkServerChannel* childChannel);
  struct DaemonHandOvers {
    int channelsForChildren;
    int forkReconnections;
    int vforkReconnections;
    int listenerCycles;
    int listenersEndedForFork;
    int lastVforkValue;
  };
  inline static DaemonHandOvers daemonHandOvers{};

  // Deletes the thread's daemon server channel, when it has one, and forgets it; an
  // orphaned listener calls this just before it exits. The first two arguments are unused.
  static void destroyServerChannel(void* unused, void* unusedToo, ThreadContext* context);
  // Whether a peeked file kind is a subject executable.
  bool isSubjectBinaryKind(int kind) const;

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
  ArgvManager argumentList;            // the subject's arguments as the start took them
  std::size_t& argumentBytes = argumentList.totalBytes;  // the argument strings with their zeros
  std::uint8_t threadsCreated;
  std::uint32_t effectiveUid;
  std::uint32_t effectiveGid;
  SubjectConventions* conventions;  // the i386 conventions (owned); null until start-up
  // The machine's configured processors (get_nprocs_conf), asked once by the first
  // affinity read; 0 until then.
  std::uint32_t configuredProcessors = 0;
  // The subject's argument strings as the stack builder placed them: the first byte and
  // the last (the last argument's zero byte); both 0 before the stack is built.
  std::uint32_t argumentAreaFirst = 0;
  std::uint32_t argumentAreaLast = 0;

  // The subject's default action for a signal (si_signo without its top byte): SIGSEGV and
  // SIGBUS are left to the later handlers (PASS_ON); the signals whose default is to ignore
  // them are consumed (REQUIRE_RESTART); a stop signal stops the process by the host's
  // default action and, once it is continued, answers REQUIRE_RESTART with the host action
  // put back; the core-dumping signals first write the subject's core file (when the
  // process may dump and its soft core limit allows, "(core dumped)" or "(core dump
  // failed!)" on standard error, then the host's core limit set to 0 unless native cores
  // are allowed); every other signal ends the process by its default action. Should
  // raising it fail: the internal error "failed to raise signal %d.".
  static HandleResponse sigHandlerDFL(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // The subject ignores the signal (REQUIRE_RESTART); for SIGCHLD the child named by
  // si_pid is reaped without waiting, a failure other than ECHILD logged.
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
  // Under fully precise exceptions: a SIGSEGV or SIGBUS of the subject's own access
  // (translated code, a run-time routine it called, the interpreter) names the subject
  // address it used: the operand's first byte that faulted, not the host's access (a locked
  // lane's reserved word, the interpreter's doubleword).
  static HandleResponse sigHandlerSubjectAddress(siginfo_t* info, ExceptionState* state, ThreadContext* context);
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
  // The thread interrupt of a traced thread whose stop its tracer asked for (the thread's
  // ptrace state decides).
  static HandleResponse sigHandlerStopRequest(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // A traced thread's SIGSTOP stop at its interrupted state: a signal the tracer lets
  // through replaces info and goes on along the chain (PASS_ON); otherwise an interrupted
  // system call is issued again (REQUIRE_RESTART).
  static HandleResponse stopWithSigstop(siginfo_t* info, ThreadContext* context);
  // The host action of every signal the translator catches: the host fault entry on the
  // alternate stack, every signal blocked while it runs.
  static struct sigaction hostFaultAction();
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
  // be read, a pattern that pipes to a program, a relative pattern where only an absolute
  // one may name a core file, a name too long or one that cannot be jailed). signal is the
  // number of the signal.
  char* getCoreFileName(char* buffer, ThreadContext* context, int* signal);

  // Expands a core pattern into out (size bytes, size 1 or more): %p, %u, %g, %s, %t, %h,
  // %e and %% as the kernel does (a "/" in the host or process name becomes "!", as does a
  // name "." or "..", and an empty name is "!"), any other conversion dropped, ".PID"
  // appended when core_uses_pid asks for it and the pattern has no %p. The result is
  // jailed (a relative one against the working directory). False when core_uses_pid
  // cannot be read, the expansion with its terminator does not fit in size bytes (nothing
  // is written past them) or the name cannot be jailed.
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

// The guard region translated code meets when it crops an address to 32 bits:
// ADDRESS_CROPPING_TRAP_PAGE_SIZE bytes without access at exactly 4 GiB, when
// OPTIMISE_ADDRESS_CROPPING is on. A mapping that cannot be made there is an internal error.
void mapInaccessiblePageJustAbove32Bits();

// The initial program break: the image's break start rounded up to the subject page,
// 2 GiB higher for a position-independent program (ELF type 3) run without an interpreter.
// With one (a PIE program), the break follows the image, as the kernel places it: 2 GiB
// higher, a PIE loaded high would find its break against the stack.
std::uint64_t initialBreakOf(std::uint32_t breakStart, std::uint32_t elfType, bool hasInterpreter);

// The start's own auxiliary entries, appended after the conventions' platform entries:
// AT_ENTRY, AT_BASE, AT_PHNUM, AT_PHENT, AT_PHDR, the four ids, AT_FLAGS, AT_CLKTCK,
// AT_PAGESZ, AT_SECURE, AT_RANDOM (16 fresh random bytes) and AT_NULL.
struct StartAuxiliaryValues {
  std::uint32_t programEntry = 0;
  std::uint32_t interpreterBase = 0;
  std::uint32_t phnum = 0;
  bool is32Bit = true;
  std::uint32_t phdr = 0;
  std::uint32_t secure = 0;
};
void appendStartAuxiliaryEntries(AuxiliaryList* list, const StartAuxiliaryValues& values);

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

// What the machine state and the stack builder reach of the process emulation through
// their links.
namespace fuseLinkTargets {

// The subject's signal actions, set through the process emulation.
int targetSigactionOfFuse(int signal, const struct sigaction* action, struct sigaction* previous);
// The listener thread's context when the calling thread is the listener, else null.
ThreadContext* listenerContextOfFuse();
// The stack builder leaves the address of the platform text with the process emulation.
void recordPlatformStringInFuse(std::uint64_t address);
// The stack builder leaves the bounds of the argument strings with the process emulation.
void recordArgumentAreaInFuse(std::uint32_t first, std::uint32_t last);

}  // namespace fuseLinkTargets
