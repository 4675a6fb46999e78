// A fixture that runs x87 instructions one at a time through the interpreter's decoder
// instances and delegate: the single-instruction pages with the x87 helpers of the routine
// bench, a memory operand at a fixed data address, and readers of the stack and the flags.
#pragma once

#include <cfenv>
#include <cstdint>
#include <vector>

#include "SingleInstruction.h"
#include "X87RoutineBench.h"
#include "interpreter/Sx86/X87Slots.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "softFloat/SoftFloatConversions.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"

namespace x87instruction {

using singleinstruction::DATA;

using x87bench::INITIAL_CONTROL_WORD;
using x87bench::narrowed;
using x87bench::widened;

constexpr std::uint32_t PRECISION_64BIT = 0;
constexpr std::uint32_t PRECISION_80BIT = 1;
constexpr std::uint32_t PRECISION_64BIT_PLUS = x87bench::X87_64BIT_PLUS;
constexpr std::uint32_t OPERAND = DATA + 0x100;  // the memory operand of mem()
inline bool sameExtended(floatx80 a, floatx80 b) { return a.low == b.low && a.high == b.high; }

// The escape, then a ModRM byte of ModRM.reg `reg` addressing [OPERAND] by a 32-bit displacement.
inline std::vector<std::uint8_t> mem(std::uint8_t escape, std::uint8_t reg, std::uint32_t at = OPERAND) {
  return {escape,
          std::uint8_t(0x05 | (reg << 3)),
          std::uint8_t(at),
          std::uint8_t(at >> 8),
          std::uint8_t(at >> 16),
          std::uint8_t(at >> 24)};
}
inline std::vector<std::uint8_t> prefixed(std::uint8_t prefix, std::vector<std::uint8_t> bytes) {
  bytes.insert(bytes.begin(), prefix);
  return bytes;
}

class X87Instruction : public x87bench::X87Fixture<singleinstruction::SingleInstruction> {
 protected:
  X87Instruction() {
    ExecutionCountCache::resetForTesting();
    bench.setWord(REG_FPCW, INITIAL_CONTROL_WORD);
    useMode(false);
  }
  ~X87Instruction() override {
    ExecutionCountCache::resetForTesting();
    std::fesetround(FE_TONEAREST);
  }

  // An empty stack with TOP 0 in the mode named; the flags and condition codes clear.
  void useMode(bool extendedMode) {
    X87Fixture::useMode(extendedMode);
    for (RegisterID id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE, REG_FPPE, REG_X87_SFEXC})
      bench.setWord(id, 0);
  }
  void fillStack() { setStack(std::vector<double>(8, 1.0)); }

  std::uint32_t top() { return x87::top(tag()); }
  bool valid(std::uint32_t i) { return (tag() & x87::validBit(physical(i))) != 0; }
  double stDouble(std::uint32_t i) { return x87()->readDoubleRegister(x87::doubleSlot(physical(i))); }
  bool inExtendedMode() { return (tag() & X86CompatibilityTag::F80) != 0; }
  std::uint32_t word(RegisterID id) { return bench.word(id); }

  // ST(i) holds the indefinite value of the live mode.
  void expectIndefinite(std::uint32_t i) {
    if (inExtendedMode()) {
      EXPECT_TRUE(sameExtended(stExtended(i), x87::EXTENDED_INDEFINITE));
    } else {
      EXPECT_EQ(x87::bitsOfDouble(stDouble(i)), x87::DOUBLE_INDEFINITE);
    }
  }

  // Runs the bytes at CODE: EIP must have moved past them, nothing stopped.
  void runCompleted(const std::vector<std::uint8_t>& bytes) {
    interpreter()->stopFlag = 0;
    ASSERT_FALSE(run(bytes));
    ASSERT_EQ(interpreter()->stopFlag, 0u);
    ASSERT_EQ(eip(), singleinstruction::CODE + bytes.size());
  }

  static void putExtended(std::uint32_t at, floatx80 value) {
    Bench::putLittle(at, value.low, 8);
    Bench::putLittle(at + 8, value.high, 2);
  }
  static floatx80 getExtended(std::uint32_t at) {
    return floatx80{Bench::getLittle(at, 8), std::uint16_t(Bench::getLittle(at + 8, 2))};
  }

  interpbench::Scoped<std::uint32_t> fildMode{&X87_FILD_MODE, 0};
};

}  // namespace x87instruction
