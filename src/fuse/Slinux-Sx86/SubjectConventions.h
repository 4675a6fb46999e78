#pragma once

#include <cstdint>

#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class ThreadContext;

// The i386 Linux conventions of the subject: how a thread enters and leaves a system call,
// where arguments and results live, when an interrupted call is issued again and which
// registers a new process starts with. Stateless; one instance serves the process.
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
  void setSyscallResult(ThreadContext* context, SyscallReturn value, SyscallError error);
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
  // Stores the subject memory layout of the process-emulation object.
  static void setSubjectLayout();
  // Kind 8 of the file peeker is an i386 executable.
  static bool isSubjectBinaryKind(int kind);

  // Not used by the i386 conventions: each ends the process with "Function not implemented.".
  std::uint32_t getInitialRegisterValue(RegisterID id);
  void inheritTLSRegister(ThreadContext* context);
  std::uint32_t getStackRoot();
  RegisterID getReturnAddressRegister();

 private:
  // The call is issued again once the interrupt has been handled.
  void markRestart(ThreadContext* context);
};

// The process's conventions; null until start-up creates them.
extern SubjectConventions* theSubjectConventions;
// Set by the setuid emulation after it has flushed all translated code: the thread goes
// back to its run loop after the call.
extern std::uint8_t restartRunLoopAfterSyscall;
