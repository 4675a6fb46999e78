#include "fuse/Slinux-Sx86/SubjectConventions.h"

#include "subjectMachineStateManager/common/CallRing.h"

#include <sys/syscall.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/ConventionLinks.h"
#include "fuse/Slinux-Sx86/LocalDescriptorTable.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "fuse/vocabulary/SubjectMemoryLayout.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/Sx86/X86ThreadCompatibilityTag.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationDataManager/common/CodeRetention.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"

SubjectConventions* theSubjectConventions = nullptr;
std::uint8_t restartRunLoopAfterSyscall = 0;

namespace {

// The results -4095..-1 are errors.
constexpr std::uint32_t FIRST_ERROR_RESULT = 0xfffff001u;

constexpr std::uint32_t NO_SYSCALL = 0xffffffff;
constexpr std::uint32_t MINUS_ENOSYS = static_cast<std::uint32_t>(-ENOSYS);
constexpr int SUBJECT_EXECUTABLE_KIND = 8;
// i386 call numbers this file names.
constexpr std::uint32_t I386_EXECVE = 11;
constexpr std::uint32_t I386_FUTEX = 240;

constexpr std::uint32_t GDT_TLS_FIRST = 6;
constexpr std::uint32_t GDT_TLS_LAST = 8;
constexpr std::uint32_t TLS_EMPTY_FLAGS = 0x28;  // read-exec-only, not present

PtraceStatus* ptraceOf(ThreadContext* context) { return context->ptraceStatus; }
bool isTraced(ThreadContext* context) { return ptraceOf(context) != nullptr && ptraceOf(context)->isTraced(); }

bool stopAtEntry(ThreadContext* context, SubjectExecutionState* state) {
  return ptraceOf(context) != nullptr && ptraceOf(context)->stopAtSyscallEntry(context, state);
}
bool stopAtExit(ThreadContext* context, SubjectExecutionState* state) {
  return ptraceOf(context) != nullptr && ptraceOf(context)->stopAtSyscallExit(context, state);
}

}  // namespace

void SubjectConventions::handleSyscall(ThreadContext* context) {
  std::uint32_t* registers = context->registers;
  context->inTranslator = 1;
  const std::uint32_t number = readRegisterWord(registers, REG_EAX);
  FuseLinks::releaseTurn(context, false);
  writeRegisterWord(registers, REG_ORIG_EAX, number);
  writeRegisterWord(registers, REG_EAX, MINUS_ENOSYS);
  lastSyscallsOfThread.record(number);
  SubjectExecutionState state = getExecutionState(context);
  const bool entryChanged = stopAtEntry(context, &state);
  // The tracer may have changed the number: this one is issued again on a restart.
  const std::uint32_t restartNumber = readRegisterWord(registers, REG_ORIG_EAX);
  ConventionLinks::dispatchSyscall(context);
  FuseLinks::ensureMemoryConsistent(context);
  const std::uint32_t result = readRegisterWord(registers, REG_EAX);
  if (result >= FIRST_ERROR_RESULT) lastErrorsOfThread.record(CallRing::failure(restartNumber, 0u - result));

  const bool restarting = context->syscallInterrupted != 0 || context->syscallFailedWhenInterrupted != 0;
  bool exitChanged;
  if (!restarting) {
    exitChanged = stopAtExit(context, &state);
    writeRegisterWord(registers, REG_ORIG_EAX, NO_SYSCALL);
  } else {
    context->syscallInterrupted = 0;
    context->syscallFailedWhenInterrupted = 0;
    writeRegisterWord(registers, REG_EAX, restartNumber);
    state.address -= 2;  // back onto the two-byte int 0x80
    exitChanged = stopAtExit(context, &state);
  }

  // A handler the subject left by a jump ends here, at an exact state (a longjmp that
  // restores the mask makes a call): the run loop of the context it interrupted goes on, so
  // that handler run loops do not pile up between faults.
  ThreadContext* live =
      theExceptionMechanism != nullptr ? theExceptionMechanism->releaseLeftHandlerContexts(context) : context;
  if (live != context) restartRunLoop(&live->restartRecord, state, live);
  restartRunLoopIfRequested(context, state.address, &state.tag);

  if (systemCallHook != nullptr) systemCallHook(context);
  bool flushed = theCodeManager != nullptr && theCodeManager->flushIfRequested(context);
  // Code kept for handlers that have all returned goes; the thread leaves through the run loop.
  if (releaseKeptCode()) flushed = true;
  // A thread that waited above for the code-manager lock gave up its partition while another
  // thread's flush held the lock and served the request: that flush did not wait for this
  // thread, and the code the call returns into may be gone.
  if (context->restartRequested != 0) flushed = true;
  if (!flushed && restartRunLoopAfterSyscall == 0 && !entryChanged && !exitChanged && !restarting) {
    FuseLinks::waitForTurnAtSafePoint(context, state);
    FuseLinks::serviceInterruptAtSafePoint(context, state.tag, state.address);
    return;
  }
  // Translated code after the call may be gone or may no longer match the state.
  restartRunLoopAfterSyscall = 0;
  context->restartRequested = 0;
  restartRunLoop(&context->restartRecord, state, context);
}

std::uint32_t SubjectConventions::getSyscallArgument(ThreadContext* context, int index) {
  static const RegisterID arguments[] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP};
  if (index < 1 || index > 6) return 0;
  return readRegisterWord(context->registers, arguments[index - 1]);
}

std::uint32_t SubjectConventions::getSyscallNumber(ThreadContext* context) {
  return readRegisterWord(context->registers, REG_ORIG_EAX);
}

void SubjectConventions::markRestart(ThreadContext* context) {
  context->syscallInterrupted = 1;
  context->temporaryMaskActive = 0;
}

void SubjectConventions::setSyscallResult(ThreadContext* context, std::int64_t value, SyscallError error) {
  std::uint32_t* registers = context->registers;
  const bool handlerEndedCall = context->handlerEndedNativeCall != 0;
  context->handlerEndedNativeCall = 0;
  if (!error.isSet()) {
    writeRegisterWord(registers, REG_EAX, static_cast<std::uint32_t>(value));
    return;
  }
  writeRegisterWord(registers, REG_EAX, static_cast<std::uint32_t>(-value));
  if (value != EINTR) return;

  if (context->interruptPending == 0) {
    // The subject's handler has already run for the signal that ended the call.
    if (handlerEndedCall && context->syscallInterrupted == 0) return;
    markRestart(context);
    return;
  }
  if (context->syscallInterrupted != 0) return;
  const int signal = context->pendingInterruptInfo.si_signo;
  const bool traced = isTraced(context);
  if (traced && getSyscallNumber(context) == I386_FUTEX) return;  // the subject sees EINTR
  if (signal == INTERP_ONLY_SIGNAL) {
    markRestart(context);
    return;
  }
  if (!traced) {
    if (!SignalManagerAboveOS::isSubjectHandlerInstalled(context, signal)) markRestart(context);
    return;
  }
  if (!isPtraceRestartSignal(&context->pendingInterruptInfo) &&
      SignalManagerAboveOS::isSubjectHandlerInstalled(context, signal)) {
    return;
  }
  // The tracer's restart issues the call again.
  PtraceStatus* ptrace = ptraceOf(context);
  ptrace->syscallRestartMarked = 1;
  ptrace->restartSyscallNumber = getSyscallNumber(context);
  context->temporaryMaskActive = 0;
}

void SubjectConventions::clearSyscallNumber(ThreadContext* context) {
  writeRegisterWord(context->registers, REG_ORIG_EAX, NO_SYSCALL);
}

void SubjectConventions::setResultAndClearSyscallNumber(ThreadContext* context, std::uint32_t value) {
  writeRegisterWord(context->registers, REG_EAX, value);
  writeRegisterWord(context->registers, REG_ORIG_EAX, NO_SYSCALL);
}

SubjectExecutionState SubjectConventions::getExecutionState(ThreadContext* context) {
  SubjectExecutionState state;
  compatibilityTagFromThreadContext(&state, context);
  return state;
}

std::uint64_t SubjectConventions::getCompatibilityTagWord(ThreadContext* context) {
  return getExecutionState(context).tag.value();
}

std::uint32_t SubjectConventions::getInstructionPointer(ThreadContext* context) {
  return readRegisterWord(context->registers, REG_TEMP1);
}

std::uint32_t SubjectConventions::getSyscallInstructionAddress(const std::uint32_t* registers) {
  return readRegisterWord(registers, REG_TEMP1) - 2;
}

std::uint32_t SubjectConventions::getStackPointer(ThreadContext* context) {
  return readRegisterWord(context->registers, REG_ESP);
}

void SubjectConventions::setStackPointer(ThreadContext* context, std::uint32_t value) {
  writeRegisterWord(context->registers, REG_ESP, value);
}

void SubjectConventions::setInitialRegisters(ThreadContext* context, std::uint32_t stackPointer) {
  std::uint32_t* registers = context->registers;
  struct Setting {
    RegisterID id;
    std::uint32_t value;
  };
  const Setting settings[] = {
      {REG_CS, 0x23},
      {REG_SS, 0x2b},
      {REG_DS, 0x2b},
      {REG_ES, 0x2b},
      {REG_FS, 0},
      {REG_GS, 0},
      {REG_CS_BASE, 0},
      {REG_SS_BASE, 0},
      {REG_DS_BASE, 0},
      {REG_ES_BASE, 0},
      {REG_FS_BASE, 0},
      {REG_GS_BASE, 0},
      {REG_AL, 0},
      {REG_CL, 0},
      {REG_DL, 0},
      {REG_BL, 0},
      {REG_AH, 0},
      {REG_CH, 0},
      {REG_DH, 0},
      {REG_BH, 0},
      {REG_AX, 0},
      {REG_CX, 0},
      {REG_DX, 0},
      {REG_BX, 0},
      {REG_SP, 0},
      {REG_BP, 0},
      {REG_SI, 0},
      {REG_DI, 0},
      {REG_EAX, 0},
      {REG_ECX, 0},
      {REG_EDX, 0},
      {REG_EBX, 0},
      {REG_ESI, 0},
      {REG_EDI, 0},
      {REG_ESP, stackPointer},
      {REG_EBP, stackPointer},
      {REG_ID, 1},
      {REG_CF, 0},
      {REG_PF, 0},
      {REG_AF, 0},
      {REG_ZF, 0},
      {REG_SF, 0},
      {REG_OF, 0},
      {REG_TEMP1, 0},
      {REG_TEMP2, 0},
      {REG_TEMP3, 0},
      {REG_TEMP4, 0},
      {REG_TEMP5, 0},
      {REG_FPCW, 0x37f},
      {REG_UNDEF_FLAGS, 0},
      {REG_MXCSR, 0x1f80},
      {REG_SSE_ENABLED, SSE_ENABLED ? 1u : 0u},
  };
  for (const Setting& setting : settings) setSubjectRegister(registers, setting.id, setting.value);
}

void SubjectConventions::initialiseDescriptorTables(ThreadContext* context) {
  std::memset(context->gdt, 0, sizeof context->gdt);
  for (std::uint32_t entry = GDT_TLS_FIRST; entry <= GDT_TLS_LAST; ++entry) {
    putI386WordAt(reinterpret_cast<std::uint8_t*>(&context->gdt[entry][0]), entry);
    putI386WordAt(reinterpret_cast<std::uint8_t*>(&context->gdt[entry][3]), TLS_EMPTY_FLAGS);
  }
  writeRegister64(context->registers, REG_GDTR, reinterpret_cast<std::uint64_t>(context->gdt));
  writeRegister64(context->registers, REG_LDTR, reinterpret_cast<std::uint64_t>(localDescriptorTable));
}

void SubjectConventions::traceExecve(ThreadContext* context, SubjectExecutionState*) {
  if (!isTraced(context)) return;
  PtraceStatus* ptrace = ptraceOf(context);
  if ((ptrace->flags & PtraceStatus::TRACER_TOLD_AT_EXEC) != 0) {
    // A vfork child's TRACEME: its parent, the tracer, has left the vfork and takes it on.
    ptrace->flags &= ~PtraceStatus::TRACER_TOLD_AT_EXEC;
    SubjectExecutionState state = getExecutionState(context);
    ptrace->announceToTracer(context, &state);
  }
  ptrace->becomePtraced(context, context);
  // As an x86 kernel stops it: the exec event inside the call, then the call's exit stop when
  // the tracer restarts the event with PTRACE_SYSCALL (tracers such as strace pair the event
  // with that exit). A signal the tracer lets through at either stop becomes the pending
  // interrupt.
  writeRegisterWord(context->registers, REG_ORIG_EAX, I386_EXECVE);
  ptrace->waitForRestart(context, PtraceStatus::EXEC_EVENT);
  if (ptrace->restartKind == PtraceStatus::SYSCALL_RESTART)
    ptrace->waitForRestart(context, PtraceStatus::SYSCALL_EVENT);
  writeRegisterWord(context->registers, REG_ORIG_EAX, NO_SYSCALL);
}

void SubjectConventions::setSubjectLayout() {
  SubjectMemoryLayout::setSubjectStackTop(0xbffe0000);
  SubjectMemoryLayout::setSubjectStackLimit(0xbfde0000);
  SubjectMemoryLayout::setSubjectMmapBase(0x70000000);
}

bool SubjectConventions::isSubjectBinaryKind(int kind) { return kind == SUBJECT_EXECUTABLE_KIND; }

std::uint32_t SubjectConventions::getInitialRegisterValue(RegisterID) {
  reportInternalError("Function not implemented.");
  return 0;
}

void SubjectConventions::inheritTLSRegister(ThreadContext*) { reportInternalError("Function not implemented."); }

std::uint32_t SubjectConventions::getStackRoot() {
  reportInternalError("Function not implemented.");
  return 0;
}

RegisterID SubjectConventions::getReturnAddressRegister() {
  reportInternalError("Function not implemented.");
  return REG_EAX;
}
