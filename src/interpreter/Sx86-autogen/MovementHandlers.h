// The data movement handlers: MOV, MOVZX, MOVSX, LEA, BSWAP, SETcc, BOUND and ARPL, one
// template over the operation, its size and the plain or _unusual variant. The generated
// definitions of tools/x86desc/families/movement.py instantiate it.
#pragma once

#include <csignal>
#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace movement {

enum Operation : std::uint32_t {
  MOVE,              // the operand object's source to its destination
  ZERO_EXTEND,       // a SIZE-bit source zero-extended into the G register
  SIGN_EXTEND,       // a SIZE-bit source sign-extended into the G register
  LOAD_ADDRESS,      // the effective offset into the G register
  BYTE_SWAP,         // the register's four bytes reversed
  SET_ON_CONDITION,  // the byte 1 or 0 by condition CONDITION
  CHECK_BOUNDS,      // the SIZE-bit G register against the signed pair in memory
  ADJUST_RPL,        // ARPL
};

constexpr std::int32_t FROM_KERNEL = 128;  // SI_KERNEL
constexpr std::uint32_t BOUND_RANGE_EXCEEDED = 5;

inline std::uint32_t signExtend(std::uint32_t value, std::uint32_t bits) {
  std::uint32_t shift = 32 - bits;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value << shift) >> shift);
}

template <bool UNUSUAL, typename Operands>
std::uint32_t source(Operands* operands) {
  return static_cast<std::uint32_t>(UNUSUAL ? operands->getValueUnusual() : operands->getValue());
}

template <bool UNUSUAL, typename Operands>
void store(Operands* operands, std::uint32_t value) {
  if (UNUSUAL) {
    operands->setValueUnusual(value);
  } else {
    operands->setValue(value);
  }
}

// The memory operand's linear address once the operand object decoded it: the default
// segment, or for _unusual the override's.
template <bool UNUSUAL, typename Operands>
std::uint32_t linearAddress(Operands* operands) {
  return operands->template linearOf<UNUSUAL>(operands->address);
}

inline void advance(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands) {
  delegate->state->eip += operands->instruction->length();
}

template <Operation OPERATION, std::uint32_t SIZE, bool UNUSUAL, std::uint32_t CONDITION = 0, typename Operands>
void handle(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  DelegateState* state = delegate->state;
  if constexpr (OPERATION == MOVE) {
    store<UNUSUAL>(operands, source<UNUSUAL>(operands));
  } else if constexpr (OPERATION == ZERO_EXTEND || OPERATION == SIGN_EXTEND) {
    std::uint32_t value = source<UNUSUAL>(operands);
    if (OPERATION == SIGN_EXTEND) value = signExtend(value, SIZE);
    if (SIZE == 16 && !operands->wideOperands()) {
      // 0F B7 and 0F BF serve both operand sizes with one handler: at 16 bits they move the
      // word and keep the register's upper half.
      writeRegisterBySize(state, operands->reg, sizeCode(16), value);
    } else {
      operands->setValue(value);
    }
  } else if constexpr (OPERATION == LOAD_ADDRESS) {
    // No segment base and no memory read, whatever the prefixes.
    std::uint32_t operand = 0, regField = 0;
    if (operands->resolveOperands(&operand, &regField) == MODRM_REGISTER) {
      // Undefined: SIGILL, nothing written, EIP left at the instruction.
      X86VoskInterpreterDelegate::raiseInvalidOpcode(delegate);
      return;
    }
    operands->setValue(operands->address);
  } else if constexpr (OPERATION == BYTE_SWAP) {
    operands->setValue(__builtin_bswap32(static_cast<std::uint32_t>(operands->getValue())));
  } else if constexpr (OPERATION == SET_ON_CONDITION) {
    store<UNUSUAL>(operands, X86VoskInterpreterDelegate::conditionHolds(state, CONDITION) ? 1 : 0);
  } else if constexpr (OPERATION == CHECK_BOUNDS) {
    if (operands->decode() == MODRM_REGISTER) {
      X86VoskInterpreterDelegate::raiseInvalidOpcode(delegate);
      return;
    }
    std::uint32_t address = linearAddress<UNUSUAL>(operands);
    LastAccessRecord* access = operands->instruction->reader->lastAccess;
    std::uint32_t lower = static_cast<std::uint32_t>(readSubjectMemoryBySize(access, address, sizeCode(SIZE)));
    std::uint32_t upper =
        static_cast<std::uint32_t>(readSubjectMemoryBySize(access, address + SIZE / 8, sizeCode(SIZE)));
    std::int32_t index =
        static_cast<std::int32_t>(signExtend(readRegisterBySize(state, operands->reg, sizeCode(SIZE)), SIZE));
    if (index < static_cast<std::int32_t>(signExtend(lower, SIZE)) ||
        index > static_cast<std::int32_t>(signExtend(upper, SIZE))) {
      X86VoskInterpreterDelegate::raiseSubjectFault(delegate, SIGSEGV, BOUND_RANGE_EXCEEDED, FROM_KERNEL);
      return;
    }
  } else if constexpr (OPERATION == ADJUST_RPL) {
    std::uint32_t selector = source<UNUSUAL>(operands);
    std::uint32_t destination =
        operands->form == MODRM_REGISTER
            ? readRegisterBySize(state, operands->address, sizeCode(16))
            : static_cast<std::uint32_t>(readSubjectMemoryBySize(operands->instruction->reader->lastAccess,
                                                                 linearAddress<UNUSUAL>(operands), sizeCode(16)));
    bool raise = (destination & 3) < (selector & 3);
    writeRegisterFileWord(state->registers, REG_ZF, raise ? 1 : 0);
    if (raise) store<UNUSUAL>(operands, (destination & ~3u) | (selector & 3));
  }
  advance(delegate, operands);
}

}  // namespace movement
