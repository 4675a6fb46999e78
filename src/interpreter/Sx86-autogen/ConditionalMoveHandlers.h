// CMOVcc Gv,Ev: the source is read whatever the condition, so a faulting source faults
// either way; the destination register is written only when the condition holds. No flag
// changes and the block goes on. One template serves the family.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/ControlTransfer.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"

namespace conditionalmove {

template <std::uint32_t CONDITION, bool UNUSUAL, typename Operands>
void move(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  std::uint64_t value = UNUSUAL ? operands->getValueUnusual() : operands->getValue();
  if (controltransfer::conditionHolds(delegate->state, CONDITION)) operands->setValue(value);
  delegate->state->eip += operands->instruction->length();
}

}  // namespace conditionalmove
