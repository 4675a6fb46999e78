/*
 * Runs four x87 arithmetic adapters against precision codes 0 to 6 and checks the node that comes
 * back: its type, data kind, operand order and fault flag. Two nested tables drive the cases, and
 * each case asks twice, with the operands swapped the second time.
 */
#include <gtest/gtest.h>

#include "IRTestNodes.h"
#include "irConstructor/Sx86/x87/IRFloatingPointAdapters.h"

namespace {

typedef Expression* (*Adapter)(IR*, FpPrecisionCode, Expression*, Expression*);

TEST(IRFloatingPointAdapters, thePrecisionCodeChoosesTheNode) {
  struct Operation {
    Adapter adapter;
    std::uint32_t type;
    bool eitherOrder;
  } operations[] = {{adaptFpAdd, 1, true}, {adaptFpSubtract, 180, false}, {adaptFpMultiply, 136, true},
                    {adaptFpDivide, 71, false}};
  struct Precision {
    FpPrecisionCode code;
    // Codes 5 and 4 carry over as the data kind; the other listed codes, 6 included, give 3.
    std::uint32_t dataKind;
  } precisions[] = {{5, 5}, {4, 4}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {6, 3}};
  for (const Operation& operation : operations) {
    for (const Precision& precision : precisions) {
      SCOPED_TRACE(::testing::Message() << "type " << operation.type << " code " << precision.code);
      IRTestContext test;
      Expression* a = makeLeaf(test.ir());
      Expression* b = makeLeaf(test.ir());
      Expression* forward = operation.adapter(test.ir(), precision.code, a, b);
      Expression* swapped = operation.adapter(test.ir(), precision.code, b, a);
      EXPECT_EQ(forward->expressionType, operation.type);
      EXPECT_EQ(forward->dataKind, precision.dataKind);
      EXPECT_EQ(forward->operands[0], a);
      EXPECT_EQ(forward->operands[1], b);
      // Pointer equality: for add and multiply, asking for (b, a) must return the node already
      // built for (a, b).
      EXPECT_EQ(forward == swapped, operation.eitherOrder);
      EXPECT_FALSE(forward->hasFlag(NodeFlag::MAY_FAULT));
    }
  }
}

}  // namespace
