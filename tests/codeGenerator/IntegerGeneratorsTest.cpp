// The 32-bit integer, shift and condition-value generators: their words where the form is
// chosen, and their code run over boundary operands against the IR reference evaluator.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GoldenSequences.h"
#include "NodeGeneratorHarness.h"
#include "utilities/Tppc/PowerPCEncoders.h"

using namespace nodegentest;

namespace {

// The names up to eq32_imm_12345 stand for reference word sequences, read back with GOLDEN(name)
// by the first two tests, which compare whole sequences. A generator that picks a different but
// equivalent instruction therefore fails there, even though the tests that run the code would
// still pass.
DECLARE_GOLDEN(add32_imm_12345);
DECLARE_GOLDEN(add32_imm_18000);
DECLARE_GOLDEN(add32_imm_30000);
DECLARE_GOLDEN(sub32_imm_20000);
DECLARE_GOLDEN(sub32_imm_20000_into_a);
DECLARE_GOLDEN(sub32_imm_minus_8000);
DECLARE_GOLDEN(and32_imm_ffff0000);
DECLARE_GOLDEN(and32_imm_ff);
DECLARE_GOLDEN(and32_imm_ffffffff);
DECLARE_GOLDEN(and32_imm_f0f000);
DECLARE_GOLDEN(and32_imm_f00000);
DECLARE_GOLDEN(or32_imm_80000000);
DECLARE_GOLDEN(mul32_imm_minus_1);
DECLARE_GOLDEN(mul32_imm_40000);
DECLARE_GOLDEN(mod_signed32);
DECLARE_GOLDEN(byte_swap32);
DECLARE_GOLDEN(byte_swap32_into_a);
DECLARE_GOLDEN(insert32_into_a_and_b);
DECLARE_GOLDEN(insert32_into_a);
DECLARE_GOLDEN(eq32_imm_5);
DECLARE_GOLDEN(eq32_imm_minus_8000);
DECLARE_GOLDEN(eq32_imm_12345);

// Two kinds of check share this fixture. words() looks at the generated instruction words without
// running them, while expectEvaluatorValues() runs the code and looks only at the result bits, so
// it does not care which form was chosen.
class IntegerGeneratorsTest : public NodeGeneratorTest {
 protected:
  // Slot 0 of slots is the result register and the operands follow from slot 1, so {GPR_A, GPR_A}
  // asks for a result that overwrites its operand.
  template <class T>
  std::vector<std::uint32_t> words(const std::vector<std::uint32_t>& immediates, const Slots& slots) {
    return wordsOf(make<T>(immediates), slots);
  }

  // Runs node over every operand set of values under each register choice and compares
  // the bits of `compared` with the evaluator's value.
  void expectEvaluatorValues(AbstractOperation* node, const std::vector<std::uint64_t>& values, std::uint64_t compared,
                             bool floatResult = false, bool floatOperands = false,
                             bool (*defined)(const std::vector<std::uint64_t>&) = nullptr) {
    // Undefined operand sets are dropped before anything is executed, so the generated code never
    // runs on them. The filtered list is then used for both the run and the evaluator, which keeps
    // outcome k paired with set k.
    std::vector<std::vector<std::uint64_t>> sets;
    for (const auto& set : operandSetsOf(values, node->operandCount))
      if (defined == nullptr || defined(set)) sets.push_back(set);
    // The code is generated again for each register choice, because a generator may order its
    // instructions differently when the result shares a register with an operand.
    for (const Slots& slots : slotChoices(floatResult, floatOperands, node->operandCount)) {
      const std::vector<Outcome> outcomes = execute(node, slots, sets);
      for (std::size_t k = 0; k < sets.size(); ++k) {
        // The mask is applied to both sides. With LOW_WORD, a 32-bit node may leave what it likes
        // in the upper half of its 64-bit register; with ALL, the upper half has to match as well.
        const std::uint64_t want = expected(node, sets[k]).low & compared;
        EXPECT_EQ(outcomes[k].result & compared, want)
            << nodeClassName(node) << " imm " << std::hex << node->immediates[0] << " a " << sets[k][0] << " b "
            << (sets[k].size() > 1 ? sets[k][1] : 0) << " rD r" << std::dec << slots[0];
      }
    }
  }
};

// LOW_WORD suits nodes whose upper 32 result bits are not compared. ALL is used for constants and
// condition values, where the whole 64-bit register must equal the evaluator's value.
constexpr std::uint64_t LOW_WORD = 0xFFFFFFFFull, ALL = ~0ull;

// The boundary operands as 64-bit register contents: 0, 1, -1 (all 64 bits), the sign bit
// of the word, its all-ones low word, its largest positive, and a word with stray upper bits.
const std::vector<std::uint64_t> BOUNDARY = {0,          1,          ~0ull,      0x80000000, 0xFFFFFFFF,
                                             0x7FFFFFFF, 0x12345678, 0xABCD00000000FFFFull};
// The counts sit on either side of the 32 and 64 limits. The last has a low word of 0x21, that is
// 33, under stray upper bits, so a shift that let the upper half of the count register take part
// would show a wrong value.
const std::vector<std::uint64_t> COUNTS = {0, 1, 31, 32, 63, 64, 0x1F00000021ull};

// PowerPC immediates are 16 bits wide, so the cheapest form depends on how a constant splits into
// halves. Each value here sits at a point where that split changes.
TEST_F(IntegerGeneratorsTest, ImmediateFormsFollowTheRangeOfTheImmediate) {
  // The same immediate is tried with separate registers and with the result in the operand's
  // register, since the sharing can change the words as well.
  const Slots distinct = {GPR_RESULT, GPR_A}, intoA = {GPR_A, GPR_A};
  // 0x12345 has two non-zero halves, 1 and 0x2345, and the low one is positive as a signed 16-bit
  // value.
  EXPECT_EQ(words<Add32ImmExpr>({0x00012345}, distinct), GOLDEN(add32_imm_12345));
  // The low half 0x8000 is negative once addi sign-extends it, so a split into two adds has to
  // raise the high half by one: 0x20000 - 0x8000 = 0x18000.
  EXPECT_EQ(words<Add32ImmExpr>({0x00018000}, distinct), GOLDEN(add32_imm_18000));
  // Here the low half is zero, so the high half alone carries the value.
  EXPECT_EQ(words<Add32ImmExpr>({0x00030000}, distinct), GOLDEN(add32_imm_30000));
  EXPECT_EQ(words<Sub32ImmExpr>({0x20000}, distinct), GOLDEN(sub32_imm_20000));
  EXPECT_EQ(words<Sub32ImmExpr>({0x20000}, intoA), GOLDEN(sub32_imm_20000_into_a));
  // 0xFFFF8000 is -0x8000, and subtracting it means adding 0x8000, one more than the largest
  // signed 16-bit immediate, 0x7FFF. The negated constant decides the form, not the constant as
  // given.
  EXPECT_EQ(words<Sub32ImmExpr>({0xFFFF8000}, distinct), GOLDEN(sub32_imm_minus_8000));
  // The five masks differ in shape: a run of ones at the top, a run at the bottom, all ones, two
  // separate runs with one in each half, and a single run inside the upper half. A rotate-and-mask
  // instruction can express one run but not two.
  EXPECT_EQ(words<And32ImmExpr>({0xFFFF0000}, distinct), GOLDEN(and32_imm_ffff0000));
  EXPECT_EQ(words<And32ImmExpr>({0xFF}, distinct), GOLDEN(and32_imm_ff));
  EXPECT_EQ(words<And32ImmExpr>({0xFFFFFFFF}, distinct), GOLDEN(and32_imm_ffffffff));
  EXPECT_EQ(words<And32ImmExpr>({0x00F0F000}, distinct), GOLDEN(and32_imm_f0f000));
  EXPECT_EQ(words<And32ImmExpr>({0x00F00000}, distinct), GOLDEN(and32_imm_f00000));
  EXPECT_EQ(words<Or32ImmExpr>({0x80000000}, distinct), GOLDEN(or32_imm_80000000));
  EXPECT_EQ(words<Mul32ImmExpr>({0xFFFFFFFF}, distinct), GOLDEN(mul32_imm_minus_1));
  // 40000 lies above 32767, the largest immediate mulli takes, whereas the -1 before it does fit
  // as a signed value.
  EXPECT_EQ(words<Mul32ImmExpr>({40000}, distinct), GOLDEN(mul32_imm_40000));
  EXPECT_EQ(words<Eq32ImmExpr>({5}, distinct), GOLDEN(eq32_imm_5));
  // 0xFFFF8000 is -32768, the lowest value a signed 16-bit immediate can hold. 0x12345 in the next
  // check fits no 16-bit field.
  EXPECT_EQ(words<Eq32ImmExpr>({0xFFFF8000}, distinct), GOLDEN(eq32_imm_minus_8000));
  EXPECT_EQ(words<Eq32ImmExpr>({0x12345}, distinct), GOLDEN(eq32_imm_12345));
}

TEST_F(IntegerGeneratorsTest, SourcesTheResultWouldOverwriteGoThroughR0) {
  // The first two checks use separate registers and give the plain sequence; the later ones let
  // the result share a register with one or more sources, where writing the result too early would
  // destroy a value still needed.
  EXPECT_EQ(words<ModSigned32Expr>({}, {GPR_RESULT, GPR_A, GPR_B}), GOLDEN(mod_signed32));
  EXPECT_EQ(words<ByteSwap32Expr>({}, {GPR_RESULT, GPR_A}), GOLDEN(byte_swap32));
  EXPECT_EQ(words<ByteSwap32Expr>({}, {GPR_A, GPR_A}), GOLDEN(byte_swap32_into_a));
  // In the first insert both operands are in the result's register, in the second only operand 0
  // is. The immediates are the same, so any difference between the two sequences comes from the
  // registers alone.
  EXPECT_EQ(words<Insert32Expr>({8, 0, 15}, {GPR_A, GPR_A, GPR_A}), GOLDEN(insert32_into_a_and_b));
  EXPECT_EQ(words<Insert32Expr>({8, 0, 15}, {GPR_A, GPR_A, GPR_B}), GOLDEN(insert32_into_a));
}

// A remainder is built from a quotient and a product, so there are intermediate values that could
// land in an operand's register. The operands are therefore read back after the run as well as the
// result.
TEST_F(IntegerGeneratorsTest, TheRemainderLeavesItsOperandsIntact) {
  for (AbstractOperation* node : {make<ModSigned32Expr>({}),
                                  make<ModUnsigned32Expr>({})}) {
    // 100 rem 7 is 2 for both nodes, so the result can be checked in the shared loop. 0xFFFFFFF9
    // rem 3 is -1 when read as the signed -7 but 0 as unsigned, so for that set only the operands
    // are compared.
    const std::vector<Outcome> outcomes = execute(node, {GPR_RESULT, GPR_A, GPR_B}, {{100, 7}, {0xFFFFFFF9, 3}});
    EXPECT_EQ(outcomes[0].operands[0], 100u);
    EXPECT_EQ(outcomes[0].operands[1], 7u);
    EXPECT_EQ(outcomes[0].result, 2u);
    EXPECT_EQ(outcomes[1].operands[0], 0xFFFFFFF9u);
    EXPECT_EQ(outcomes[1].operands[1], 3u);
  }
}

// One row of the table test: a node class, the immediates to build it with, and the operand values
// to run it on. operands is a plain pointer, so it must refer to a vector that outlives the table,
// as the namespace-level ones do.
struct ValueCase {
  const char* name;
  Maker make;
  std::vector<std::vector<std::uint32_t>> immediates;
  const std::vector<std::uint64_t>* operands;
  std::uint64_t compared;
};

// A divide with a zero divisor, or the most negative word by -1, has no defined result.
bool definedWordDivision(const std::vector<std::uint64_t>& set) {
  // The casts matter because operands arrive as 64-bit register contents: a divisor of ~0ull has
  // to count as the word 0xFFFFFFFF. set[0] is the dividend and set[1] the divisor.
  return static_cast<std::uint32_t>(set[1]) != 0 &&
         !(static_cast<std::uint32_t>(set[0]) == 0x80000000 && static_cast<std::uint32_t>(set[1]) == 0xFFFFFFFF);
}

TEST_F(IntegerGeneratorsTest, ArithmeticAndLogicGiveTheEvaluatorsValues) {
  // This is one empty immediate list, not an empty list of lists. The loop below therefore builds
  // the node once; with no inner list at all, the row would run nothing and still pass.
  const std::vector<std::vector<std::uint32_t>> none = {{}};
  // The values include both edges of the signed 16-bit range, 32767 and 0xFFFF8000, the first
  // value past it, 0x8000, and the same split cases whose words are checked above.
  const std::vector<std::vector<std::uint32_t>> immediates = {
      {0}, {1}, {0xFFFFFFFF}, {0x80000000}, {0x7FFFFFFF}, {32767}, {0xFFFF8000}, {0x8000}, {0x12345},
      {0x18000}, {0x30000}, {0xFFFF0000}, {0xFF}, {0x00F0F000}, {0x00F00000}, {0xFFFF}, {40000}};
  // To cover another node, add a row. Rows marked ALL also compare the upper 32 bits: the constant
  // and the two equality values.
  const ValueCase cases[] = {
      {"add", maker<Add32Expr>, none, &BOUNDARY, LOW_WORD},
      {"sub", maker<Sub32Expr>, none, &BOUNDARY, LOW_WORD},
      {"neg", maker<Neg32Expr>, none, &BOUNDARY, LOW_WORD},
      {"mul", maker<Mul32Expr>, none, &BOUNDARY, LOW_WORD},
      {"mulhw", maker<MulHighSigned32Expr>, none, &BOUNDARY, LOW_WORD},
      {"mulhwu", maker<MulHighUnsigned32Expr>, none, &BOUNDARY, LOW_WORD},
      {"muli", maker<Mul32ImmExpr>, immediates, &BOUNDARY, LOW_WORD},
      {"addi", maker<Add32ImmExpr>, immediates, &BOUNDARY, LOW_WORD},
      {"subi", maker<Sub32ImmExpr>, immediates, &BOUNDARY, LOW_WORD},
      {"subfromi", maker<SubFromImm32Expr>, immediates, &BOUNDARY, LOW_WORD},
      {"and", maker<And32Expr>, none, &BOUNDARY, LOW_WORD},
      {"andb", maker<AndB32Expr>, none, &BOUNDARY, LOW_WORD},
      {"andc", maker<AndComplement32Expr>, none, &BOUNDARY, LOW_WORD},
      {"andi", maker<And32ImmExpr>, immediates, &BOUNDARY, LOW_WORD},
      {"or", maker<Or32Expr>, none, &BOUNDARY, LOW_WORD},
      {"orcopy", maker<OrCopy32Expr>, none, &BOUNDARY, LOW_WORD},
      {"ori", maker<Or32ImmExpr>, immediates, &BOUNDARY, LOW_WORD},
      {"xor", maker<Xor32Expr>, none, &BOUNDARY, LOW_WORD},
      {"xori", maker<Xor32ImmExpr>, immediates, &BOUNDARY, LOW_WORD},
      {"not", maker<Not32Expr>, none, &BOUNDARY, LOW_WORD},
      {"const", maker<Const32Expr>, immediates, &BOUNDARY, ALL},
      {"eq", maker<Eq32Expr>, none, &BOUNDARY, ALL},
      {"eqi", maker<Eq32ImmExpr>, immediates, &BOUNDARY, ALL},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& values : c.immediates) {
      // The builder folds an AND with 0 into the constant 0: no mask of 0 reaches the code.
      if (c.make == maker<And32ImmExpr> && values[0] == 0) continue;
      expectEvaluatorValues(make(c.make, values), *c.operands, c.compared);
    }
  }
  // The last input has bit 0 set under a set upper half, so a NOT that tested the whole register
  // instead of flipping the low bit would be noticed. The mask of 1 compares bit 0 only.
  const std::vector<std::uint64_t> truths = {0, 1, 0xFFFFFFFE00000001ull};
  expectEvaluatorValues(make<BoolNot32Expr>({}), truths, 1);
  for (AbstractOperation* node :
       {make<DivSigned32Expr>({}), make<DivUnsigned32Expr>({}),
        make<ModSigned32Expr>({}), make<ModUnsigned32Expr>({})})
    expectEvaluatorValues(node, BOUNDARY, LOW_WORD, false, false, &definedWordDivision);
}

TEST_F(IntegerGeneratorsTest, ShiftsRotatesAndExtensionsGiveTheEvaluatorsValues) {
  // Register shifts by 32 to 63 give 0 or the sign fill; immediate shifts by 0 copy.
  const std::vector<std::uint64_t> shifted = {0, 1, 0x80000000, 0xFFFFFFFF, 0x7FFFFFFF, 0x12345678};
  for (AbstractOperation* node : {make<ShiftLeft32Expr>({}),
                                  make<ShiftRight32Expr>({}),
                                  make<ShiftRightSigned32Expr>({}),
                                  make<RotateLeft32Expr>({})}) {
    // The sets are built by hand because the two operands come from different lists: 6 values by 7
    // counts gives 42 sets, where the shared helper takes a single list for all operands.
    std::vector<std::vector<std::uint64_t>> sets;
    for (std::uint64_t a : shifted)
      for (std::uint64_t n : COUNTS) sets.push_back({a, n});
    const std::vector<Outcome> outcomes = execute(node, {GPR_RESULT, GPR_A, GPR_B}, sets);
    for (std::size_t k = 0; k < sets.size(); ++k)
      EXPECT_EQ(outcomes[k].result & LOW_WORD, expected(node, sets[k]).low & LOW_WORD)
          << nodeClassName(node) << " " << std::hex << sets[k][0] << " by " << sets[k][1];
  }
  const Maker byCount[] = {maker<ShiftLeft32ImmExpr>, maker<ShiftRight32ImmExpr>,
                           maker<ShiftRightSigned32ImmExpr>, maker<RotateLeft32ImmExpr>};
  // 0 and 31 are the ends of the range for a 32-bit immediate count, and 8 moves whole bytes.
  for (Maker m : byCount)
    for (std::uint32_t n : {0u, 1u, 8u, 31u})
      expectEvaluatorValues(make(m, {n}), shifted, LOW_WORD);
  // Read in the order of rlwinm, each triple is a rotate count, the first mask bit and the last.
  // In {31, 31, 0} and {4, 28, 3} the first bit lies after the last, so the mask wraps round the
  // end of the word.
  for (const std::vector<std::uint32_t>& masks :
       {std::vector<std::uint32_t>{0, 0, 31}, {8, 0, 15}, {24, 16, 23}, {31, 31, 0}, {4, 28, 3}}) {
    expectEvaluatorValues(make<RotateLeftAndMask32ImmExpr>(masks), shifted, LOW_WORD);
    // Unlike the rotate and mask, an insert keeps the old bits outside the mask, so its result
    // depends on both operands and it runs over sets of two.
    expectEvaluatorValues(make<Insert32Expr>(masks), shifted, LOW_WORD);
  }
  for (Maker m : {maker<SignExtend8To32Expr>, maker<SignExtend16To32Expr>, maker<ByteSwap32Expr>,
                  maker<ByteSwap16Expr>})
    expectEvaluatorValues(make(m, {}), BOUNDARY, LOW_WORD);
}

TEST_F(IntegerGeneratorsTest, DoubleConditionsGiveTheEvaluatorsValuesNaNsIncluded) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::vector<std::uint64_t> doubles;
  // NaN has to stay last and 1.0 at index 2, because the pairs below pick them with back() and
  // [2].
  for (double d : {0.0, -0.0, 1.0, -1.0, 2.5, inf, -inf, nan}) doubles.push_back(irsemantics::dbl(d));
  for (Maker m : {maker<LtDoubleExpr>, maker<LeDoubleExpr>, maker<EqDoubleExpr>, maker<NeDoubleExpr>,
                  maker<UnorderedDoubleExpr>})
    expectEvaluatorValues(make(m, {}), doubles, ALL, false, true);
  // A NaN operand: the orderings and the (in)equalities give 0, unordered 1.
  const std::vector<std::vector<std::uint64_t>> withNaN = {{doubles.back(), doubles[2]}, {doubles[2], doubles.back()}};
  // These expected values are written out instead of taken from the evaluator, so a mistake made
  // by both the generator and the evaluator would still fail. Note that inequality gives 0 on a
  // NaN here, unlike C++'s !=, which is true.
  for (Maker m : {maker<LtDoubleExpr>, maker<LeDoubleExpr>, maker<EqDoubleExpr>, maker<NeDoubleExpr>,
                  maker<UnorderedDoubleExpr>}) {
    AbstractOperation* node = make(m, {});
    for (const Outcome& outcome : execute(node, {GPR_RESULT, FPR_A, FPR_B}, withNaN))
      EXPECT_EQ(outcome.result, m == maker<UnorderedDoubleExpr> ? 1u : 0u) << nodeClassName(node);
  }
  // The greater of two doubles: B when unordered or equal, +0 against -0 included; the
  // result shares operand 0's register.
  AbstractOperation* max = make<MaxDoubleExpr>({});
  const auto sets = operandSetsOf(doubles, 2);
  const std::vector<Outcome> outcomes = execute(max, {FPR_A, FPR_A, FPR_B}, sets);
  for (std::size_t k = 0; k < sets.size(); ++k) {
    // a > b is false for equal values and whenever either side is NaN, so the expression falls to
    // operand 1 in just those cases. The comparison is on raw bits: for a = +0 and b = -0 the
    // result must be the bits of -0, which a comparison of doubles could not tell apart.
    const double a = irsemantics::f64(sets[k][0]), b = irsemantics::f64(sets[k][1]);
    EXPECT_EQ(outcomes[k].result, a > b ? sets[k][0] : sets[k][1]) << a << " " << b;
    EXPECT_EQ(outcomes[k].result, expected(max, sets[k]).low) << a << " " << b;
  }
}

// The observer that keeps the fault points it is told of.
struct RecordingObserver : GenerationObserver {
  // Only the position is kept; the other three arguments are not examined by this test.
  void recordFaultPoint(std::uint64_t position, std::uint32_t, std::uint32_t, std::uint32_t) override {
    points.push_back(position);
  }
  std::vector<std::uint64_t> points;
};

TEST_F(IntegerGeneratorsTest, DoubleComparesNotifyTheFaultPointOfTheirCompareWord) {
  RecordingObserver observer;
  GenerationObserver* const saved = test.context.observer;
  test.context.observer = &observer;
  for (Maker m : {maker<LtDoubleExpr>, maker<LeDoubleExpr>, maker<EqDoubleExpr>, maker<NeDoubleExpr>,
                  maker<MaxDoubleExpr>, maker<UnorderedDoubleExpr>}) {
    AbstractOperation* node = make(m, {});
    // The list is emptied for each node, so its size after generation is the number of
    // notifications that this node alone made.
    observer.points.clear();
    // The maximum is itself a double and needs a floating-point result slot, while the conditions
    // produce theirs in an integer register.
    const bool floatResult = m == maker<MaxDoubleExpr>;
    const std::vector<std::uint32_t> words =
        wordsOf(node, {floatResult ? FPR_A : GPR_RESULT, FPR_A, FPR_B});
    if (m == maker<UnorderedDoubleExpr>) {
      EXPECT_TRUE(observer.points.empty());
    } else {
      ASSERT_EQ(observer.points.size(), 1u) << nodeClassName(node);
      // The recorded position must be the start of the buffer, and the check below shows that the
      // first word there is the compare. Together they tie the fault point to fcmpu, so a
      // generator that emitted anything ahead of the compare would fail.
      EXPECT_EQ(observer.points[0], buffer.startAddress()) << nodeClassName(node);
    }
    // All six nodes compare A with B in that order into condition field 0, the unordered test
    // included, although it reports no fault point.
    EXPECT_EQ(words.front(), ppcFcmpu(0, field5(FPR_A), field5(FPR_B))) << nodeClassName(node);
  }
  test.context.observer = saved;
}

}  // namespace
