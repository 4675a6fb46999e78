// Hand-written handlers of the generated delegate: the segment lookup the interpreter and
// the translator share, the segment-load check point, and the instructions that read a
// segment limit or a system register.
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// LSL: the limit of the selector in the Ew operand goes to the G register, ZF tells
// whether the selector named a descriptor; the destination is kept when it did not.
template <typename Operands>
void loadSegmentLimit(X86VoskInterpreterDelegate* delegate, Operands* operands, bool unusual) {
  std::uint32_t selector = static_cast<std::uint32_t>(unusual ? operands->getValueUnusual() : operands->getValue());
  std::uint32_t limit = 0;
  bool found = X86VoskInterpreterDelegate::lookupSegmentDescriptor(delegate, selector & 0xFFFF, &limit) != 0;
  if (found) operands->setValue(limit);
  writeRegisterFileWord(delegate->state->registers, REG_ZF, found ? 1 : 0);
  delegate->state->eip += operands->instruction->length();
}

}  // namespace

std::uint32_t X86VoskInterpreterDelegate::lookupSegmentDescriptor(X86VoskInterpreterDelegate* delegate,
                                                                  std::uint32_t selector, std::uint32_t* limit) {
  return readSegmentLimit(delegate->threadContext->registers, selector, limit) ? 1 : 0;
}

std::uint32_t X86VoskInterpreterDelegate::validateSegmentLoad(X86VoskInterpreterDelegate*, std::uint32_t,
                                                              std::uint32_t) {
  return 1;
}

void X86VoskInterpreterDelegate::interLsl_GwEw(OH_Reg16_RM16* operands) { loadSegmentLimit(this, operands, false); }
void X86VoskInterpreterDelegate::interLsl_GwEw_unusual(OH_Reg16_RM16* operands) {
  loadSegmentLimit(this, operands, true);
}
void X86VoskInterpreterDelegate::interLsl_GdEw(OH_Reg32_RM32* operands) { loadSegmentLimit(this, operands, false); }
void X86VoskInterpreterDelegate::interLsl_GdEw_unusual(OH_Reg32_RM32* operands) {
  loadSegmentLimit(this, operands, true);
}
