// The SSE lowerings, executed: each case of the x86 reference vectors is built over XMM
// registers, lowered by the rewrite pass, generated and run; the result must be qemu-i386's
// and the evaluator's. The one-to-one rules are checked before the pass (the evaluator knows
// the SSE classes); the other lowerings after it, so the evaluator values the lowered IR.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "IRBuilderTable.h"
#include "IRConsistency.h"
#include "IRTestNodes.h"
#include "SimdAgreement.h"
#include "VectorOracle.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common/NodeGenerateLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace codegentest {
namespace executedSseLoweringTest {
namespace {

typedef GenericExpressionInterface GEI;

constexpr std::uint32_t NEXT = 0x08049000;
constexpr std::size_t CASES_PER_CLASS = 40;
constexpr std::size_t CASES_PER_IMMEDIATE = 6;
constexpr std::size_t CASES_PER_SOURCE = 2;

bool isSseClass(std::uint32_t type) { return type >= 549 && type <= 701; }

// What the class's rewrite makes of a node over two leaves: one vector-unit class (206 to
// 322) over the same two operands, in either order; another lowering; or nothing yet.
enum class Lowering { ONE_TO_ONE, OTHER, NONE };

Lowering loweringOf(const BuilderThunk* thunk) {
  IRTestContext scratch;
  Expression* a = makeLeaf(scratch.ir());
  Expression* b = makeLeaf(scratch.ir());
  Expression* operands[4] = {a, b, nullptr, nullptr};
  const std::int32_t immediates[12] = {1};
  AbstractOperation* node = thunk->build(scratch.ir(), operands, immediates, false);
  if (!isSseClass(node->expressionType)) return Lowering::NONE;
  AbstractOperation::incrementUseCount(node);
  rewriteNode(node);
  if (isSseClass(node->expressionType)) return Lowering::NONE;
  const bool sameTwo = node->operandCount == 2 && ((node->operands[0] == a && node->operands[1] == b) ||
                                                   (node->operands[0] == b && node->operands[1] == a));
  return node->expressionType >= 206 && node->expressionType <= 322 && sameTwo ? Lowering::ONE_TO_ONE
                                                                               : Lowering::OTHER;
}

// One line of the vector file.
struct ReferenceCase : ReferenceVector {
  bool read(std::istream& in) { return readReferenceVector(in, this); }
};

class ExecutedSseLoweringTest : public VectorOracleTest {
 protected:
  static void place(OracleState& state, std::uint32_t n, const std::string& digits) {
    for (unsigned w = 0; w < 4; ++w)
      state.registers[xmm(n) + w] = static_cast<std::uint32_t>(std::stoul(digits.substr(8 * w, 8), nullptr, 16));
  }
  // The entry state of a case, and its node over xmm0 and xmm1 written to xmm2, or to eax when
  // its result is a general register's.
  OracleState buildCase(const BuilderThunk* thunk, const ReferenceCase& c) {
    OracleState state = sseState();
    place(state, 0, c.a);
    place(state, 1, c.b);
    // The rounding-mode change the SSE unit plants at the block's start, MXCSR's control bits.
    if (roundingControl >= 0) GEI::createX86SetRoundingModeExpr(ir(), constant(0x1F80 | roundingControl << 13));
    Expression* operands[4] = {vector(0), vector(1), nullptr, nullptr};
    if (c.cls == "SsePinsrwExpr" || c.cls == "SseConvertInt32ToSingleMergeBExpr") {
      // The value inserted or converted is a general register's: ecx holds b's low 32 bits.
      state.registers[REG_ECX] = state.registers[xmm(1) + 3];
      operands[1] = readRegister(REG_ECX);
    }
    const std::int32_t immediates[12] = {static_cast<std::int32_t>(c.immediate)};
    auto* node = static_cast<Expression*>(thunk->build(ir(), operands, immediates, false));
    generalResult = node->registerKind() == REGISTER_KIND_GENERAL;
    writeRegister(generalResult ? REG_EAX : xmm(2), node);
    return state;
  }
  // The case's result in a register file: xmm2, or eax zero-extended.
  IRValue resultOf(const std::vector<std::uint32_t>& registers) const {
    if (generalResult) return IRValue{registers[REG_EAX], 0};
    const std::uint32_t* w = &registers[xmm(2)];
    return IRValue{std::uint64_t{w[2]} << 32 | w[3], std::uint64_t{w[0]} << 32 | w[1]};
  }
  bool generalResult = false;
  // The MXCSR rounding control the case runs under, or -1 for none planted.
  std::int32_t roundingControl = -1;
  // An XMM register of a register file as the vector file writes it.
  static std::string digitsOf(const std::vector<std::uint32_t>& registers, std::uint32_t n) {
    std::ostringstream out;
    out << std::hex;
    for (unsigned w = 0; w < 4; ++w) {
      out.width(8);
      out.fill('0');
      out << registers[xmm(n) + w];
    }
    return out.str();
  }
};

TEST_F(ExecutedSseLoweringTest, OneToOneRulesAgreeWithTheReferenceVectors) {
  std::ifstream vectors(VEXA_SIMD_REFERENCE_VECTORS);
  ASSERT_TRUE(vectors.good()) << VEXA_SIMD_REFERENCE_VECTORS;
  std::map<std::string, Lowering> lowered;
  std::map<std::string, std::size_t> ran;
  ReferenceCase c;
  while (c.read(vectors)) {
    const BuilderThunk* thunk = builderNamed("create" + c.cls);
    ASSERT_NE(thunk, nullptr) << c.cls;
    if (!lowered.count(c.cls)) lowered[c.cls] = loweringOf(thunk);
    if (lowered[c.cls] != Lowering::ONE_TO_ONE || ran[c.cls] >= CASES_PER_CLASS) continue;
    ++ran[c.cls];
    SCOPED_TRACE(c.line);
    const OracleState state = buildCase(thunk, c);
    exitTo(NEXT);
    const OracleRun outcome = run(Driver::ALTERNATIVE, state);
    EXPECT_TRUE(agree(outcome));
    EXPECT_EQ(digitsOf(outcome.registers, 2), c.result);
  }
  std::size_t rules = 0;
  for (const auto& entry : lowered) rules += entry.second == Lowering::ONE_TO_ONE ? 1 : 0;
  EXPECT_EQ(rules, 49u) << "the one-to-one rules";
}

// The other lowerings: the node is lowered first, the checker finds no SSE node and use counts
// equal to the references, and both the evaluator's value of the lowered IR and the executed
// block give the vector's result. Cases are spread over the immediates, a few per immediate,
// and for classes without one over the sources (the counts of the shifts by a register).
class ExecutedSseLoweringsTest : public ExecutedSseLoweringTest {
 protected:
  // The blocks are lowered by the test, before they are generated.
  ExecutedSseLoweringsTest() : rewritingBefore(generationOptions.irModifierBb) { generationOptions.irModifierBb = 0; }
  ~ExecutedSseLoweringsTest() override { generationOptions.irModifierBb = rewritingBefore; }

  // The register writes the operation list holds: the roots of the block.
  std::vector<AbstractOperation*> registerWrites() {
    std::vector<AbstractOperation*> roots;
    for (OperationList::Cell* cell = ir()->operations.head; cell != nullptr; cell = cell->next)
      if (!cell->node->hasFlag(NodeFlag::ROOTED)) roots.push_back(cell->node);
    return roots;
  }
  // Builds the case's node, lowers the block and checks what the lowering left; then checks
  // the evaluator's value of the lowered IR and, when the back end has code for every node
  // the lowering made, the executed block's.
  void check(const BuilderThunk* thunk, const ReferenceCase& c) {
    SCOPED_TRACE(c.line);
    const OracleState state = buildCase(thunk, c);
    exitTo(NEXT);
    rewriteBasicBlock(ir(), true);
    EXPECT_TRUE(noLoweredClassSurvives(ir()));
    EXPECT_TRUE(useCountsAreConsistent(ir(), registerWrites()));
    const IRValue reference = parse128(c.result);
    if (!generated()) {
      unexecuted.insert(c.cls);
      const BlockOutcome expected = IREvaluator().evaluateBlock(ir(), state.registers);
      EXPECT_TRUE(simdResultsAgree(c.cls, resultOf(expected.registers), reference))
          << "the evaluator: " << hex128(resultOf(expected.registers));
      ir()->reset();
      ir()->releaseNodeChunks();
      return;
    }
    const OracleRun outcome = run(Driver::ALTERNATIVE, state);
    EXPECT_TRUE(simdResultsAgree(c.cls, resultOf(outcome.expected.registers), reference))
        << "the evaluator: " << hex128(resultOf(outcome.expected.registers));
    EXPECT_TRUE(simdResultsAgree(c.cls, resultOf(outcome.registers), reference))
        << "the executed block: " << hex128(resultOf(outcome.registers));
  }
  // Ends the block, lowers it, checks what the lowering left and runs it.
  OracleRun lowerAndRun(const OracleState& state) {
    exitTo(NEXT);
    rewriteBasicBlock(ir(), true);
    EXPECT_TRUE(noLoweredClassSurvives(ir()));
    EXPECT_TRUE(useCountsAreConsistent(ir(), registerWrites()));
    return run(Driver::ALTERNATIVE, state);
  }
  // Whether the back end has code for the live nodes of the lowered block: the integer
  // conversions, the flags of a compare and the rounding-mode change come with the x87 unit's
  // code.
  bool generated() {
    bool all = true;
    ir()->forEachNode([&all](AbstractOperation* node) {
      const std::uint32_t type = node->expressionType;
      const bool x87 = type == ConvertDoubleToInt32RoundExpr::TYPE || type == ConvertDoubleToInt32TruncateExpr::TYPE ||
                       type == FlagsFromFloatCompareExpr::TYPE || type == ConvertInt32ToDoubleExpr::TYPE ||
                       type == ExtendedConstExpr::TYPE || type == X86SetRoundingModeExpr::TYPE;
      if (node->useCount > 0 && x87 && NodeGenerateLinks::find(typeid(*node)) == nullptr) all = false;
    });
    return all;
  }
  // The classes whose cases were valued but not run.
  std::set<std::string> unexecuted;
  void checkLoweredClasses();

 private:
  std::uint8_t rewritingBefore;
};

// The shifts' counts: an immediate count beyond the element's width never reaches a node (the
// builders' callers give a zero constant, or the arithmetic shifts the largest count), so
// the cases keep to the counts a node may hold.
struct CountRule {
  const char* cls;
  std::uint32_t largest;
  bool clamped;
};
const CountRule IMMEDIATE_COUNTS[] = {
    {"SsePsllwImmExpr", 15, false}, {"SsePsrlwImmExpr", 15, false}, {"SsePsrawImmExpr", 15, true},
    {"SsePslldImmExpr", 31, false}, {"SsePsrldImmExpr", 31, false}, {"SsePsradImmExpr", 31, true},
    {"SsePsllqImmExpr", 63, false}, {"SsePsrlqImmExpr", 63, false}, {"SsePslldqExpr", 15, false},
    {"SsePsrldqExpr", 15, false},
};
// The immediate a node of the case holds, or false when no node holds it.
bool nodeImmediate(ReferenceCase& c) {
  for (const CountRule& rule : IMMEDIATE_COUNTS) {
    if (c.cls != rule.cls || c.immediate <= rule.largest) continue;
    if (!rule.clamped) return false;
    c.immediate = rule.largest;
  }
  return true;
}

// Every case the loop takes, each class's cases checked.
void ExecutedSseLoweringsTest::checkLoweredClasses() {
  std::ifstream vectors(VEXA_SIMD_REFERENCE_VECTORS);
  ASSERT_TRUE(vectors.good()) << VEXA_SIMD_REFERENCE_VECTORS;
  std::map<std::string, Lowering> lowered;
  std::map<std::string, std::size_t> ran, checked;
  ReferenceCase c;
  while (c.read(vectors)) {
    const BuilderThunk* thunk = builderNamed("create" + c.cls);
    ASSERT_NE(thunk, nullptr) << c.cls;
    if (!lowered.count(c.cls)) lowered[c.cls] = loweringOf(thunk);
    if (lowered[c.cls] != Lowering::OTHER) continue;
    const bool immediate = thunk->row->immediates > 0;
    const std::string key = c.cls + " " + (immediate ? std::to_string(c.immediate) : c.b);
    if (ran[key]++ >= (immediate ? CASES_PER_IMMEDIATE : CASES_PER_SOURCE) || !nodeImmediate(c)) continue;
    check(thunk, c);
    ++checked[c.cls];
  }
  for (const auto& entry : lowered)
    if (entry.second == Lowering::OTHER) EXPECT_GT(checked[entry.first], 0u) << entry.first;
}

TEST_F(ExecutedSseLoweringsTest, LoweredClassesAgreeWithTheReferenceVectors) { checkLoweredClasses(); }

// The integer conversions and the flags of the ordered compares are valued above; their code
// comes with the x87 unit's in translated code ("x87 in translated code" builds it), and then
// every lowered class runs.
TEST_F(ExecutedSseLoweringsTest, EveryLoweredClassRuns) {
  checkLoweredClasses();
  for (const std::string& cls : unexecuted) ADD_FAILURE() << cls << " did not run";
}

// The edges the lowerings are built around, as lines of the vector file: operand order,
// unordered and signed-zero compares, carries across the dword boundary, products at the
// extremes, counts beyond the element's width, immediates with bits beyond their range.
TEST_F(ExecutedSseLoweringsTest, NamedEdgesAgreeWithX86) {
  const char* const lines[] = {
      "SseShufpsExpr 27 44444444333333332222222211111111 88888888777777776666666655555555 "
      "55555555666666663333333344444444",
      "SsePshufdExpr 0 44444444333333332222222211111111 0 11111111111111111111111111111111",
      "SsePshufdExpr 27 44444444333333332222222211111111 0 11111111222222223333333344444444",
      "SseShufpdExpr 254 44444444333333332222222211111111 88888888777777776666666655555555 "
      "88888888777777772222222211111111",
      "SseCmppsExpr 0 80000000400000007fc000003f800000 00000000404000003f8000003f800000 "
      "ffffffff0000000000000000ffffffff",
      "SseCmppsExpr 4 80000000400000007fc000003f800000 00000000404000003f8000003f800000 "
      "00000000ffffffffffffffff00000000",
      "SseCmppsExpr 1 3f8000003f80000040000000bf800000 3f800000400000003f800000bf800000 "
      "00000000ffffffff0000000000000000",
      "SseMinpsExpr 0 80000000404000007fc000003f800000 000000007fc0000040a0000040000000 "
      "000000007fc0000040a000003f800000",
      "SseMovmskpsExpr 0 40000000ffc000003f80000080000000 0 00000000000000000000000000000005",
      "SsePmulhwExpr 0 80008000800080008000800080008000 80008000800080008000800080008000 "
      "40004000400040004000400040004000",
      "SsePmulhuwExpr 0 ffffffffffffffffffffffffffffffff ffffffffffffffffffffffffffffffff "
      "fffefffefffefffefffefffefffefffe",
      "SsePmullwExpr 0 ffffffffffffffffffffffffffffffff ffffffffffffffffffffffffffffffff "
      "00010001000100010001000100010001",
      "SsePmaddwdExpr 0 80008000800080008000800080008000 80008000800080008000800080008000 "
      "80000000800000008000000080000000",
      "SsePaddqExpr 0 ffffffffffffffff00000000ffffffff 00000000000000010000000000000001 "
      "00000000000000000000000100000000",
      "SsePsubqExpr 0 00000000000000000000000100000000 00000000000000010000000000000001 "
      "ffffffffffffffff00000000ffffffff",
      "SsePmuludqExpr 0 12345678ffffffff9abcdef0ffffffff 87654321ffffffff0fedcba9ffffffff "
      "fffffffe00000001fffffffe00000001",
      "SsePsadbwExpr 0 ffffffffffffffffffffffffffffffff 0 00000000000007f800000000000007f8",
      "SsePmovmskbExpr 0 80808080808080808080808080808080 0 0000000000000000000000000000ffff",
      "SsePmovmskbExpr 0 80000000000000000000000000000000 0 00000000000000000000000000008000",
      "SsePinsrwExpr 9 0 0000000000000000000000000000abcd 000000000000000000000000abcd0000",
      "SsePextrwExpr 9 0000000000000000000000001234abcd 0 00000000000000000000000000001234",
      "SsePsrlwExpr 0 80008000800080008000800080008000 00000000000000000000000000000010 0",
      "SsePsrlwExpr 0 80008000800080008000800080008000 0000000000000000000000000000000f "
      "00010001000100010001000100010001",
      "SsePsrawExpr 0 80008000800080008000800080008000 00000000000000000000000100000003 "
      "ffffffffffffffffffffffffffffffff",
      "SsePsllqExpr 0 ffffffffffffffffffffffffffffffff 00000000000000000000000000000040 0",
      "SsePsllqExpr 0 ffffffffffffffffffffffffffffffff 0000000000000000000000000000003f "
      "80000000000000008000000000000000",
      "SsePsrlqImmExpr 63 ffffffffffffffffffffffffffffffff 0 00000000000000010000000000000001",
      "SsePsllqImmExpr 40 000000000000ffff000000000000ffff 0 00ffff000000000000ffff0000000000",
      "SsePslldImmExpr 31 00000001000000030000000500000007 0 80000000800000008000000080000000",
      "SsePsrldqExpr 15 0f0e0d0c0b0a09080706050403020100 0 0000000000000000000000000000000f",
      "SsePsrldqExpr 0 0f0e0d0c0b0a09080706050403020100 0 0f0e0d0c0b0a09080706050403020100",
      "SsePslldqExpr 15 0f0e0d0c0b0a09080706050403020100 0 00000000000000000000000000000000",
  };
  for (const char* text : lines) {
    std::istringstream in(text);
    ReferenceCase c;
    ASSERT_TRUE(c.read(in));
    c.a.insert(0, 32 - c.a.size(), '0');
    c.b.insert(0, 32 - c.b.size(), '0');
    c.result.insert(0, 32 - c.result.size(), '0');
    check(builderNamed("create" + c.cls), c);
  }
}

// The conversions under each MXCSR rounding control: truncation whatever the control, the
// current mode where the instruction takes it.
TEST_F(ExecutedSseLoweringsTest, ConversionsFollowTheRoundingControl) {
  const struct {
    std::int32_t control;
    const char* line;
  } cases[] = {
      {0, "SseCvttsd2siExpr 0 400599999999999a 0 2"}, {1, "SseCvttsd2siExpr 0 400599999999999a 0 2"},
      {2, "SseCvttsd2siExpr 0 400599999999999a 0 2"}, {3, "SseCvttsd2siExpr 0 400599999999999a 0 2"},
      {0, "SseCvttsd2siExpr 0 c00599999999999a 0 fffffffe"}, {2, "SseCvttsd2siExpr 0 c00599999999999a 0 fffffffe"},
      {0, "SseCvtsd2siExpr 0 4004000000000000 0 2"}, {0, "SseCvtsd2siExpr 0 400c000000000000 0 4"},
      {1, "SseCvtsd2siExpr 0 4004000000000000 0 2"}, {2, "SseCvtsd2siExpr 0 4004000000000000 0 3"},
      {3, "SseCvtsd2siExpr 0 400c000000000000 0 3"}, {2, "SseCvtss2siExpr 0 40200000 0 3"},
      {1, "SseCvtss2siExpr 0 c0200000 0 fffffffd"}, {2, "SseCvttss2siExpr 0 40200000 0 2"},
      {0, "SseConvertInt32ToSingleExpr 0 01000001010000010100000101000001 0 4b8000004b8000004b8000004b800000"},
      {2, "SseConvertInt32ToSingleExpr 0 01000001010000010100000101000001 0 4b8000014b8000014b8000014b800001"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.control);
    std::istringstream in(entry.line);
    ReferenceCase c;
    ASSERT_TRUE(c.read(in));
    c.a.insert(0, 32 - c.a.size(), '0');
    c.b.insert(0, 32 - c.b.size(), '0');
    c.result.insert(0, 32 - c.result.size(), '0');
    roundingControl = entry.control;
    check(builderNamed("create" + c.cls), c);
  }
}

// The scalarised arithmetic under each MXCSR rounding control, executed: each element is the
// host's IEEE result in the same rounding mode (x86 rounds the same way), in the x86 operand
// order (dst - src, dst / src; the square roots of dst); every element's result is inexact.
TEST_F(ExecutedSseLoweringsTest, ArithmeticFollowsTheRoundingControl) {
  const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  enum Operation { ADD, SUB, MUL, DIV, SQRT };
  const struct {
    const char* cls;
    Operation operation;
    bool doubles;
    double a[4], b[4];
  } classes[] = {
      {"SseAddpsExpr", ADD, false, {1.0, -1.0, 2.0, 1e-3}, {3e-8, 3e-8, 7e-8, -3e-8}},
      {"SseSubpsExpr", SUB, false, {1.0, -1.0, 2.0, 1e-3}, {3e-8, -3e-8, 7e-8, 3e-8}},
      {"SseMulpsExpr", MUL, false, {1.0, -1.0, 2.0, 1e-3}, {3.0000002, 3.0000002, 7.0000005, -3.0000002}},
      {"SseDivpsExpr", DIV, false, {1.0, -1.0, 2.0, 1e-3}, {3.0, 3.0, 7.0, -3.0}},
      {"SseSqrtpsExpr", SQRT, false, {2.0, 3.0, 5.0, 1e-3}, {0, 0, 0, 0}},
      {"SseSqrtpdExpr", SQRT, true, {2.0, 1e-300, 0, 0}, {0, 0, 0, 0}},
  };
  auto digits = [](std::uint64_t bits, unsigned width) {
    std::ostringstream out;
    out << std::hex;
    out.width(width);
    out.fill('0');
    out << bits;
    return out.str();
  };
  for (const auto& entry : classes) {
    const int lanes = entry.doubles ? 2 : 4;
    for (std::int32_t control = 0; control < 4; ++control) {
      std::string digitsA, digitsB, digitsResult;
      for (int i = lanes - 1; i >= 0; --i) {  // the last element first, as the vector file writes it
        std::uint64_t wa, wb, wr;
        std::fesetround(modes[control]);
        if (entry.doubles) {
          volatile double x = entry.a[i], y = entry.b[i];
          volatile double r = std::sqrt(x);
          const double fx = x, fy = y, fr = r;
          std::memcpy(&wa, &fx, 8);
          std::memcpy(&wb, &fy, 8);
          std::memcpy(&wr, &fr, 8);
        } else {
          volatile float x = static_cast<float>(entry.a[i]), y = static_cast<float>(entry.b[i]);
          volatile float r = entry.operation == ADD ? x + y : entry.operation == SUB ? x - y
                             : entry.operation == MUL ? x * y : entry.operation == DIV ? x / y : std::sqrt(x);
          std::uint32_t ua, ub, ur;
          const float fx = x, fy = y, fr = r;
          std::memcpy(&ua, &fx, 4);
          std::memcpy(&ub, &fy, 4);
          std::memcpy(&ur, &fr, 4);
          wa = ua, wb = ub, wr = ur;
        }
        std::fesetround(FE_TONEAREST);
        const unsigned width = entry.doubles ? 16 : 8;
        digitsA += digits(wa, width);
        digitsB += digits(wb, width);
        digitsResult += digits(wr, width);
      }
      std::istringstream in(std::string(entry.cls) + " 0 " + digitsA + " " + digitsB + " " + digitsResult);
      ReferenceCase c;
      ASSERT_TRUE(c.read(in));
      SCOPED_TRACE(control);
      roundingControl = control;
      check(builderNamed(std::string("create") + entry.cls), c);
    }
  }
}

// A 128-bit value loaded and stored in memory order reaches the register, and memory again,
// reversed into the register's order.
TEST_F(ExecutedSseLoweringsTest, VectorsInMemoryOrderAreReversed) {
  OracleState state = sseState();
  for (unsigned i = 0; i < 16; ++i) state.window[i] = static_cast<std::uint8_t>(0x10 + i);
  place(state, 1, "0f0e0d0c0b0a09080706050403020100");
  writeRegister(xmm(2), GEI::createLoadVectorExpr(ir(), constant(ORACLE_WINDOW), 0, false));
  GEI::createStoreVectorAlignedDestReversed(ir(), constant(ORACLE_WINDOW), 16, vector(1), false);
  const OracleRun outcome = lowerAndRun(state);
  EXPECT_TRUE(agree(outcome));
  EXPECT_EQ(digitsOf(outcome.registers, 2), "1f1e1d1c1b1a19181716151413121110");
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(outcome.window[16 + i], i) << i;
}

}  // namespace
}  // namespace executedSseLoweringTest
}  // namespace codegentest
