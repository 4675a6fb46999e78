// The shift and rotate family: SHL, SHR, SAR, ROL, ROR, RCL and RCR by 1, CL and an
// immediate byte, and SHLD and SHRD by CL and an immediate byte, one template over the
// operation, the operand size, the twin, the double shifts' count source and the operand
// class. Every rule fixes the flags x86 leaves undefined, so that interpreted and
// translated runs store the same.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/LogicHandlers.h"

namespace integerhandlers {

enum ShiftOperation {
  SHIFT_ROL,
  SHIFT_ROR,
  SHIFT_RCL,
  SHIFT_RCR,
  SHIFT_SHL,
  SHIFT_SHR,
  SHIFT_SAR,
  SHIFT_SHLD,
  SHIFT_SHRD
};
// Where the count comes from: the operand class (1, CL or the group's immediate), or,
// for SHLD and SHRD, whose class gives the source register, CL or the byte after the
// operand's displacement.
enum ShiftCount { COUNT_OF_CLASS, COUNT_CL, COUNT_IMMEDIATE };

template <std::uint32_t N>
constexpr std::uint32_t topBit(std::uint32_t value) {
  return (value >> (N - 1)) & 1;
}

// The count a rotate through carry uses: modulo 9 and 17 at 8 and 16 bits (constant
// divisors, so the compiler multiplies by the reciprocal).
template <std::uint32_t N>
constexpr std::uint32_t carryRotateCount(std::uint32_t count) {
  return N == 8 ? count % 9 : N == 16 ? count % 17 : count;
}

template <ShiftOperation OP, std::uint32_t N, bool UNUSUAL, ShiftCount COUNT, typename Operands>
void shiftInstruction(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  constexpr std::uint32_t MASK = maskOf(N);
  constexpr bool DOUBLE = OP == SHIFT_SHLD || OP == SHIFT_SHRD;
  DelegateState* state = delegate->state;

  std::uint32_t first = firstValue<UNUSUAL>(operands);
  std::uint32_t value = readE<N, UNUSUAL>(operands);
  std::uint32_t source = 0;
  std::uint32_t count = first;
  if constexpr (DOUBLE) {
    source = first & MASK;
    count = COUNT == COUNT_CL ? readRegister(state, x86operands::COUNTER, 8) : operands->instruction->fetch8();
  }
  count &= 31;

  std::uint32_t result = value;
  switch (OP) {
    case SHIFT_SHL:
      result = (value << count) & MASK;
      writeE<N, UNUSUAL>(operands, result);
      X86VoskInterpreterDelegate::setShiftLeftFlags(state, N, count, value, result);
      break;
    case SHIFT_SHR:
      result = value >> count;
      writeE<N, UNUSUAL>(operands, result);
      X86VoskInterpreterDelegate::setShiftRightFlags(state, N, count, value, result);
      break;
    case SHIFT_SAR: {
      std::int32_t extended = static_cast<std::int32_t>(value << (32 - N)) >> (32 - N);
      result = static_cast<std::uint32_t>(extended >> count) & MASK;
      writeE<N, UNUSUAL>(operands, result);
      if (count == 0) break;
      writeFlag(state, REG_CF, static_cast<std::uint32_t>(extended >> (count - 1)) & 1);
      if (count == 1) writeFlag(state, REG_OF, 0);
      writeFlag(state, REG_SF, topBit<N>(result));
      writeFlag(state, REG_ZF, result == 0 ? 1 : 0);
      writeFlag(state, REG_PF, X86VoskInterpreterDelegate::parityOf(result));
      writeFlag(state, REG_AF, 0);
      break;
    }
    case SHIFT_ROL:
    case SHIFT_ROR: {
      std::uint32_t r = count & (N - 1);
      if (r != 0) {
        result =
            OP == SHIFT_ROL ? ((value << r) | (value >> (N - r))) & MASK : ((value >> r) | (value << (N - r))) & MASK;
      }
      writeE<N, UNUSUAL>(operands, result);
      if (count == 0) break;
      std::uint32_t carry = OP == SHIFT_ROL ? result & 1 : topBit<N>(result);
      writeFlag(state, REG_CF, carry);
      if (r == 1) {
        writeFlag(state, REG_OF, topBit<N>(result) ^ (OP == SHIFT_ROL ? carry : (result >> (N - 2)) & 1));
      }
      break;
    }
    case SHIFT_RCL:
    case SHIFT_RCR: {
      std::uint32_t r = carryRotateCount<N>(count);
      if (r == 0) break;
      // The N + 1 bits CF:value, rotated.
      constexpr std::uint64_t WIDE_MASK = (std::uint64_t{1} << (N + 1)) - 1;
      std::uint64_t wide = (std::uint64_t{readFlag(state, REG_CF)} << N) | value;
      std::uint64_t rotated =
          OP == SHIFT_RCL ? (wide << r) | (wide >> (N + 1 - r)) : (wide >> r) | (wide << (N + 1 - r));
      rotated &= WIDE_MASK;
      result = static_cast<std::uint32_t>(rotated) & MASK;
      std::uint32_t carry = static_cast<std::uint32_t>(rotated >> N) & 1;
      writeE<N, UNUSUAL>(operands, result);
      writeFlag(state, REG_CF, carry);
      if (r == 1) {
        writeFlag(state, REG_OF, topBit<N>(result) ^ (OP == SHIFT_RCL ? carry : (result >> (N - 2)) & 1));
      }
      break;
    }
    case SHIFT_SHLD:
    case SHIFT_SHRD: {
      if (count == 0) break;
      // Past the operand size (16-bit forms by 17 to 31) the source contributes nothing.
      std::uint32_t fill = count > N ? 0 : OP == SHIFT_SHLD ? source >> (N - count) : source << (N - count);
      result = ((OP == SHIFT_SHLD ? value << count : value >> count) | fill) & MASK;
      writeE<N, UNUSUAL>(operands, result);
      if (OP == SHIFT_SHLD) {
        X86VoskInterpreterDelegate::setShiftLeftFlags(state, N, count, value, result);
      } else {
        X86VoskInterpreterDelegate::setShiftRightFlags(state, N, count, value, result);
        // A shift by exactly the size moves the whole source in: CF is the destination's
        // top bit, the last one shifted out.
        if (count == N) writeFlag(state, REG_CF, topBit<N>(value));
      }
      break;
    }
  }
  advance(operands);
}

}  // namespace integerhandlers
