// What the x87 handler templates share: the live mode, the words of the register file, the
// status record of one operation and the stack top as the handlers read it.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/IntegerOperandAccess.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "interpreter/Sx86/X86OperandHandler.h"
#include "interpreter/Sx86/X87Slots.h"
#include "softFloat/SoftFloatTypes.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace x87handlers {

typedef X86VoskInterpreterDelegate Delegate;

constexpr unsigned ROUNDING_CONTROL_SHIFT = 10;
constexpr unsigned PRECISION_CONTROL_SHIFT = 8;

// The 80-bit slots are live (else the double slots).
inline bool extendedMode(const Delegate* delegate) { return (*delegate->tag & X86CompatibilityTag::F80) != 0; }

inline std::uint32_t readWord(const Delegate* delegate, RegisterID id) {
  return readRegisterFileWord(delegate->state->registers, id);
}
inline void writeWord(Delegate* delegate, RegisterID id, std::uint32_t value) {
  writeRegisterFileWord(delegate->state->registers, id, value);
}

// The record of one operation: no flag raised yet, the flags accumulated so far from
// "x87_sfexc", the rounding control, and the precision control of "fpcw" or 64 bits.
inline SoftFloatStatus statusRecord(const Delegate* delegate, bool controlPrecision) {
  std::uint32_t control = readWord(delegate, REG_FPCW);
  return {0, readWord(delegate, REG_X87_SFEXC), (control >> ROUNDING_CONTROL_SHIFT) & 3,
          controlPrecision ? (control >> PRECISION_CONTROL_SHIFT) & 3 : std::uint32_t(softFloatPrecision64)};
}
inline void keepAccumulatedFlags(Delegate* delegate, const SoftFloatStatus& status) {
  writeWord(delegate, REG_X87_SFEXC, status.accumulatedFlags);
}

// ST(0)'s physical register, whether it is valid, and its value in either kind of slot (the
// indefinite value when it is empty); x87Underflow is left alone.
inline std::uint32_t topRegister(const Delegate* delegate) { return x87::top(*delegate->tag); }
inline bool topValid(const Delegate* delegate) { return (*delegate->tag & x87::validBit(topRegister(delegate))) != 0; }
inline double topDouble(const Delegate* delegate) {
  if (!topValid(delegate)) return x87::doubleOfBits(x87::DOUBLE_INDEFINITE);
  return x87::readDouble(delegate->state->registers, x87::doubleSlot(topRegister(delegate)));
}
inline floatx80 topExtended(const Delegate* delegate) {
  if (!topValid(delegate)) return x87::EXTENDED_INDEFINITE;
  return x87::readExtended(delegate->state->registers, x87::extendedSlot(topRegister(delegate)));
}

// The exact integer a double-mode register keeps beside its value (FILD m64), as a move
// carries it to another register: whether it keeps one, and the integer.
struct IntegerShadow {
  bool kept;
  std::uint64_t integer;
};
inline IntegerShadow shadowOf(const Delegate* delegate, std::uint32_t p) {
  const std::uint64_t tag = *delegate->tag;
  if (extendedMode(delegate) || (tag & x87::validBit(p)) == 0 || (tag & x87::shadowBit(p)) == 0) return {false, 0};
  return {true, readRegister64(delegate->state->registers->registers, x87::shadowSlot(p))};
}
// Register p, just written with the moved value, keeps the shadow read from the source.
inline void giveShadow(Delegate* delegate, std::uint32_t p, const IntegerShadow& shadow) {
  if (!shadow.kept) return;
  writeRegister64(delegate->state->registers->registers, x87::shadowSlot(p), shadow.integer);
  *delegate->tag |= x87::shadowBit(p);
}

// The register index i of an ST(i) form: ModRM bits 0-2.
inline std::uint32_t stackIndex(X86OperandHandler* operands) { return operands->instruction->modRMByte() & 7; }
// ST(i) is valid.
inline bool registerValid(const Delegate* delegate, std::uint32_t i) {
  return (*delegate->tag & x87::validBit(x87::physical(*delegate->tag, i))) != 0;
}

// A value written into ST(0)'s slot of the live kind; the register's exact-integer shadow
// goes, and it becomes valid only when `markValid` (an empty register stays empty).
inline void writeTopDouble(Delegate* delegate, double value, bool markValid) {
  std::uint32_t p = topRegister(delegate);
  x87::writeDouble(delegate->state->registers, x87::doubleSlot(p), value);
  *delegate->tag &= ~x87::shadowBit(p);
  if (markValid) *delegate->tag |= x87::validBit(p);
}
inline void writeTopExtended(Delegate* delegate, floatx80 value, bool markValid) {
  std::uint32_t p = topRegister(delegate);
  x87::writeExtended(delegate->state->registers, x87::extendedSlot(p), value);
  *delegate->tag &= ~x87::shadowBit(p);
  if (markValid) *delegate->tag |= x87::validBit(p);
}

// Pops `count` registers in the live mode.
inline void pop(Delegate* delegate, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (extendedMode(delegate)) {
      delegate->interpreter->popX87Extended(false);
    } else {
      delegate->interpreter->popX87Double(false);
    }
  }
}

using integerhandlers::accessRecord;
using integerhandlers::advance;

}  // namespace x87handlers
