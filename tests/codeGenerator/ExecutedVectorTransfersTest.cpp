// The vector transfer nodes executed: vectors built from general, single and double values
// and taken apart again, lanes read and replaced, 64-bit values split and joined, each block
// run and compared with the evaluator; the lane inserts lowered to permutes; the lanes'
// displacements of the little-endian run as words.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NodeGeneratorHarness.h"
#include "VectorOracle.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace codegentest {
namespace executedVectorTransfersTest {
namespace {

typedef GenericExpressionInterface GEI;

constexpr std::uint32_t NEXT = 0x08049000;
constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, ESI = 6, EDI = 7;

// Doubles in the x87 registers.
std::uint32_t fp(std::uint32_t n) { return REG_FP0 + 2 * n; }

class ExecutedVectorTransfersTest : public VectorOracleTest {
 protected:
  Expression* gpr(std::uint32_t id) { return readRegister(id); }
  Expression* doubleOf(std::uint32_t n) { return readRegister(fp(n), 4, 3); }
  // A 64-bit value of two general registers, low word first.
  Expression* pair(std::uint32_t low, std::uint32_t high) { return GEI::createInsertGpr64PairExpr(ir(), gpr(low), gpr(high)); }
  Expression* result(Expression* parent, unsigned j) { return parent->getResult(j); }

  // Entry state: boundary words in the general registers, vectors of distinct words, doubles
  // and single-valued doubles.
  OracleState state() {
    OracleState s = sseState();
    const std::uint32_t words[] = {1, 0x80000000, 0xFFFFFFFF, 0x7FFFFFFF, 0x12345678, 0x9ABCDEF0, 0, 0xCAFEBABE};
    for (std::uint32_t r = 0; r < 8; ++r) s.registers[r] = words[r];
    for (std::uint32_t n = 0; n < 8; ++n)
      for (std::uint32_t w = 0; w < 4; ++w) s.registers[xmm(n) + w] = 0xA0000000u + 0x01010101u * (4 * n + w);
    s.setDouble(fp(0), 2.5);
    s.setDouble(fp(1), -0.0);
    s.setDouble(fp(2), 16777217.0);
    s.setDouble(fp(3), 1e300);
    return s;
  }

  OracleRun runBlock() {
    exitTo(NEXT);
    return run(Driver::ALTERNATIVE, state());
  }
};

TEST_F(ExecutedVectorTransfersTest, VectorsBuiltFromScalarsAndTakenApart) {
  // Words 1, 2, 3, 4 into lanes 0 to 3: lane 0 is the vector unit's word 3.
  writeRegister(xmm(4), GEI::createVectorFromWords32Expr(ir(), gpr(EAX), gpr(ECX), gpr(EDX), gpr(EBX)));
  Expression* words = GEI::createVectorExtractWord32Expr(ir(), vector(1));
  for (unsigned j = 0; j < 4; ++j) writeRegister(ESI + (j % 2), result(words, j));
  OracleRun outcome = runBlock();
  EXPECT_TRUE(agree(outcome));
  EXPECT_EQ(outcome.registers[xmm(4) + 3], 1u);
  EXPECT_EQ(outcome.registers[xmm(4)], 0x7FFFFFFFu);

  for (unsigned j = 0; j < 4; ++j) {
    Expression* lanes = GEI::createVectorExtractWord32Expr(ir(), vector(1));
    writeRegister(EAX, result(lanes, j));
    outcome = runBlock();
    EXPECT_TRUE(agree(outcome)) << "word " << j;
    EXPECT_EQ(outcome.registers[EAX], 0xA0000000u + 0x01010101u * (4 + 3 - j)) << "lane " << j;
  }

  // Singles and doubles in, singles and doubles out.
  Expression* singles[4];
  for (unsigned j = 0; j < 4; ++j) singles[j] = GEI::createRoundToSingleExpr(ir(), doubleOf(j));
  writeRegister(xmm(5), GEI::createVectorFromSinglesExpr(ir(), singles[0], singles[1], singles[2], singles[3]));
  writeRegister(xmm(6), GEI::createVectorFromDoublesExpr(ir(), doubleOf(0), doubleOf(3)));
  Expression* doubles = GEI::createVectorExtractDoubleExpr(ir(), vector(2));
  writeRegister(fp(4), result(doubles, 1));
  Expression* fours = GEI::createVectorExtractSingleExpr(ir(), vector(2));
  writeRegister(fp(5), result(fours, 2));
  writeRegister(fp(6), GEI::createVectorExtractSingleImmExpr(ir(), vector(3), 3));
  writeRegister(fp(7), GEI::createVectorExtractDoubleImmExpr(ir(), vector(3), 1));
  EXPECT_TRUE(agree(runBlock()));
}

TEST_F(ExecutedVectorTransfersTest, SixtyFourBitLanesAndGeneralRegisters) {
  // VectorFromGpr64Expr clears lane 1; VectorToGpr64Expr takes lane 0; the extract both.
  writeRegister(xmm(4), GEI::createVectorFromGpr64Expr(ir(), pair(EAX, ECX)));
  writeRegister(xmm(5), GEI::createVectorFromGpr64PairExpr(ir(), pair(EDX, EBX), pair(ESI, EDI)));
  Expression* low = GEI::createExtractGpr32PairExpr(ir(), GEI::createVectorToGpr64Expr(ir(), vector(0)));
  writeRegister(EAX, result(low, 0));
  writeRegister(ECX, result(low, 1));
  Expression* both = GEI::createVectorExtractGpr64Expr(ir(), vector(1));
  Expression* high = GEI::createExtractGpr32PairExpr(ir(), result(both, 1));
  writeRegister(EDX, result(high, 0));
  writeRegister(EBX, result(high, 1));
  // Read back from a vector whose lane 1 is not zero, lane 1 becomes zero.
  writeRegister(xmm(6), GEI::createVectorFromGpr64Expr(ir(), GEI::createVectorToGpr64Expr(ir(), vector(2))));
  OracleRun outcome = runBlock();
  EXPECT_TRUE(agree(outcome));
  EXPECT_EQ(outcome.registers[xmm(4)], 0u);
  EXPECT_EQ(outcome.registers[xmm(4) + 1], 0u);
  EXPECT_EQ(outcome.registers[xmm(4) + 2], 0x80000000u);
  EXPECT_EQ(outcome.registers[xmm(4) + 3], 1u);
  EXPECT_EQ(outcome.registers[xmm(6)], 0u);
  EXPECT_EQ(outcome.registers[xmm(6) + 2], 0xAA0A0A0Au);
}

TEST_F(ExecutedVectorTransfersTest, LanesReplacedByScalarsAndByLanesOfVectors) {
  // A single into lane 3 replaces the vector unit's word 0 only.
  writeRegister(xmm(4), GEI::createVectorInsertSingleExpr(ir(), vector(0), GEI::createRoundToSingleExpr(ir(), doubleOf(0)), 3));
  writeRegister(xmm(5), GEI::createVectorInsertDoubleExpr(ir(), vector(1), doubleOf(2), 1));
  OracleRun outcome = runBlock();
  EXPECT_TRUE(agree(outcome));
  EXPECT_EQ(outcome.registers[xmm(4)], 0x40200000u);
  EXPECT_EQ(outcome.registers[xmm(4) + 1], 0xA1010101u);
  EXPECT_EQ(outcome.registers[xmm(4) + 3], 0xA3030303u);

  // The lane inserts become permutes; only the lane's low bits count.
  for (std::int32_t lane : {0, 1, 2, 3, 5, 6}) {
    SCOPED_TRACE("lane " + std::to_string(lane));
    writeRegister(xmm(4), GEI::createVectorInsertLaneSingleExpr(ir(), vector(0), vector(1), lane));
    writeRegister(xmm(5), GEI::createVectorInsertLaneWord32Expr(ir(), vector(2), vector(3), lane));
    writeRegister(xmm(6), GEI::createVectorInsertLaneDoubleExpr(ir(), vector(0), vector(3), lane));
    writeRegister(xmm(7), GEI::createVectorInsertLaneGpr64Expr(ir(), vector(1), vector(2), lane));
    EXPECT_TRUE(agree(runBlock()));
  }
}

TEST_F(ExecutedVectorTransfersTest, SplitsAndJoinsOfGeneralRegisterValues) {
  // The join ignores the upper 48 bits of its operands; split then join gives the value back.
  Expression* value = pair(EDX, ESP);
  Expression* quad = GEI::createInsertGpr32QuadExpr(ir(), pair(EAX, ECX), pair(ECX, EDX), pair(EDI, EAX), value);
  Expression* split = GEI::createExtractGpr16QuadExpr(ir(), value);
  Expression* again =
      GEI::createInsertGpr32QuadExpr(ir(), result(split, 0), result(split, 1), result(split, 2), result(split, 3));
  Expression* halves = GEI::createExtractGpr32PairExpr(ir(), quad);
  Expression* check = GEI::createExtractGpr32PairExpr(ir(), again);
  writeRegister(EAX, result(halves, 0));
  writeRegister(ECX, result(halves, 1));
  writeRegister(EDX, result(check, 0));
  writeRegister(EBX, result(check, 1));
  OracleRun outcome = runBlock();
  EXPECT_TRUE(agree(outcome));
  EXPECT_EQ(outcome.registers[EDX], 0xFFFFFFFFu);
  EXPECT_EQ(outcome.registers[EBX], 0x12345678u);

  // Under pressure: many joins and splits live at once, each join in its operand 0's
  // register, no split result in its operand's.
  std::vector<Expression*> joins;
  for (std::uint32_t i = 0; i < 12; ++i) joins.push_back(GEI::createInsertGpr64PairExpr(ir(), pair(i % 8, (i + 3) % 8), pair((i + 5) % 8, i % 8)));
  Expression* sum = nullptr;
  for (Expression* join : joins) {
    Expression* parts = GEI::createExtractGpr16QuadExpr(ir(), join);
    Expression* folded = GEI::createInsertGpr32QuadExpr(ir(), result(parts, 3), result(parts, 2), result(parts, 1),
                                                         result(parts, 0));
    Expression* words = GEI::createExtractGpr32PairExpr(ir(), folded);
    Expression* mixed = GenericExpressionInterfaceIRMkI::add32(ir(), result(words, 0), result(words, 1));
    sum = sum == nullptr ? mixed : GenericExpressionInterfaceIRMkI::add32(ir(), sum, mixed);
  }
  writeRegister(EAX, sum);
  EXPECT_TRUE(agree(runBlock()));
}

// The lanes' displacements of the little-endian run, as emitted words.
class VectorTransferWordsTest : public nodegentest::NodeGeneratorTest {
 protected:
  VectorTransferWordsTest() : glueBefore(glueSelector) { glueSelector = 1; }
  ~VectorTransferWordsTest() override { glueSelector = glueBefore; }
  std::uint32_t glueBefore;
};

TEST_F(VectorTransferWordsTest, LittleEndianLanesCountUpFromTheSlotsStart) {
  using nodegentest::maker;
  const TRegID v3 = FIRST_VR + 3, v4 = FIRST_VR + 4;
  EXPECT_EQ(wordsOf(make(maker<VectorFromWords32Expr>, {}), {v3, 5, 6, 7, 8}),
            (std::vector<std::uint32_t>{ppcStw(5, -16, 1), ppcStw(6, -12, 1), ppcStw(7, -8, 1), ppcStw(8, -4, 1),
                                        ppcLi(0, -16), ppcLvx(3, 1, 0)}));
  EXPECT_EQ(wordsOf(make(maker<VectorExtractDoubleImmExpr>, {1}), {FIRST_FPR + 2, v4}),
            (std::vector<std::uint32_t>{ppcLi(0, -16), ppcStvx(4, 1, 0), ppcLfd(2, -8, 1)}));
  glueSelector = 2;
  EXPECT_EQ(wordsOf(make(maker<VectorExtractDoubleImmExpr>, {1}), {FIRST_FPR + 2, v4}),
            (std::vector<std::uint32_t>{ppcLi(0, -16), ppcStvx(4, 1, 0), ppcLfd(2, -16, 1)}));
  EXPECT_EQ(wordsOf(make(maker<VectorInsertSingleExpr>, {3}), {v3, v4, FIRST_FPR + 2}),
            (std::vector<std::uint32_t>{ppcLi(0, -16), ppcStvx(4, 1, 0), ppcStfs(2, -16, 1), ppcLvx(3, 1, 0)}));
}

}  // namespace
}  // namespace executedVectorTransfersTest
}  // namespace codegentest
