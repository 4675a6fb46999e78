// The vector-unit classes' code: one word each, the instruction of the class's row with its
// registers in instruction order and its immediate cut to the field; and the base
// operations such a node does not support.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "NodeGeneratorHarness.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "utilities/Tppc/PowerPCEncoders.h"

using namespace nodegentest;

namespace {

// vD 3, then the operands in vA 4, vB 5, vC 6.
const Slots VECTOR_SLOTS = {FIRST_VR + 3, FIRST_VR + 4, FIRST_VR + 5, FIRST_VR + 6};
// A one-operand class's operand (in v4) is vB.
const Slots UNARY_SLOTS = {FIRST_VR + 3, FIRST_VR + 4};

class VectorGeneratorsTest : public NodeGeneratorTest {};

TEST_F(VectorGeneratorsTest, OneWordInInstructionOrder) {
  struct Case {
    Maker make;
    std::vector<std::uint32_t> immediates;
    Slots slots;
    std::uint32_t word;
  };
  const Case cases[] = {
      {maker<VectorAdd8Expr>, {}, VECTOR_SLOTS, 0x10642800},          // vaddubm v3,v4,v5
      {maker<VectorSelectExpr>, {}, VECTOR_SLOTS, 0x106429aa},        // vsel v3,v4,v5,v6
      {maker<VectorEq8Expr>, {}, VECTOR_SLOTS, 0x10642806},           // vcmpequb, record bit clear
      {maker<VectorUnpackHighSigned8Expr>, {}, UNARY_SLOTS, 0x1060220e},  // vupkhsb v3,v5
      {maker<VectorSubCarryUnsigned32Expr>, {}, VECTOR_SLOTS, 0x10642d80},  // vsubcuw v3,v4,v5
      {maker<VectorMulSumMixed8Expr>, {}, VECTOR_SLOTS, 0x106429a5},  // vmsummbm v3,v4,v5,v6
      {maker<VectorXorExpr>, {}, {FIRST_VR + 31, FIRST_VR + 0, FIRST_VR + 31}, 0x13e0fcc4},  // vxor v31,v0,v31
      // The constant splat's five bits: 16, 31 and 32 give -16, -1 and 0.
      {maker<VectorSplatImm32Expr>, {16}, {FIRST_VR + 3}, ppcVspltisw(3, -16)},
      {maker<VectorSplatImm32Expr>, {31}, {FIRST_VR + 3}, ppcVspltisw(3, -1)},
      {maker<VectorSplatImm32Expr>, {32}, {FIRST_VR + 3}, ppcVspltisw(3, 0)},
      // The shift-left-double's four bits: 16 gives 0. The lane splat keeps five: 5 stays 5.
      {maker<VectorShiftLeftDoubleOctetsImmExpr>, {16}, VECTOR_SLOTS, ppcVsldoi(3, 4, 5, 0)},
      {maker<VectorShiftLeftDoubleOctetsImmExpr>, {15}, VECTOR_SLOTS, 0x10642bec},
      {maker<VectorSplat32Expr>, {5}, {FIRST_VR + 3, FIRST_VR + 5}, 0x10652a8c},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wordsOf(make(c.make, c.immediates), c.slots), std::vector<std::uint32_t>{c.word}) << std::hex << c.word;
}

// Prints the message, then ends the process as an internal error does.
void printAndAbort(ReportFlag, const char*, const char*, unsigned int, const char* format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::abort();
}

TEST_F(VectorGeneratorsTest, AVectorNodeHasNoResultOrRegisterOfItsOwn) {
  auto* node = static_cast<Expression*>(make<VectorAdd8Expr>({}));
  EXPECT_DEATH(
      {
        ErrorManagerLinks::reportSink = &printAndAbort;
        node->getResult(0);
      },
      "^Operation not supported on this type\n");
  EXPECT_DEATH(
      {
        ErrorManagerLinks::reportSink = &printAndAbort;
        node->getRegID();
      },
      "^Operation not supported\n");
}

TEST_F(VectorGeneratorsTest, AnSseNodeHasNoCodeOfItsOwn) {
  AbstractOperation* node = make<SsePaddwExpr>({});
  EXPECT_DEATH(
      {
        ErrorManagerLinks::reportSink = &printAndAbort;
        node->generate();
      },
      "^called for ExpressionType 611\n");
}

}  // namespace
