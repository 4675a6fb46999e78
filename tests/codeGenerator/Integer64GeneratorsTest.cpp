// The 64-bit integer and compare generators and the divides' zero-divisor check: words
// where the form is chosen, and code run against the IR reference evaluator.
#include <setjmp.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "GoldenSequences.h"
#include "NodeGeneratorHarness.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

using namespace nodegentest;

namespace {

// The names give the operation, then the immediate or the register choice that selects the form.
// An ending such as into_a or into_b means that the result shares that operand's register.
DECLARE_GOLDEN(add64_imm_7fff);
DECLARE_GOLDEN(add64_imm_8000);
DECLARE_GOLDEN(add64_imm_minus_8001);
DECLARE_GOLDEN(add64_imm_12340000_into_a);
DECLARE_GOLDEN(add64_imm_12340000);
DECLARE_GOLDEN(insert_bits64_into_b);
DECLARE_GOLDEN(shift_left64_imm_64);
DECLARE_GOLDEN(shift_right64_imm_64);
DECLARE_GOLDEN(divide_signed32);
DECLARE_GOLDEN(divide_unsigned64);
DECLARE_GOLDEN(compare64_imm_minus_8000);
DECLARE_GOLDEN(compare64_imm_8000);
DECLARE_GOLDEN(compare64_imm_0);
DECLARE_GOLDEN(ge_signed64_imm_minus_1);
DECLARE_GOLDEN(le_signed64_imm_7fff);
DECLARE_GOLDEN(le_signed64_imm_minus_8000);

// Passing through int32_t copies bit 31 into the upper half: 1 stays 1, and 0x80000000 becomes
// 0xFFFFFFFF80000000.
std::uint64_t sx(std::uint32_t value) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value))); }

// 0xFFFFFFFF and the last value are not sign-extended words, so an operation that looked at 32
// bits, or extended where it should not, gives a different result on them.
const std::vector<std::uint64_t> BOUNDARY64 = {0,
                                               1,
                                               ~0ull,
                                               0x8000000000000000ull,
                                               0x7FFFFFFFFFFFFFFFull,
                                               sx(0x80000000),
                                               sx(0x90000000),
                                               0xFFFFFFFF,
                                               0x123456789ABCDEF0ull};
// The counts lie on both sides of 32 and 64 and reach past the seven bits a register shift uses:
// 127 is the largest count, and 128 wraps to 0 and must leave the value as it was.
const std::vector<std::uint64_t> COUNTS64 = {0, 1, 31, 32, 63, 64, 127, 128};

class Integer64GeneratorsTest : public NodeGeneratorTest {
 protected:
  void expectEvaluatorValues(AbstractOperation* node, const std::vector<std::vector<std::uint64_t>>& sets) {
    // Every register choice runs all the operand sets, so a generator that overwrites an operand
    // too early when the result shares its register is found. One execute() call gives one outcome
    // for each set, in the same order. A set needs at least one value, because the message reads
    // its first.
    for (const Slots& slots : slotChoices(false, false, node->operandCount)) {
      const std::vector<Outcome> outcomes = execute(node, slots, sets);
      for (std::size_t k = 0; k < sets.size(); ++k)
        EXPECT_EQ(outcomes[k].result, expected(node, sets[k]).low)
            << nodeClassName(node) << " imm " << std::hex << node->immediates[0] << "," << node->immediates[1]
            << " a " << sets[k][0] << " b " << (sets[k].size() > 1 ? sets[k][1] : 0) << " rD r" << std::dec
            << slots[0];
    }
  }
};

TEST_F(Integer64GeneratorsTest, ImmediateAndRegisterFormsAreThoseOfTheRangesAndRegisters) {
  // Two choices of slots are needed because the form can depend on whether the result may
  // overwrite A.
  const Slots distinct = {GPR_RESULT, GPR_A}, intoA = {GPR_A, GPR_A};
  // 32767 is the last value that fits a signed 16-bit immediate and 32768 the first that does not.
  // On the negative side 0xFFFF7FFF is -32769, just below the range. 0x12340000 has an empty low
  // half.
  EXPECT_EQ(wordsOf(make<Add64ImmExpr>({32767}), distinct), GOLDEN(add64_imm_7fff));
  EXPECT_EQ(wordsOf(make<Add64ImmExpr>({32768}), distinct), GOLDEN(add64_imm_8000));
  EXPECT_EQ(wordsOf(make<Add64ImmExpr>({0xFFFF7FFF}), distinct), GOLDEN(add64_imm_minus_8001));
  EXPECT_EQ(wordsOf(make<Add64ImmExpr>({0x12340000}), intoA), GOLDEN(add64_imm_12340000_into_a));
  EXPECT_EQ(wordsOf(make<Add64ImmExpr>({0x12340000}), distinct), GOLDEN(add64_imm_12340000));
  // Here the result shares the register of the second operand, so the field can go straight into
  // B.
  EXPECT_EQ(wordsOf(make<InsertBits64Expr>({8, 16}), {GPR_B, GPR_A, GPR_B}), GOLDEN(insert_bits64_into_b));
  EXPECT_EQ(wordsOf(make<ShiftLeft64ImmExpr>({64}), distinct), GOLDEN(shift_left64_imm_64));
  EXPECT_EQ(wordsOf(make<ShiftRight64ImmExpr>({64}), distinct), GOLDEN(shift_right64_imm_64));
  // The three immediates are the lowest signed 16-bit value, the first one above that range, and
  // zero.
  EXPECT_EQ(wordsOf(make<Compare64Expr>({0xFFFF8000}), distinct), GOLDEN(compare64_imm_minus_8000));
  EXPECT_EQ(wordsOf(make<Compare64Expr>({0x8000}), distinct), GOLDEN(compare64_imm_8000));
  EXPECT_EQ(wordsOf(make<Compare64Expr>({0}), distinct), GOLDEN(compare64_imm_0));
  EXPECT_EQ(wordsOf(make<CompareGeSigned64ImmExpr>({0xFFFFFFFF}), distinct), GOLDEN(ge_signed64_imm_minus_1));
  // 32767 and -32768 are the two ends of the signed 16-bit range, where stepping the bound by one
  // can leave it.
  EXPECT_EQ(wordsOf(make<CompareLeSigned64ImmExpr>({32767}), distinct), GOLDEN(le_signed64_imm_7fff));
  EXPECT_EQ(wordsOf(make<CompareLeSigned64ImmExpr>({0xFFFF8000}), distinct), GOLDEN(le_signed64_imm_minus_8000));
}

TEST_F(Integer64GeneratorsTest, ArithmeticShiftsAndExtensionsGiveTheEvaluatorsValues) {
  for (Maker m : {maker<Add64Expr>, maker<Sub64Expr>, maker<Neg64Expr>, maker<Mul64Expr>, maker<MulHighSigned64Expr>,
                  maker<MulHighUnsigned64Expr>, maker<SignExtend32To64Expr>, maker<ZeroExtend32To64Expr>,
                  maker<CountLeadingZeros64Expr>, maker<PopCountBytesExpr>}) {
    // The node's own operand count sets the size of the operand sets, so one-operand and
    // two-operand classes can share the loop.
    AbstractOperation* node = make(m, {});
    expectEvaluatorValues(node, operandSetsOf(BOUNDARY64, node->operandCount));
  }
  // The immediate is a signed 32-bit value. 0x7FFFFFFF is the hard one for a split into a high and
  // a low half: the low half 0xFFFF adds as -1, so the high half would have to be 0x8000, which is
  // itself sign-extended to a negative number.
  for (std::uint32_t d : {0u, 1u, 0xFFFFFFFFu, 32767u, 32768u, 0xFFFF7FFFu, 0x12340000u, 0x80000000u, 0x7FFFFFFFu})
    expectEvaluatorValues(make<Add64ImmExpr>({d}), operandSetsOf(BOUNDARY64, 1));
  // Shifts by a register use seven bits of the count: 64 to 127 give 0 or the sign fill.
  for (Maker m : {maker<ShiftLeft64Expr>, maker<ShiftRight64Expr>, maker<ShiftRightSigned64Expr>}) {
    std::vector<std::vector<std::uint64_t>> sets;
    for (std::uint64_t a : BOUNDARY64)
      for (std::uint64_t n : COUNTS64) sets.push_back({a, n});
    expectEvaluatorValues(make(m, {}), sets);
  }
  // Immediate shifts and rotates take their counts modulo 64: 64 acts as 0.
  for (std::uint32_t n : {0u, 1u, 31u, 32u, 63u, 64u}) {
    for (Maker m : {maker<ShiftLeft64ImmExpr>, maker<ShiftRight64ImmExpr>, maker<ShiftRightSigned64ImmExpr>})
      expectEvaluatorValues(make(m, {n}), operandSetsOf(BOUNDARY64, 1));
    for (std::uint32_t mb : {0u, 1u, 32u, 63u}) {
      expectEvaluatorValues(make<RotateLeftAndClear64ImmExpr>({n, mb}), operandSetsOf(BOUNDARY64, 1));
      // The inserted field runs from bit mb to bit 63 - n, so mb must not lie beyond its end. For
      // n = 32 the starts 0 and 1 are kept and 32 and 63 left out. The test n < 64 comes first,
      // because 63 - n would wrap around for 64.
      if (n < 64 && mb <= 63 - n)
        expectEvaluatorValues(make<InsertBits64Expr>({n, mb}), operandSetsOf(BOUNDARY64, 2));
    }
  }
  for (Maker m : {maker<DivSigned64Expr>, maker<DivUnsigned64Expr>}) {
    std::vector<std::vector<std::uint64_t>> sets;
    for (const auto& set : operandSetsOf(BOUNDARY64, 2))
      if (set[1] != 0 && !(set[0] == 0x8000000000000000ull && set[1] == ~0ull)) sets.push_back(set);
    expectEvaluatorValues(make(m, {}), sets);
  }
}

// Operands that are sign-extended words, as the rewrite hands them to the 64-bit compares.
bool allSignExtendedWords(const std::vector<std::uint64_t>& set) {
  // A value passes if cutting it to 32 bits and extending it again changes nothing. All ones
  // passes as -1, but 0xFFFFFFFF fails, since it would come back as all ones.
  for (std::uint64_t v : set)
    if (v != sx(static_cast<std::uint32_t>(v))) return false;
  return true;
}

// Each 64-bit compare against the 32-bit compare it is made from: A around 0, the extremes,
// the sign extensions of 0x80000000 and 0x90000000 and d - 1, d, d + 1.
TEST_F(Integer64GeneratorsTest, ComparesAgreeWithTheirThirtyTwoBitForms) {
  struct Pair {
    Maker wide, narrow;
  };
  // Both members of a pair are made with the same immediate and get the same operand sets.
  // Compare64Expr is the equality compare of this list, though its name does not say so.
  const Pair immediateForms[] = {
      {maker<CompareNe64ImmExpr>, maker<Ne32ImmExpr>},
      {maker<CompareLtUnsigned64ImmExpr>, maker<LtUnsigned32ImmExpr>},
      {maker<CompareLtSigned64ImmExpr>, maker<LtSigned32ImmExpr>},
      {maker<CompareLeUnsigned64ImmExpr>, maker<LeUnsigned32ImmExpr>},
      {maker<CompareLeSigned64ImmExpr>, maker<LeSigned32ImmExpr>},
      {maker<CompareGtUnsigned64ImmExpr>, maker<GtUnsigned32ImmExpr>},
      {maker<CompareGtSigned64ImmExpr>, maker<GtSigned32ImmExpr>},
      {maker<CompareGeUnsigned64ImmExpr>, maker<GeUnsigned32ImmExpr>},
      {maker<CompareGeSigned64ImmExpr>, maker<GeSigned32ImmExpr>},
      {maker<Compare64Expr>, maker<Eq32ImmExpr>},
  };
  const Pair registerForms[] = {
      {maker<Eq64Expr>, maker<Eq32Expr>},
      {maker<Ne64Expr>, maker<Ne32Expr>},
      {maker<CompareLtUnsigned64Expr>, maker<LtUnsigned32Expr>},
      {maker<CompareLtSigned64Expr>, maker<LtSigned32Expr>},
      {maker<CompareLeUnsigned64Expr>, maker<LeUnsigned32Expr>},
      {maker<CompareLeSigned64Expr>, maker<LeSigned32Expr>},
  };
  const std::vector<std::uint64_t> extremes = {0, 1, ~0ull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull,
                                               sx(0x80000000), sx(0x90000000)};
  // The wide class gives the evaluator's value everywhere, and the narrow one's on words.
  const auto expectBoth = [this](const Pair& pair, const std::vector<std::uint32_t>& immediates,
                                 const std::vector<std::vector<std::uint64_t>>& sets) {
    // Just the wide node is generated and run. The narrow one serves as a second oracle: it is
    // evaluated on the same operands, and the wide code's result is held against that value.
    AbstractOperation* wide = make(pair.wide, immediates);
    AbstractOperation* narrow = make(pair.narrow, immediates);
    for (const Slots& slots : slotChoices(false, false, wide->operandCount)) {
      const std::vector<Outcome> outcomes = execute(wide, slots, sets);
      for (std::size_t k = 0; k < sets.size(); ++k) {
        const std::uint64_t b = sets[k].size() > 1 ? sets[k][1] : 0;
        EXPECT_EQ(outcomes[k].result, expected(wide, sets[k]).low)
            << nodeClassName(wide) << " d " << std::hex << wide->immediates[0] << " a " << sets[k][0] << " b " << b;
        // Outside sign-extended words the two may rightly differ: 0x8000000000000000 is zero to a
        // 32-bit compare but not to a 64-bit one.
        if (allSignExtendedWords(sets[k])) {
          EXPECT_EQ(outcomes[k].result, expected(narrow, sets[k]).low)
              << nodeClassName(narrow) << " d " << std::hex << narrow->immediates[0] << " a " << sets[k][0] << " b "
              << b;
        }
      }
    }
  };
  for (std::uint32_t d : {0u, 1u, 0xFFFFFFFFu, 32767u, 0xFFFF8000u, 32768u, 0xFFFF7FFFu, 0x7FFFFFFFu, 0x80000000u,
                          0x90000000u}) {
    std::vector<std::uint64_t> values = extremes;
    // The neighbours are computed in 32 bits and may wrap, which is wanted. For d = 0 the lower
    // one becomes -1, and for d = 0x7FFFFFFF the upper one becomes the most negative word.
    for (std::uint32_t near : {d - 1, d, d + 1}) values.push_back(sx(near));
    for (const Pair& pair : immediateForms) expectBoth(pair, {d}, operandSetsOf(values, 1));
    // The register forms take no immediate, so one round is enough for them. It uses the last d,
    // whose neighbours join the extremes as operands.
    if (d == 0x90000000u)
      for (const Pair& pair : registerForms) expectBoth(pair, {}, operandSetsOf(values, 2));
  }
}

// What the receiver of the full-state save saw.
struct Received {
  // The error number starts at -1 so that the 0 expected later can only come from the receiver.
  int signo = 0, errorNumber = -1, code = 0;
};
// The receiver is a plain function called from generated code, so it hands over what it saw, and
// finds its way out, through these two globals.
Received received;
sigjmp_buf receiverExit;

void receiveAtFaultPoint(siginfo_t* info, void*) {
  received = {info->si_signo, info->si_errno, info->si_code};
  // The jump leaves the generated code for good, so the divide after the save is never reached.
  // receiverExit must have been filled by a sigsetjmp whose function is still running.
  siglongjmp(receiverExit, 1);
}

class DivideGeneratorsTest : public NodeGeneratorTest {
 protected:
  // Runs node on A and B; true when the code left through the receiver.
  bool leavesThroughTheReceiver(AbstractOperation* node, std::uint64_t a, std::uint64_t b) {
    // Clearing the record first keeps the values of an earlier fault from satisfying the checks.
    received = Received();
    // sigsetjmp gives 0 when called and 1 when the receiver jumps back, so the second way through
    // skips the block and returns true.
    if (sigsetjmp(receiverExit, 1) == 0) {
      execute(node, {GPR_RESULT, GPR_A, GPR_B}, {{a, b}});
      return false;
    }
    return true;
  }
};

TEST_F(DivideGeneratorsTest, WithoutTheCheckADivideIsItsWordAlone) {
  EXPECT_EQ(wordsOf(make<DivSigned32Expr>({})), GOLDEN(divide_signed32));
  EXPECT_EQ(wordsOf(make<DivUnsigned64Expr>({})), GOLDEN(divide_unsigned64));
}

TEST_F(DivideGeneratorsTest, TheCheckComparesBranchesToTheDivideAndCallsTheSaveOfTheModesVariant) {
  generationOptions.zeroDivisorCheck = 1;
  struct Case {
    Maker make;
    std::uint32_t compare, divide;
  };
  // The compare must have the width of the divide. With B = 0x100000000 a word divide sees a
  // divisor of 0, which a doubleword compare would let through.
  const Case cases[] = {
      {maker<DivSigned32Expr>, ppcCmplwi(0, GPR_B, 0), ppcDivw(GPR_RESULT, GPR_A, GPR_B)},
      {maker<DivUnsigned32Expr>, ppcCmplwi(0, GPR_B, 0), ppcDivwu(GPR_RESULT, GPR_A, GPR_B)},
      {maker<DivSigned64Expr>, ppcCmpldi(0, GPR_B, 0), ppcDivd(GPR_RESULT, GPR_A, GPR_B)},
      {maker<DivUnsigned64Expr>, ppcCmpldi(0, GPR_B, 0), ppcDivdu(GPR_RESULT, GPR_A, GPR_B)},
  };
  for (bool stored : {false, true}) {
    ScopedLink<bool (*)()> precise(GenerationLinks::preciseExceptions, stored ? +[] { return true; } : +[] { return false; });
    ScopedLink<std::uint32_t (*)()> mode(GenerationLinks::partitionManagerMode, [] { return std::uint32_t{1}; });
    for (const Case& c : cases) {
      AbstractOperation* node = make(c.make, {});
      restartBuffer();
      // The slots are filled with consecutive registers from GPR_RESULT on, while the table names
      // GPR_A and GPR_B. The expected words therefore rely on these three following one another.
      for (TRegID slot = 0; slot < 3; ++slot) node->registerSlots[slot] = static_cast<TRegID>(GPR_RESULT + slot);
      node->generate();
      // This comes before the words are read, since the displacement of the bne is checked below.
      backEnd.S_link(nullptr);
      const std::vector<std::uint32_t> words = emitted();
      ASSERT_GE(words.size(), 4u);
      EXPECT_EQ(words.front(), c.compare);
      // The mask drops the 14-bit displacement and keeps the opcode, condition, and the absolute
      // and link bits.
      EXPECT_EQ(words[1] & 0xFFFF0003u, ppcBc(4, 2, 0)) << "bne";
      // The bne is at byte 4 and its displacement counts from there. With ten words in all the
      // divide is at byte 36, so the displacement has to be 32.
      EXPECT_EQ(4 + (words[1] & 0xFFFC), 4 * (words.size() - 1)) << "the bne reaches the divide word";
      EXPECT_EQ(words.back(), c.divide);
      // The save between them is the variant the mode asks for.
      restartBuffer();
      // The expected save is planted by itself into a fresh buffer. It is then compared with what
      // lies between the first two words and the last, hence the size less 3. This relies on the
      // save having the same words wherever it is planted.
      if (stored)
        backEnd.plantSaveAllAndCallWithValue(node->tagWord, node->subjectAddress, 8, 0, 1);
      else
        backEnd.plantSaveAllAndCall(node->context()->observer, 8, 0, 1);
      const std::vector<std::uint32_t> save = emitted();
      EXPECT_TRUE(std::equal(save.begin(), save.end(), words.begin() + 2, words.end() - 1) &&
                  save.size() == words.size() - 3)
          << (stored ? "the stored-state save" : "the fault-point save");
      backEnd.resetLabelState();
    }
  }
}

TEST_F(DivideGeneratorsTest, AZeroDivisorReachesTheReceiverAsTheDivideError) {
  generationOptions.zeroDivisorCheck = 1;
  ScopedLink<TargetAddress> receiver(GenerationLinks::raiseSignalAtFaultPoint,
                                     calltest::descriptorOf(&receiveAtFaultPoint));
  // One signed word divide and one unsigned doubleword divide cover both widths of the zero
  // compare.
  for (Maker m : {maker<DivSigned32Expr>, maker<DivUnsigned64Expr>}) {
    AbstractOperation* node = make(m, {});
    // This run has no sigsetjmp around it, which is possible because a divisor of 2 takes the
    // branch past the save. It also shows that the same node divides before it is tried with 0.
    const std::vector<Outcome> outcomes = execute(node, {GPR_RESULT, GPR_A, GPR_B}, {{84, 2}});
    EXPECT_EQ(outcomes[0].result, 42u) << "a divisor other than 0 divides";
    EXPECT_TRUE(leavesThroughTheReceiver(node, 84, 0)) << nodeClassName(node) << ": a zero divisor divided";
    EXPECT_EQ(received.signo, SIGFPE);
    EXPECT_EQ(received.errorNumber, 0);
    EXPECT_EQ(received.code, FPE_INTDIV);
  }
}

}  // namespace
