// Floating-point, spill, copy, barrier and vector-constant node generators: the fixed
// forms against the assembler, fault points through a recording observer, and the values
// of executed nodes against the reference evaluator.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GoldenSequences.h"
#include "IREvaluator.h"
#include "NodeGenerateHarness.h"
#include "codeGenerator/Tppc/AllocatorNodes.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

using namespace codegentest;
using irsemantics::dbl;
using irsemantics::f64;

// Each name stands for two labels around a run of assembled words. GOLDEN copies from the first
// label up to but not including the second, so the expected length comes from the labels and needs
// no count here.
DECLARE_GOLDEN(fmul_3_1_2);
DECLARE_GOLDEN(copies_to_themselves);
DECLARE_GOLDEN(barriers);
DECLARE_GOLDEN(vector_splats);
DECLARE_GOLDEN(vector_constant_little_endian);

namespace {

// Register ids share one number space: general registers are their own numbers, and the float and
// vector files start at their FIRST_ constants. A generator can therefore tell the file from the
// id, while the encoders take the plain number, 3 for F3.
constexpr TRegID R5 = 5, R6 = 6, F1 = FIRST_FPR + 1, F2 = FIRST_FPR + 2, F3 = FIRST_FPR + 3, F4 = FIRST_FPR + 4,
                 F5 = FIRST_FPR + 5, V2 = FIRST_VR + 2, V3 = FIRST_VR + 3, V5 = FIRST_VR + 5;

using FloatNodes = NodeGenerateTest;

// One class of the family on f3 = op(f1, f2), or f3 = op(f1).
struct FloatClass {
  const char* name;
  // The maker gets the running test because node<T>() belongs to it. Making the node is put off
  // until after restart(), so each use builds a new one.
  std::function<AbstractOperation*(FloatNodes*)> make;
  // The words that make fault points, by index; the words in all.
  std::vector<std::size_t> faultWords;
  std::size_t words;
  // When set, the result is compared within 1/256 of the evaluator's value instead of bit for bit.
  bool estimate = false;
};

template <class T>
std::function<AbstractOperation*(FloatNodes*)> on(TRegID d, TRegID a) {
  // The ids are captured by value, since the maker is called long after the parameters are gone.
  // The destination comes first in the slot list, before the operands.
  return [=](FloatNodes* test) { return test->node<T>({d, a}); };
}
template <class T>
std::function<AbstractOperation*(FloatNodes*)> on(TRegID d, TRegID a, TRegID b) {
  return [=](FloatNodes* test) { return test->node<T>({d, a, b}); };
}

std::vector<FloatClass> floatClasses() {
  // Arithmetic, square roots and rounding to single make their one word a fault point. The sign
  // operations, moves and copies make none, and neither do the two estimates. The reciprocal
  // square root is the one entry of two words, because its estimate is followed by a rounding to
  // single.
  return {
      {"AddDoubleExpr", on<AddDoubleExpr>(F3, F1, F2), {0}, 1},
      {"AddSingleExpr", on<AddSingleExpr>(F3, F1, F2), {0}, 1},
      {"SubDoubleExpr", on<SubDoubleExpr>(F3, F1, F2), {0}, 1},
      {"SubSingleExpr", on<SubSingleExpr>(F3, F1, F2), {0}, 1},
      {"MulDoubleExpr", on<MulDoubleExpr>(F3, F1, F2), {0}, 1},
      {"MulSingleExpr", on<MulSingleExpr>(F3, F1, F2), {0}, 1},
      {"DivDoubleExpr", on<DivDoubleExpr>(F3, F1, F2), {0}, 1},
      {"DivSingleExpr", on<DivSingleExpr>(F3, F1, F2), {0}, 1},
      {"SqrtDoubleExpr", on<SqrtDoubleExpr>(F3, F1), {0}, 1},
      {"SqrtSingleExpr", on<SqrtSingleExpr>(F3, F1), {0}, 1},
      {"RoundToSingleExpr", on<RoundToSingleExpr>(F3, F1), {0}, 1},
      {"RecipSingleExpr", on<RecipSingleExpr>(F3, F1), {}, 1, true},
      {"RecipSqrtSingleExpr", on<RecipSqrtSingleExpr>(F3, F1), {}, 2, true},
      {"AbsDoubleExpr", on<AbsDoubleExpr>(F3, F1), {}, 1},
      {"AbsSingleExpr", on<AbsSingleExpr>(F3, F1), {}, 1},
      {"NegDoubleExpr", on<NegDoubleExpr>(F3, F1), {}, 1},
      {"NegSingleExpr", on<NegSingleExpr>(F3, F1), {}, 1},
      {"FloatMoveExpr", on<FloatMoveExpr>(F3, F1), {}, 1},
      {"CopyDoubleExpr", on<CopyDoubleExpr>(F3, F1), {}, 1},
      {"CopySingleExpr", on<CopySingleExpr>(F3, F1), {}, 1},
  };
}

TEST_F(FloatNodes, MulDoubleIsTheAssemblersFmul) {
  generate(node<MulDoubleExpr>({F3, F1, F2}));
  EXPECT_EQ(emitted(), GOLDEN(fmul_3_1_2));
  // The literal checks the golden itself. Multiply keeps its second factor in the C field: 2 << 6
  // is 0x80, and with the extended opcode 25 << 1 = 0x32 that gives the low byte 0xB2. The B
  // field, which add would use, stays 0.
  EXPECT_EQ(emitted(), std::vector<std::uint32_t>{0xFC6100B2u});
}

TEST_F(FloatNodes, ArithmeticWordsAreFaultPointsAtTheirOwnAddress) {
  for (const FloatClass& c : floatClasses()) {
    SCOPED_TRACE(c.name);
    // Fault points are given as word indexes, so the buffer has to start empty for each class.
    restart();
    generate(c.make(this));
    EXPECT_EQ(emitted().size(), c.words);
    EXPECT_EQ(faultWords(), c.faultWords);
  }
  // Also when the result is the operand: the estimate is then rounded in place.
  restart();
  generate(node<RecipSqrtSingleExpr>({F3, F3}));
  EXPECT_EQ(emitted(), (std::vector<std::uint32_t>{ppcFrsqrte(3, 3), ppcFrsp(3, 3)}));
}

TEST_F(FloatNodes, AMoveToItsOwnRegisterEmitsNothing) {
  // All three nodes go into the same buffer, so one check at the end covers them. The allocator's
  // CopyRegDest, tested below, behaves differently and emits its word even here.
  generate(node<FloatMoveExpr>({F3, F3}));
  generate(node<CopyDoubleExpr>({F4, F4}));
  generate(node<CopySingleExpr>({F5, F5}));
  EXPECT_TRUE(emitted().empty());
}

// Each class executed over boundary operands (zero, one, minus one, minus zero, all ones -
// a NaN -, infinity, a large and a small value), its result bits against the evaluator's;
// the estimates within their precision, of normal operands.
TEST_F(FloatNodes, ExecutedValuesEqualTheEvaluators) {
  // One-operand classes go through the second operand's values as well, where b has no influence
  // on the result.
  const std::uint64_t operands[] = {dbl(0.0),    dbl(1.0),     dbl(-1.0),  dbl(-0.0),
                                    ~std::uint64_t{0}, dbl(INFINITY), dbl(1e300), dbl(2.5e-3)};
  for (const FloatClass& c : floatClasses())
    for (std::uint64_t a : operands)
      for (std::uint64_t b : {dbl(3.0), dbl(-0.0), ~std::uint64_t{0}, dbl(1e300)}) {
        SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << a << ", " << b);
        restart();
        setFpr(F1, a);
        setFpr(F2, b);
        AbstractOperation* made = c.make(this);
        generate(made);
        // The pointer is read only after finishAndRun(), once the generated code has run. The
        // order is the same throughout: load the registers, generate, keep, run.
        const std::uint64_t* result = keep(F3);
        finishAndRun();
        NodeInputs inputs;
        inputs.operands[0].low = a;
        inputs.operands[1].low = b;
        IRValue expected;
        ASSERT_TRUE(evaluateNode(made, inputs, &expected));
        // Exact classes must match in every bit, including the bits of a NaN. For an estimate, a
        // NaN need only be a NaN, and an operand that is zero, infinite or NaN is otherwise not
        // compared. For a = 2.5e-3 the reciprocal is about 400, so a difference of about 1.56 is
        // accepted.
        if (!c.estimate)
          EXPECT_EQ(*result, expected.low);
        else if (std::isnan(f64(expected.low)))
          EXPECT_TRUE(std::isnan(f64(*result)));
        else if (std::isnormal(f64(a)))  // the emulator's estimate of 1 / 0 is not the processor's infinity
          EXPECT_NEAR(f64(*result), f64(expected.low), std::fabs(f64(expected.low)) / 256);
      }
}

TEST_F(FloatNodes, ConvertInt64ToDoubleTakesTheIntegerFromEitherRegisterFile) {
  // All ones must become -1.0 and the lone top bit -2^63, which an unsigned conversion would get
  // wrong. The last value has 57 significant bits, more than the 53 a double holds, so it also
  // tests the rounding.
  for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}, std::uint64_t{1} << 63,
                              std::uint64_t{0x0123456789ABCDEF}}) {
    SCOPED_TRACE(testing::Message() << std::hex << value);
    restart();
    setGpr(R5, value);
    // Both files hold the same integer; the operand's id alone decides which way the generator
    // takes.
    setFpr(F1, value);
    generate(node<ConvertInt64ToDoubleExpr>({F3, R5}));
    generate(node<ConvertInt64ToDoubleExpr>({F4, F1}));
    const std::uint64_t* fromGeneral = keep(F3);
    const std::uint64_t* fromFloat = keep(F4);
    finishAndRun();
    EXPECT_EQ(*fromGeneral, dbl(static_cast<double>(static_cast<std::int64_t>(value))));
    EXPECT_EQ(*fromFloat, *fromGeneral);
  }
}

TEST_F(FloatNodes, LoadWordAlgebraicToFloatSignExtendsTheWordAtA) {
  // Bit 31 is set, so a load that filled the upper half with zeros would give 0x0000000080000001
  // and fail. The generated code reads this local through its address in r6, so it must live until
  // the run is over.
  std::uint32_t word = 0x80000001u;
  setGpr(R6, reinterpret_cast<std::uintptr_t>(&word));
  generate(node<LoadWordAlgebraicToFloatExpr>({F3, R6}));
  EXPECT_EQ(faultWords().size(), 1u);
  // The fault index picks out the load among whatever words the node emits. A base of 0 means no
  // base register in this form, so r6 alone is the address.
  EXPECT_EQ(emitted()[faultWords()[0]], ppcLfiwax(3, 0, 6));
  const std::uint64_t* result = keep(F3);
  finishAndRun();
  EXPECT_EQ(*result, 0xFFFFFFFF80000001u);
}

// ------------------------------------------------------------------ spills and copies

using SpillCopyNodes = NodeGenerateTest;

TEST_F(SpillCopyNodes, SaveThenRestoreThroughOneSlotKeepsTheWholeRegister) {
  const std::uint8_t vector[16] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
  const std::int16_t slot = FIRST_SPILL_SLOT + 4;  // a vector slot: not the first
  struct Case {
    TRegID from, to;
  };
  // The value comes back in another register than it was saved from, so a restore that did nothing
  // could not pass on what the source still holds.
  for (const Case& c : {Case{R5, R6}, Case{F1, F2}, Case{V2, V3}}) {
    SCOPED_TRACE(c.from);
    restart();
    // The general and float patterns have their top bit set and differ in both halves, so a save
    // or restore of 32 bits would show.
    setGpr(R5, 0xFEDCBA9876543210u);
    setFpr(F1, 0x8123456789ABCDEFu);
    setVr(V2, vector);
    generate(constructNode<SaveStateDest>(ir()->allocateNode(), c.from, slot));
    generate(constructNode<RestoreStateDest>(ir()->allocateNode(), c.to, static_cast<std::uint32_t>(slot)));
    const std::uint64_t* result = keep(c.to);
    finishAndRun();
    if (c.from == R5) EXPECT_EQ(result[0], 0xFEDCBA9876543210u);
    if (c.from == F1) EXPECT_EQ(result[0], 0x8123456789ABCDEFu);
    // A vector is compared over all 16 bytes, while the other two files have one doubleword to
    // check.
    if (c.from == V2) EXPECT_EQ(std::memcmp(result, vector, 16), 0);
  }
}

TEST_F(SpillCopyNodes, ACopyIsEmittedEvenBetweenEqualRegisters) {
  // Unlike the float moves above, this node does not drop a copy of a register to itself. One copy
  // is made in each of the three register files.
  generate(constructNode<CopyRegDest>(ir()->allocateNode(), R5, R5));
  generate(constructNode<CopyRegDest>(ir()->allocateNode(), F5, F5));
  generate(constructNode<CopyRegDest>(ir()->allocateNode(), V5, V5));
  EXPECT_EQ(emitted(), GOLDEN(copies_to_themselves));
}

TEST_F(SpillCopyNodes, ConditionRegisterFieldsAreNoValues) {
  const TRegID cr2 = FIRST_CR + 2;
  // A death test runs its statement in a child process, so the test goes on after the first abort
  // and can check all three nodes. The pattern is a regular expression, hence the escaped full
  // stop.
  EXPECT_DEATH(generate(constructNode<SaveStateDest>(ir()->allocateNode(), cr2, FIRST_SPILL_SLOT)),
               "unsupported register type\\.");
  EXPECT_DEATH(generate(constructNode<RestoreStateDest>(ir()->allocateNode(), cr2, FIRST_SPILL_SLOT)),
               "unsupported register type\\.");
  EXPECT_DEATH(generate(constructNode<CopyRegDest>(ir()->allocateNode(), cr2, FIRST_CR)),
               "unsupported register type\\.");
}

TEST_F(SpillCopyNodes, BarriersAndTheContextCopy) {
  generate(node<SyncDest>({}));
  generate(node<LightweightSyncDest>({}));
  generate(node<InstructionSyncDest>({}));
  EXPECT_EQ(emitted(), GOLDEN(barriers));
  restart();
  generate(node<CopyFromR4Expr>({R5}));
  // The word is or r5, r4, r4, the usual form of a register move from r4 to r5.
  EXPECT_EQ(emitted(), std::vector<std::uint32_t>{0x7C852378u});
}

// ------------------------------------------------------------------ vector constants

using VectorConstants = NodeGenerateTest;

TEST_F(VectorConstants, SmallSplatsTakeOneWord) {
  // The values are a byte of 7, a halfword of 15 and a word of 3. All fit the signed five-bit
  // immediate of the splat instructions, -16 to 15, and 15 is the largest that does.
  for (auto [high, low] : {std::pair{0x0707070707070707u, 0x0707070707070707u},
                           std::pair{0x000F000F000F000Fu, 0x000F000F000F000Fu},
                           std::pair{0x0000000300000003u, 0x0000000300000003u}}) {
    auto* constant = node<VectorConstExpr>({V2});
    constant->high = high;
    constant->low = low;
    generate(constant);
  }
  EXPECT_EQ(emitted(), GOLDEN(vector_splats));
}

TEST_F(VectorConstants, TheRegisterHoldsTheConstantsBytes) {
  // The splats, then the memory path: all ones, words of 16, unequal words, counting bytes.
  struct Case {
    std::uint64_t high, low;
    bool splat;
  };
  // The unsplatted rows test the limits of the short form. A word of 16 is one past the immediate
  // range, and 3, 3, 3, 4 differs in the last word alone, so looking at the high doubleword would
  // not be enough. The counting bytes show any exchange of bytes or doublewords.
  const Case cases[] = {{0x0707070707070707u, 0x0707070707070707u, true},
                        {0x000F000F000F000Fu, 0x000F000F000F000Fu, true},
                        {0x0000000300000003u, 0x0000000300000003u, true},
                        {~std::uint64_t{0}, ~std::uint64_t{0}, false},
                        {0x0000001000000010u, 0x0000001000000010u, false},
                        {0x0000000300000003u, 0x0000000300000004u, false},
                        {0x0001020304050607u, 0x08090A0B0C0D0E0Fu, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.high << " " << c.low);
    restart();
    auto* constant = node<VectorConstExpr>({V2});
    constant->high = c.high;
    constant->low = c.low;
    generate(constant);
    // The size is taken straight after generate(), so it counts the words of the constant and
    // nothing else.
    EXPECT_EQ(emitted().size() == 1, c.splat);
    const std::uint64_t* result = keep(V2);
    finishAndRun();
    EXPECT_EQ(result[0], c.high);
    EXPECT_EQ(result[1], c.low);
  }
}

// In little-endian data order the two doublewords change places below the stack pointer,
// so that the register holds the same bytes.
TEST_F(VectorConstants, LittleEndianDataOrderSwapsTheDoublewordsOnTheStack) {
  // The data order is set before the node is generated, since it is the choice of words that
  // depends on it. Just the words are compared here; the code is not run.
  ScopedLink<std::uint32_t> order(runDataOrder, 1);
  auto* constant = node<VectorConstExpr>({V2});
  constant->high = 0x0001020304050607u;
  constant->low = 0x08090A0B0C0D0E0Fu;
  generate(constant);
  EXPECT_EQ(emitted(), GOLDEN(vector_constant_little_endian));
}

}  // namespace
