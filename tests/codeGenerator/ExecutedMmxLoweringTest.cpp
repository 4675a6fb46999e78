// The MMX classes executed: cases of the x86 reference vectors built over MMX registers, the
// block rewritten as a translation rewrites it, generated and run. With AltiVec on every
// class is lowered (to general-register or vector nodes); with it off the 25 classes that
// always lower are lowered and the others call their run-time helpers. The result must be
// qemu-i386's and the evaluator's.
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "IRBuilderTable.h"
#include "SimdAgreement.h"
#include "VectorOracle.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/common/ScopedLink.h"

namespace codegentest {
namespace executedMmxLoweringTest {
namespace {

constexpr std::uint32_t NEXT = 0x08049000;
constexpr std::size_t CASES_PER_IMMEDIATE = 2, CASES_PER_SOURCE = 2;

std::uint32_t mm(std::uint32_t n) { return REG_MM0 + 4 * n; }

// The largest count a shift by an immediate holds in a node: the builders make a larger one
// a zero constant, or the largest count for the arithmetic shifts.
struct CountRule {
  const char* cls;
  std::uint32_t largest;
  bool clamped;
};
const CountRule IMMEDIATE_COUNTS[] = {
    {"MmxPsllwImmExpr", 15, false}, {"MmxPsrlwImmExpr", 15, false}, {"MmxPsrawImmExpr", 15, true},
    {"MmxPslldImmExpr", 31, false}, {"MmxPsrldImmExpr", 31, false}, {"MmxPsradImmExpr", 31, true},
    {"MmxPsllqImmExpr", 63, false}, {"MmxPsrlqImmExpr", 63, false},
};
bool nodeImmediate(const std::string& cls, std::uint32_t* immediate) {
  for (const CountRule& rule : IMMEDIATE_COUNTS) {
    if (cls != rule.cls || *immediate <= rule.largest) continue;
    if (!rule.clamped) return false;
    *immediate = rule.largest;
  }
  return true;
}

class ExecutedMmxLowering : public VectorOracleTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The case's node over mm0 and mm1, its result written to mm2.
  OracleState buildCase(const BuilderThunk* thunk, std::uint32_t immediate, std::uint64_t a, std::uint64_t b) {
    OracleState state = sseState();
    for (std::uint32_t n : {0u, 1u}) {
      const std::uint64_t v = n == 0 ? a : b;
      state.registers[mm(n)] = static_cast<std::uint32_t>(v >> 32);
      state.registers[mm(n) + 1] = static_cast<std::uint32_t>(v);
    }
    Expression* operands[4] = {readRegister(mm(0), 2, 3), readRegister(mm(1), 2, 3), nullptr, nullptr};
    const std::int32_t immediates[12] = {static_cast<std::int32_t>(immediate)};
    writeRegister(mm(2), static_cast<Expression*>(thunk->build(ir(), operands, immediates, false)));
    return state;
  }
  static std::uint64_t resultOf(const std::vector<std::uint32_t>& registers) {
    return std::uint64_t{registers[mm(2)]} << 32 | registers[mm(2) + 1];
  }
};

TEST_P(ExecutedMmxLowering, everyClassAgreesWithTheReferenceVectors) {
  ScopedLink<bool> gate(BE_TARSEL_VMX, GetParam());
  std::ifstream vectors(VEXA_SIMD_REFERENCE_VECTORS);
  ASSERT_TRUE(vectors.good()) << VEXA_SIMD_REFERENCE_VECTORS;
  std::map<std::string, std::size_t> ran, checked;
  ReferenceVector v;
  while (std::getline(vectors, v.line)) {
    if (v.line.compare(0, 3, "Mmx") != 0) continue;
    splitReferenceVector(&v);
    const std::string &line = v.line, &cls = v.cls, &a = v.a, &b = v.b, &result = v.result;
    std::uint32_t immediate = v.immediate;
    const BuilderThunk* thunk = builderNamed("create" + cls);
    ASSERT_NE(thunk, nullptr) << cls;
    const bool hasImmediate = thunk->row->immediates > 0;
    const std::string key = cls + " " + (hasImmediate ? std::to_string(immediate) : b);
    if (ran[key]++ >= (hasImmediate ? CASES_PER_IMMEDIATE : CASES_PER_SOURCE) || !nodeImmediate(cls, &immediate))
      continue;
    SCOPED_TRACE(line);
    const OracleState state = buildCase(thunk, immediate, parse128(a).low, parse128(b).low);
    exitTo(NEXT);
    OracleRun outcome = run(Driver::ALTERNATIVE, state);
    // The helper slots hold what passed through them, which the evaluator leaves out.
    for (std::uint32_t id = REG_MMXRES; id < REG_MMXOP1 + 4; ++id) outcome.expected.registers[id] = outcome.registers[id];
    EXPECT_TRUE(agree(outcome));
    EXPECT_EQ(resultOf(outcome.registers), parse128(result).low) << std::hex << resultOf(outcome.registers);
    ++checked[cls];
  }
  for (std::size_t i = 0; i < IR_NODE_CLASS_COUNT; ++i)
    if (IR_NODE_CLASSES[i].type >= 482 && IR_NODE_CLASSES[i].type <= 548)
      EXPECT_GT(checked[IR_NODE_CLASSES[i].name], 0u) << IR_NODE_CLASSES[i].name;
}

INSTANTIATE_TEST_SUITE_P(AltiVecGate, ExecutedMmxLowering, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "on" : "off"; });

}  // namespace
}  // namespace executedMmxLoweringTest
}  // namespace codegentest
