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

// Size code of the by-size routines for a width in bits.
constexpr std::uint32_t sizeCode(std::uint32_t bits) { return bits == 32 ? 1 : bits == 16 ? 2 : 3; }
constexpr std::uint32_t maskOf(std::uint32_t bits) { return bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

inline std::uint32_t readFlag(const DelegateState* state, std::uint32_t id) {
  return readRegisterFileWord(state->registers, id) != 0 ? 1 : 0;
}
inline void writeFlag(DelegateState* state, std::uint32_t id, std::uint32_t set) {
  writeRegisterFileWord(state->registers, id, set != 0 ? 1 : 0);
}

inline std::uint32_t readRegister(const DelegateState* state, std::uint32_t number, std::uint32_t bits) {
  return readRegisterBySize(state, number, sizeCode(bits));
}
inline void writeRegister(DelegateState* state, std::uint32_t number, std::uint32_t bits, std::uint32_t value) {
  writeRegisterBySize(state, number, sizeCode(bits), value);
}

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
