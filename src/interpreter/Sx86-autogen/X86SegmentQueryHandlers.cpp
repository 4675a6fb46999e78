// Hand-written handlers of the generated delegate: the segment lookup the interpreter and
// the translator share, the segment-load check point, and the instructions that read a
// segment limit or a system register.
#include <csignal>

#include "interpreter/Sx86-autogen/SegmentRegisterHandlers.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/SubjectMemory.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// LSL: the limit of the selector in the Ew operand goes to the G register, ZF tells
// whether the selector named a descriptor; the destination is kept when it did not.
// A memory selector is 16 bits wide at either operand size.
template <typename Operands>
void loadSegmentLimit(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  std::uint32_t regField = 0;
  std::uint32_t selector = segmentfamily::selectorOperand(operands, &regField);
  std::uint32_t limit = 0;
  bool found = X86VoskInterpreterDelegate::lookupSegmentDescriptor(delegate, selector, &limit) != 0;
  if (found) operands->setValue(limit);
  writeRegisterFileWord(delegate->state->registers, REG_ZF, found ? 1 : 0);
  delegate->state->eip += operands->instruction->length();
}

}  // namespace

std::uint32_t X86VoskInterpreterDelegate::lookupSegmentDescriptor(X86VoskInterpreterDelegate* delegate,
                                                                  std::uint32_t selector, std::uint32_t* limit) {
  return readSegmentLimit(delegate->threadContext->registers, selector, limit) ? 1 : 0;
}

std::uint32_t X86VoskInterpreterDelegate::validateSegmentLoad(X86VoskInterpreterDelegate* delegate,
                                                              std::uint32_t segment, std::uint32_t selector) {
  SegmentLoadFault fault = checkSegmentLoad(delegate->threadContext->registers, segment, selector);
  if (fault == SEGMENT_LOAD_ALLOWED) return 1;
  raiseKernelFault(delegate, fault == SEGMENT_PROTECTION_FAULT ? SIGSEGV : SIGBUS, fault);
  return 0;
}

namespace threadInterpreter {

std::uint32_t segmentAccessRightsOf(ThreadContext* context, std::uint32_t privilegeLevel, std::uint32_t selector,
                                    std::uint32_t* accessRights) {
  return X86VoskInterpreterDelegate::loadSegmentAccessRights(&context->interpreter->delegate, privilegeLevel, selector,
                                                             accessRights);
}

void verifySegmentAccessOf(ThreadContext* context, std::uint32_t privilegeLevel, std::uint32_t selector,
                           bool forWrite) {
  X86VoskInterpreterDelegate::verifySegmentAccess(&context->interpreter->delegate, privilegeLevel, selector, forWrite);
}

std::uint32_t segmentLimitOf(ThreadContext* context, std::uint32_t selector, std::uint32_t* limit) {
  return X86VoskInterpreterDelegate::lookupSegmentDescriptor(&context->interpreter->delegate, selector, limit);
}

}  // namespace threadInterpreter

void X86VoskInterpreterDelegate::interLsl_GwEw(OH_Reg16_RM16* operands) { loadSegmentLimit(this, operands); }
void X86VoskInterpreterDelegate::interLsl_GwEw_unusual(OH_Reg16_RM16* operands) { loadSegmentLimit(this, operands); }
void X86VoskInterpreterDelegate::interLsl_GdEw(OH_Reg32_RM32* operands) { loadSegmentLimit(this, operands); }
void X86VoskInterpreterDelegate::interLsl_GdEw_unusual(OH_Reg32_RM32* operands) { loadSegmentLimit(this, operands); }

namespace {

// SLDT, STR and SMSW: the subject has no LDT selector, no task register and a machine
// status word of 0.
void storeZero(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, bool unusual) {
  if (unusual) {
    operands->setValueUnusual(0);
  } else {
    operands->setValue(0);
  }
  delegate->state->eip += operands->instruction->length();
}

// SGDT and SIDT: a table of limit 0 at base 0, whatever the operand size. x86 has no
// register form.
void storeEmptyTable(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, bool unusual) {
  if ((operands->instruction->modRMByte() >> 6) == 3) {
    X86VoskInterpreterDelegate::raiseInvalidOpcode(delegate);
    return;
  }
  std::uint32_t address = unusual ? operands->getAddressUnusual() : operands->getAddress();
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  writeSubjectMemory16(access, address, 0);
  writeSubjectMemory32(access, address + 2, 0);
  delegate->state->eip += operands->instruction->length();
}

}  // namespace

#define X86_SYSTEM_REGISTER_QUERY(method, operandClass, store)                                      \
  void X86VoskInterpreterDelegate::method(operandClass* operands) { store(this, operands, false); } \
  void X86VoskInterpreterDelegate::method##_unusual(operandClass* operands) { store(this, operands, true); }
X86_SYSTEM_REGISTER_QUERY(interSldt_Ew, OH_RM16_Store16, storeZero)
X86_SYSTEM_REGISTER_QUERY(interSldt_Ed, OH_RM32_Store16, storeZero)
X86_SYSTEM_REGISTER_QUERY(interStr_Ew, OH_RM16_Store16, storeZero)
X86_SYSTEM_REGISTER_QUERY(interStr_Ed, OH_RM32_Store16, storeZero)
X86_SYSTEM_REGISTER_QUERY(interSmsw_Ew_o16, OH_RM16_Store16, storeZero)
X86_SYSTEM_REGISTER_QUERY(interSmsw_Ew_o32, OH_RM32_Store16, storeZero)
X86_SYSTEM_REGISTER_QUERY(interSgdt_Ms_o16, OH_M16Int, storeEmptyTable)
X86_SYSTEM_REGISTER_QUERY(interSgdt_Ms_o32, OH_M32Int, storeEmptyTable)
X86_SYSTEM_REGISTER_QUERY(interSidt_Ms_o16, OH_M16Int, storeEmptyTable)
X86_SYSTEM_REGISTER_QUERY(interSidt_Ms_o32, OH_M32Int, storeEmptyTable)
#undef X86_SYSTEM_REGISTER_QUERY
