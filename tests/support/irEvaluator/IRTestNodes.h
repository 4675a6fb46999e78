#pragma once

#include <cstdint>

#include "irManager/common/GenerationContext.h"
#include "irManager/common/IR.h"
#include "irManager/common/NodeConstruction.h"

// Test-only node classes, outside the product's ExpressionType numbering.

// An opaque value for folding tests: new every time, with the possible-bits mask the test
// chooses; its value is bound by the test when it evaluates (IREvaluator's inputs).
class TestLeafExpr : public Expression {
 public:
  static constexpr std::uint32_t TYPE = 1000;

  explicit TestLeafExpr(std::uint64_t mask) : Expression(TYPE, 2, 2) { possibleBits = mask; }
};

// A two-result node shared like an expression: results a + b and a - b.
class TestPairExpr : public MultiResultExpr {
 public:
  static constexpr std::uint32_t TYPE = 1001, KIND = 2, SIZE = 6, OPERANDS = 2, IMMEDIATES = 0;

  TestPairExpr(Expression* const* from, const std::uint32_t*) : MultiResultExpr(TYPE, KIND, SIZE, 2) {
    operandCount = OPERANDS;
    immediateCount = IMMEDIATES;
    operands[0] = from[0];
    operands[1] = from[1];
  }
};

static_assert(sizeof(TestLeafExpr) <= sizeof(LargestExpressionType), "a leaf fits a node slot");
static_assert(sizeof(TestPairExpr) <= sizeof(LargestExpressionType), "a pair fits a node slot");

inline Expression* makeLeaf(IR* ir, std::uint64_t mask = ~std::uint64_t{0}) {
  return constructNode<TestLeafExpr>(ir->allocateNode(), mask);
}

// A generation context for a test, with its observer's current tag set.
struct IRTestContext {
  IRTestContext(std::uint64_t tag = 0x80, std::uint32_t address = 0x08048000) {
    context.observer->currentTag = tag;
    context.observer->currentAddress = address;
  }
  GenerationContext context;
  IR* ir() { return context.ir; }
};
