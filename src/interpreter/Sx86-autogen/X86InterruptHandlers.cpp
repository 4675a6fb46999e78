// Hand-written handlers of the generated delegate: the interrupt and trap instructions,
// IRET, the privileged and kernel-only instructions, and the raising of subject signals
// that every faulting handler uses.
#include <csignal>
#include <cstring>

#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

namespace {

// The one vector interInt hands on as a system call; any other vector takes its early exit.
constexpr std::uint32_t SYSTEM_CALL_VECTOR = 0x80;
constexpr std::int32_t SIGNAL_FROM_KERNEL = 128;  // SI_KERNEL
constexpr std::int32_t ILLEGAL_OPERAND = 2;       // ILL_ILLOPN
constexpr std::int32_t BREAKPOINT = 1;            // TRAP_BRKPT
// These trap numbers are the x86 exception vectors. fillRecord packs them into the record beside
// the signal number, so they must fit in eight bits.
constexpr std::uint32_t GENERAL_PROTECTION = 13;
constexpr std::uint32_t PAGE_FAULT = 14;
constexpr std::uint32_t INVALID_OPCODE = 6;
constexpr std::uint32_t OVERFLOW_TRAP = 4;

typedef X86OperandHandler::Record Record;

std::uint32_t lengthOf(X86OperandHandler* operands) { return operands->instruction->length(); }

// Adds to the current EIP, so it must run once per instruction and only after everything that
// needs EIP to name the instruction itself, such as the raising of a trap.
void advance(DelegateState* state, X86OperandHandler* operands) { state->eip += lengthOf(operands); }

// The fault record: zeroed, the trap number above the signal number, the code and address.
void fillRecord(siginfo_t* info, std::uint32_t signal, std::uint32_t trap, std::int32_t code, std::uint32_t address) {
  // Callers pass an uninitialised local, so without this the fields not set below would carry
  // stack contents.
  std::memset(info, 0, sizeof *info);
  // Whoever reads si_signo must split it again: SIGSEGV (11) with trap 13 is stored as 0x0D00000B,
  // not as 11.
  info->si_signo = static_cast<int>((trap << 24) | signal);
  info->si_code = code;
  // Going through uintptr_t zero-extends the address on a 64-bit host: 0xFFFFE000 stays
  // 0x00000000FFFFE000.
  info->si_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

// Both addresses are linear, with the CS base already added. They are equal for a fault, which is
// delivered at the instruction itself, and differ for a trap, which is delivered at the next one.
// Both states carry the same tag.
void raise(ThreadContext* context, std::uint64_t runningTag, siginfo_t* info, std::uint32_t pendingAt,
           std::uint32_t deliveredAt) {
  X86CompatibilityTag tag(runningTag);
  theExceptionMechanism->raiseSubjectSignal(context, info, SubjectExecutionState(tag, pendingAt),
                                            SubjectExecutionState(tag, deliveredAt));
}

// A fault at the instruction at the linear address `linear`: the record names `address`.
void raiseFaultAtLinear(ThreadContext* context, std::uint64_t tag, std::uint32_t linear, std::uint32_t signal,
                        std::uint32_t trap, std::int32_t code, std::uint32_t address) {
  // Set before the exception mechanism is entered, as in raiseSubjectTrapAt and before the system
  // call in interInt. Nothing here clears it again.
  context->inTranslator = 1;
  siginfo_t info;
  fillRecord(&info, signal, trap, code, address);
  raise(context, tag, &info, linear, linear);
}

// A fault at the instruction at `eip`: the record names `address`; the exception
// mechanism is handed the instruction's linear address.
void raiseFault(ThreadContext* context, std::uint64_t tag, std::uint32_t eip, std::uint32_t signal, std::uint32_t trap,
                std::int32_t code, std::uint32_t address) {
  // Only the instruction's position gets the CS base; `address` goes into the record as given.
  // With a CS base of 0x1000 and EIP 0x20, the states hold 0x1020, while a record made for EIP
  // itself names 0x20.
  raiseFaultAtLinear(context, tag, addSegmentBase(context, tag, eip, X86_CS), signal, trap, code, address);
}

// EIP is read but not moved, so a handler that ends with this call leaves it at the faulting
// instruction.
void raiseGeneralProtection(X86VoskInterpreterDelegate* delegate) {
  X86VoskInterpreterDelegate::raiseSubjectFault(delegate, SIGSEGV, GENERAL_PROTECTION, SIGNAL_FROM_KERNEL);
}

// IRET's item at `*sp` on the stack, `bits` wide; *sp moves past it (16 bits on a 16-bit
// stack).
std::uint32_t popItem(DelegateState* state, std::uint64_t tag, LastAccessRecord* record, std::uint32_t bits,
                      std::uint32_t* sp) {
  // The caller's *sp changes only after the read has succeeded, and ESP itself is not written
  // here; interIret stores it once at the end.
  std::uint32_t next = 0;
  std::uint32_t value =
      bits == 32 ? stackPopFrom32(record, state, tag, *sp, &next) : stackPopFrom16(record, state, tag, *sp, &next);
  *sp = next;
  return value;
}

}  // namespace

void X86VoskInterpreterDelegate::raiseSubjectFault(X86VoskInterpreterDelegate* delegate, std::uint32_t signal,
                                                   std::uint32_t trap, std::int32_t code) {
  raiseSubjectFaultAt(delegate->threadContext, *delegate->tag, delegate->state->eip, signal, trap, code);
}

// Needs no delegate, so a caller that holds only a thread context, a tag and an EIP can raise the
// fault. EIP serves twice: as the instruction's position and, without the CS base, as the record's
// address.
void X86VoskInterpreterDelegate::raiseSubjectFaultAt(ThreadContext* context, std::uint64_t tag, std::uint32_t eip,
                                                     std::uint32_t signal, std::uint32_t trap, std::int32_t code) {
  raiseFault(context, tag, eip, signal, trap, code, eip);
}

// `linear` already includes the CS base, so it must not pass through raiseFault, which would add
// it again. The two addresses can differ: an instruction starting at 0x1FFE whose later bytes lie
// on a refused page gives linear 0x1FFE and address 0x2000.
void X86VoskInterpreterDelegate::raiseRefusedFetchAt(ThreadContext* context, std::uint64_t tag, std::uint32_t linear,
                                                     std::uint32_t address) {
  raiseFaultAtLinear(context, tag, linear, SIGSEGV, PAGE_FAULT, SEGV_ACCERR, address);
}

namespace threadInterpreter {
std::uint32_t codeAddressOf(ThreadContext* context, std::uint64_t tag, std::uint32_t eip) {
  return addSegmentBase(context, tag, eip, X86_CS);
}
}  // namespace threadInterpreter

void X86VoskInterpreterDelegate::raiseKernelFault(X86VoskInterpreterDelegate* delegate, std::uint32_t signal,
                                                  std::uint32_t trap) {
  raiseKernelFaultAt(delegate->threadContext, *delegate->tag, delegate->state->eip, signal, trap);
}

// The record's address is 0 here, unlike raiseSubjectFaultAt, which names EIP; the execution
// states still point at the instruction. validateSegmentLoad raises its refused segment loads this
// way.
void X86VoskInterpreterDelegate::raiseKernelFaultAt(ThreadContext* context, std::uint64_t tag, std::uint32_t eip,
                                                    std::uint32_t signal, std::uint32_t trap) {
  raiseFault(context, tag, eip, signal, trap, SIGNAL_FROM_KERNEL, 0);
}

// Takes the next instruction to be at EIP + 1, the length of a bare INT3 or INT1. A longer
// instruction must call raiseSubjectTrapAt with its own next address, as interInto does.
void X86VoskInterpreterDelegate::raiseSubjectTrap(X86VoskInterpreterDelegate* delegate, std::uint32_t signal,
                                                  std::uint32_t trap, std::int32_t code) {
  const std::uint32_t eip = delegate->state->eip;
  raiseSubjectTrapAt(delegate->threadContext, *delegate->tag, eip, eip + 1, signal, trap, code, true);
}

// The signal is pending at `eip` but delivered at `next`: with a CS base of 0, a trap at 0x100
// with next 0x101 is delivered at 0x101. With namesNext the record holds that linear delivery
// address, otherwise 0.
void X86VoskInterpreterDelegate::raiseSubjectTrapAt(ThreadContext* context, std::uint64_t tag, std::uint32_t eip,
                                                    std::uint32_t next, std::uint32_t signal, std::uint32_t trap,
                                                    std::int32_t code, bool namesNext) {
  context->inTranslator = 1;
  const std::uint32_t linear = addSegmentBase(context, tag, eip, X86_CS);
  const std::uint32_t delivery = addSegmentBase(context, tag, next, X86_CS);
  siginfo_t info;
  fillRecord(&info, signal, trap, code, namesNext ? delivery : 0);
  raise(context, tag, &info, linear, delivery);
}

void X86VoskInterpreterDelegate::interInt(OH_Imm8* operands) {
  std::uint32_t vector = static_cast<std::uint32_t>(operands->getValue());
  // EIP has not moved yet and no signal is raised on this path.
  if (vector != SYSTEM_CALL_VECTOR) {
    stopBeforeInstruction();
    return;
  }
  // EIP must move first, because the value stored below is where the subject continues: INT 0x80
  // at 0x100 stores 0x102.
  advance(state, operands);
  writeRegisterFileWord(state->registers, REG_TEMP1, state->eip);
  writeRegisterFileWord(state->registers, REG_EIP, state->eip);
  // The 64-bit tag is split over two 32-bit register file words. handleSyscall receives only the
  // thread context, so EIP and the tag must be stored before the call.
  X86CompatibilityTag running(*tag);
  writeRegisterFileWord(state->registers, REG_COMPTAG1, running.upperWord());
  writeRegisterFileWord(state->registers, REG_COMPTAG2, running.lowerWord());
  threadContext->inTranslator = 1;
  InterpreterLinks::handleSyscall(threadContext);
}

// A returned trap resumes after the instruction, as a delivered one would: met again, it
// would raise again for as long as the signal is not delivered. The kernel sends INT3's
// SIGTRAP as its own (SI_KERNEL), which is how a debugger tells its breakpoints from
// other traps; INT1 is a breakpoint trap.
void X86VoskInterpreterDelegate::interInt3(OH_NoOH* operands) {
  // Must come before the advance, since the trap takes its own address and the next one from the
  // current EIP.
  raiseSubjectTrap(this, SIGTRAP, 3, SIGNAL_FROM_KERNEL);
  advance(state, operands);
}

void X86VoskInterpreterDelegate::interInt1(OH_NoOH* operands) {
  raiseSubjectTrap(this, SIGTRAP, 1, BREAKPOINT);
  advance(state, operands);
}

void X86VoskInterpreterDelegate::interInto(OH_NoOH* operands) {
  // With OF clear the instruction only moves EIP. With it set, the next address comes from the
  // decoded length, so prefixes are counted.
  if (readRegisterFileWord(state->registers, REG_OF) != 0) {
    raiseSubjectTrapAt(threadContext, *tag, state->eip, state->eip + lengthOf(operands), SIGSEGV, OVERFLOW_TRAP,
                       SIGNAL_FROM_KERNEL, false);
  }
  advance(state, operands);
}

// All three items are read before the stack pointer is written once: a fault on any of
// them leaves ESP, EIP, CS and the flags as they were.
void X86VoskInterpreterDelegate::interIret(OH_NoOH* operands) {
  Record* record = operands->instruction;
  bool code16 = (*tag & X86CompatibilityTag::CODE16) != 0;
  // The prefix flips the default size: 32-bit code without it and 16-bit code with it pop 32-bit
  // items, the other two cases 16-bit ones.
  std::uint32_t bits = code16 == record->hasPrefix(x86prefix::OPERAND_SIZE) ? 32 : 16;
  LastAccessRecord* access = record->reader->lastAccess;
  // A local copy that each popItem moves on: from 0x1000 it ends at 0x100C with 32-bit items and
  // at 0x1006 with 16-bit ones.
  std::uint32_t sp = readStackPointer(state, *tag);
  std::uint32_t eip = popItem(state, *tag, access, bits, &sp);
  std::uint32_t cs = popItem(state, *tag, access, bits, &sp);
  std::uint32_t flags = popItem(state, *tag, access, bits, &sp);
  // Stored while the tag is still the one the items were read under; unpackEflags and
  // loadSegmentDescriptor below receive the tag by pointer and can change it.
  writeStackPointer(state, *tag, sp);
  // A 16-bit IRET has popped only the low half of the flags, so its mask keeps the upper half out.
  unpackEflags(state->registers, tag, flags, bits == 32 ? 0xFFFFFFFFu : 0xFFFFu);
  // The selector is the item's low half; the upper half of a 32-bit item is not part of it.
  std::uint32_t selector = cs & 0xFFFF;
  writeRegisterFileWord(state->registers, REG_CS, selector);
  // Must precede the read of REG_CS_BASE below, which refreshes the cached code base. The block
  // ends afterwards because EIP, the code base and the tag may all be new.
  loadSegmentDescriptor(state->registers, X86_CS, selector, tag);
  // Replaced outright, not advanced: the instruction's length plays no part.
  state->eip = eip;
  *codeSegmentBase = readRegisterFileWord(state->registers, REG_CS_BASE);
  *endOfBlockFlag = 1;
}

// The privileged and kernel-only instructions fault before their operands are read.
#define X86_GENERAL_PROTECTION_HANDLER(method, operandClass) \
  void X86VoskInterpreterDelegate::method(operandClass*) { raiseGeneralProtection(this); }
// The operand parameter stays unnamed because nothing is decoded, so the plain and _unusual forms
// behave alike and EIP stays put. INS and OUTS fault here, whereas plain IN and OUT complete
// without effect in their own handlers.
X86_GENERAL_PROTECTION_HANDLER(interHlt, OH_NoOH)
X86_GENERAL_PROTECTION_HANDLER(interCli, OH_NoOH)
X86_GENERAL_PROTECTION_HANDLER(interSti, OH_NoOH)
X86_GENERAL_PROTECTION_HANDLER(interClts, OH_NoOH)
X86_GENERAL_PROTECTION_HANDLER(interInvd, OH_NoOH)
X86_GENERAL_PROTECTION_HANDLER(interWbinvd, OH_NoOH)
X86_GENERAL_PROTECTION_HANDLER(interWrmsr, OH_NoOH)
X86_GENERAL_PROTECTION_HANDLER(interRdmsr, OH_NoOH)
X86_GENERAL_PROTECTION_HANDLER(interRdpmc, OH_NoOH)
X86_GENERAL_PROTECTION_HANDLER(interRsm, OH_NoOH)
X86_GENERAL_PROTECTION_HANDLER(interIns_YbDX, OH_Ins8)
X86_GENERAL_PROTECTION_HANDLER(interIns_YbDX_unusual, OH_Ins8)
X86_GENERAL_PROTECTION_HANDLER(interIns_YwDX, OH_Ins16)
X86_GENERAL_PROTECTION_HANDLER(interIns_YwDX_unusual, OH_Ins16)
X86_GENERAL_PROTECTION_HANDLER(interIns_YdDX, OH_Ins32)
X86_GENERAL_PROTECTION_HANDLER(interIns_YdDX_unusual, OH_Ins32)
X86_GENERAL_PROTECTION_HANDLER(interOuts_DXXb, OH_Outs8)
X86_GENERAL_PROTECTION_HANDLER(interOuts_DXXb_unusual, OH_Outs8)
X86_GENERAL_PROTECTION_HANDLER(interOuts_DXXw, OH_Outs16)
X86_GENERAL_PROTECTION_HANDLER(interOuts_DXXw_unusual, OH_Outs16)
X86_GENERAL_PROTECTION_HANDLER(interOuts_DXXd, OH_Outs32)
X86_GENERAL_PROTECTION_HANDLER(interOuts_DXXd_unusual, OH_Outs32)
X86_GENERAL_PROTECTION_HANDLER(interLldt, OH_RM16)
X86_GENERAL_PROTECTION_HANDLER(interLldt_unusual, OH_RM16)
X86_GENERAL_PROTECTION_HANDLER(interLtr, OH_RM16)
X86_GENERAL_PROTECTION_HANDLER(interLtr_unusual, OH_RM16)
X86_GENERAL_PROTECTION_HANDLER(interLmsw, OH_RM16)
X86_GENERAL_PROTECTION_HANDLER(interLmsw_unusual, OH_RM16)
X86_GENERAL_PROTECTION_HANDLER(interLgdt_Ms_o16, OH_M16Int)
X86_GENERAL_PROTECTION_HANDLER(interLgdt_Ms_o16_unusual, OH_M16Int)
X86_GENERAL_PROTECTION_HANDLER(interLgdt_Ms_o32, OH_M32Int)
X86_GENERAL_PROTECTION_HANDLER(interLgdt_Ms_o32_unusual, OH_M32Int)
X86_GENERAL_PROTECTION_HANDLER(interLidt_Ms_o16, OH_M16Int)
X86_GENERAL_PROTECTION_HANDLER(interLidt_Ms_o16_unusual, OH_M16Int)
X86_GENERAL_PROTECTION_HANDLER(interLidt_Ms_o32, OH_M32Int)
X86_GENERAL_PROTECTION_HANDLER(interLidt_Ms_o32_unusual, OH_M32Int)
X86_GENERAL_PROTECTION_HANDLER(interInvlpg, OH_Mem8)
X86_GENERAL_PROTECTION_HANDLER(interMov_RdCRn, OH_Reg32_CRn)
X86_GENERAL_PROTECTION_HANDLER(interMov_CRnRd, OH_CRn_Reg32)
X86_GENERAL_PROTECTION_HANDLER(interMov_RdDRn, OH_Reg32_DRn)
X86_GENERAL_PROTECTION_HANDLER(interMov_DRnRd, OH_DRn_Reg32)
#undef X86_GENERAL_PROTECTION_HANDLER

void X86VoskInterpreterDelegate::raiseInvalidOpcode(X86VoskInterpreterDelegate* delegate) {
  // Returns to its caller with EIP unmoved, so the caller must leave without advancing, as
  // storeEmptyTable does for the register form of SGDT and SIDT.
  raiseSubjectFault(delegate, SIGILL, INVALID_OPCODE, ILLEGAL_OPERAND);
}

// SYSENTER makes no system call here; among these handlers only INT 0x80 does.
void X86VoskInterpreterDelegate::interSysenter(OH_NoOH*) { raiseInvalidOpcode(this); }

void X86VoskInterpreterDelegate::interSysexit(OH_NoOH*) { raiseInvalidOpcode(this); }
