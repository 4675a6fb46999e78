#pragma once

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/DeferredSignalRecords.h"
#include "subjectMachineStateManager/common/ReferenceCounted.h"
#include "subjectMachineStateManager/exceptions/common/PendingSignalQueue.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

class Partition;
class X86VoskInterpreter;
class ThreadContext;
struct SubjectSignalAction;

// The value of a thread's currentPartition between partitions.
inline Partition* const BETWEEN_PARTITIONS = reinterpret_cast<Partition*>(~std::uintptr_t{0});

// Where the run loop restarts: a subject address, its compatibility tag and the restart
// point of the loop.
struct RestartRecord {
  std::uint32_t restartAddress;
  X86CompatibilityTag restartTag;
  sigjmp_buf restartPoint;
  // Set when the thread must restart after the fault it takes (a misaligned access, a
  // single step asked for by a tracer).
  std::uint8_t restartAfterFault;
};

// The per-thread state the translator keeps for one subject thread. Translated code and
// the run glue address the register file, the spill and save areas, currentPartition,
// inTranslator and xmmArea at fixed displacements, so the field order is fixed and the
// class has no virtual operations.
class BaseThreadContext {
 public:
  BaseThreadContext();
  ~BaseThreadContext();
  BaseThreadContext(const BaseThreadContext&) = delete;
  BaseThreadContext& operator=(const BaseThreadContext&) = delete;

  // Contexts are cache-line aligned.
  static void* operator new(std::size_t size);
  static void operator delete(void* memory);

  // Zeroes the register and spill words, creates the interpreter, the signal-stack
  // record and the signal-action table.
  void initialise();
  // Copies the machine state of `parent` and shares its handler chains and signal actions.
  void inheritFrom(BaseThreadContext* parent);
  void copyMachineState(BaseThreadContext* parent);
  // Replaces the handler-chain table by a private copy of the parent's.
  void copyHandlerChains(BaseThreadContext* parent);
  // Replaces the signal-action table by a private copy of the parent's.
  void copySignalActions(BaseThreadContext* parent);
  // Shares the alternate signal stack record of `other`, a context of the same thread.
  void shareSubjectSignalStack(BaseThreadContext* other);

  void setRestartAddress(std::uint32_t address);
  void setOriginalContext(BaseThreadContext* context) { originalContext = context; }
  BaseThreadContext* getOriginalContext() const { return originalContext; }

  // Delivers the deferred host signals; called by the lock operations when the held-lock
  // count drops to 0 while signals are waiting.
  void handleSignals() { deferredSignalDelivery(this); }
  // The delivery: every deferred signal, in order of arrival, to the exception mechanism
  // with all host signals blocked.
  static void deliverDeferredSignals(BaseThreadContext* context);
  // The routine handleSignals runs; tests put their own here to observe the calls.
  inline static void (*deferredSignalDelivery)(BaseThreadContext*) = &deliverDeferredSignals;

  // Maps and installs the thread's host alternate signal stack.
  void allocateAndUseAlternateTargetSignalStack();
  static std::size_t targetSignalStackSize();

  // The subject's signal actions (shared) and alternate signal stack (the thread's own).
  SubjectSignalAction* getSignalActionEntry(int signal);
  std::uint32_t getSubjectHandler(int signal);
  void setSubjectHandler(int signal, std::uint32_t handler);
  void* getSubjectSignalStack();
  std::uint32_t getSubjectSignalStackPointer();
  std::uint32_t getSubjectSignalStackFlags();
  std::uint32_t getSubjectSignalStackSize();
  void setSubjectSignalStackPointer(std::uint32_t value);
  void setSubjectSignalStackFlags(std::uint32_t value);
  void setSubjectSignalStackSize(std::uint32_t value);

  std::uint32_t registers[LAST_VALUE_RegisterID];
  std::uint32_t spillArea[SPILL_SLOT_COUNT];
  std::uint64_t targetRegisterSaveArea[32];
  Partition* currentPartition;
  RestartRecord restartRecord;
  BaseThreadContext* originalContext;
  sigset_t savedHostSignalMask;
  SubjectExecutionState interruptedState;
  std::uint8_t inTranslator;
  std::uint8_t interruptPending;
  siginfo_t pendingInterruptInfo;
  sigset_t subjectSignalMask;
  sigset_t temporarySubjectSignalMask;
  std::uint8_t temporaryMaskActive;
  std::uint8_t isSignalContext;
  std::uint64_t ownStackBase;
  std::uint64_t ownStackSize;
  std::uint32_t threadId;
  PendingSignalQueue pendingSignals;
  std::uint8_t restartRequested;
  DeferredSignal* deferredSignals;
  // Where deferredSignals' records come from.
  DeferredSignalRecords* deferredRecords;
  std::int32_t heldLockCount;
  ReferenceCounted* handlerChains;
  stack_t alternateTargetStack;
  X86VoskInterpreter* interpreter;
  std::uint8_t inNativeSyscall;
  // Set when a native system call was interrupted: the kernel had answered EINTR, or the
  // call was refused or cut short before it finished. The subject's call is re-issued.
  std::uint8_t syscallFailedWhenInterrupted;
  std::uint8_t syscallInterrupted;
  // Set when a subject handler ran for a signal that had ended the thread's native call
  // with EINTR: that EINTR is the subject's answer, not a reason to issue the call again.
  std::uint8_t handlerEndedNativeCall;
  // Set by the fault filter for the one walk of a host fault: the subject's own access of
  // memory faulted (interpreter, translated code or a routine), a fault of its instruction.
  std::uint8_t subjectAccessFault;
  // Set when a handler has run at a safe point: the interrupted code goes on (the run
  // loop enters it, or the interpreter runs an instruction of it) before another pending
  // interrupt is delivered.
  std::uint8_t resumeBeforeInterrupt;
  std::uint32_t* xmmArea;

 protected:
  ThreadContext* asThreadContext();
  // The part of destruction that belongs to the base: handler chains, interpreter,
  // alternate stack and the pending-signal nodes.
  void releaseBaseResources(std::uint32_t formerThreadId);
};

constexpr std::uint32_t DESTROYED_THREAD_ID = 0xdeadbeef;
constexpr std::uint32_t NO_RESTART_ADDRESS = 0xffffffff;
constexpr std::size_t TARGET_SIGNAL_STACK_BYTES = 0x80000;
constexpr std::uint64_t TARGET_SIGNAL_STACK_HINT = 0x20000000000ull;

// What the foundation's locks and the subject memory manager ask of a thread context
// through their links.
namespace lockHolding {

// Static locks taken with a context hold their owner's threadId and count in its held
// locks; the count's last release handles the signals deferred meanwhile.
std::uint32_t lockOwnerOf(const BaseThreadContext* context);
void raiseHeldLockCount(BaseThreadContext* context);
void lowerHeldLockCount(BaseThreadContext* context);
// A thread about to wait for memoryMapLock leaves its partition: the holder may destroy
// partitions.
void leavePartitionToWait(BaseThreadContext* context);

}  // namespace lockHolding
