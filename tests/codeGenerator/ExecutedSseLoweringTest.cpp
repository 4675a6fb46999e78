// The SSE classes that become one vector-unit class, executed: each case of the x86 reference
// vectors is built over XMM registers, lowered by the rewrite pass, generated and run; the
// result must be qemu-i386's and the evaluator's.
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "IRBuilderTable.h"
#include "IRTestNodes.h"
#include "VectorOracle.h"

namespace codegentest {
namespace {

constexpr std::uint32_t NEXT = 0x08049000;
constexpr std::size_t CASES_PER_CLASS = 40;

// Whether the class's rewrite makes it one vector-unit class (206 to 322).
bool lowersToOneVectorClass(const BuilderThunk* thunk) {
  IRTestContext scratch;
  Expression* operands[4] = {makeLeaf(scratch.ir()), makeLeaf(scratch.ir()), nullptr, nullptr};
  const std::int32_t immediates[12] = {};
  AbstractOperation* node = thunk->build(scratch.ir(), operands, immediates, false);
  if (node->expressionType < 549 || node->expressionType > 701) return false;
  AbstractOperation::incrementUseCount(node);
  node->rewrite();
  return node->expressionType >= 206 && node->expressionType <= 322;
}

class ExecutedSseLoweringTest : public VectorOracleTest {
 protected:
  static void place(OracleState& state, std::uint32_t n, const std::string& digits) {
    for (unsigned w = 0; w < 4; ++w)
      state.registers[xmm(n) + w] = static_cast<std::uint32_t>(std::stoul(digits.substr(8 * w, 8), nullptr, 16));
  }
};

TEST_F(ExecutedSseLoweringTest, OneToOneRulesAgreeWithTheReferenceVectors) {
  std::ifstream vectors(VEXA_SIMD_REFERENCE_VECTORS);
  ASSERT_TRUE(vectors.good()) << VEXA_SIMD_REFERENCE_VECTORS;
  std::map<std::string, bool> lowered;
  std::map<std::string, std::size_t> ran;
  std::string line;
  while (std::getline(vectors, line)) {
    std::istringstream fields(line);
    std::string cls, a, b, result;
    std::uint32_t immediate;
    fields >> cls >> immediate >> a >> b >> result;
    const BuilderThunk* thunk = builderNamed("create" + cls);
    ASSERT_NE(thunk, nullptr) << cls;
    if (!lowered.count(cls)) lowered[cls] = lowersToOneVectorClass(thunk);
    if (!lowered[cls] || ran[cls] >= CASES_PER_CLASS) continue;
    ++ran[cls];
    SCOPED_TRACE(line);
    OracleState state = sseState();
    place(state, 0, a);
    place(state, 1, b);
    Expression* operands[4] = {vector(0), vector(1), nullptr, nullptr};
    const std::int32_t immediates[12] = {static_cast<std::int32_t>(immediate)};
    writeRegister(xmm(2), static_cast<Expression*>(thunk->build(ir(), operands, immediates, false)));
    exitTo(NEXT);
    const OracleRun outcome = run(Driver::ALTERNATIVE, state);
    EXPECT_TRUE(agree(outcome));
    std::ostringstream got;
    got << std::hex;
    for (unsigned w = 0; w < 4; ++w) {
      got.width(8);
      got.fill('0');
      got << outcome.registers[xmm(2) + w];
    }
    EXPECT_EQ(got.str(), result);
  }
  std::size_t rules = 0;
  for (const auto& entry : lowered) rules += entry.second ? 1 : 0;
  EXPECT_EQ(rules, 49u) << "the one-to-one rules";
}

}  // namespace
}  // namespace codegentest
