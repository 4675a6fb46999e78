/*
 * Run-time routines that translated code calls for instructions not built inline: CPUID,
 * divisions, CMPXCHG8B, and the traps and faults. They take their operands from the thread's
 * general and temporary registers and write results back there. Those that raise pass the running
 * tag and an EIP to FrontEndLinks; if that call returns, they restart the run loop at a chosen
 * address, so a raise never falls through into the code after it.
 */
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"

#include <csignal>

#include "irConstructor/Sx86/FrontEndLinks.h"
#include "irConstructor/Sx86/SubjectMemoryPrimitives.h"
#include "irConstructor/Sx86/ThreadRegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "utilities/Tlinux/HostCpu.h"
#include "x86Decoder/X86CpuidAnswer.h"

// The leaf is read before EAX is overwritten. The MMX, SSE and SSE2 switches go into the answer,
// so it can agree with what the builders accept.
void subst_Cpuid(ThreadContext* context) {
  const std::uint32_t leaf = static_cast<std::uint32_t>(readThreadRegister(context, REG_EAX, THREAD_REGISTER_WHOLE));
  const X86CpuidAnswer answer = x86CpuidAnswer(leaf, MMX_ENABLED, SSE_ENABLED, SSE2_ENABLED);
  writeThreadRegister(context, REG_EAX, answer.eax);
  writeThreadRegister(context, REG_EBX, answer.ebx);
  writeThreadRegister(context, REG_ECX, answer.ecx);
  writeThreadRegister(context, REG_EDX, answer.edx);
  hostFullBarrier();  // CPUID serialises
}

namespace {

// The unsigned constants are x86 exception vectors; the signed ones are the codes delivered with
// the signal.
constexpr std::uint32_t INVALID_OPCODE = 6;
constexpr std::int32_t ILLEGAL_OPERAND = 2;
constexpr std::uint32_t OVERFLOW_TRAP = 4;
constexpr std::uint32_t BOUND_RANGE_EXCEEDED = 5;
constexpr std::int32_t BREAKPOINT = 1;
constexpr std::uint32_t BREAKPOINT_TRAP = 3;
constexpr std::uint32_t GENERAL_PROTECTION = 13;
constexpr std::int32_t FROM_KERNEL = 128;

std::uint32_t word(ThreadContext* context, RegisterID id) {
  return static_cast<std::uint32_t>(readThreadRegister(context, id, THREAD_REGISTER_WHOLE));
}

std::uint64_t runningTag(ThreadContext* context) {
  std::uint64_t tag = 0;
  readThreadCompatibilityTagWord(&tag, context);
  return tag;
}

SubjectExecutionState stateAt(ThreadContext* context, std::uint64_t tag, std::uint32_t eip) {
  return SubjectExecutionState(X86CompatibilityTag(tag), FrontEndLinks::codeAddress(context, tag, eip));
}

// A raise that returned left a pending interrupt undelivered: the run loop starts again at
// the instruction, which serves the interrupt and meets the instruction anew.
[[noreturn]] void restartAt(ThreadContext* context, std::uint64_t tag, std::uint32_t eip) {
  restartRunLoop(&context->restartRecord, stateAt(context, tag, eip), context);
}

[[noreturn]] void raiseFault(ThreadContext* context, std::uint32_t eip, std::uint32_t signal, std::uint32_t trap,
                             std::int32_t code) {
  // The tag is taken once, before the raise, so that the fault and a later restart name the same
  // state.
  const std::uint64_t tag = runningTag(context);
  FrontEndLinks::raiseSubjectFault(context, tag, eip, signal, trap, code);
  restartAt(context, tag, eip);
}

// One division of the given width; `noHigh`: the dividend is EAX alone. A zero divisor or
// a quotient that does not fit raises the divide error at EIP with nothing written.
void divide(ThreadContext* context, std::uint32_t bits, bool isSigned, bool noHigh) {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  const std::uint64_t eax = word(context, REG_EAX);
  // For 8 bits the dividend is AX; with noHigh it is EAX and EDX is not read; otherwise the high
  // register sits above the low one, so at 16 bits DX = 1 and AX = 2 give 0x10002.
  const std::uint64_t dividendBits =
      bits == 8 ? eax & 0xFFFF : noHigh ? eax : (std::uint64_t{word(context, REG_EDX)} & mask) << bits | (eax & mask);
  const std::uint32_t dividendWidth = noHigh ? 32 : 2 * bits;
  const std::uint64_t divisorBits = word(context, REG_TEMP1) & mask;
  // 128 bits keep the signed case defined: the most negative 64-bit dividend divided by -1 is
  // 2^63, which overflows a 64-bit integer but here simply fails the range test.
  __int128 quotient = 0;
  __int128 remainder = 0;
  bool fits = divisorBits != 0;
  if (fits && isSigned) {
    // Shifting the dividend's top bit to bit 63 and back extends its sign from the real width:
    // with noHigh, 0xFFFFFFF9 becomes -7.
    const __int128 dividend = static_cast<std::int64_t>(dividendBits << (64 - dividendWidth)) >> (64 - dividendWidth);
    const __int128 divisor = static_cast<std::int64_t>(divisorBits << (64 - bits)) >> (64 - bits);
    quotient = dividend / divisor;
    remainder = dividend % divisor;
    fits = quotient >= -(__int128{1} << (bits - 1)) && quotient < (__int128{1} << (bits - 1));
  } else if (fits) {
    quotient = dividendBits / divisorBits;
    remainder = dividendBits % divisorBits;
    fits = quotient <= static_cast<__int128>(mask);
  }
  // No register has been written yet, so the fault leaves the dividend and divisor intact.
  if (!fits) {
    const std::uint64_t tag = runningTag(context);
    const std::uint32_t eip = word(context, REG_EIP);
    FrontEndLinks::raiseDivideError(context, eip, tag);
    restartAt(context, tag, eip);
  }
  // The mask turns negative results into two's complement of the operand width. For 8 bits, -7 / 2
  // gives quotient -3 and remainder -1, so AX becomes 0xFFFD.
  const auto q = static_cast<std::uint64_t>(quotient) & mask;
  const auto r = static_cast<std::uint64_t>(remainder) & mask;
  if (bits == 8) {
    writeThreadRegister(context, REG_AX, r << 8 | q);
  } else if (bits == 16) {
    writeThreadRegister(context, REG_AX, q);
    writeThreadRegister(context, REG_DX, r);
  } else {
    writeThreadRegister(context, REG_EAX, q);
    writeThreadRegister(context, REG_EDX, r);
  }
}

}  // namespace

SubjectExecutionState routineInstructionState(ThreadContext* context) {
  return stateAt(context, runningTag(context), word(context, REG_EIP));
}

void subst_IllegalInst(ThreadContext* context) {
  raiseFault(context, word(context, REG_EIP), SIGILL, INVALID_OPCODE, ILLEGAL_OPERAND);
}

// The arguments after the context are width, signedness and noHigh. Division::routine() chooses
// among these eight, and they expect the divisor in temp1.
void subst_Div8(ThreadContext* context) { divide(context, 8, false, false); }
void subst_Idiv8(ThreadContext* context) { divide(context, 8, true, false); }
void subst_Div16(ThreadContext* context) { divide(context, 16, false, false); }
void subst_Idiv16(ThreadContext* context) { divide(context, 16, true, false); }
void subst_Div32(ThreadContext* context) { divide(context, 32, false, false); }
void subst_Idiv32(ThreadContext* context) { divide(context, 32, true, false); }
void subst_Div32NoHigh(ThreadContext* context) { divide(context, 32, false, true); }
void subst_Idiv32NoHigh(ThreadContext* context) { divide(context, 32, true, true); }

// Always atomic: an aligned quadword by the host's compare and swap, any other under the
// interpreter's atomic lock, as the interpreter's CMPXCHG8B does.
void subst_Cmpxchg8b(ThreadContext* context) {
  const std::uint64_t address = word(context, REG_TEMP1);
  // EDX:EAX is the value expected in memory and ECX:EBX the replacement. EDX = 1 with EAX = 2
  // expects 0x0000000100000002.
  std::uint64_t expected = std::uint64_t{word(context, REG_EDX)} << 32 | word(context, REG_EAX);
  const std::uint64_t replacement = std::uint64_t{word(context, REG_ECX)} << 32 | word(context, REG_EBX);
  bool equal;
  if ((address & 7) == 0) {
    equal = subjectCompareAndSwap64(address, &expected, replacement);
  } else {
    const std::uint64_t tag = runningTag(context);
    // The load, the comparison and both halves of the store must stay between this entry and the
    // matching exit, or another thread taking the lock could see or change half of the quadword.
    FrontEndLinks::atomicSection(context, tag, FrontEndLinks::codeAddress(context, tag, word(context, REG_EIP)), true);
    const std::uint64_t old = subjectLoad64(address);
    equal = old == expected;
    if (equal) {
      subjectStore32(address, replacement);
      subjectStore32(address + 4, replacement >> 32);
    }
    expected = old;
    FrontEndLinks::atomicSection(context, tag, 0, false);
  }
  // Only a failed comparison loads the memory value into EDX:EAX. ZF is written either way and is
  // the one flag this routine changes.
  if (!equal) {
    writeThreadRegister(context, REG_EAX, static_cast<std::uint32_t>(expected));
    writeThreadRegister(context, REG_EDX, static_cast<std::uint32_t>(expected >> 32));
  }
  writeThreadRegister(context, REG_ZF, equal ? 1 : 0);
}

// The traps: pending at the instruction (temp2), delivered past it (EIP), where a returned
// one resumes too, as the interpreter raises them.
[[noreturn]] void raiseTrap(ThreadContext* context, std::uint32_t signal, std::uint32_t trap, std::int32_t code,
                            bool namesNext) {
  const std::uint64_t tag = runningTag(context);
  // EIP already names the following instruction here, unlike in raiseFault(), whose callers pass
  // the address of the faulting one.
  const std::uint32_t next = word(context, REG_EIP);
  FrontEndLinks::raiseSubjectTrap(context, tag, word(context, REG_TEMP2), next, signal, trap, code, namesNext);
  restartAt(context, tag, next);
}

// INT3's SIGTRAP comes as the kernel's own (SI_KERNEL), INT1's as a breakpoint trap.
void subst_Trap(ThreadContext* context) {
  // temp1 carries the vector: 3 selects the kernel code, any other value the breakpoint code.
  const std::uint32_t trap = word(context, REG_TEMP1);
  raiseTrap(context, SIGTRAP, trap, trap == BREAKPOINT_TRAP ? FROM_KERNEL : BREAKPOINT, true);
}

void subst_Into(ThreadContext* context) {
  // A zero in temp1 means there is no overflow to report, and execution goes on.
  if (word(context, REG_TEMP1) == 0) return;
  raiseTrap(context, SIGSEGV, OVERFLOW_TRAP, FROM_KERNEL, false);
}

void subst_Bound(ThreadContext* context) {
  // temp1 is the index, temp2 the lower and temp3 the upper bound. The comparison is signed and
  // includes both ends: with bounds -1 and 5, index 5 passes and 6 faults. temp4 gives the address
  // to report.
  const auto index = static_cast<std::int32_t>(word(context, REG_TEMP1));
  if (static_cast<std::int32_t>(word(context, REG_TEMP2)) <= index &&
      index <= static_cast<std::int32_t>(word(context, REG_TEMP3)))
    return;
  raiseFault(context, word(context, REG_TEMP4), SIGSEGV, BOUND_RANGE_EXCEEDED, FROM_KERNEL);
}

void subst_CPLViolation(ThreadContext* context) {
  // Raises unconditionally, with the instruction's address in temp1; the checks below take theirs
  // from temp4.
  raiseFault(context, word(context, REG_TEMP1), SIGSEGV, GENERAL_PROTECTION, FROM_KERNEL);
}

void subst_FarReturnCheck(ThreadContext* context) {
  // temp3 is the outcome of a check made before the call; 0 lets the transfer proceed.
  if (word(context, REG_TEMP3) == 0) return;
  raiseFault(context, word(context, REG_TEMP4), SIGSEGV, GENERAL_PROTECTION, FROM_KERNEL);
}

void subst_SegmentLoadCheck(ThreadContext* context) {
  // Here temp3 is both the condition and the vector: 0 raises nothing, 13 gives SIGSEGV and any
  // other value, such as 11, gives SIGBUS.
  const std::uint32_t trap = word(context, REG_TEMP3);
  if (trap == 0) return;
  const std::uint64_t tag = runningTag(context);
  const std::uint32_t eip = word(context, REG_TEMP4);
  FrontEndLinks::raiseKernelFault(context, tag, eip, trap == GENERAL_PROTECTION ? SIGSEGV : SIGBUS, trap);
  restartAt(context, tag, eip);
}

void subst_FarTransferCheck(ThreadContext* context) {
  if (word(context, REG_TEMP3) == 0) return;
  raiseFault(context, word(context, REG_TEMP4), SIGSEGV, GENERAL_PROTECTION, FROM_KERNEL);
}
