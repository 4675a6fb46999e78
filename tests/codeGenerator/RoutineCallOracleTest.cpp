// A call node in a generated block, against the IR reference evaluator: doubles computed
// before the call and used after it keep their values although the routine changes every
// volatile floating-point register.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedOracle.h"
#include "IRBuilderTable.h"
#include "IRSemantics.h"
#include "codeGenerator/Sx86-Tppc/RoutineCalls.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "utilities/common/ScopedLink.h"

namespace codegentest {
namespace routineCallOracleTest {
namespace {

constexpr std::uint32_t FP0 = REG_FP0, EAX = REG_EAX;
constexpr std::uint32_t NEXT = 0x08049000;
constexpr std::uint32_t DOUBLE = 4;
constexpr std::uint32_t OUT_TOP = REG_FLOAT_OUTPUT_TOP, A_TOP = REG_FLOAT_INPUT_A_TOP, A_BOTTOM = REG_FLOAT_INPUT_A_BOTTOM;
constexpr int LIVE = 6;

std::uint64_t slotValue(const ThreadContext* c, std::uint32_t slot) {
  std::uint64_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(c) + 4 * slot, sizeof value);
  return value;
}

// The conversion as the evaluator computes it, then every volatile floating-point register
// overwritten, as a routine compiled to use them may leave them.
void convertAndClobber(ThreadContext* c) {
  const std::uint64_t bits = irsemantics::extendedToDouble(slotValue(c, A_TOP), slotValue(c, A_BOTTOM) >> 48);
  std::memcpy(reinterpret_cast<char*>(c) + 4 * OUT_TOP, &bits, sizeof bits);
  static const double junk = -12345.5;
  __asm__ volatile(
      "lfd 0,0(%0)\n lfd 1,0(%0)\n lfd 2,0(%0)\n lfd 3,0(%0)\n lfd 4,0(%0)\n lfd 5,0(%0)\n lfd 6,0(%0)\n"
      "lfd 7,0(%0)\n lfd 8,0(%0)\n lfd 9,0(%0)\n lfd 10,0(%0)\n lfd 11,0(%0)\n lfd 12,0(%0)\n lfd 13,0(%0)"
      :
      : "b"(&junk)
      : "fr0", "fr1", "fr2", "fr3", "fr4", "fr5", "fr6", "fr7", "fr8", "fr9", "fr10", "fr11", "fr12", "fr13");
}

class RoutineCallOracle : public ExecutedOracleTest, public ::testing::WithParamInterface<Driver> {
 protected:
  Expression* build(const char* builder, std::vector<Expression*> operands) {
    const BuilderThunk* thunk = builderNamed(builder);
    EXPECT_NE(thunk, nullptr) << builder;
    operands.resize(4, nullptr);
    std::int32_t immediates[12] = {};
    return static_cast<Expression*>(thunk->build(ir(), operands.data(), immediates, true));
  }
};

TEST_P(RoutineCallOracle, DoublesLiveAcrossACallKeepTheirValues) {
  ExtendedCallRoutines bound{};
  bound.toDouble = reinterpret_cast<TargetAddress>(&convertAndClobber);
  ScopedLink<ExtendedCallRoutines> routines(extendedCallRoutines, bound);
  OracleState state;
  for (int k = 0; k < LIVE; ++k) state.setDouble(FP0 + 2 * k, 1.25 + k);
  // Six doubles, all needed by the call's operand and again after the call.
  Expression* live[LIVE];
  for (int k = 0; k < LIVE; ++k) {
    Expression* x = readRegister(FP0 + 2 * k, DOUBLE, 3);
    live[k] = build("createAddDoubleExpr", {x, x});
  }
  Expression* sum = live[0];
  for (int k = 1; k < LIVE; ++k) sum = build("createAddDoubleExpr", {sum, live[k]});
  Expression* bits = build("createMoveFprToGprExprAlt", {sum});
  Expression* const operands[] = {bits, bits};
  Expression* call = constructNode<ConvertExtendedToDoubleCallExpr>(ir()->allocateNode(), operands, nullptr);
  Expression* converted = build("createConvertInt64ToDoubleExpr", {call});
  for (int k = 0; k < LIVE; ++k) writeRegister(FP0 + 2 * k, build("createAddDoubleExpr", {live[k], converted}));
  exitTo(NEXT);
  OracleRun result = run(GetParam(), state);
  // The register file's operand and output slots hold what passed through them, which the
  // evaluator leaves out.
  for (std::uint32_t id = A_TOP; id < OUT_TOP + 4; ++id) result.expected.registers[id] = result.registers[id];
  EXPECT_TRUE(agree(result));
}

INSTANTIATE_TEST_SUITE_P(Drivers, RoutineCallOracle, ::testing::Values(Driver::ALTERNATIVE, Driver::MAIN));

}  // namespace
}  // namespace routineCallOracleTest
}  // namespace codegentest
