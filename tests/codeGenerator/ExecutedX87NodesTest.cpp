// The x87 and floating-point support nodes over host doubles, generated and run against the
// reference evaluator: the rounding-mode changes (and the FPSCR they leave), compares into
// condition codes and flags, FCMOV, FRNDINT on both paths, FSCALE inline and through its
// slow path, the conversions with the integer indefinite and the x87 constants.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedOracle.h"
#include "IRConsistency.h"
#include "X87Routines.h"
#include "codeGenerator/Sx86-Tppc/RoutineCalls.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/common/ScopedLink.h"

namespace codegentest {
namespace executedX87NodesTest {
namespace {

typedef GenericExpressionInterface GEI;

constexpr std::uint32_t EAX = REG_EAX, ECX = REG_ECX, FP0 = REG_FP0, MM0 = REG_MM0;
constexpr std::uint32_t NEXT = 0x08049000;
constexpr std::uint32_t DOUBLE = 4, UNSIGNED = 1;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
double doubleOf(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint64_t readFpscr() {
  double image;
  asm volatile("mffs %0" : "=f"(image));
  return bitsOf(image) & 0xFFFFFFFF;
}
void writeFpscr(std::uint64_t value) {
  const double image = doubleOf(value);
  asm volatile("mtfsf 0xff,%0" : : "f"(image));
}

// The blocks are rewritten as translation rewrites them; the slow path of FSCALE is bound;
// the rounding mode is nearest again after each case.
class ExecutedX87Nodes : public ExecutedOracleTest {
 protected:
  ExecutedX87Nodes() : optionsBefore(generationOptions), routines(extendedCallRoutines, boundRoutines()) {
    generationOptions.irModifierBb = 1;
    generationOptions.irModifierGb = 1;
  }
  ~ExecutedX87Nodes() override {
    generationOptions = optionsBefore;
    std::fesetround(FE_TONEAREST);
  }
  static ExtendedCallRoutines boundRoutines() {
    ExtendedCallRoutines bound = extendedCallRoutines;
    bound.scaleSlowPath = reinterpret_cast<TargetAddress>(&fscaleSlowPath);
    return bound;
  }
  Expression* doubleRegister(std::uint32_t k) { return readRegister(FP0 + 2 * k, DOUBLE, 3); }
  // The block's rounding-mode change to the x87 rounding control rc.
  void plantRoundingControl(std::uint32_t rc) { GEI::createX87SetRoundingModeExpr(ir(), constant(0x037F | rc << 10)); }
  // Runs the block built, checks it against the evaluator and gives the run. The slots that
  // pass a routine call's operands and result are the call's own business.
  OracleRun runChecked(const OracleState& state, Driver driver = Driver::ALTERNATIVE) {
    exitTo(NEXT);
    OracleRun outcome = run(driver, state);
    for (std::uint32_t id = REG_FLOAT_INPUT_A_TOP; id < REG_FLOAT_OUTPUT_BOTTOM + 2; ++id)
      outcome.registers[id] = outcome.expected.registers[id];
    EXPECT_TRUE(agree(outcome));
    return outcome;
  }
  static double resultDouble(const OracleRun& outcome, std::uint32_t id) {
    return doubleOf(std::uint64_t{outcome.registers[id]} << 32 | outcome.registers[id + 1]);
  }

  GenerationOptions optionsBefore;
  ScopedLink<ExtendedCallRoutines> routines;
};

// x87 RC 00/01/10/11 and the same controls of MXCSR give RN 00/11/10/01; no other FPSCR bit
// changes, and the node's value is its operand.
TEST_F(ExecutedX87Nodes, RoundingModeChangesSetOnlyTheRoundingMode) {
  const std::uint64_t RN[] = {0, 3, 2, 1};
  const std::uint64_t others = 0x82000000;  // FX and XX, sticky bits the change must keep
  for (bool sse : {false, true}) {
    for (std::uint32_t rc = 0; rc < 4; ++rc) {
      for (std::uint64_t before : {std::uint64_t{0}, std::uint64_t{3}}) {
        const std::uint32_t control = sse ? 0x1F80 | rc << 13 : 0x037F | rc << 10;
        SCOPED_TRACE(testing::Message() << std::hex << control << " from RN " << before);
        OracleState state;
        state.registers[EAX] = control;
        writeRegister(ECX, sse ? GEI::createX86SetRoundingModeExpr(ir(), readRegister(EAX))
                               : GEI::createX87SetRoundingModeExpr(ir(), readRegister(EAX)));
        writeFpscr(others | before);
        const OracleRun outcome = runChecked(state);
        const std::uint64_t after = readFpscr();
        writeFpscr(0);
        EXPECT_EQ(after & 3, RN[rc]);
        EXPECT_EQ(after & ~std::uint64_t{3}, others);
        EXPECT_EQ(outcome.registers[ECX], control);
      }
    }
  }
}

// The compare codes and EFLAGS images: greater, less, equal (+0 against -0), unordered with
// a NaN on either side.
TEST_F(ExecutedX87Nodes, ComparesGiveTheConditionCodeAndTheFlagsImage) {
  const struct {
    double a, b;
    std::uint32_t code, flags;
  } cases[] = {{2.0, 1.0, 0, 0},       {1.0, 2.0, 1, 0x01},   {0.0, -0.0, 4, 0x40}, {-INF, -INF, 4, 0x40},
               {NaN, 1.0, 7, 0x45},    {1.0, NaN, 7, 0x45},   {-1.0, INF, 1, 0x01}, {NaN, NaN, 7, 0x45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " against " << c.b);
    OracleState state;
    state.setDouble(FP0, c.a);
    state.setDouble(FP0 + 2, c.b);
    writeRegister(EAX, GEI::createX87StatusCompareExpr(ir(), doubleRegister(0), doubleRegister(1)));
    writeRegister(ECX, GEI::createFlagsFromScalarCompareExpr(ir(), doubleRegister(0), doubleRegister(1)));
    const OracleRun outcome = runChecked(state);
    EXPECT_EQ(outcome.registers[EAX], c.code);
    EXPECT_EQ(outcome.registers[ECX], c.flags);
  }
}

// FCMOV: B when the condition is zero, else C, with the result written over either operand.
TEST_F(ExecutedX87Nodes, ConditionalMoveOverItsOwnOperands) {
  for (std::uint32_t condition : {0u, 1u, 0x80000000u}) {
    for (std::uint32_t into : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << condition << " into " << into);
      OracleState state;
      state.registers[EAX] = condition;
      state.setDouble(FP0, 1.5);
      state.setDouble(FP0 + 2, -2.25);
      writeRegister(FP0 + 2 * into,
                    GEI::createX87ConditionalMoveExpr(ir(), readRegister(EAX), doubleRegister(0), doubleRegister(1)));
      const OracleRun outcome = runChecked(state, into == 0 ? Driver::ALTERNATIVE : Driver::MAIN);
      EXPECT_EQ(resultDouble(outcome, FP0 + 2 * into), condition == 0 ? 1.5 : -2.25);
    }
  }
}

// FRNDINT under every rounding control on both paths (the host platform flag forced either
// way): ties to even under the nearest control, signed zeros, a negative value that rounds
// to -0, infinities, NaN and magnitudes of 2^63 and more.
TEST_F(ExecutedX87Nodes, RoundToIntegerOnBothPaths) {
  const double values[] = {0.5, 1.5,  2.5,   3.5,  -2.5, -0.4,       -0.5,      0.0,       -0.0,
                           INF, -INF, NaN,   2.7,  -2.7, 1e300,      0x1p63,    -0x1p63,   0x1.8p62,
                           -0x1.000000000001p52, 4503599627370497.5};
  for (bool roundInstructions : {false, true}) {
    ScopedLink<bool> platform(littleEndianModeAvailable, roundInstructions);
    for (std::uint32_t rc = 0; rc < 4; ++rc) {
      for (double a : values) {
        SCOPED_TRACE(testing::Message() << a << " rc " << rc << (roundInstructions ? " flag set" : " flag clear"));
        OracleState state;
        state.setDouble(FP0, a);
        plantRoundingControl(rc);
        writeRegister(FP0 + 4, GEI::createX87RoundToIntegerExpr(ir(), doubleRegister(0), constant(rc), DOUBLE));
        const OracleRun outcome = runChecked(state);
        const double r = resultDouble(outcome, FP0 + 4);
        if (std::isnan(a)) EXPECT_TRUE(std::isnan(r));
        else EXPECT_EQ(std::signbit(r), std::signbit(a)) << r;
      }
    }
  }
}

// The nearest control rounds halves to even with the round instructions too.
TEST_F(ExecutedX87Nodes, RoundToIntegerTiesGoToEvenWithTheRoundInstructions) {
  ScopedLink<bool> platform(littleEndianModeAvailable, true);
  const struct {
    double a, rounded;
  } ties[] = {{0.5, 0.0}, {2.5, 2.0}, {3.5, 4.0}, {-2.5, -2.0}};
  for (const auto& t : ties) {
    OracleState state;
    state.setDouble(FP0, t.a);
    plantRoundingControl(0);
    writeRegister(FP0 + 4, GEI::createX87RoundToIntegerExpr(ir(), doubleRegister(0), constant(0), DOUBLE));
    EXPECT_EQ(resultDouble(runChecked(state), FP0 + 4), t.rounded) << t.a;
  }
}

// FSCALE: the inline path for a normal A and a normal result, the slow path for NaNs (the x87
// indefinite), zeros, denormal and infinite A, results that would be denormal, zero or overflow,
// and counts beyond any exponent.
TEST_F(ExecutedX87Nodes, ScaleInlineAndThroughTheSlowPath) {
  const struct {
    double a, b;
  } cases[] = {{3.0, 2.9},     {-3.0, -2.9},  {1.0, -1075.0}, {1e308, 10.0},  {NaN, 1.0},     {1.0, NaN},
               {0.0, 5.0},     {-0.0, 5.0},   {0x1p-1074, 3.0}, {INF, -2.0},  {-INF, 3.0},    {1.0, 1e20},
               {1.5, -1022.5}, {1.0, -1e20},  {0x1p-1022, 1.0}, {1.0, 1023.0}, {1.0, 1024.0}, {-1.0, INF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " scaled by " << c.b);
    OracleState state;
    state.setDouble(FP0, c.a);
    state.setDouble(FP0 + 2, c.b);
    writeRegister(FP0 + 4, GEI::createX87ScaleCallExpr(ir(), doubleRegister(0), doubleRegister(1)));
    const OracleRun outcome = runChecked(state);
    if (std::isnan(c.a) || std::isnan(c.b)) {
      EXPECT_EQ(bitsOf(resultDouble(outcome, FP0 + 4)), 0xFFF8000000000000ull);
    }
  }
}

// Doubles to integers: toward zero, in the current mode (under each control), 16-bit and
// 64-bit; NaN, infinities and values beyond the range give the integer indefinite.
TEST_F(ExecutedX87Nodes, ConversionsToIntegersGiveTheIndefiniteOutOfRange) {
  const double values[] = {2147483647.5, -2147483648.0, -2147483648.5, 2147483648.0, -0.9, 2.5, 3.5, -2.5,
                           NaN,          INF,           -INF,          32767.5,      32768.0, -32768.5, 0x1p63,
                           doubleOf(0x43DFFFFFFFFFFFFFull), -0x1p63, -0x1.0000000000001p63, 1e20};
  for (std::uint32_t rc = 0; rc < 4; ++rc) {
    for (double a : values) {
      SCOPED_TRACE(testing::Message() << a << " rc " << rc);
      OracleState state;
      state.setDouble(FP0, a);
      plantRoundingControl(rc);
      writeRegister(EAX, GEI::createConvertDoubleToInt32TruncateExpr(ir(), doubleRegister(0)));
      writeRegister(ECX, GEI::createConvertDoubleToInt32RoundExpr(ir(), doubleRegister(0)));
      writeRegister(REG_EDX, GEI::createConvertDoubleToInt16Expr(ir(), doubleRegister(0)));
      writeRegister(MM0, GEI::createConvertDoubleToInt64Expr(ir(), doubleRegister(0)));
      runChecked(state);
    }
  }
  // The named edges, under round to nearest.
  OracleState state;
  state.setDouble(FP0, 2147483647.5);
  state.setDouble(FP0 + 2, -0.9);
  state.setDouble(FP0 + 4, doubleOf(0x43DFFFFFFFFFFFFFull));
  writeRegister(EAX, GEI::createConvertDoubleToInt32RoundExpr(ir(), doubleRegister(0)));
  writeRegister(ECX, GEI::createConvertDoubleToInt32TruncateExpr(ir(), doubleRegister(1)));
  writeRegister(MM0, GEI::createConvertDoubleToInt64Expr(ir(), doubleRegister(2)));
  const OracleRun outcome = runChecked(state);
  EXPECT_EQ(outcome.registers[EAX], 0x80000000u);
  EXPECT_EQ(outcome.registers[ECX], 0u);
  EXPECT_EQ(outcome.registers[MM0], 0x7FFFFFFFu);
  EXPECT_EQ(outcome.registers[MM0 + 1], 0xFFFFFC00u);
}

// Integers to doubles (a 32-bit one sign-extended first), and every x87 constant.
TEST_F(ExecutedX87Nodes, IntegersAndConstantsToDoubles) {
  for (std::uint32_t value : {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu}) {
    OracleState state;
    state.registers[EAX] = value;
    state.registers[MM0] = 0x80000000u;
    state.registers[MM0 + 1] = value;
    writeRegister(FP0, GEI::createConvertInt32ToDoubleExpr(ir(), readRegister(EAX)));
    writeRegister(FP0 + 2, GEI::createConvertGpr64ToDoubleExpr(ir(), readRegister(MM0, UNSIGNED, 3)));
    const OracleRun outcome = runChecked(state);
    EXPECT_EQ(resultDouble(outcome, FP0), static_cast<double>(static_cast<std::int32_t>(value)));
  }
  for (std::uint32_t k = 0; k < 12; ++k) {
    OracleState state;
    writeRegister(FP0 + 4, GEI::createExtendedConstExpr(ir(), k, DOUBLE));
    runChecked(state, k % 2 == 0 ? Driver::ALTERNATIVE : Driver::MAIN);
  }
}


// The 80-bit nodes, lowered by their rewrites before the block is valued and run: the
// operands are 80-bit values assembled from parts in MMX registers (significand, and sign and
// exponent in the low 16 bits), the results' halves written to MMX registers. The call classes
// run the run-time routines under the control word's rounding control.
class ExecutedExtendedNodes : public ExecutedX87Nodes {
 public:
  struct Value {
    std::uint64_t significand;
    std::uint16_t signAndExponent;
  };

 protected:
  ExecutedExtendedNodes() { generationOptions.irModifierBb = generationOptions.irModifierGb = 0; }

  // Value k of the case in MM0 + 4k (significand) and MM0 + 4k + 2 (its sign and exponent).
  static void place(OracleState& state, std::uint32_t k, Value v) {
    state.registers[MM0 + 4 * k] = static_cast<std::uint32_t>(v.significand >> 32);
    state.registers[MM0 + 4 * k + 1] = static_cast<std::uint32_t>(v.significand);
    state.registers[MM0 + 4 * k + 3] = v.signAndExponent;
  }
  Expression* extended(std::uint32_t k) {
    return GEI::createExtendedFromPartsExpr(ir(), readRegister(MM0 + 4 * k, UNSIGNED, 3),
                                            readRegister(MM0 + 4 * k + 2, UNSIGNED, 3));
  }
  Expression* word64(std::uint32_t k) { return readRegister(MM0 + 2 * k, UNSIGNED, 3); }
  // Lowers the 80-bit node as its consumer's split would and writes its result or results:
  // an 80-bit result's halves to MM6 and MM7, another result to MM6.
  void lowerAndWrite(Expression* node) {
    AbstractOperation::incrementUseCount(node);
    rewriteNode(node);
    if (node->hasFlag(NodeFlag::MULTI_RESULT)) {
      writeRegister(MM0 + 12, node->getResult(0));
      writeRegister(MM0 + 14, node->getResult(1));
    } else {
      writeRegister(MM0 + 12, node);
    }
    AbstractOperation::decrementUseCount(node);
  }
  // Runs the block under the x87 rounding control rc (the control word and the host mode).
  OracleRun runUnder(OracleState state, std::uint32_t rc) {
    state.registers[REG_FPCW] = 0x037F | rc << 10;
    exitTo(NEXT);
    rewriteBasicBlock(ir(), true);
    EXPECT_TRUE(noLoweredClassSurvives(ir()));
    return runChecked(state);
  }
  static std::uint64_t result64(const OracleRun& outcome, std::uint32_t id) {
    return std::uint64_t{outcome.registers[id]} << 32 | outcome.registers[id + 1];
  }
};

const ExecutedExtendedNodes::Value VALUES[] = {
    {0x8000000000000000ull, 0x3FFF},  // 1
    {0xA000000000000000ull, 0xC000},  // -2.5
    {0xAAAAAAAAAAAAAAABull, 0x3FFD},  // about 1/3
    {0, 0},                           // +0
    {0, 0x8000},                      // -0
    {0x8000000000000000ull, 0x7FFF},  // +infinity
    {0xC000000000000000ull, 0xFFFF},  // the real indefinite
    {0x0000000000000001ull, 0x0000},  // the smallest denormal
    {0xFFFFFFFFFFFFFFFFull, 0x7FFE},  // the largest finite
    {0x8000000000000000ull, 0xBFFF},  // -1
};

// Arithmetic through the routines, under every rounding control; the compare and the signs
// inline.
TEST_F(ExecutedExtendedNodes, OperationsOnTwoValues) {
  Expression* (*const arithmetic[])(IR*, Expression*, Expression*) = {
      &GEI::createAddExtendedExpr, &GEI::createSubExtendedExpr, &GEI::createMulExtendedExpr,
      &GEI::createDivExtendedExpr};
  for (const Value& a : VALUES) {
    for (const Value& b : {VALUES[0], VALUES[2], VALUES[4], VALUES[6], VALUES[7], VALUES[9]}) {
      SCOPED_TRACE(testing::Message() << std::hex << a.significand << "/" << a.signAndExponent << " and "
                                      << b.significand << "/" << b.signAndExponent);
      OracleState state;
      place(state, 0, a);
      place(state, 1, b);
      for (std::uint32_t rc = 0; rc < 4; ++rc) {
        for (auto build : arithmetic) {
          plantRoundingControl(rc);
          lowerAndWrite(build(ir(), extended(0), extended(1)));
          runUnder(state, rc);
        }
      }
      lowerAndWrite(GEI::createCompareExtendedExpr(ir(), extended(0), extended(1)));
      runUnder(state, 0);
      lowerAndWrite(GEI::createNegExtendedExpr(ir(), extended(0)));
      runUnder(state, 0);
      lowerAndWrite(GEI::createAbsExtendedExpr(ir(), extended(1)));
      runUnder(state, 0);
    }
  }
}

// The compare's named outcomes.
TEST_F(ExecutedExtendedNodes, CompareCodes) {
  const struct {
    Value a, b;
    std::uint32_t code;
  } cases[] = {{VALUES[3], VALUES[4], 4},
               {{0x8000000000000000ull, 0xC000}, VALUES[9], 1},
               {VALUES[6], VALUES[0], 7},
               {VALUES[0], VALUES[6], 7},
               {VALUES[5], VALUES[5], 4},
               {VALUES[9], VALUES[0], 1},
               {VALUES[0], VALUES[7], 0},
               // A pseudo-denormal has the value its exponent read as 1 gives: above +0 and a
               // smaller denormal, equal to the normal of its significand, a negative one below -0.
               {{0x8080000000C04000ull, 0}, VALUES[3], 0},
               {{0x4080000000C04000ull, 0}, {0x8080000000C04000ull, 0}, 1},
               {{0x8080000000C04000ull, 0}, {0x8080000000C04000ull, 1}, 4},
               {{0x8080000000C04000ull, 0x8001}, {0x8080000000C04000ull, 0x8000}, 4},
               {VALUES[4], {0x8080000000C04000ull, 0x8000}, 0}};
  for (const auto& c : cases) {
    OracleState state;
    place(state, 0, c.a);
    place(state, 1, c.b);
    lowerAndWrite(GEI::createCompareExtendedExpr(ir(), extended(0), extended(1)));
    EXPECT_EQ(runUnder(state, 0).registers[MM0 + 13], c.code);
  }
}

// Conversions into the 80-bit form, inline (32-bit integers, singles, doubles) and through
// the routine (64-bit integers): exact, a signalling NaN made quiet; and out of it through the
// routines under every rounding control.
TEST_F(ExecutedExtendedNodes, Conversions) {
  const std::uint64_t words[] = {0,
                                 1,
                                 0xFFFFFFFFull,
                                 0x80000000ull,
                                 0x7FFFFFFFull,
                                 0x3FC00000ull,            // 1.5f
                                 0x7F800000ull,            // +infinity
                                 0x7FA00000ull,            // a signalling NaN
                                 0x807FFFFFull,            // the largest negative denormal
                                 0x8000000000000000ull,    // -0.0
                                 0x7FF4000000000000ull,    // a signalling NaN
                                 0x000FFFFFFFFFFFFFull,    // the largest denormal
                                 0xFFF0000000000000ull,    // -infinity
                                 0x3FD5555555555555ull,    // about 1/3
                                 0x7FFFFFFFFFFFFFFFull};
  for (std::uint64_t w : words) {
    SCOPED_TRACE(testing::Message() << std::hex << w);
    OracleState state;
    state.registers[MM0] = static_cast<std::uint32_t>(w >> 32);
    state.registers[MM0 + 1] = static_cast<std::uint32_t>(w);
    for (auto build : {&GEI::createConvertInt32ToExtendedExpr, &GEI::createConvertSingleToExtendedExpr,
                       &GEI::createConvertDoubleToExtendedExpr, &GEI::createConvertInt64ToExtendedExpr}) {
      lowerAndWrite(build(ir(), word64(0)));
      runUnder(state, 0);
    }
  }
  for (const Value& a : VALUES) {
    OracleState state;
    place(state, 0, a);
    for (std::uint32_t rc = 0; rc < 4; ++rc) {
      for (auto build : {&GEI::createConvertExtendedToInt32Expr, &GEI::createConvertExtendedToInt64Expr,
                         &GEI::createConvertExtendedToSingleExpr, &GEI::createConvertExtendedToDoubleExpr}) {
        plantRoundingControl(rc);
        lowerAndWrite(build(ir(), extended(0)));
        runUnder(state, rc);
      }
    }
  }
  // The signalling NaNs of a single and a double load as quiet NaNs.
  for (std::uint64_t nan : {std::uint64_t{0x7FA00000}, std::uint64_t{0x7FF4000000000000}}) {
    OracleState state;
    state.registers[MM0] = static_cast<std::uint32_t>(nan >> 32);
    state.registers[MM0 + 1] = static_cast<std::uint32_t>(nan);
    lowerAndWrite(nan >> 32 ? GEI::createConvertDoubleToExtendedExpr(ir(), word64(0))
                            : GEI::createConvertSingleToExtendedExpr(ir(), word64(0)));
    const OracleRun outcome = runUnder(state, 0);
    EXPECT_EQ(result64(outcome, MM0 + 12), 0xE000000000000000ull);
    EXPECT_EQ(result64(outcome, MM0 + 14), 0x7FFF000000000000ull);
  }
}

// Every x87 constant in 80-bit form; the indefinite's words.
TEST_F(ExecutedExtendedNodes, Constants) {
  for (std::uint32_t k = 0; k < 12; ++k) {
    OracleState state;
    lowerAndWrite(GEI::createExtendedConstExpr(ir(), k, 5));
    const OracleRun outcome = runUnder(state, 0);
    if (k != 7) continue;
    EXPECT_EQ(result64(outcome, MM0 + 12), 0xC000000000000000ull);
    EXPECT_EQ(result64(outcome, MM0 + 14), 0xFFFF000000000000ull);
  }
}

// The double form's 80-bit memory images: the bits of an 80-bit value to a double, rounded once
// in the current mode under every control (ties, denormal results, underflow, overflow, the
// exponent limits, infinities and NaNs, zeros, denormal 80-bit values), and a double's bits.
TEST_F(ExecutedExtendedNodes, DoubleModeImagesOfEightyBitValues) {
  const Value images[] = {
      {0x8000000000000000ull, 0x3FFF},          {0xAAAAAAAAAAAAAAABull, 0xBFFD},
      {0x8000000000000400ull, 0x3FFF},          {0x8000000000000C00ull, 0xBFFF},  // ties
      {0x8000000000000401ull, 0x3FFF},          {0xC000000000000000ull, 16383 - 1023},
      {0xFFFFFFFFFFFFFFFFull, 16383 - 1040},    {0x8000000000000000ull, 16383 - 1075},
      {0x8000000000000000ull, 16383 - 1100},    {0xC000000000000000ull, 0x8000 | (16383 - 5000)},
      {0x8000000000000000ull, 16383 + 1023},    {0xFFFFFFFFFFFFFFFFull, 16383 + 1023},
      {0x8000000000000000ull, 16383 + 1024},    {0x8000000000000000ull, 0xFFFF},
      {0xC000000000000000ull, 0xFFFF},          {0x8000000000000001ull, 0x7FFF},
      {0, 0},                                   {0, 0x8000},
      {0x0000000000000001ull, 0x0000},          {0x4000000000000000ull, 0x3FFF}};
  for (const Value& v : images) {
    for (std::uint32_t rc = 0; rc < 4; ++rc) {
      SCOPED_TRACE(testing::Message() << std::hex << v.significand << "/" << v.signAndExponent << " rc " << rc);
      OracleState state;
      place(state, 0, v);
      plantRoundingControl(rc);
      writeRegister(FP0, GEI::createConvertExtendedBitsToDoubleExpr(ir(), readRegister(MM0, UNSIGNED, 3),
                                                                     readRegister(MM0 + 2, UNSIGNED, 3)));
      runUnder(state, rc);
    }
  }
  for (double d : {1.0, -0.0, 0.0, 0x1p-1074, -0x1.8p-1030, INF, -INF, NaN, 1e300, -1.0 / 3}) {
    SCOPED_TRACE(d);
    OracleState state;
    state.setDouble(FP0, d);
    Expression* bits = GEI::createConvertDoubleToExtendedBitsExpr(ir(), doubleRegister(0));
    writeRegister(MM0 + 12, bits->getResult(0));
    writeRegister(MM0 + 14, bits->getResult(1));
    runUnder(state, 0);
  }
}

}  // namespace
}  // namespace executedX87NodesTest
}  // namespace codegentest
