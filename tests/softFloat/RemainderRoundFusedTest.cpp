// Remainder, rounding to an integral value and the fused multiply-subtract.
#include <gtest/gtest.h>

#include "SoftFloatTestSupport.h"

namespace {

// Checks remainder, rounding to an integral value and float128_mulSub against expected values
// worked out by hand or by integer arithmetic. The cases are mostly tables of operands, rounding
// mode, result and flags, and comparison is by bit pattern, so the sign of a zero and a NaN's
// payload count. Raised flags accumulate in a status, so a test makes a new one wherever it needs
// to know what the next calls raise. The two power helpers build 2^exponent directly from the
// exponent field and are meant for normal results only.
floatx80 x80Power(int exponent) { return X80(std::uint16_t(0x3FFF + exponent), 0x8000000000000000ULL); }
// The exponent bias is the same as for floatx80, but the field sits at bit 48 of the high word and
// the leading one is implicit, so the fraction stays zero.
float128 f128Power(int exponent) { return F128(std::uint64_t(0x3FFF + exponent) << 48, 0); }

}  // namespace

TEST(SoftFloatRemainder, Floatx80NearestQuotientTiesToEven) {
  struct Case {
    // The quotient is rounded to nearest with ties to even, so the remainder can be negative: 7 /
    // 2 = 3.5 goes to 4 and leaves 7 - 8 = -1, while 5 / 2 = 2.5 goes to 2 and leaves 1. The
    // divisor's sign has no effect: 1000007 rem 97 and rem -97 are both 34.
    long long a, b, expected;
  } cases[] = {{7, 2, -1}, {5, 2, 1},  {3, 2, -1}, {1, 8, 1},  {5, 8, -3},        {-7, 2, 1},
               {9, -4, 1}, {10, 4, 2}, {6, 4, -2}, {12, 3, 0}, {1000007, 97, 34}, {1000007, -97, 34}};
  for (const Case& c : cases) {
    SoftFloatStatus status = makeStatus();
    EXPECT_EQ(floatx80_rem(x80Int(c.a), x80Int(c.b), &status), x80Int(c.expected)) << c.a << " rem " << c.b;
    EXPECT_EQ(status.raisedFlags, 0u) << c.a << " rem " << c.b;
    status = makeStatus();
    EXPECT_EQ(float128_rem(f128Int(c.a), f128Int(c.b), &status), f128Int(c.expected)) << c.a << " rem " << c.b;
    // The operands reach the narrower formats through floatx80. They are exact even in float32,
    // since 1000007 is below 2^24, so the final flag check covers the conversions as well as the
    // remainders.
    EXPECT_EQ(
        float64_rem(floatx80_to_float64(x80Int(c.a), &status), floatx80_to_float64(x80Int(c.b), &status), &status),
        floatx80_to_float64(x80Int(c.expected), &status));
    EXPECT_EQ(
        float32_rem(floatx80_to_float32(x80Int(c.a), &status), floatx80_to_float32(x80Int(c.b), &status), &status),
        floatx80_to_float32(x80Int(c.expected), &status));
    EXPECT_EQ(status.raisedFlags, 0u) << c.a << " rem " << c.b;
  }
  // A zero remainder keeps the dividend's sign.
  SoftFloatStatus status = makeStatus();
  // Compared with the minus zero pattern, because x80Int(0) would be plus zero and differ in the
  // sign bit.
  EXPECT_EQ(floatx80_rem(x80Int(-12), x80Int(3), &status), x80MinusZero);
}

TEST(SoftFloatRemainder, SpecialOperands) {
  SoftFloatStatus status = makeStatus();
  EXPECT_EQ(floatx80_rem(x80PlusInfinity, x80One, &status), x80DefaultNaN);
  EXPECT_EQ(status.raisedFlags, 0x01u);
  status = makeStatus();
  // An infinite divisor gives quotient 0, so the dividend comes back unchanged and no flag is
  // raised.
  EXPECT_EQ(floatx80_rem(x80One, x80PlusInfinity, &status), x80One);
  EXPECT_EQ(status.raisedFlags, 0u);
  // A zero divisor is an invalid operation here, not a division by zero: the flags are exactly
  // 0x01.
  EXPECT_EQ(floatx80_rem(x80One, x80PlusZero, &status), x80DefaultNaN);
  EXPECT_EQ(status.raisedFlags, 0x01u);
  status = makeStatus();
  EXPECT_EQ(floatx80_rem(x80MinusZero, x80Two, &status), x80MinusZero);
  // A quiet NaN passes through untouched and raises nothing. The signalling one below comes back
  // with bit 62 set, its sign and payload kept, and raises invalid.
  EXPECT_EQ(floatx80_rem(x80One, X80(0x7FFF, 0xC000000000000005ULL), &status), X80(0x7FFF, 0xC000000000000005ULL));
  EXPECT_EQ(status.raisedFlags, 0u);
  EXPECT_EQ(floatx80_rem(x80One, X80(0xFFFF, 0x8000000000000005ULL), &status), X80(0xFFFF, 0xC000000000000005ULL));
  EXPECT_EQ(status.raisedFlags, 0x01u);
  status = makeStatus();
  // The three narrower and wider formats share one status, so the check after them shows that
  // invalid was raised and nothing else, not which call raised it.
  EXPECT_EQ(float64_rem(0x7FF0000000000000ULL, 0x3FF0000000000000ULL, &status), 0xFFF8000000000000ULL);
  EXPECT_EQ(float32_rem(0x3F800000u, 0, &status), 0xFFC00000u);
  EXPECT_EQ(float128_rem(f128Int(1), F128(0, 0), &status), F128(0xFFFF800000000000ULL, 0));
  EXPECT_EQ(status.raisedFlags, 0x01u);
}

TEST(SoftFloatRemainder, HugeByTinyEndsWithTheExactRemainder) {
  // 2^k mod 3 is 1 for even k; 2^k mod 5 cycles 2, 4, 3, 1 (k = 1, 2, 3, 4 mod 4).
  struct Case {
    // The dividend is 2^aExponent and the divisor is divisor x 2^bExponent, so the remainder is
    // that of 2^(aExponent - bExponent) by the small integer, scaled by 2^bExponent. The second
    // case has a quotient of about 32600 bits.
    int aExponent, bExponent;
    long long divisor;
  } cases[] = {{16000, -100, 3}, {16300, -16300, 3}, {16001, -1, 5}, {16003, -16000, 5}};
  for (const Case& c : cases) {
    const floatx80 a = x80Power(c.aExponent);
    SoftFloatStatus status = makeStatus();
    // Exact, since the small divisor needs only a few significand bits; the flag check below
    // covers this product and the remainder.
    const floatx80 b = floatx80_mul(x80Int(c.divisor), x80Power(c.bExponent), &status);
    const floatx80 got = floatx80_rem(a, b, &status);
    EXPECT_EQ(status.raisedFlags, 0u);
    // The remainder r satisfies a = n b + r with |r| <= b / 2; check r against 2^k mod d.
    const int k = c.aExponent - c.bExponent;
    long long residue = 1;
    // Reducing at each step keeps the value below the divisor, where 2^k itself would overflow
    // long long.
    for (int i = 0; i < k; ++i) residue = residue * 2 % c.divisor;
    // Moves the residue to the nearest-quotient form: for k = 32003 and divisor 5 the residue is
    // 3, and 6 > 5 gives -2. The divisors are odd, so an exact half cannot occur.
    const long long expectedUnits = residue * 2 > c.divisor ? residue - c.divisor : residue;
    const floatx80 expected = floatx80_mul(x80Int(expectedUnits), x80Power(c.bExponent), &status);
    EXPECT_EQ(got, expected) << c.aExponent << " rem " << c.divisor << " x 2^" << c.bExponent;
    // float128 has the same exponent range as floatx80, so the same extreme operands fit and
    // widening the expected value is exact.
    const float128 wide = float128_rem(f128Power(c.aExponent), floatx80_to_float128(b, &status), &status);
    EXPECT_EQ(wide, floatx80_to_float128(expected, &status)) << c.aExponent << " rem " << c.divisor;
  }
}

TEST(SoftFloatRoundToInteger, Floatx80ByMode) {
  const floatx80 twoAndHalf = X80(0x4000, 0xA000000000000000ULL), minusHalf = X80(0xBFFE, 0x8000000000000000ULL);
  struct Case {
    floatx80 a;
    // The modes are the x87 rounding control values: 0 nearest even, 1 down, 2 up, 3 toward zero.
    std::uint32_t mode;
    floatx80 expected;
    // 0x20 is inexact, raised whenever a fraction is dropped; 0x01 is invalid, raised for the
    // signalling NaN.
    std::uint32_t flags;
  } cases[] = {
      {twoAndHalf, 0, x80Two, 0x20},
      {twoAndHalf, 2, x80Int(3), 0x20},
      {twoAndHalf, 1, x80Two, 0x20},
      {twoAndHalf, 3, x80Two, 0x20},
      {x80Int(-3), 0, x80Int(-3), 0},
      {minusHalf, 0, x80MinusZero, 0x20},
      {minusHalf, 1, x80Int(-1), 0x20},
      {minusHalf, 2, x80MinusZero, 0x20},
      {x80Int(3), 0, x80Int(3), 0},
      {X80(0x3FFE, 0xC000000000000000ULL), 0, x80One, 0x20},
      {X80(0x3FFE, 0x8000000000000000ULL), 0, x80PlusZero, 0x20},
      {X80(0x3FFE, 0x8000000000000001ULL), 0, x80One, 0x20},
      {X80(0x403D, 0xFFFFFFFFFFFFFFFFULL), 0, X80(0x403E, 0x8000000000000000ULL), 0x20},
      {X80(0x7FFF, 0x8000000000000001ULL), 0, X80(0x7FFF, 0xC000000000000001ULL), 0x01},
      {x80MinusInfinity, 0, x80MinusInfinity, 0},
      {X80(0x0000, 1), 2, x80One, 0x20},
      {X80(0x8000, 0), 2, X80(0x8000, 0), 0},
      {X80(0x4040, 0x8000000000000001ULL), 0, X80(0x4040, 0x8000000000000001ULL), 0},
      {X80(0x3FFF, 0x4000000000000000ULL), 0, x80PlusZero, 0x20},  // an unnormal 0.5
  };
  // Among the edge rows, 403D:FFFFFFFFFFFFFFFF is 2^63 - 0.5, a tie that rounds up, carries out of
  // the significand and so raises the exponent. At 4040 the value is 2^65 or more, where no
  // fraction bits exist, so it returns unchanged.
  for (const Case& c : cases) {
    SoftFloatStatus status = makeStatus(c.mode);
    EXPECT_EQ(floatx80_round_to_int(c.a, &status), c.expected) << hexText(c.a) << " mode " << c.mode;
    EXPECT_EQ(status.raisedFlags, c.flags) << hexText(c.a) << " mode " << c.mode;
  }
}

TEST(SoftFloatRoundToInteger, OtherFormats) {
  SoftFloatStatus status = makeStatus(softFloatRoundNearestEven);
  EXPECT_EQ(float32_round_to_int(0x40200000u, &status), 0x40000000u);                      // 2.5 -> 2
  EXPECT_EQ(float64_round_to_int(0xC00C000000000000ULL, &status), 0xC010000000000000ULL);  // -3.5 -> -4
  EXPECT_EQ(float128_round_to_int(F128(0x4000400000000000ULL, 0), &status), F128(0x4000000000000000ULL, 0));
  // A value whose last integer bit lies in the low word, and one with bit 0 of the high word.
  EXPECT_EQ(float128_round_to_int(F128(0x406E000000000000ULL, 3), &status), F128(0x406E000000000000ULL, 4));
  // Exponent 48 puts the last integer bit in bit 0 of the high word and the whole fraction in the
  // low word. The fraction is exactly one half and the integer bit is odd, so the tie rounds up
  // into the high word.
  EXPECT_EQ(float128_round_to_int(F128(0x402F000000000001ULL, 0x8000000000000000ULL), &status),
            F128(0x402F000000000002ULL, 0));
  EXPECT_EQ(status.raisedFlags, 0x20u);
  status = makeStatus(softFloatRoundUp);
  EXPECT_EQ(float128_round_to_int(F128(0x3FFF000000000000ULL, 1), &status), F128(0x4000000000000000ULL, 0));
  // The negative value nearest zero rounds up to zero and keeps its sign.
  EXPECT_EQ(float64_round_to_int(0x8000000000000001ULL, &status), 0x8000000000000000ULL);
  status = makeStatus(softFloatRoundDown);
  EXPECT_EQ(float32_round_to_int(0x00000001u, &status), 0u);
  EXPECT_EQ(float32_round_to_int(0xBF000000u, &status), 0xBF800000u);
  // Rounding down a negative value increases its magnitude, here with a carry from the low word
  // into the high word.
  EXPECT_EQ(float128_round_to_int(F128(0xC02F000000000000ULL, 1), &status), F128(0xC02F000000000001ULL, 0));
  status = makeStatus();
  // A signalling NaN is quieted by setting bit 51, with the rest of the payload kept.
  EXPECT_EQ(float64_round_to_int(0x7FF4000000000000ULL, &status), 0x7FFC000000000000ULL);
  EXPECT_EQ(status.raisedFlags, 0x01u);
}

TEST(SoftFloatFusedMultiplySubtract, SmallIntegersAndSpecialOperands) {
  struct Case {
    const char* name;
    float128 a, b, c;
    // For finite operands the result is |a| - |b| x |c| with the sign of a applied afterwards. So
    // -7 with 2 and 3 gives -(7 - 6) = -1, and minus zero gives -(0 - 6) = 6.
    float128 expected;
    std::uint32_t flags;
  } cases[] = {
      {"7 - 2x3", f128Int(7), f128Int(2), f128Int(3), f128Int(1), 0},
      {"6 - 2x3", f128Int(6), f128Int(2), f128Int(3), F128(0, 0), 0},
      {"-7 - 2x3", f128Int(-7), f128Int(2), f128Int(3), f128Int(-1), 0},
      {"5 - 2x3", f128Int(5), f128Int(2), f128Int(3), f128Int(-1), 0},
      {"signs of the factors ignored", f128Int(7), f128Int(-2), f128Int(3), f128Int(1), 0},
      {"zero a", F128(0x8000000000000000ULL, 0), f128Int(2), f128Int(3), f128Int(6), 0},
      // Choices for operands the partial remainder never passes.
      {"quiet NaN a", F128(0x7FFF800000000001ULL, 0), f128Int(2), f128Int(3), F128(0x7FFF800000000001ULL, 0), 0},
      {"signalling NaN factor", f128Int(1), F128(0x7FFF000000000001ULL, 0), f128Int(3), F128(0x7FFF800000000001ULL, 0),
       0x01},
      {"NaN a against NaN product", F128(0x7FFF800000000001ULL, 0), F128(0xFFFF800000000002ULL, 0), f128Int(3),
       F128(0xFFFF800000000002ULL, 0), 0},
      {"infinity times zero", f128Int(1), F128(0x7FFF000000000000ULL, 0), F128(0, 0), F128(0xFFFF800000000000ULL, 0),
       0x01},
      {"infinite product", f128Int(1), F128(0x7FFF000000000000ULL, 0), f128Int(2), F128(0xFFFF000000000000ULL, 0), 0},
      {"infinite product, negative a", f128Int(-1), F128(0x7FFF000000000000ULL, 0), f128Int(2),
       F128(0x7FFF000000000000ULL, 0), 0},
      {"infinite a", F128(0xFFFF000000000000ULL, 0), f128Int(2), f128Int(3), F128(0xFFFF000000000000ULL, 0), 0},
      {"infinite a and product", F128(0x7FFF000000000000ULL, 0), F128(0xFFFF000000000000ULL, 0), f128Int(3),
       F128(0xFFFF800000000000ULL, 0), 0x01},
      {"zero factor", f128Int(5), F128(0x8000000000000000ULL, 0), f128Int(3), f128Int(5), 0},
      {"subnormal factor", F128(0, 0), F128(0, 1), f128Power(200),
       F128(0x8000000000000000ULL | (std::uint64_t(0x3FFF + 200 - 16494) << 48), 0), 0},
  };
  // In the last row 2^-16494, the smallest subnormal, times 2^200 is 2^-16294, a normal number, so
  // the result is exact and raises nothing.
  for (const Case& c : cases) {
    SoftFloatStatus status = makeStatus();
    EXPECT_EQ(float128_mulSub(c.a, c.b, c.c, &status), c.expected) << c.name;
    EXPECT_EQ(status.raisedFlags, c.flags) << c.name;
  }
}

TEST(SoftFloatFusedMultiplySubtract, WideProductRoundedOnce) {
  // b = c = 1 + 2^-112: b c = 1 + 2^-111 + 2^-224, which needs 225 bits.
  const float128 b = F128(0x3FFF000000000000ULL, 1);
  struct Case {
    float128 a;
    std::uint32_t mode;
    // Each row fails if the product is rounded before the subtraction. For a = 2 toward zero, the
    // 2^-224 term pushes the value just below 1 - 4 x 2^-113, so the low word ends in FB; a
    // product rounded first would give FC with no inexact flag. In the last row it would give
    // zero.
    float128 expected;
    std::uint32_t flags;
  } cases[] = {
      // 2 - b c = 1 - 2^-111 - 2^-224: below 1, where the spacing is 2^-113.
      {f128Int(2), 0, F128(0x3FFEFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFCULL), 0x20},
      {f128Int(2), 3, F128(0x3FFEFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFBULL), 0x20},
      {f128Int(2), 2, F128(0x3FFEFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFCULL), 0x20},
      // 1 - b c = -(2^-111 + 2^-224), rounded once to 113 bits.
      {f128Int(1), 0, F128(0xBF90000000000000ULL, 0), 0x20},
      {f128Int(1), 1, F128(0xBF90000000000000ULL, 1), 0x20},
      // a equal to the rounded product: only the 2^-224 term is left, exactly.
      {F128(0x3FFF000000000000ULL, 2), 0, F128(0xBF1F000000000000ULL, 0), 0},
  };
  for (const Case& c : cases) {
    SoftFloatStatus status = makeStatus(c.mode);
    // b is passed for both factors, which makes the product the square described above.
    EXPECT_EQ(float128_mulSub(c.a, b, b, &status), c.expected) << hexText(c.a) << " mode " << c.mode;
    EXPECT_EQ(status.raisedFlags, c.flags) << hexText(c.a) << " mode " << c.mode;
  }
}
