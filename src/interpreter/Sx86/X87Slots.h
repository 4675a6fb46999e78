// The x87 registers as the register file and the running tag hold them, for the stack
// routines and the operand classes alike: physical register p has a double slot and an
// 80-bit slot (the tag's 80-bit bit says which is live), the tag's valid mask says which
// registers are non-empty, its shadow mask which double slots have an exact integer
// beside them, and TOP which register is ST(0).
#pragma once

#include <cstdint>
#include <cstring>

#include "softFloat/SoftFloatTypes.h"
#include "softFloat/X87SpecialOperands.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace x87 {

constexpr std::uint64_t DOUBLE_INDEFINITE = X87_DOUBLE_INDEFINITE;
constexpr floatx80 EXTENDED_INDEFINITE = X87_EXTENDED_INDEFINITE;
constexpr std::uint64_t SHADOW_MASK = 0xFFull << X86CompatibilityTag::EXACT_INTEGER_SHIFT;

inline std::uint32_t top(std::uint64_t tag) {
  return std::uint32_t((tag & X86CompatibilityTag::TOP_MASK) >> X86CompatibilityTag::TOP_SHIFT);
}
inline std::uint64_t withTop(std::uint64_t tag, std::uint32_t value) {
  return (tag & ~X86CompatibilityTag::TOP_MASK) | (std::uint64_t(value & 7) << X86CompatibilityTag::TOP_SHIFT);
}
// The physical register of ST(i).
inline std::uint32_t physical(std::uint64_t tag, std::uint32_t i) { return (top(tag) + i) & 7; }
inline std::uint64_t validBit(std::uint32_t p) { return 1ull << (X86CompatibilityTag::IN_USE_SHIFT + p); }
inline std::uint64_t shadowBit(std::uint32_t p) { return 1ull << (X86CompatibilityTag::EXACT_INTEGER_SHIFT + p); }

inline RegisterID doubleSlot(std::uint32_t p) { return RegisterID(REG_FP0 + 2 * p); }
inline RegisterID extendedSlot(std::uint32_t p) { return RegisterID(REG_FP0_80BIT + 4 * p); }
inline RegisterID shadowSlot(std::uint32_t p) { return RegisterID(REG_FP_INT_0_L + 2 * p); }

inline double doubleOfBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

using ::withX87NaN;
inline std::uint64_t bitsOfDouble(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Slots by RegisterID; none of these touches the tag.
inline double readDouble(const ThreadContext* context, RegisterID id) {
  return doubleOfBits(readRegister64(context->registers, id));
}
inline void writeDouble(ThreadContext* context, RegisterID id, double value) {
  writeRegister64(context->registers, id, bitsOfDouble(value));
}
// An 80-bit slot: the significand, then a doubleword whose top 16 bits are sign and exponent.
inline floatx80 readExtended(const ThreadContext* context, RegisterID id) {
  floatx80 value;
  value.low = readRegister64(context->registers, id);
  value.high = std::uint16_t(readRegister64(context->registers, id + 2) >> 48);
  return value;
}
inline void writeExtended(ThreadContext* context, RegisterID id, floatx80 value) {
  writeRegister64(context->registers, id, value.low);
  writeRegister64(context->registers, id + 2, std::uint64_t(value.high) << 48);
}

}  // namespace x87
