// One x87 instruction at a time through the decoder instances, in double mode or in 80-bit
// mode (the parameter): the stack given from ST(0) down, its slots, valid bits, condition
// codes and the stack-fault bit read back.
#pragma once

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SingleInstruction.h"
#include "softFloat/SoftFloatConversions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace x87bench {

using interpbench::Scoped;
using singleinstruction::CODE;
using singleinstruction::DATA;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint32_t X87_64BIT = 0, X87_80BIT = 1;
constexpr std::uint64_t DOUBLE_INDEFINITE = 0xFFF8000000000000ULL;
constexpr double EMPTY = -12345.0;  // marks a register expected empty in a table

enum Mode { DOUBLE_MODE, EXTENDED_MODE };

inline std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == DOUBLE_MODE ? "DoubleMode" : "ExtendedMode";
}

inline std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline double doubleOf(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline floatx80 widen(double value) {
  SoftFloatStatus status = {0, 0, 0, 3};
  return float64_to_floatx80(bitsOf(value), &status);
}
inline double narrow(floatx80 value) {
  SoftFloatStatus status = {0, 0, 0, 3};
  return doubleOf(floatx80_to_float64(value, &status));
}

// Instruction bytes: an escape, a ModRM with reg r and the disp32 form, and the address.
inline Bytes memoryForm(std::uint8_t escape, std::uint32_t reg, std::uint32_t address) {
  return {escape, std::uint8_t((reg << 3) | 5), std::uint8_t(address), std::uint8_t(address >> 8),
          std::uint8_t(address >> 16), std::uint8_t(address >> 24)};
}

inline std::string describe(const Bytes& bytes) {
  std::ostringstream text;
  for (std::uint8_t b : bytes) text << std::hex << int(b) << " ";
  return text.str();
}

// One x87 instruction at a time in the mode of the parameter. The stack is given from ST(0)
// down, TOP so that the last value given sits in physical register 7.
class X87Handler : public singleinstruction::SingleInstruction, public ::testing::WithParamInterface<Mode> {
 protected:
  X87Handler() : precision(&X87_PRECISION_TYPE, GetParam() == EXTENDED_MODE ? X87_80BIT : X87_64BIT) {
    tag() = extended() ? Tag::F80 : 0;
    bench.setWord(REG_FPCW, 0x37F);
  }
  ~X87Handler() override { std::fesetround(FE_TONEAREST); }

  bool extended() const { return GetParam() == EXTENDED_MODE; }
  std::uint32_t top() const { return std::uint32_t((bench.interpreter->runningTag & Tag::TOP_MASK) >> Tag::TOP_SHIFT); }
  std::uint32_t physical(std::uint32_t i) const { return (top() + i) & 7; }
  std::uint64_t validBit(std::uint32_t i) const { return 1ull << (Tag::IN_USE_SHIFT + physical(i)); }

  // ST(0) .. ST(n-1) valid with the values given (EMPTY: the register is empty and its slot
  // holds 99), every other register empty.
  void load(const std::vector<double>& values) {
    std::uint32_t n = std::uint32_t(values.size());
    tag() = (tag() & ~(Tag::TOP_MASK | Tag::IN_USE_MASK | Tag::X87_STACK_FAULT)) |
            (std::uint64_t((8 - n) & 7) << Tag::TOP_SHIFT);
    for (std::uint32_t i = 0; i < 8; ++i) writeSlot(i, 99.0);
    std::uint32_t i = 0;
    for (double value : values) {
      if (value != EMPTY) {
        writeSlot(i, value);
        tag() |= validBit(i);
      }
      ++i;
    }
  }
  void writeSlot(std::uint32_t i, double value) {
    std::uint32_t p = physical(i);
    if (extended()) {
      floatx80 wide = widen(value);
      writeRegister64(bench.context->registers, REG_FP0_80BIT + 4 * p, wide.low);
      writeRegister64(bench.context->registers, REG_FP0_80BIT + 4 * p + 2, std::uint64_t(wide.high) << 48);
    } else {
      writeRegister64(bench.context->registers, REG_FP0 + 2 * p, bitsOf(value));
    }
  }
  floatx80 extendedSlot(std::uint32_t i) {
    std::uint32_t p = physical(i);
    floatx80 value;
    value.low = readRegister64(bench.context->registers, REG_FP0_80BIT + 4 * p);
    value.high = std::uint16_t(readRegister64(bench.context->registers, REG_FP0_80BIT + 4 * p + 2) >> 48);
    return value;
  }
  std::uint64_t doubleSlotBits(std::uint32_t i) { return readRegister64(bench.context->registers, REG_FP0 + 2 * physical(i)); }
  // The slot of the mode as a double (80-bit values are exact doubles in these tests).
  double st(std::uint32_t i) { return extended() ? narrow(extendedSlot(i)) : doubleOf(doubleSlotBits(i)); }
  bool valid(std::uint32_t i) { return (tag() & validBit(i)) != 0; }
  bool isIndefinite(std::uint32_t i) {
    if (!extended()) return doubleSlotBits(i) == DOUBLE_INDEFINITE;
    floatx80 value = extendedSlot(i);
    return value.high == 0xFFFF && value.low == 0xC000000000000000ULL;
  }
  bool stackFault() { return (tag() & Tag::X87_STACK_FAULT) != 0; }

  // The codes (C3, C2, C1, C0) as four digits.
  std::uint32_t codes() {
    return bench.word(REG_FPC3) * 1000 + bench.word(REG_FPC2) * 100 + bench.word(REG_FPC1) * 10 + bench.word(REG_FPC0);
  }
  void setCodes(std::uint32_t c3, std::uint32_t c2, std::uint32_t c1, std::uint32_t c0) {
    bench.setWord(REG_FPC3, c3);
    bench.setWord(REG_FPC2, c2);
    bench.setWord(REG_FPC1, c1);
    bench.setWord(REG_FPC0, c0);
  }

  // Runs an instruction that completes: EIP past it, no stop.
  void execute(const Bytes& bytes) {
    ASSERT_FALSE(run(bytes));
    EXPECT_EQ(interpreter()->stopFlag, 0u);
    EXPECT_EQ(eip(), CODE + bytes.size());
  }

  Scoped<std::uint32_t> precision;
};

// ST(0) = 6, ST(1) = 3 ... in the tables; the memory operands hold 3 (or -1).
constexpr std::uint32_t M32FP = DATA, M64FP = DATA + 0x10, M32INT = DATA + 0x20, M16INT = DATA + 0x30,
                        MINUS_ONE = DATA + 0x40;

}  // namespace x87bench
