/*
 * Checks that building an equal expression again gives back the existing node, and that the hash
 * table behind this grows, wraps, clears and finds its entries. Some tests go through the
 * expression builders; others put hand-made leaves straight into the table and search for them by
 * their key fields. Each test gets its own IR context from the fixture, but the node serial
 * counter is global, so it is compared with a value read earlier in the same test.
 */
#include <algorithm>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irManager/common/irManagerGlobals.h"

namespace {

class Sharing : public ::testing::Test {
 protected:
  IR* ir() { return test.ir(); }
  IRTestContext test;
  // A node with no operands and one immediate, entered by hand.
  Expression* keyed(std::uint32_t immediate) {
    Expression* node = makeLeaf(ir());
    node->immediateCount = 1;
    node->immediates[0] = immediate;
    return node;
  }
  Expression* findKeyed(std::uint32_t immediate) {
    // The type, the two 2s and the empty operand list must match what a leaf from keyed carries,
    // so that the immediate alone tells these nodes apart.
    return ir()->sharing.find(TestLeafExpr::TYPE, 2, 2, 0, nullptr, 1, &immediate);
  }
};

TEST_F(Sharing, anEqualKeyGivesTheNodeWithoutASlotOrASerial) {
  Expression* a = makeLeaf(ir());
  Expression* b = makeLeaf(ir());
  Expression* sum = GenericExpressionInterface::createAdd32Expr(ir(), a, b);
  // Read after the first sum exists, so that the two lookups below must leave both numbers as they
  // are.
  const std::uint32_t slots = ir()->nodes.handedOut;
  const std::uint16_t serial = irNodeSerialCounter;
  EXPECT_EQ(GenericExpressionInterface::createAdd32Expr(ir(), a, b), sum);
  EXPECT_EQ(GenericExpressionInterface::createAdd32Expr(ir(), b, a), sum) << "commutative";
  EXPECT_EQ(ir()->nodes.handedOut, slots);
  EXPECT_EQ(irNodeSerialCounter, serial);
  Expression* difference = GenericExpressionInterface::createSub32Expr(ir(), a, b);
  EXPECT_NE(GenericExpressionInterface::createSub32Expr(ir(), b, a), difference) << "not commutative";
  Expression* plus1 = GenericExpressionInterface::createAdd32ImmExpr(ir(), a, 1);
  EXPECT_NE(GenericExpressionInterface::createAdd32ImmExpr(ir(), a, 2), plus1);
  EXPECT_EQ(GenericExpressionInterface::createAdd32ImmExpr(ir(), a, 1), plus1);
}

TEST_F(Sharing, theTableGrowsPastSevenEighthsAndShrinksWhenCleared) {
  NodeSharingTable& table = ir()->sharing;
  // 112 is seven eighths of 128, so the table is exactly full enough not to grow; the 113th insert
  // doubles it.
  for (std::uint32_t i = 0; i < 112; ++i) table.insert(keyed(i));
  EXPECT_EQ(table.capacity, 128u);
  table.insert(keyed(112));
  EXPECT_EQ(table.capacity, 256u);
  EXPECT_EQ(table.mask, 255u);
  EXPECT_EQ(table.exponent, 8);
  for (std::uint32_t i = 0; i <= 112; ++i) ASSERT_NE(findKeyed(i), nullptr) << i;
  table.clear();
  EXPECT_EQ(table.capacity, 128u);
  EXPECT_EQ(table.count, 0u);
  EXPECT_EQ(findKeyed(3), nullptr);
  AbstractOperation** array = table.entries;
  table.clear();
  EXPECT_EQ(table.entries, array) << "a table that did not grow keeps its array";
}

TEST_F(Sharing, probingWrapsPastTheEnd) {
  NodeSharingTable& table = ir()->sharing;
  // Immediates whose key hashes to the last entry.
  const std::uint32_t base = (TestLeafExpr::TYPE ^ 2 ^ (2 << 4)) & 127;
  // XOR with base sets all seven low bits of the hash. Adding 128 or 256 leaves those bits alone,
  // so all three keys start probing at entry 127.
  const std::uint32_t last = 127 ^ base;
  Expression* first = keyed(last);
  Expression* second = keyed(last + 128);
  table.insert(first);
  table.insert(second);
  EXPECT_EQ(table.entries[127], first);
  EXPECT_EQ(table.entries[0], second);
  EXPECT_EQ(findKeyed(last + 128), second);
  // This search meets the two other keys at 127 and 0 and ends at the empty entry 1.
  EXPECT_EQ(findKeyed(last + 256), nullptr);
}

TEST_F(Sharing, growthPast32768EntriesStillFindsEveryNode) {
  Expression* a = makeLeaf(ir());
  std::vector<Expression*> nodes;
  for (int k = 0; k < 40000; ++k) nodes.push_back(GenericExpressionInterface::createAdd32ImmExpr(ir(), a, k));
  // By the seven-eighths rule 32768 entries take 28672 nodes, so 40000 need the next doubling.
  EXPECT_EQ(ir()->sharing.capacity, 65536u);
  EXPECT_EQ(ir()->sharing.count, 40000u);
  for (int k = 0; k < 40000; ++k)
    ASSERT_EQ(GenericExpressionInterface::createAdd32ImmExpr(ir(), a, k), nodes[k]) << k;
}

TEST(ShareableTypes, areAllButConstantsLoadsAndRegisterReads) {
  const std::uint32_t unshareable[] = {83, 87, 89, 91, 92, 94, 95, 366};
  for (std::uint32_t type = 0; type < 1024; ++type) {
    const bool listed = std::find(std::begin(unshareable), std::end(unshareable), type) != std::end(unshareable);
    EXPECT_EQ(Expression::isShareableType(type), !listed) << type;
  }
}

}  // namespace
