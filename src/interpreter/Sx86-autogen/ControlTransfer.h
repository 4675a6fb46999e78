// What the control-transfer and conditional-move families share: the effective operand
// size and the conditions by their opcode numbers.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace controltransfer {

// A transfer that needs no condition.
constexpr std::uint32_t ALWAYS = 16;

// 32 bits when 16-bit code and the 0x66 prefix agree: 32-bit code without it, 16-bit code
// with it.
inline bool operandSize32(const X86VoskInterpreterDelegate* delegate, const X86OperandHandler::Record* record) {
  bool code16 = (*delegate->tag & X86CompatibilityTag::CODE16) != 0;
  return code16 == record->hasPrefix(x86prefix::OPERAND_SIZE);
}

// Condition n (the low four bits of the opcode) on the flag words, by the delegate's
// condition table; ALWAYS holds.
inline bool conditionHolds(const DelegateState* state, std::uint32_t n) {
  return n == ALWAYS || X86VoskInterpreterDelegate::conditionHolds(state, n);
}

}  // namespace controltransfer
