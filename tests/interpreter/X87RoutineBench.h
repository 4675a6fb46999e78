// A fixture for the x87 routines: the interpreter of the bench in double or 80-bit mode,
// its stack loaded from values given ST(0) first, and readers of the result slots.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86/X87Slots.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "softFloat/SoftFloatConversions.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace x87bench {

constexpr std::uint32_t X87_64BIT_PLUS = 2;
constexpr std::uint32_t INITIAL_CONTROL_WORD = 0x37F;

inline floatx80 widened(double value) {
  SoftFloatStatus status = {0, 0, 0, 3};
  return float64_to_floatx80(x87::bitsOfDouble(value), &status);
}
inline double narrowed(floatx80 value) {
  SoftFloatStatus status = {0, 0, 0, 3};
  return x87::doubleOfBits(floatx80_to_float64(value, &status));
}

// The x87 helpers over a fixture that has a bench: the interpreter in double or 80-bit
// mode, its stack loaded from values given ST(0) first, and readers of the result slots.
template <typename Fixture>
class X87Fixture : public Fixture {
 protected:
  X86InterpreterCommon* x87() { return this->bench.interpreter; }
  // An empty stack with TOP 0 in the mode named.
  void useMode(bool extendedMode) {
    extended = extendedMode;
    x87()->runningTag = extendedMode ? X86CompatibilityTag::F80 : 0;
    x87()->x87Underflow = 0;
  }
  void setRoundingControl(std::uint32_t rc) {
    this->bench.setWord(REG_FPCW, (INITIAL_CONTROL_WORD & ~0xC00u) | (rc << 10));
  }

  // Pushed from the last to the first, so that values[0] is ST(0).
  void setStack(const std::vector<double>& values) {
    for (auto value = values.rbegin(); value != values.rend(); ++value) {
      if (extended) {
        x87()->pushX87Extended(widened(*value));
      } else {
        x87()->pushX87Double(*value);
      }
    }
  }
  void setStackExtended(const std::vector<floatx80>& values) {
    for (auto value = values.rbegin(); value != values.rend(); ++value) x87()->pushX87Extended(*value);
  }

  std::uint32_t physical(std::uint32_t i) { return x87::physical(x87()->runningTag, i); }
  floatx80 stExtended(std::uint32_t i) { return x87()->readExtendedRegister(x87::extendedSlot(physical(i))); }
  // ST(i) of the live mode as a double (an 80-bit value rounded to nearest).
  double st(std::uint32_t i) {
    return extended ? narrowed(stExtended(i)) : x87()->readDoubleRegister(x87::doubleSlot(physical(i)));
  }
  std::uint32_t depth() { return __builtin_popcountll(x87()->runningTag & X86CompatibilityTag::IN_USE_MASK); }
  bool stackFault() { return (x87()->runningTag & X86CompatibilityTag::X87_STACK_FAULT) != 0; }
  // C3, C2, C1, C0 as the digits of a four-digit binary number.
  std::uint32_t conditionCodes() {
    return this->bench.word(REG_FPC3) << 3 | this->bench.word(REG_FPC2) << 2 | this->bench.word(REG_FPC1) << 1 |
           this->bench.word(REG_FPC0);
  }

  interpbench::Scoped<std::uint32_t> precision{&X87_PRECISION_TYPE, X87_64BIT_PLUS};
  bool extended = false;
};

struct BenchFixture : public ::testing::Test {
  interpbench::Bench bench;
};

class X87RoutineTest : public X87Fixture<BenchFixture> {
 protected:
  void SetUp() override {
    ExecutionCountCache::resetForTesting();
    bench.setWord(REG_FPCW, INITIAL_CONTROL_WORD);
    useMode(false);
  }
  void TearDown() override {
    ExecutionCountCache::resetForTesting();
    std::fesetround(FE_TONEAREST);
  }
};

}  // namespace x87bench
