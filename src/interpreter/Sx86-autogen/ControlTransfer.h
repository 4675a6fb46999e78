// What the control-transfer and conditional-move families share: the conditions by their
// opcode numbers.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace controltransfer {

// A transfer that needs no condition.
constexpr std::uint32_t ALWAYS = 16;

// Condition n (the low four bits of the opcode) on the flag words, by the delegate's
// condition table; ALWAYS holds.
inline bool conditionHolds(const DelegateState* state, std::uint32_t n) {
  return n == ALWAYS || X86VoskInterpreterDelegate::conditionHolds(state, n);
}

}  // namespace controltransfer
