// The reference evaluator's MMX and SSE classes against the x86 reference vectors: every case
// the reference program ran under qemu-i386 is built with its class's builder over constant
// operands and valued by the evaluator.
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "IRBuilderTable.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "SimdAgreement.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/IRNodeCatalogue.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

struct ReferenceCase {
  std::string cls;
  std::uint32_t immediate;
  IRValue a, b, result;
};

class SimdReference : public ::testing::Test {
 protected:
  IR* ir() { return test.ir(); }
  Expression* vector(const IRValue& v) {
    const std::uint64_t value[] = {v.high, v.low};
    return MkI::vectorConstant(ir(), value);
  }
  // A 64-bit value: its two 32-bit halves joined.
  Expression* doubleword(std::uint64_t v) {
    return GenericExpressionInterface::createInsertGpr64PairExpr(ir(), MkI::constant32(ir(), static_cast<std::int32_t>(v)),
                                                                 MkI::constant32(ir(), static_cast<std::int32_t>(v >> 32)));
  }
  // The class's value over the case's operands: 128-bit values for the SSE classes, the low
  // 64 bits for the MMX ones; the word PINSRW inserts is a general-register value.
  IRValue evaluate(const ReferenceCase& c) {
    const BuilderThunk* thunk = builderNamed("create" + c.cls);
    const IRNodeClassRow* row = thunk->row;
    const bool mmx = c.cls.compare(0, 3, "Mmx") == 0;
    Expression* operands[4] = {mmx ? doubleword(c.a.low) : vector(c.a), nullptr, nullptr, nullptr};
    if (row->operands > 1)
      operands[1] = mmx || c.cls == "SsePinsrwExpr" || c.cls == "SseConvertInt32ToSingleMergeBExpr" ? doubleword(c.b.low)
                                                                                                : vector(c.b);
    const std::int32_t immediates[12] = {static_cast<std::int32_t>(c.immediate)};
    IREvaluator evaluator;
    return evaluator.evaluateExpression(static_cast<Expression*>(thunk->build(ir(), operands, immediates, false)));
  }
  IRTestContext test;
};

TEST_F(SimdReference, EveryCaseOfTheReferenceProgramAgreesWithTheEvaluator) {
  std::ifstream vectors(VEXA_SIMD_REFERENCE_VECTORS);
  ASSERT_TRUE(vectors.good()) << VEXA_SIMD_REFERENCE_VECTORS;
  std::map<std::string, std::size_t> cases, failures;
  ReferenceVector v;
  std::size_t count = 0;
  while (readReferenceVector(vectors, &v)) {
    const std::string& line = v.line;
    ReferenceCase c;
    c.cls = v.cls;
    c.immediate = v.immediate;
    const std::string &a = v.a, &b = v.b, &result = v.result;
    ASSERT_NE(builderNamed("create" + c.cls), nullptr) << line;
    c.a = parse128(a);
    c.b = parse128(b);
    c.result = parse128(result);
    const IRValue value = evaluate(c);
    ++cases[c.cls];
    const bool agrees = isEstimate(c.cls) ? estimatesAgree(value, c.result) : value == c.result;
    if (!agrees && failures[c.cls]++ < 3)
      ADD_FAILURE() << line << ": the evaluator gives " << hex128(value);
    if (++count % 512 == 0) {
      ir()->reset();
      ir()->releaseNodeChunks();
    }
  }
  // Every MMX and SSE class of the catalogue that a builder makes has its cases (589 and 590
  // are x86 classes of their own).
  for (std::size_t i = 0; i < IR_NODE_CLASS_COUNT; ++i) {
    const IRNodeClassRow& row = IR_NODE_CLASSES[i];
    if (row.type >= 482 && row.type <= 701 && row.type != 589 && row.type != 590 &&
        builderNamed(std::string("create") + row.name) != nullptr)
      EXPECT_GT(cases[row.name], 0u) << row.name;
  }
}

}  // namespace
