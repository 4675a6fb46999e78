// The compare-and-branch label generators: their comparison words where the form is
// chosen, and each class run over a table of operands, branching exactly when the evaluator
// says it is taken.
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "GoldenSequences.h"
#include "NodeGeneratorHarness.h"
#include "utilities/Tppc/PowerPCEncoders.h"

using namespace nodegentest;

namespace {

// These sequences are compared in ComparisonFormsFollowTheImmediate only. The other tests judge a
// branch by whether it is taken, whichever comparison was chosen.
DECLARE_GOLDEN(lt32_unsigned_40000);
DECLARE_GOLDEN(lt32_signed_40000);
DECLARE_GOLDEN(le32_unsigned_ffffffff);
DECLARE_GOLDEN(eq32_imm_branch_12348000);
DECLARE_GOLDEN(eq32_imm_branch_70000);
DECLARE_GOLDEN(zero_and_imm_18000);
DECLARE_GOLDEN(zero_and_imm_10001);
DECLARE_GOLDEN(zero_and_imm_ffff);
DECLARE_GOLDEN(eq_rotated_unsigned_0);
DECLARE_GOLDEN(zero_or);
DECLARE_GOLDEN(zero_and64);

// These values go into a node's dataKind and select between signed and unsigned ordering. The same
// word can order differently: 0x80000000 is the lowest signed value but lies in the middle of the
// unsigned range.
constexpr std::uint32_t SIGNED = 0, UNSIGNED = 1;

class LabelBranchGeneratorsTest : public NodeGeneratorTest {
 protected:
  // A label branch of class T comparing with c (immediate 1), signed or unsigned.
  template <class T>
  AbstractOperation* branch(std::uint32_t c = 0, std::uint32_t kind = SIGNED) {
    // Immediate 0 is the label to branch to and immediate 1 the constant to compare with, or the
    // rotate count for the rotated forms.
    AbstractOperation* node = make<T>({1, c});
    node->dataKind = kind;
    return node;
  }
  // The node branches exactly when the evaluator takes it, over every operand set.
  void expectTakenAsTheEvaluator(AbstractOperation* node, const std::vector<std::uint64_t>& values,
                                 bool floatOperands = false) {
    const auto sets = operandSetsOf(values, node->operandCount);
    // A branch yields no value, so its result slot is marked as having no register. The operands
    // still begin at slot 1.
    const Slots slots = {AbstractOperation::NO_REGISTER_SLOT, floatOperands ? FPR_A : GPR_A,
                         floatOperands ? FPR_B : GPR_B};
    const std::vector<Outcome> outcomes = execute(node, slots, sets);
    // The evaluator's value is read as a truth value, where any non-zero low part means taken.
    // Both directions are checked, so a branch taken wrongly fails just as one that is missed.
    for (std::size_t k = 0; k < sets.size(); ++k)
      EXPECT_EQ(outcomes[k].branched, expected(node, sets[k]).low != 0)
          << nodeClassName(node) << " kind " << node->dataKind << " c " << std::hex << node->immediates[1] << " a "
          << sets[k][0] << " b " << (sets[k].size() > 1 ? sets[k][1] : 0);
  }
};

TEST_F(LabelBranchGeneratorsTest, ComparisonFormsFollowTheImmediate) {
  // 40000 fits an unsigned 16-bit immediate, which reaches 65535, but not a signed one, which ends
  // at 32767. The same constant can therefore need different comparison code for the two kinds.
  EXPECT_EQ(wordsOf(branch<Lt32LabelBranch>(40000, UNSIGNED)), GOLDEN(lt32_unsigned_40000));
  EXPECT_EQ(wordsOf(branch<Lt32LabelBranch>(40000, SIGNED)), GOLDEN(lt32_signed_40000));
  EXPECT_EQ(wordsOf(branch<Le32LabelBranch>(0xFFFFFFFF, UNSIGNED)), GOLDEN(le32_unsigned_ffffffff));
  // In 0x12348000 the low half has its top bit set, which matters to any instruction that
  // sign-extends it; in 0x70000 the low half is zero.
  EXPECT_EQ(wordsOf(branch<Eq32ImmLabelBranch>(0x12348000)), GOLDEN(eq32_imm_branch_12348000));
  EXPECT_EQ(wordsOf(branch<Eq32ImmLabelBranch>(0x70000)), GOLDEN(eq32_imm_branch_70000));
  // 0x18000 is one run of two bits that crosses the halves, 0x10001 is two separate bits with one
  // in each half, and 0xFFFF fills the low half exactly. These shapes decide how the mask can be
  // applied.
  EXPECT_EQ(wordsOf(branch<ZeroAndImmLabelBranch>(0x18000)), GOLDEN(zero_and_imm_18000));
  EXPECT_EQ(wordsOf(branch<ZeroAndImmLabelBranch>(0x10001)), GOLDEN(zero_and_imm_10001));
  EXPECT_EQ(wordsOf(branch<ZeroAndImmLabelBranch>(0xFFFF)), GOLDEN(zero_and_imm_ffff));
  EXPECT_EQ(wordsOf(branch<EqRotatedLabelBranch>(0, UNSIGNED)), GOLDEN(eq_rotated_unsigned_0));
  EXPECT_EQ(wordsOf(branch<ZeroOrLabelBranch>()), GOLDEN(zero_or));
  EXPECT_EQ(wordsOf(branch<ZeroAnd64LabelBranch>()), GOLDEN(zero_and64));
}

// Integer operands, some with stray upper halves: a 32-bit test looks at the low word only.
const std::vector<std::uint64_t> INTEGERS = {0,          1,          ~0ull,      0x80000000, 0xFFFFFFFF, 0x7FFFFFFF,
                                             0x8000,     0x18000,    0x12348000, 0x70000,    40000,
                                             0xFFFFFFFF00000000ull, 0x0000000100000001ull};

// The constants repeat many of the operand values, so the orderings meet equal pairs as well as
// smaller and larger ones. That is where a mix-up of "less" and "less or equal" would show.
TEST_F(LabelBranchGeneratorsTest, IntegerBranchesAreTakenExactlyWhenTheirConditionHolds) {
  const std::vector<std::uint32_t> immediates = {0,     1,          0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 32767,
                                                 0x8000, 0xFFFF8000, 40000,      0x12348000, 0x70000,    0x18000,
                                                 0x10001, 0xFFFF};
  for (std::uint32_t kind : {SIGNED, UNSIGNED}) {
    for (std::uint32_t c : immediates) {
      for (Maker m : {maker<Lt32LabelBranch>, maker<Le32LabelBranch>, maker<Gt32LabelBranch>,
                      maker<Ge32LabelBranch>, maker<Eq32ImmLabelBranch>, maker<Ne32ImmLabelBranch>,
                      maker<ZeroAndImmLabelBranch>, maker<NonZeroAndImmLabelBranch>}) {
        // Each constant is tried under both kinds for all eight classes, the equality and mask
        // tests included.
        AbstractOperation* node = make(m, {1, c});
        node->dataKind = kind;
        expectTakenAsTheEvaluator(node, INTEGERS);
      }
    }
    // Here the second immediate is the rotate count, so it stays between 0 and 31, and 0 covers a
    // comparison without rotation.
    for (std::uint32_t n : {0u, 1u, 8u, 31u}) {
      expectTakenAsTheEvaluator(branch<EqRotatedLabelBranch>(n, kind), INTEGERS);
      expectTakenAsTheEvaluator(branch<NeRotatedLabelBranch>(n, kind), INTEGERS);
    }
    expectTakenAsTheEvaluator(branch<Lt32RegLabelBranch>(0, kind), INTEGERS);
    expectTakenAsTheEvaluator(branch<Le32RegLabelBranch>(0, kind), INTEGERS);
  }
  // These classes need no constant, so immediate 1 is 0. An operand such as 0xFFFFFFFF00000000 has
  // a zero low word in a non-zero register, which separates a word test from a test of the full
  // register.
  for (Maker m : {maker<Eq32LabelBranch>, maker<Ne32LabelBranch>, maker<Zero32LabelBranch>,
                  maker<NonZero32LabelBranch>, maker<ZeroOrLabelBranch>, maker<NonZeroOrLabelBranch>,
                  maker<ZeroAndLabelBranch>, maker<NonZeroAndLabelBranch>, maker<ZeroAnd64LabelBranch>,
                  maker<NonZeroAnd64LabelBranch>})
    expectTakenAsTheEvaluator(make(m, {1, 0}), INTEGERS);
}

TEST_F(LabelBranchGeneratorsTest, DoubleBranchesAreTakenExactlyWhenTheirConditionHolds) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::vector<std::uint64_t> doubles;
  for (double d : {0.0, -0.0, 1.0, -1.0, inf, -inf, nan}) doubles.push_back(irsemantics::dbl(d));
  // The negated forms are tested in their own right because NaN breaks the usual pairing: 1.0 <
  // NaN and 1.0 >= NaN are both false, so "not less" cannot be replaced by "greater or equal".
  for (Maker m : {maker<LtDoubleLabelBranch>, maker<NotLtDoubleLabelBranch>, maker<EqDoubleLabelBranch>,
                  maker<NeDoubleLabelBranch>, maker<LeDoubleLabelBranch>, maker<NotLeDoubleLabelBranch>,
                  maker<LtOrGtDoubleLabelBranch>, maker<EqOrUnorderedDoubleLabelBranch>})
    expectTakenAsTheEvaluator(make(m, {1}), doubles, true);
}

// ADD EAX,1 with EAX 0xFFFFFFFF leaves a carry in the upper half of the sum; TEST EAX,EAX
// and JZ must still see 0.
TEST_F(LabelBranchGeneratorsTest, AZeroTestOfACarryingSumSeesItsLowWord) {
  AbstractOperation* add = make<Add32ImmExpr>({1});
  const Slots addSlots = {GPR_A, GPR_A};
  // The slots are set by hand because this test calls generate() itself, to place two nodes one
  // after the other in a single buffer.
  for (std::size_t i = 0; i < addSlots.size(); ++i) add->registerSlots[i] = addSlots[i];
  for (Maker m : {maker<ZeroAndLabelBranch>, maker<ZeroOrLabelBranch>}) {
    // The label does not exist yet, so 0 only holds its place until newLabel() supplies the number
    // that is stored in immediates[0] before generate().
    AbstractOperation* test = make(m, {0});
    // Both operands name the same register, as in TEST EAX,EAX.
    test->registerSlots[1] = test->registerSlots[2] = GPR_A;
    restartBuffer();
    backEnd.loadImmediate64(GPR_A, 0xFFFFFFFFu);
    add->generate();
    const std::uint16_t zero = backEnd.newLabel(), after = backEnd.newLabel();
    test->immediates[0] = zero;
    // r12 records the path: it is 0 if the branch falls through, and 1 is loaded only at the
    // label. li leaves the condition fields alone.
    backEnd.emit(ppcLi(12, 0));
    test->generate();
    backEnd.plantBranchToLabel(after);
    backEnd.bindLabel(zero);
    backEnd.emit(ppcLi(12, 1));
    backEnd.bindLabel(after);
    // Both registers are stored in the context, where they can be read after the run: the path
    // flag in slot 0 and the sum in slot 1.
    backEnd.emit(ppcStd(12, calltest::spillSlot(0), R4));
    backEnd.emit(ppcStd(GPR_A, calltest::spillSlot(1), R4));
    backEnd.plantJumpToBlock(codegentest::returnBlock());
    // Linking comes last, once both labels are bound, because the branches to them were planted
    // before their targets were known.
    backEnd.S_link(nullptr);
    run();
    // This confirms the premise first: 0xFFFFFFFF + 1 is 0x100000000 in the 64-bit register.
    // Without that carry, the check on the branch would prove nothing about the upper half.
    EXPECT_EQ(calltest::parked(context, 1), 0x100000000ull) << "the sum carries into the upper half";
    EXPECT_EQ(calltest::parked(context, 0), 1u) << nodeClassName(test) << " branched as for a zero EAX";
  }
}

}  // namespace
