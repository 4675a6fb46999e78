#pragma once

#include <csignal>
#include <cstdint>

#include "binUtils/stackBuilder-elf/AuxiliaryList.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RegisterLayouts.h"
#include "fuse/vocabulary/SyscallError.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class Fuse;
class ThreadContext;
struct SubjectSignalAction;

// The i386 Linux conventions of the subject: how a thread enters and leaves a system call,
// where arguments and results live, when an interrupted call is issued again, which
// registers a new process starts with, the signal frames and the register images a tracer
// sees. One instance serves the process; it keeps only the two platform entries of the
// auxiliary vector.
class SubjectConventions {
 public:
  // The system-call entry. Callers have stored the address after int 0x80 in eip and
  // temp1 and the compatibility tag in comptag1/comptag2; EAX holds the number. Returns
  // only when the subject may go on after the call; otherwise the run loop is restarted.
  void handleSyscall(ThreadContext* context);
  // Argument 1..6 from EBX, ECX, EDX, ESI, EDI, EBP; any other index 0.
  std::uint32_t getSyscallArgument(ThreadContext* context, int index);
  // orig_eax.
  std::uint32_t getSyscallNumber(ThreadContext* context);
  // Writes a handler's result into EAX and decides, for EINTR, whether the subject sees
  // the error or the call is issued again.
  // value is the handler's result sign-extended (a positive errno while the flag is set).
  void setSyscallResult(ThreadContext* context, std::int64_t value, SyscallError error);
  void clearSyscallNumber(ThreadContext* context);
  void setResultAndClearSyscallNumber(ThreadContext* context, std::uint32_t value);
  SubjectExecutionState getExecutionState(ThreadContext* context);
  std::uint64_t getCompatibilityTagWord(ThreadContext* context);
  // temp1: during a system call the address after int 0x80.
  std::uint32_t getInstructionPointer(ThreadContext* context);
  // The int 0x80 itself (temp1 - 2).
  std::uint32_t getSyscallInstructionAddress(const std::uint32_t* registers);
  std::uint32_t getStackPointer(ThreadContext* context);
  void setStackPointer(ThreadContext* context, std::uint32_t value);
  // The register state of a new process with its stack at stackPointer.
  void setInitialRegisters(ThreadContext* context, std::uint32_t stackPointer);
  // The thread's GDT (TLS records 6-8 empty and not present) and both table registers.
  void initialiseDescriptorTables(ThreadContext* context);
  // The ptrace stops after a successful execve; nothing for an untraced thread.
  void traceExecve(ThreadContext* context, SubjectExecutionState* state);
  // Stores the subject memory layout (SubjectMemoryLayout) of the i386 process.
  static void setSubjectLayout();
  // Kind 8 of the file peeker is an i386 executable.
  static bool isSubjectBinaryKind(int kind);

  // Appends AT_PLATFORM ("i686") and AT_HWCAP (the fixed features and those the MMX, SSE
  // and SSE2 switches give) to the program's auxiliary list.
  void addAuxiliaryEntries(LiteList<Auxiliary*>* list);

  // Signal frames. `mask` is the blocked set to save, signal n in bit n - 1.
  //
  // Where a frame of `size` bytes goes: on the alternate stack for an SA_ONSTACK action
  // (unless the thread already runs on it), else below ESP, and under the classic
  // mechanism below ESP - 32768; the handler finds (ESP + 4) % 16 == 0. The main stack
  // grows when the frame reaches below its limit. 0 when the stack cannot grow that far or
  // the frame's bytes are not mapped writable. The caller holds the memory-map lock.
  SubjectAddress allocateFrame(Fuse* fuse, ThreadContext* context, SubjectExecutionState state,
                               const SubjectSignalAction* action, std::uint32_t size);
  // Build the sigreturn frame (732 bytes) or the rt_sigreturn frame (892 bytes) for the
  // handler and point ESP, EAX, EDX and ECX at it; the caller sets EIP. The frame's
  // address, or 0 with nothing written when allocateFrame found no room.
  SubjectAddress setupFrame(Fuse* fuse, ThreadContext* context, SubjectExecutionState state, const siginfo_t* info,
                            const SubjectSignalAction* action, std::uint64_t mask, std::uint32_t trap,
                            std::uint32_t error);
  SubjectAddress setupRtFrame(Fuse* fuse, ThreadContext* context, SubjectExecutionState state, const siginfo_t* info,
                              const SubjectSignalAction* action, std::uint64_t mask, std::uint32_t trap,
                              std::uint32_t error);
  // The 88-byte sigcontext at `address` (trap number and error code are the frame's).
  void setupSigcontext(ThreadContext* context, SubjectExecutionState state, SubjectAddress address,
                       SubjectAddress saveArea, std::uint32_t maskWord, const siginfo_t* info);
  // The 624-byte x87/SSE save area (FXSR form) at `address`.
  void setupFPState(ThreadContext* context, SubjectExecutionState state, SubjectAddress address);
  // The state a handler's return restores: from the frame below ESP (rt: ESP - 4, plain:
  // ESP - 8); the signal mask too while the fully precise mechanism runs.
  SubjectExecutionState restoreSigframe(ThreadContext* context);
  SubjectExecutionState restoreRtSigframe(ThreadContext* context);
  void restoreSigcontext(ThreadContext* context, SubjectExecutionState* state, SubjectAddress address);
  void restoreFPState(ThreadContext* context, SubjectExecutionState* state, SubjectAddress address);

  // Register images for a tracer.
  void putUserRegs(UserRegsImage* image, ThreadContext* context, SubjectExecutionState state);
  // Applies the general registers, orig_eax, EIP and the flags; selectors are ignored.
  void getUserRegs(const UserRegsImage* image, ThreadContext* context, SubjectExecutionState* state);
  // Status word, tag word and the registers that are not empty; the control word and the
  // pointers stay 0.
  void putFPRegs(FPRegisterRecord* record, ThreadContext* context, SubjectExecutionState state);
  // Applies the status word, the tag word and the registers; not the control word.
  void getFPRegs(const FPRegisterRecord* record, ThreadContext* context, SubjectExecutionState* state);
  // The record to and from the 108-byte i387 area in subject memory.
  static void storeFpRegsToSubject(const FPRegisterRecord* record, SubjectAddress address);
  static void loadFpRegsFromSubject(SubjectAddress address, FPRegisterRecord* record);

  // Not used by the i386 conventions: each ends the process with "Function not implemented.".
  std::uint32_t getInitialRegisterValue(RegisterID id);
  void inheritTLSRegister(ThreadContext* context);
  std::uint32_t getStackRoot();
  RegisterID getReturnAddressRegister();

 private:
  // The call is issued again once the interrupt has been handled.
  void markRestart(ThreadContext* context);
  // Everything both frames write after their own head: the sigcontext with the frame's
  // trap number and error code, and the save area.
  void writeFrameState(ThreadContext* context, SubjectExecutionState state, const siginfo_t* info,
                       SubjectAddress sigcontext, SubjectAddress saveArea, std::uint32_t maskWord, std::uint32_t trap,
                       std::uint32_t error);
  SubjectExecutionState restoreFrame(ThreadContext* context, SubjectAddress sigcontext, SubjectAddress saveArea,
                                     SubjectAddress maskLow, SubjectAddress maskHigh);

  Auxiliary platformEntries[2];
};

// The process's conventions; null until start-up creates them.
extern SubjectConventions* theSubjectConventions;
// Set by the setuid emulation after it has flushed all translated code: the thread goes
// back to its run loop after the call.
extern std::uint8_t restartRunLoopAfterSyscall;
