// What the integer handler templates share: the E operand read and written at its register
// or at its linear address (default segment, or the override in an _unusual handler),
// flag words as 0 or 1, the LOCK test and the EIP advance.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "interpreter/Sx86/X86OperandFamilies.h"

namespace integerhandlers {

typedef x86operands::EOperand EOperand;

inline bool locked(const X86OperandHandler* operands) { return operands->instruction->hasPrefix(x86prefix::LOCK); }

// The instruction is complete: EIP moves past it.
inline void advance(X86OperandHandler* operands) { operands->registers->eip += operands->instruction->length(); }

inline LastAccessRecord* accessRecord(const X86OperandHandler* operands) {
  return operands->instruction->reader->lastAccess;
}

// The linear address of a memory operand's offset: the instruction's default segment in a
// plain handler, its override segment (or the default one) in an _unusual handler.
template <bool UNUSUAL>
std::uint32_t linearAddress(const X86OperandHandler* operands, std::uint32_t offset) {
  return operands->linearOf<UNUSUAL>(offset);
}

// The decoded E operand of N bits: its register, or memory at its linear address.
template <std::uint32_t N, bool UNUSUAL>
std::uint32_t readE(const EOperand* operands) {
  return static_cast<std::uint32_t>(operands->readE<UNUSUAL>(N));
}
template <std::uint32_t N, bool UNUSUAL>
void writeE(EOperand* operands, std::uint32_t value) {
  operands->writeE<UNUSUAL>(N, N, value & maskOf(N));
}

}  // namespace integerhandlers
