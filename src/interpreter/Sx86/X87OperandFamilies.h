// The memory-only operand families of the x87 and system forms and the x87 stack
// registers (families 21, 23 and 24 of X86OperandClass).
#pragma once

#include <cstdint>

#include "interpreter/Sx86/X86OperandHandler.h"
#include "interpreter/Sx86/X87Slots.h"
#include "softFloat/SoftFloatConversions.h"

namespace x86operands {

// A memory-only operand decoded once, at the default or the override segment.
class MemoryOperand : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  template <bool UNUSUAL>
  std::uint32_t operandAddress() {
    decodeOnce();
    return linearOf<UNUSUAL>(address);
  }

  std::uint8_t decoded = 0;
  std::uint32_t address = 0;
  std::uint32_t form = 0;

 private:
  void decodeOnce() {
    if (decoded != 0) return;
    form = decodeModRM(&address, nullptr);
    decoded = 1;
  }
};

// 21. An integer of N bits in memory (CMPXCHG8B, the x87 integer and control-word forms,
// the descriptor-table stores): OH_M16Int, OH_M32Int; the byte that CLFLUSH, INVLPG and
// PREFETCH address: OH_Mem8. The operand is decoded once; the operations read and write N
// bits at its address. Kind 3: integer or untyped memory.
template <std::uint32_t N>
class IntegerMemoryFamily : public MemoryOperand {
 public:
  using MemoryOperand::MemoryOperand;
  static constexpr std::uint32_t SIZE = N;

  template <bool UNUSUAL>
  std::uint64_t readOperand() {
    return readMemory(operandAddress<UNUSUAL>(), N);
  }
  template <bool UNUSUAL>
  void writeOperand(std::uint64_t value) {
    writeMemory(operandAddress<UNUSUAL>(), N, value);
  }
  std::uint32_t getKind() override { return 3; }
  // The integer at the default segment, sign-extended and converted exactly; the byte of
  // the untyped forms only reports a value present.
  void getExtended(floatx80* out, SoftFloatStatus*, std::uint8_t* empty) override {
    *empty = 0;
    if (N != 8) *out = integerValue();
  }
  // As getExtended, then rounded to a double to nearest under a record of its own: the
  // caller's flags stay as they were.
  double getDouble(double* out, SoftFloatStatus*, std::uint8_t* empty) override {
    *empty = 0;
    if (N == 8) return 0;
    SoftFloatStatus own = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
    *out = x87::doubleOfBits(floatx80_to_float64(integerValue(), &own));
    return *out;
  }

 private:
  floatx80 integerValue() {
    std::uint64_t value = this->getValue();
    if (N == 16) return int32_to_floatx80(std::int16_t(value));
    if (N == 32) return int32_to_floatx80(std::int32_t(value));
    return int64_to_floatx80(std::int64_t(value));
  }
};
template <std::uint32_t N>
using IntegerMemory = OperandFamily<IntegerMemoryFamily<N>>;

// The packed BCD of FBLD and FBSTP (OH_M80Bcd): only addressed; the handlers move its ten
// bytes themselves.
class BcdMemory : public IntegerMemory<32> {
 public:
  using IntegerMemory<32>::IntegerMemory;
  std::uint64_t getValue() override {
    getAddress();
    return 0;
  }
  std::uint64_t getValueUnusual() override {
    getAddressUnusual();
    return 0;
  }
  void setValue(std::uint64_t) override { getAddress(); }
  void setValueUnusual(std::uint64_t) override { getAddressUnusual(); }
  void getExtended(floatx80*, SoftFloatStatus*, std::uint8_t* empty) override { *empty = 0; }
  double getDouble(double*, SoftFloatStatus*, std::uint8_t* empty) override {
    *empty = 0;
    return 0;
  }
  std::uint32_t getSize() override { return 80; }
};

// 23. The x87 stack register of ModRM bits 0-2: OH_X87Register reads ST(i) and writes ST(0)
// (kind 1), OH_X87DestRegister reads and writes ST(i) (kind 4). An empty register reads as
// the indefinite value with the empty flag set; a write marks the register valid only when
// asked, and a double write drops the register's exact-integer shadow. TOP is the
// delegate's to move.
template <bool DESTINATION>
class X87Register : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  void getExtended(floatx80* out, SoftFloatStatus*, std::uint8_t* empty) override {
    std::uint32_t p = x87::physical(*tagWord, index());
    *empty = (*tagWord & x87::validBit(p)) == 0;
    *out = *empty ? x87::EXTENDED_INDEFINITE : x87::readExtended(registers->registers, x87::extendedSlot(p));
  }
  double getDouble(double* out, SoftFloatStatus*, std::uint8_t* empty) override {
    std::uint32_t p = x87::physical(*tagWord, index());
    *empty = (*tagWord & x87::validBit(p)) == 0;
    *out =
        *empty ? x87::doubleOfBits(x87::DOUBLE_INDEFINITE) : x87::readDouble(registers->registers, x87::doubleSlot(p));
    return *out;
  }
  void setExtended(floatx80 value, SoftFloatStatus*, bool markValid) override {
    std::uint32_t p = written();
    if (markValid) *tagWord |= x87::validBit(p);
    x87::writeExtended(registers->registers, x87::extendedSlot(p), value);
  }
  void setDouble(double value, SoftFloatStatus*, bool markValid) override {
    std::uint32_t p = written();
    *tagWord &= ~x87::shadowBit(p);
    if (markValid) *tagWord |= x87::validBit(p);
    x87::writeDouble(registers->registers, x87::doubleSlot(p), value);
  }
  std::uint32_t getSize() override { return 80; }
  std::uint32_t getKind() override { return DESTINATION ? 4 : 1; }

  std::uint8_t decoded = 0;
  std::uint8_t stackIndex = 0;

 private:
  std::uint32_t index() {
    if (decoded == 0) {
      stackIndex = static_cast<std::uint8_t>(instruction->modRMByte() & 7);
      decoded = 1;
    }
    return stackIndex;
  }
  std::uint32_t written() { return DESTINATION ? x87::physical(*tagWord, index()) : x87::top(*tagWord); }
};

// 24. A float of N bits (32, 64, 80) in memory: OH_M32Fp, OH_M64Fp, OH_M80Fp (kind 2). Reads
// and writes convert under the caller's record; the override-segment stores serve the
// instructions with a segment prefix.
template <std::uint32_t N>
class FloatMemoryFamily : public MemoryOperand {
 public:
  using MemoryOperand::MemoryOperand;
  static constexpr std::uint32_t SIZE = N;

  void getExtended(floatx80* out, SoftFloatStatus* status, std::uint8_t* empty) override {
    *empty = 0;
    std::uint32_t at = operandAddress<false>();
    if (N == 32) {
      *out = float32_to_floatx80(float32(readMemory(at, 32)), status);
    } else if (N == 64) {
      *out = float64_to_floatx80(readMemory(at, 64), status);
    } else {
      *out = readExtendedAt(at);
    }
  }
  double getDouble(double* out, SoftFloatStatus* status, std::uint8_t* empty) override {
    *empty = 0;
    std::uint32_t at = operandAddress<false>();
    if (N == 32) {
      *out = x87::doubleOfBits(float32_to_float64(float32(readMemory(at, 32)), status));
    } else if (N == 64) {
      *out = x87::doubleOfBits(readMemory(at, 64));
    } else {
      *out = x87::doubleOfBits(floatx80_to_float64(readExtendedAt(at), status));
    }
    return *out;
  }
  template <bool UNUSUAL>
  void writeExtendedOperand(floatx80 value, SoftFloatStatus* status, bool) {
    writeExtendedAt(operandAddress<UNUSUAL>(), value, status);
  }
  template <bool UNUSUAL>
  void writeDoubleOperand(double value, SoftFloatStatus* status, bool) {
    writeDoubleAt(operandAddress<UNUSUAL>(), value, status);
  }
  std::uint32_t getKind() override { return 2; }

 private:
  floatx80 readExtendedAt(std::uint32_t at) const {
    floatx80 value;
    value.low = readMemory(at, 64);
    value.high = std::uint16_t(readMemory(at + 8, 16));
    return value;
  }
  void writeExtendedAt(std::uint32_t at, floatx80 value, SoftFloatStatus* status) {
    if (N == 32) {
      writeMemory(at, 32, floatx80_to_float32(value, status));
    } else if (N == 64) {
      writeMemory(at, 64, floatx80_to_float64(value, status));
    } else {
      writeMemory(at, 64, value.low);
      writeMemory(at + 8, 16, value.high);
    }
  }
  void writeDoubleAt(std::uint32_t at, double value, SoftFloatStatus* status) {
    if (N == 32) {
      writeMemory(at, 32, float64_to_float32(x87::bitsOfDouble(value), status));
    } else if (N == 64) {
      writeMemory(at, 64, x87::bitsOfDouble(value));
    } else {
      writeExtendedAt(at, float64_to_floatx80(x87::bitsOfDouble(value), status), status);
    }
  }
};
template <std::uint32_t N>
using FloatMemory = OperandFamily<FloatMemoryFamily<N>>;

// The state image of FXSAVE and FXRSTOR (OH_MemEnv): addressed like a 32-bit integer.
class StateImage : public IntegerMemory<32> {
 public:
  using IntegerMemory<32>::IntegerMemory;
};

}  // namespace x86operands
