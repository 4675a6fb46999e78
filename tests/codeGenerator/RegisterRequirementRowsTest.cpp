// The register requirements keyed by ExpressionType, on nodes of the classes that carry
// those types: relations, scratch counts by size and platform, and the clobbers of a class
// that calls a routine.
#include <gtest/gtest.h>

#include <functional>

#include "NodeGenerateHarness.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/common/ScopedLink.h"

using namespace codegentest;

namespace {

using RegisterRequirementRows = NodeGenerateTest;

struct Row {
  const char* name;
  std::function<AbstractOperation*(RegisterRequirementRows*)> make;
  std::vector<std::pair<unsigned, unsigned>> differ;  // (result, operand) kept apart
  std::uint32_t general, floating;
  bool clobbers;
};

TEST_F(RegisterRequirementRows, ClassesHaveTheRowOfTheirTypeAndSize) {
  const Row rows[] = {
      {"16-bit conversion", [](RegisterRequirementRows* t) { return t->node<ConvertDoubleToInt16Expr>({}); }, {}, 0, 1, false},
      {"32-bit conversion in the current mode",
       [](RegisterRequirementRows* t) { return t->node<ConvertDoubleToInt32RoundExpr>({}); }, {}, 0, 1, false},
      {"32-bit conversion toward zero",
       [](RegisterRequirementRows* t) { return t->node<ConvertDoubleToInt32TruncateExpr>({}); }, {}, 0, 1, false},
      {"64-bit saturating conversion", [](RegisterRequirementRows* t) { return t->node<ConvertDoubleToInt64Expr>({}); },
       {{0, 0}}, 0, 2, false},
      {"80-bit bits to a double", [](RegisterRequirementRows* t) { return t->node<ConvertExtendedBitsToDoubleExpr>({}); },
       {}, 1, 1, false},
      {"x87 rounding-mode change", [](RegisterRequirementRows* t) { return t->node<X87SetRoundingModeExpr>({}); },
       {{0, 0}}, 0, 0, false},
      {"SSE rounding-mode change", [](RegisterRequirementRows* t) { return t->node<X86SetRoundingModeExpr>({}); },
       {{0, 0}}, 0, 0, false},
      {"conditional move", [](RegisterRequirementRows* t) { return t->node<X87ConditionalMoveExpr>({}); }, {}, 0, 1, false},
      {"status word", [](RegisterRequirementRows* t) { return t->node<X87StatusWordExpr>({}); }, {{0, 0}, {0, 1}}, 1, 1,
       false},
      {"scale with its slow-path call", [](RegisterRequirementRows* t) { return t->node<X87ScaleCallExpr>({}); }, {}, 1, 1,
       true},
      // The same type at the size of the 80-bit bits: no row.
      {"double to 80-bit bits", [](RegisterRequirementRows* t) { return t->node<ConvertDoubleToExtendedBitsExpr>({}); }, {},
       0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AbstractOperation* n = row.make(this);
    RegisterConstraints record{};
    n->fillRegisterConstraints(&record);
    for (unsigned i = 0; i < n->operandCount; ++i) {
      bool apart = false;
      for (const auto& [result, operand] : row.differ) apart = apart || (result == 0 && operand == i);
      EXPECT_EQ(record.pairing[0][i], apart ? 1u : 0u) << "operand " << i;
    }
    EXPECT_EQ(record.counts[0], row.general);
    EXPECT_EQ(record.counts[1], row.floating);
    EXPECT_EQ(record.clobbered.has(32) && record.clobbered.has(45) && record.clobbered.has(64) &&
                  record.clobbered.has(83) && !record.clobbered.has(46) && !record.clobbered.has(84),
              row.clobbers);
  }
}

// FRNDINT's scratch serves the conversion sequence, which the nearest control takes also on
// a processor with the round instructions (frin rounds halves away from zero).
TEST_F(RegisterRequirementRows, RoundingToAnIntegerAsksAScratchWithOrWithoutTheRoundInstructions) {
  for (bool roundInstructions : {false, true}) {
    ScopedLink<bool> platform(littleEndianModeAvailable, roundInstructions);
    RegisterConstraints record{};
    node<X87RoundToIntegerExpr>({})->fillRegisterConstraints(&record);
    EXPECT_EQ(record.counts[1], 1u) << roundInstructions;
  }
}

}  // namespace
