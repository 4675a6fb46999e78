// Addition, subtraction, multiplication, division and square root: the special-operand
// table for every format, the x87 precision control, and the edge cases of each path.
#include <gtest/gtest.h>

#include "SoftFloatTestSupport.h"

namespace {

// Symbolic operands, so that one table serves all four formats.
enum Sym { PZero, NZero, POne, NOne, PTwo, NTwo, PFour, PInf, NInf, QNaN, SNaN, QuietedSNaN, DefaultNaN };

// Declared without a body, so a format that has no specialisation fails to compile. Each
// specialisation offers the same names: name() for messages, value() to turn a symbol into that
// format's operand, and pointers to the five operations, which let checkSpecialOperands run one
// table over every format.
template <typename F>
struct Format;

template <>
struct Format<float32> {
  static const char* name() { return "float32"; }
  static float32 value(Sym s) {
    // The entries follow the order of Sym, which is the index: PTwo is 4 and gives 0x40000000. A
    // symbol added or moved there must be added or moved in all four tables. The signalling NaN
    // 0x7FA00000 has bit 22 clear, and setting it gives the next entry, 0x7FE00000, the quieted
    // form.
    static const float32 values[] = {0,           0x80000000u, 0x3F800000u, 0xBF800000u, 0x40000000u,
                                     0xC0000000u, 0x40800000u, 0x7F800000u, 0xFF800000u, 0x7FC00001u,
                                     0x7FA00000u, 0x7FE00000u, 0xFFC00000u};
    return values[s];
  }
  static constexpr float32 (*add)(float32, float32, SoftFloatStatus*) = float32_add;
  static constexpr float32 (*sub)(float32, float32, SoftFloatStatus*) = float32_sub;
  static constexpr float32 (*mul)(float32, float32, SoftFloatStatus*) = float32_mul;
  static constexpr float32 (*div)(float32, float32, SoftFloatStatus*) = float32_div;
  static constexpr float32 (*sqrt)(float32, SoftFloatStatus*) = float32_sqrt;
};

template <>
struct Format<float64> {
  static const char* name() { return "float64"; }
  static float64 value(Sym s) {
    // Same order as Sym. The quiet bit is bit 51 here, so 0x7FF4000000000000 becomes
    // 0x7FFC000000000000 when quieted. The quiet NaN carries a 1 in its lowest bit, so a result
    // that loses the payload does not match.
    static const float64 values[] = {0,
                                     0x8000000000000000ULL,
                                     0x3FF0000000000000ULL,
                                     0xBFF0000000000000ULL,
                                     0x4000000000000000ULL,
                                     0xC000000000000000ULL,
                                     0x4010000000000000ULL,
                                     0x7FF0000000000000ULL,
                                     0xFFF0000000000000ULL,
                                     0x7FF8000000000001ULL,
                                     0x7FF4000000000000ULL,
                                     0x7FFC000000000000ULL,
                                     0xFFF8000000000000ULL};
    return values[s];
  }
  static constexpr float64 (*add)(float64, float64, SoftFloatStatus*) = float64_add;
  static constexpr float64 (*sub)(float64, float64, SoftFloatStatus*) = float64_sub;
  static constexpr float64 (*mul)(float64, float64, SoftFloatStatus*) = float64_mul;
  static constexpr float64 (*div)(float64, float64, SoftFloatStatus*) = float64_div;
  static constexpr float64 (*sqrt)(float64, SoftFloatStatus*) = float64_sqrt;
};

template <>
struct Format<floatx80> {
  static const char* name() { return "floatx80"; }
  static floatx80 value(Sym s) {
    // This format stores its integer bit, so the significand of one, two, four and infinity is
    // 0x8000000000000000, not 0. The quiet bit is the one below it: 0xA000000000000000 turns into
    // 0xE000000000000000.
    static const floatx80 values[] = {X80(0x0000, 0),
                                      X80(0x8000, 0),
                                      X80(0x3FFF, 0x8000000000000000ULL),
                                      X80(0xBFFF, 0x8000000000000000ULL),
                                      X80(0x4000, 0x8000000000000000ULL),
                                      X80(0xC000, 0x8000000000000000ULL),
                                      X80(0x4001, 0x8000000000000000ULL),
                                      X80(0x7FFF, 0x8000000000000000ULL),
                                      X80(0xFFFF, 0x8000000000000000ULL),
                                      X80(0x7FFF, 0xC000000000000001ULL),
                                      X80(0x7FFF, 0xA000000000000000ULL),
                                      X80(0x7FFF, 0xE000000000000000ULL),
                                      X80(0xFFFF, 0xC000000000000000ULL)};
    return values[s];
  }
  static constexpr floatx80 (*add)(floatx80, floatx80, SoftFloatStatus*) = floatx80_add;
  static constexpr floatx80 (*sub)(floatx80, floatx80, SoftFloatStatus*) = floatx80_sub;
  static constexpr floatx80 (*mul)(floatx80, floatx80, SoftFloatStatus*) = floatx80_mul;
  static constexpr floatx80 (*div)(floatx80, floatx80, SoftFloatStatus*) = floatx80_div;
  static constexpr floatx80 (*sqrt)(floatx80, SoftFloatStatus*) = floatx80_sqrt;
};

template <>
struct Format<float128> {
  static const char* name() { return "float128"; }
  static float128 value(Sym s) {
    // The first word holds sign, exponent and the upper fraction, with the quiet bit at bit 47.
    // The quiet NaN has its payload in the second word, so a result that drops the low half is
    // noticed.
    static const float128 values[] = {F128(0, 0),
                                      F128(0x8000000000000000ULL, 0),
                                      F128(0x3FFF000000000000ULL, 0),
                                      F128(0xBFFF000000000000ULL, 0),
                                      F128(0x4000000000000000ULL, 0),
                                      F128(0xC000000000000000ULL, 0),
                                      F128(0x4001000000000000ULL, 0),
                                      F128(0x7FFF000000000000ULL, 0),
                                      F128(0xFFFF000000000000ULL, 0),
                                      F128(0x7FFF800000000000ULL, 1),
                                      F128(0x7FFF400000000000ULL, 0),
                                      F128(0x7FFFC00000000000ULL, 0),
                                      F128(0xFFFF800000000000ULL, 0)};
    return values[s];
  }
  static constexpr float128 (*add)(float128, float128, SoftFloatStatus*) = float128_add;
  static constexpr float128 (*sub)(float128, float128, SoftFloatStatus*) = float128_sub;
  static constexpr float128 (*mul)(float128, float128, SoftFloatStatus*) = float128_mul;
  static constexpr float128 (*div)(float128, float128, SoftFloatStatus*) = float128_div;
  static constexpr float128 (*sqrt)(float128, SoftFloatStatus*) = float128_sqrt;
};

// The values index opNames, so both must keep the same order.
enum Op { Add, Sub, Mul, Div, Sqrt };

// One row of the table: mode goes to makeStatus as the rounding mode, and flags is the exact set
// that must be raised, so an extra flag fails as well as a missing one.
struct SpecialCase {
  Op op;
  Sym a, b;
  std::uint32_t mode;
  Sym expected;
  std::uint32_t flags;
};

// Flag 0x01 goes with invalid operations and signalling NaNs, 0x04 with a finite nonzero value
// over zero. An exact cancellation gives +0, but -0 in mode 1, which rounds down. A signalling NaN
// comes back quieted with its own sign, even as the operand subtracted, and takes precedence over
// a zero factor. Square root rows name their operand twice because the second one is not used.
const SpecialCase specialCases[] = {
    {Add, PInf, NInf, 0, DefaultNaN, 0x01},  {Sub, PInf, PInf, 0, DefaultNaN, 0x01},
    {Add, PInf, POne, 0, PInf, 0},           {Add, NOne, NInf, 0, NInf, 0},
    {Sub, POne, PInf, 0, NInf, 0},           {Sub, NInf, PInf, 0, NInf, 0},
    {Sub, POne, POne, 0, PZero, 0},          {Sub, POne, POne, 1, NZero, 0},
    {Add, POne, NOne, 2, PZero, 0},          {Add, NZero, NZero, 0, NZero, 0},
    {Add, PZero, NZero, 0, PZero, 0},        {Add, PZero, NZero, 1, NZero, 0},
    {Sub, NZero, PZero, 0, NZero, 0},        {Add, NZero, PTwo, 0, PTwo, 0},
    {Add, QNaN, POne, 0, QNaN, 0},           {Sub, POne, SNaN, 0, QuietedSNaN, 0x01},
    {Mul, PInf, PZero, 0, DefaultNaN, 0x01}, {Mul, NZero, NInf, 0, DefaultNaN, 0x01},
    {Mul, PInf, NTwo, 0, NInf, 0},           {Mul, NZero, PTwo, 0, NZero, 0},
    {Mul, NTwo, NTwo, 0, PFour, 0},          {Mul, SNaN, PZero, 0, QuietedSNaN, 0x01},
    {Div, PInf, NInf, 0, DefaultNaN, 0x01},  {Div, PInf, NTwo, 0, NInf, 0},
    {Div, POne, NInf, 0, NZero, 0},          {Div, PZero, NZero, 0, DefaultNaN, 0x01},
    {Div, POne, PZero, 0, PInf, 0x04},       {Div, NOne, PZero, 0, NInf, 0x04},
    {Div, PZero, NTwo, 0, NZero, 0},         {Div, PFour, NTwo, 0, NTwo, 0},
    {Div, POne, QNaN, 0, QNaN, 0},           {Sqrt, PInf, PInf, 0, PInf, 0},
    {Sqrt, NZero, NZero, 0, NZero, 0},       {Sqrt, PZero, PZero, 0, PZero, 0},
    {Sqrt, NOne, NOne, 0, DefaultNaN, 0x01}, {Sqrt, NInf, NInf, 0, DefaultNaN, 0x01},
    {Sqrt, PFour, PFour, 0, PTwo, 0},        {Sqrt, SNaN, SNaN, 0, QuietedSNaN, 0x01},
    {Sqrt, QNaN, QNaN, 0, QNaN, 0},
};

const char* const opNames[] = {"add", "sub", "mul", "div", "sqrt"};

// Runs every row in one format. float32 and float64 are bit patterns held in integers, so the
// comparison tells -0 from +0 and can match NaNs, which a floating-point comparison could not.
template <typename F>
void checkSpecialOperands() {
  using T = Format<F>;
  for (const SpecialCase& c : specialCases) {
    // A new status for each row keeps the flags of one row from hiding a missing flag in the next.
    SoftFloatStatus status = makeStatus(c.mode);
    const F a = T::value(c.a), b = T::value(c.b);
    F got;
    switch (c.op) {
      case Add:
        got = T::add(a, b, &status);
        break;
      case Sub:
        got = T::sub(a, b, &status);
        break;
      case Mul:
        got = T::mul(a, b, &status);
        break;
      case Div:
        got = T::div(a, b, &status);
        break;
      // Stands for Sqrt. As the default it also gives got a value on every path.
      default:
        got = T::sqrt(a, &status);
        break;
    }
    // The message prints symbols as their numbers in Sym: 7 is PInf and 12 is DefaultNaN.
    EXPECT_TRUE(got == T::value(c.expected))
        << T::name() << " " << opNames[c.op] << " of symbols " << c.a << ", " << c.b << " mode " << c.mode;
    EXPECT_EQ(status.raisedFlags, c.flags)
        << T::name() << " " << opNames[c.op] << " of symbols " << c.a << ", " << c.b << " mode " << c.mode;
  }
}

}  // namespace

TEST(SoftFloatArithmetic, SpecialOperandsFloat32) { checkSpecialOperands<float32>(); }
TEST(SoftFloatArithmetic, SpecialOperandsFloat64) { checkSpecialOperands<float64>(); }
TEST(SoftFloatArithmetic, SpecialOperandsFloatx80) { checkSpecialOperands<floatx80>(); }
TEST(SoftFloatArithmetic, SpecialOperandsFloat128) { checkSpecialOperands<float128>(); }

TEST(SoftFloatArithmetic, Floatx80NonCanonicalOperands) {
  // The largest exponent with the integer bit clear. As the first operand of an addition it comes
  // back unchanged, while as the second the result is the ordinary infinity; neither raises a
  // flag.
  const floatx80 pseudoInfinity = X80(0x7FFF, 0);
  SoftFloatStatus status = makeStatus();
  EXPECT_EQ(floatx80_add(pseudoInfinity, x80One, &status), pseudoInfinity);
  EXPECT_EQ(floatx80_add(x80One, pseudoInfinity, &status), x80PlusInfinity);
  EXPECT_EQ(status.raisedFlags, 0u);
  // An unnormal zero is finite and not a zero for the special cases.
  const floatx80 unnormalZero = X80(0x4005, 0);
  status = makeStatus();
  // With a true zero, infinity times zero and zero over zero would both be invalid. Here the zero
  // significand has a nonzero exponent, so the results are infinity and zero, without flags.
  EXPECT_EQ(floatx80_mul(x80PlusInfinity, unnormalZero, &status), x80PlusInfinity);
  EXPECT_EQ(floatx80_div(x80PlusZero, unnormalZero, &status), x80PlusZero);
  EXPECT_EQ(floatx80_mul(unnormalZero, x80Two, &status), x80PlusZero);
  EXPECT_EQ(floatx80_add(unnormalZero, x80Two, &status), x80Two);
  EXPECT_EQ(status.raisedFlags, 0u);
  // Dividing by the unnormal zero is invalid and gives the default NaN, where a true zero divisor
  // would give infinity and flag 0x04.
  EXPECT_EQ(floatx80_div(x80One, unnormalZero, &status), x80DefaultNaN);
  EXPECT_EQ(status.raisedFlags, 0x01u);
  status = makeStatus();
  // A true -0 has -0 as its root; this negative unnormal zero is treated as a negative number
  // instead.
  EXPECT_EQ(floatx80_sqrt(X80(0xC005, 0), &status), x80DefaultNaN);
  EXPECT_EQ(status.raisedFlags, 0x01u);
  // Unnormals and pseudo-denormals are taken at their value.
  status = makeStatus();
  // Exponent 0x4000 stands for 2 and the significand for one half, so the operand is 1 and the sum
  // 2.
  EXPECT_EQ(floatx80_add(X80(0x4000, 0x4000000000000000ULL), x80One, &status), x80Two);
  // 4 times one quarter is again 1, so the product is 2.
  EXPECT_EQ(floatx80_mul(X80(0x4001, 0x2000000000000000ULL), x80Two, &status), x80Two);
  EXPECT_EQ(floatx80_div(x80Two, X80(0x4000, 0x4000000000000000ULL), &status), x80Two);
  // 8 times one half is 4, whose root is 2.
  EXPECT_EQ(floatx80_sqrt(X80(0x4002, 0x4000000000000000ULL), &status), x80Two);
  // With exponent field 0 and the integer bit set, the value is that of exponent field 1. Doubling
  // it gives field 2, not 1.
  EXPECT_EQ(floatx80_add(X80(0x0000, 0x8000000000000000ULL), X80(0x0000, 0x8000000000000000ULL), &status),
            X80(0x0002, 0x8000000000000000ULL));
  EXPECT_EQ(status.raisedFlags, 0u);
}

TEST(SoftFloatArithmetic, Floatx80RoundsToThePrecisionControl) {
  const floatx80 tiny = X80(0x3FBF, 0x8000000000000000ULL);  // 2^-64
  // Precision 0, 2 and 3 keep 24, 53 and 64 bits. Rounding up moves 1 to the next value in that
  // precision, so the last kept bit of the significand is set: bit 40, bit 11 or bit 0. To nearest
  // or down, the result stays 1.
  struct Case {
    std::uint32_t mode, precision;
    floatx80 expected;
  } cases[] = {{0, 3, x80One},
               {0, 0, x80One},
               {2, 0, X80(0x3FFF, 0x8000010000000000ULL)},
               {2, 2, X80(0x3FFF, 0x8000000000000800ULL)},
               {2, 3, X80(0x3FFF, 0x8000000000000001ULL)},
               {1, 0, x80One}};
  for (const Case& c : cases) {
    SoftFloatStatus status = makeStatus(c.mode, c.precision);
    EXPECT_EQ(floatx80_add(x80One, tiny, &status), c.expected) << c.mode << " " << c.precision;
    // 1 + 2^-64 needs 65 bits, so every case is inexact, also those that return 1.
    EXPECT_EQ(status.raisedFlags, 0x20u);
  }
  // Just above the largest finite value, rounded toward zero at 53 bits.
  SoftFloatStatus status = makeStatus(softFloatRoundToZero, softFloatPrecision53);
  // The product exceeds the largest finite value, but rounding toward zero must not give infinity.
  // It gives the largest value with 53 bits, whose low 11 bits are clear. The flags are overflow,
  // 0x08, with inexact, 0x20.
  EXPECT_EQ(floatx80_mul(X80(0x7FFE, 0xFFFFFFFFFFFFFFFFULL), X80(0x3FFF, 0x8000000000000001ULL), &status),
            X80(0x7FFE, 0xFFFFFFFFFFFFF800ULL));
  EXPECT_EQ(status.raisedFlags, 0x28u);
  // Square roots: exact, and rounded to 24 bits.
  status = makeStatus(softFloatRoundNearestEven, softFloatPrecision24);
  // The full root starts B504F333; the bits after B504F3 are below half a unit, so 24 bits keep
  // B504F3.
  EXPECT_EQ(floatx80_sqrt(x80Two, &status), X80(0x3FFF, 0xB504F30000000000ULL));
  EXPECT_EQ(status.raisedFlags, 0x20u);
  status = makeStatus();
  EXPECT_EQ(floatx80_sqrt(x80Two, &status), X80(0x3FFF, 0xB504F333F9DE6484ULL));
  EXPECT_EQ(status.raisedFlags, 0x20u);
  // Zero plus a value still rounds it to the precision.
  status = makeStatus(softFloatRoundNearestEven, softFloatPrecision24);
  // All 64 bits are set, so rounding to 24 carries out of the significand and gives 2. Returning
  // the other operand unchanged because one is zero would miss this.
  EXPECT_EQ(floatx80_add(x80PlusZero, X80(0x3FFF, 0xFFFFFFFFFFFFFFFFULL), &status), x80Two);
  EXPECT_EQ(status.raisedFlags, 0x20u);
  // The known x87 result at 24 bits: a tiny product rounded at the fixed mask position.
  status = makeStatus(softFloatRoundNearestEven, softFloatPrecision24);
  // The product's significand is shifted right once to fit exponent 0, giving 0x4000008000000000.
  // The mask still cuts below bit 40, so bit 39 is exactly half a unit, and the tie goes to the
  // even 0x4000000000000000. Counting 24 bits from the leading one would have kept the value
  // exact.
  EXPECT_EQ(floatx80_mul(X80(0x0001, 0x8000000000000000ULL), X80(0x3FFE, 0x8000010000000000ULL), &status),
            X80(0x0000, 0x4000000000000000ULL));
  EXPECT_EQ(status.raisedFlags, 0x30u);
}

// A difference of operands more than 64 places apart is normalised one place to the left:
// its rounding needs the smaller operand's bits there, not only a sticky bit.
// A double operand under 24-bit precision control: it is widened exactly and only the
// result is rounded, once. Rounding the double to 24 bits first gives one of these results
// off by one unit or more (its significand's top 24 bits are in each comment).
TEST(SoftFloatArithmetic, Floatx80WithAWidenedDoubleRoundsOnlyTheResult) {
  enum Operation { ADD, SUBTRACT, REVERSE_SUBTRACT, MULTIPLY, DIVIDE };
  // In the first row b widens to the significand E93CAE7CCA534800, and a, shifted right 18 places,
  // adds 3E2C1411B7B5. The sum starts E93CECA8 and rounds up to E93CED. With b rounded first to
  // E93CAE, the sum would start E93CEC2C and give E93CEC.
  struct Case {
    Operation operation;
    std::uint32_t mode;
    floatx80 a;
    float64 b;
    floatx80 expected;
  } cases[] = {
      // E93CEC
      {ADD, 0, X80(0x3FF8, 0xF8B05046DED4A950ULL), 0x40AD2795CF994A69ULL, X80(0x400A, 0xE93CED0000000000ULL)},
      // C1D653 (and 4016 C1D653 reversed)
      {SUBTRACT, 0, X80(0xBFFD, 0xA2CDC3A4356277E4ULL), 0x41683ACA6C6BFB15ULL, X80(0xC016, 0xC1D6540000000000ULL)},
      {REVERSE_SUBTRACT, 0, X80(0xBFFD, 0xA2CDC3A4356277E4ULL), 0x41683ACA6C6BFB15ULL,
       X80(0x4016, 0xC1D6540000000000ULL)},
      // E91AA2
      {MULTIPLY, 0, X80(0xC012, 0xC82F7B77F3B42FCBULL), 0xBF82A18C2EB7CFA3ULL, X80(0x400B, 0xE91AA30000000000ULL)},
      // F70D28
      {DIVIDE, 0, X80(0xC008, 0x974BE547500504B2ULL), 0xBF6398DA71D769B8ULL, X80(0x4010, 0xF70D290000000000ULL)},
      // AD9017, rounding up
      {DIVIDE, 2, X80(0xBFF1, 0xFB07CE91E5906136ULL), 0xBF3724333D07EB42ULL, X80(0x3FFD, 0xAD90160000000000ULL)},
  };
  for (const Case& c : cases) {
    SoftFloatStatus status = makeStatus(c.mode, softFloatPrecision24);
    // The widening shares the status of the operation, so the flags checked at the end cover both
    // steps.
    const floatx80 b = float64_to_floatx80(c.b, &status);
    // The 52 fraction bits and the implicit leading one, moved up 11 places, must arrive complete
    // despite the 24-bit precision. The formula sets the leading one itself, so b has to be a
    // normal double in any row added.
    EXPECT_EQ(b.low, ((c.b & 0x000FFFFFFFFFFFFFULL) | 0x0010000000000000ULL) << 11) << c.operation;
    floatx80 got;
    switch (c.operation) {
      case ADD: got = floatx80_add(c.a, b, &status); break;
      case SUBTRACT: got = floatx80_sub(c.a, b, &status); break;
      // The operands are swapped: the row for this case repeats those of the subtraction before it
      // and expects the same size with the opposite sign.
      case REVERSE_SUBTRACT: got = floatx80_sub(b, c.a, &status); break;
      case MULTIPLY: got = floatx80_mul(c.a, b, &status); break;
      default: got = floatx80_div(c.a, b, &status); break;
    }
    EXPECT_EQ(got, c.expected) << c.operation << " mode " << c.mode;
    EXPECT_EQ(status.raisedFlags, 0x20u) << c.operation;
  }
}

TEST(SoftFloatArithmetic, Floatx80DifferenceOfFarApartOperands) {
  // This is 1 - 2^-64, the neighbour of 1 from below; every case must give one of the two.
  const floatx80 justBelowOne = X80(0x3FFE, 0xFFFFFFFFFFFFFFFFULL);
  // Below 1 the unit is 2^-64. Taking away 3 x 2^-66 is three quarters of it, so nearest goes down
  // to the neighbour, while exactly half, 2^-65, goes to 1, whose significand is even. Telling
  // these apart needs the small operand's own bits. Far smaller operands still matter when
  // rounding down or toward zero, as they keep the result below 1.
  struct Case {
    floatx80 tiny;
    std::uint32_t mode;
    floatx80 expected;
  } cases[] = {
      {X80(0x3FBE, 0xC000000000000000ULL), softFloatRoundNearestEven, justBelowOne},  // 1 - 3 x 2^-66
      {X80(0x3FBE, 0xC000000000000000ULL), softFloatRoundDown, justBelowOne},
      {X80(0x3FBE, 0xC000000000000000ULL), softFloatRoundUp, x80One},
      {X80(0x3FBE, 0xC000000000000000ULL), softFloatRoundToZero, justBelowOne},
      {X80(0x3FBE, 0x8000000000000000ULL), softFloatRoundNearestEven, x80One},  // 1 - 2^-65: a tie, to even
      {X80(0x3FB9, 0x8000000000000000ULL), softFloatRoundNearestEven, x80One},  // 1 - 2^-70
      {X80(0x3FB9, 0x8000000000000000ULL), softFloatRoundDown, justBelowOne},
      {X80(0x3F00, 0x8000000000000000ULL), softFloatRoundToZero, justBelowOne},  // beyond 128 places
  };
  for (const Case& c : cases) {
    SoftFloatStatus status = makeStatus(c.mode, softFloatPrecision64);
    EXPECT_EQ(floatx80_sub(x80One, c.tiny, &status), c.expected) << c.tiny.high << " " << c.mode;
    // No difference here fits in 64 bits, so inexact is due even when the result is 1.
    EXPECT_EQ(status.raisedFlags, 0x20u);
  }
}

TEST(SoftFloatArithmetic, SubnormalSumsAndRoots) {
  SoftFloatStatus status = makeStatus();
  // The operands are bit patterns: 1 is the smallest subnormal, and twice it is pattern 2.
  EXPECT_EQ(float64_add(1, 1, &status), 2u);
  // The largest subnormal plus the smallest carries into the exponent field and gives the smallest
  // normal number, with nothing lost.
  EXPECT_EQ(float64_add(0x000FFFFFFFFFFFFFULL, 1, &status), 0x0010000000000000ULL);
  EXPECT_EQ(float32_add(0x007FFFFFu, 1, &status), 0x00800000u);
  // The same carry, here running through the whole low word into the high one.
  EXPECT_EQ(float128_add(F128(0x0000FFFFFFFFFFFFULL, ~0ULL), F128(0, 1), &status), F128(0x0001000000000000ULL, 0));
  EXPECT_EQ(status.raisedFlags, 0u);
  // The signalling NaN keeps its payload of 1 and gains only the quiet bit.
  EXPECT_EQ(float32_sqrt(0x7F800001u, &status), 0x7FC00001u);
  EXPECT_EQ(status.raisedFlags, 0x01u);
  status = makeStatus();
  EXPECT_EQ(float32_sqrt(0x7F800000u, &status), 0x7F800000u);
  // Square roots of subnormals.
  EXPECT_EQ(float64_sqrt(0x0000000000000001ULL, &status), 0x1E60000000000000ULL);  // 2^-537
  // Pattern 2 is 2^-148. The exponent is even, so the root is exactly 2^-74 and no flag is due.
  EXPECT_EQ(float32_sqrt(0x00000002u, &status), 0x1A800000u);                      // 2^-74
  EXPECT_EQ(status.raisedFlags, 0u);
  // A tiny difference of normals is exact.
  EXPECT_EQ(float64_sub(0x0010000000000001ULL, 0x0010000000000000ULL, &status), 1u);
  // The result is subnormal but exact, and that alone raises no underflow.
  EXPECT_EQ(status.raisedFlags, 0u);
  // Tiny and inexact: underflow with inexact.
  EXPECT_EQ(float64_mul(0x0010000000000001ULL, 0x3FE0000000000000ULL, &status), 0x0008000000000000ULL);
  // Halving the pattern leaves a half in the last place, a tie that goes to the even
  // 0x0008000000000000. Being both tiny and inexact, it raises 0x10 and 0x20.
  EXPECT_EQ(status.raisedFlags, 0x30u);
}

TEST(SoftFloatArithmetic, EstimatesAndTheirTables) {
  // Separate copies of the two adjustment tables, so a changed entry is reported by its index and
  // not only through a wrong root.
  const std::uint16_t odd[16] = {0x0004, 0x0022, 0x005D, 0x00B1, 0x011D, 0x019F, 0x0236, 0x02E0,
                                 0x039C, 0x0468, 0x0545, 0x0631, 0x072B, 0x0832, 0x0946, 0x0A67};
  const std::uint16_t even[16] = {0x0A2D, 0x08AF, 0x075A, 0x0629, 0x051A, 0x0429, 0x0356, 0x029E,
                                  0x0200, 0x0179, 0x0109, 0x00AF, 0x0068, 0x0034, 0x0012, 0x0002};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(softFloatDetail::sqrtOddAdjust[i], odd[i]) << i;
    EXPECT_EQ(softFloatDetail::sqrtEvenAdjust[i], even[i]) << i;
  }
  // With the high word equal to the divisor the quotient needs more than 64 bits, and the estimate
  // is all ones.
  EXPECT_EQ(estimateDiv128To64(5, 0, 5), ~0ULL);
  // Never below the true quotient and at most 2 above it.
  std::uint64_t state = 0x123456789ABCDEFULL;
  // The starting state is fixed and each step is a xorshift, so every run tests the same 2000
  // divisions and a failure can be repeated.
  for (int i = 0; i < 2000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The top bit is set because the bound of 2 is checked for normalised divisors.
    const std::uint64_t b = state | 0x8000000000000000ULL;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The remainder keeps a0 below b, so the quotient is less than 2^64 and the cast of the exact
    // value loses nothing. The multiplication derives a different low word from the same state.
    const std::uint64_t a0 = state % b, a1 = state * 0x9E3779B97F4A7C15ULL;
    const unsigned __int128 dividend = (static_cast<unsigned __int128>(a0) << 64) | a1;
    const std::uint64_t exact = static_cast<std::uint64_t>(dividend / b);
    const std::uint64_t estimate = estimateDiv128To64(a0, a1, b);
    // Checked first, and as an assertion that ends the test, because the unsigned subtraction in
    // the next check would wrap round if the estimate were smaller.
    ASSERT_GE(estimate, exact) << std::hex << a0 << ":" << a1 << " / " << b;
    ASSERT_LE(estimate - exact, 2u) << std::hex << a0 << ":" << a1 << " / " << b;
  }
}
