// Formats, status record, field operations, normalisation, the round-and-pack steps and
// the NaN rules.
#include <cstddef>

#include <gtest/gtest.h>

#include "SoftFloatTestSupport.h"

// Checks a software floating-point library bit by bit, comparing encoded results and flag words
// with exact constants instead of host floating-point values. The early tests pin record layouts,
// flag bits, field access, shifts and wide products, which are the building blocks of the
// arithmetic. The later ones feed chosen significands to the round-and-pack functions, or NaN
// operands to the arithmetic, and check the result and often the flags. Rounding mode and raised
// flags travel in a SoftFloatStatus passed by pointer. Raised flags accumulate in it, so a test
// that needs an exact flag value starts from a fresh status.
TEST(SoftFloatFormats, RecordLayoutsAreFixed) {
  // The significand and the sign-and-exponent word need only ten bytes; the size of 16 includes
  // padding after `high`, so arrays of this type have a 16-byte stride.
  EXPECT_EQ(sizeof(floatx80), 16u);
  EXPECT_EQ(offsetof(floatx80, low), 0u);
  EXPECT_EQ(offsetof(floatx80, high), 8u);
  EXPECT_EQ(sizeof(float128), 16u);
  EXPECT_EQ(offsetof(float128, low), 0u);
  EXPECT_EQ(offsetof(float128, high), 8u);
  // Four 32-bit words fill the 16 bytes without padding. Brace initialisers such as {0x04, 0x3F,
  // 0, 3} further down depend on this member order: raised, accumulated, mode, precision.
  EXPECT_EQ(sizeof(SoftFloatStatus), 16u);
  EXPECT_EQ(offsetof(SoftFloatStatus, raisedFlags), 0u);
  EXPECT_EQ(offsetof(SoftFloatStatus, accumulatedFlags), 4u);
  EXPECT_EQ(offsetof(SoftFloatStatus, roundingMode), 8u);
  EXPECT_EQ(offsetof(SoftFloatStatus, precisionControl), 12u);
}

// Each flag is a separate bit, so a combined result is their OR. The literals in the later tables
// read that way: 0x28 is overflow with inexact, 0x30 is underflow with inexact.
TEST(SoftFloatFormats, FlagsUseX87StatusWordPositions) {
  EXPECT_EQ(softFloatFlagInvalid, 0x01u);
  EXPECT_EQ(softFloatFlagDenormal, 0x02u);
  EXPECT_EQ(softFloatFlagDivideByZero, 0x04u);
  EXPECT_EQ(softFloatFlagOverflow, 0x08u);
  EXPECT_EQ(softFloatFlagUnderflow, 0x10u);
  EXPECT_EQ(softFloatFlagInexact, 0x20u);
}

TEST(SoftFloatStatusRecord, RaisingSetsBothWordsAndNeverClears) {
  // The raised word starts with divide-by-zero already set, so adding inexact must give 0x04 |
  // 0x20 = 0x24; a plain assignment would give 0x20.
  SoftFloatStatus status{0x04, 0x3F, 0, 3};
  raiseSoftFloatFlags(softFloatFlagInexact, &status);
  EXPECT_EQ(status.raisedFlags, 0x24u);
  EXPECT_EQ(status.accumulatedFlags, 0x3Fu);
  // An operation that raises only inexact keeps every accumulated bit.
  SoftFloatStatus sticky{0, 0x3F, softFloatRoundNearestEven, softFloatPrecision64};
  // Exponent field 0x3FBF is 64 below 0x3FFF, so this adds 2^-64 to one. That is half of the last
  // significand bit, 2^-63, so the sum is inexact without overflow or underflow.
  floatx80_add(x80One, X80(0x3FBF, 0x8000000000000000ULL), &sticky);
  EXPECT_EQ(sticky.raisedFlags, 0x20u);
  EXPECT_EQ(sticky.accumulatedFlags, 0x3Fu);
}

TEST(SoftFloatFields, ExtractAndPack) {
  // The stored fraction excludes the implicit integer bit: 0xC0A00001 & 0x007FFFFF is 0x200001.
  EXPECT_EQ(extractFloat32Frac(0xC0A00001u), 0x200001u);
  EXPECT_EQ(extractFloat32Exp(0xC0A00001u), 0x81);
  EXPECT_EQ(extractFloat32Sign(0xC0A00001u), 1u);
  EXPECT_EQ(extractFloat64Exp(0xC014000000000000ULL), 0x401);
  EXPECT_EQ(extractFloat64Frac(0xC014000000000001ULL), 0x0004000000000001ULL);
  const floatx80 x = X80(0xC001, 0xA000000000000000ULL);
  // The sign shares the 16-bit high word with the exponent and has to be masked off: 0xC001
  // becomes 0x4001. Removing the bias 0x3FFF then gives 2.
  EXPECT_EQ(extractFloatx80Exp(x), 0x4001);
  EXPECT_EQ(extractFloatx80Sign(x), 1u);
  EXPECT_EQ(extractFloatx80UnbiasedExp(x), 2);
  // A zero exponent field simply has the bias subtracted, giving -16383. The subnormal scale of
  // -16382 is not substituted here, so callers have to allow for it.
  EXPECT_EQ(extractFloatx80UnbiasedExp(X80(0x0000, 1)), -16383);
  const float128 q = F128(0xC001400000000000ULL, 7);
  EXPECT_EQ(extractFloat128Exp(q), 0x4001);
  EXPECT_EQ(extractFloat128Frac0(q), 0x0000400000000000ULL);
  EXPECT_EQ(extractFloat128Frac1(q), 7u);
  EXPECT_EQ(extractFloat128Sign(q), 1u);
  // Packing adds: a significand still carrying its integer bit raises the exponent.
  EXPECT_EQ(packFloat32(0, 0x7E, 0x00800000), 0x3F800000u);
  // 0x3FE in the exponent field plus the integer bit at bit 52 carries to 0x3FF, giving -1.0.
  // Rounding code relies on this by passing an exponent one below the final field.
  EXPECT_EQ(packFloat64(1, 0x3FE, 0x0010000000000000ULL), 0xBFF0000000000000ULL);
  EXPECT_EQ(packFloat128(0, 0x3FFE, 0x0001000000000000ULL, 0), F128(0x3FFF000000000000ULL, 0));
  // floatx80 stores its integer bit explicitly, so nothing carries here and the exponent passed in
  // is the one stored.
  EXPECT_EQ(packFloatx80(1, 0x3FFF, 0x8000000000000000ULL), X80(0xBFFF, 0x8000000000000000ULL));
}

TEST(SoftFloatSupport, LeadingZerosAndNormalisation) {
  // Zero has no set bit, and the defined answer is the full width, 32 here and 64 below.
  EXPECT_EQ(countLeadingZeros32(0), 32);
  EXPECT_EQ(countLeadingZeros32(1), 31);
  EXPECT_EQ(countLeadingZeros32(0x80000000u), 0);
  EXPECT_EQ(countLeadingZeros32(0x00010000u), 15);
  EXPECT_EQ(countLeadingZeros64(0), 64);
  EXPECT_EQ(countLeadingZeros64(1), 63);
  EXPECT_EQ(countLeadingZeros64(0x0000000100000000ULL), 31);
  int exp;
  std::uint64_t sig;
  // Bit 0 needs a left shift of 63 to reach the integer position, and the exponent starts from 1,
  // the effective exponent of a subnormal: 1 - 63 = -62.
  normalizeFloatx80Subnormal(1, exp, sig);
  EXPECT_EQ(sig, 0x8000000000000000ULL);
  EXPECT_EQ(exp, -62);
  // Zero counts 64 leading zeros, giving 1 - 64 = -63. The significand must still come out zero,
  // although C++ leaves a 64-bit shift by 64 undefined.
  normalizeFloatx80Subnormal(0, exp, sig);
  EXPECT_EQ(sig, 0u);
  EXPECT_EQ(exp, -63);
  // With the integer bit already set the shift is zero, and exponent 1 is the correct scale for a
  // value stored with exponent field 0.
  normalizeFloatx80Subnormal(0x8000000000000000ULL, exp, sig);
  EXPECT_EQ(exp, 1);
}

// A jamming shift ORs a 1 into the lowest kept bit when any nonzero bit is lost, so later rounding
// still sees that the value was inexact. Counts of zero, the word width and more need their own
// handling, because C++ does not define a shift by the width or beyond.
TEST(SoftFloatSupport, ShiftsHandleZeroWidthAndBeyond) {
  std::uint64_t z0, z1, z2;
  EXPECT_EQ(shift64RightJamming(0x8000000000000001ULL, 0), 0x8000000000000001ULL);
  EXPECT_EQ(shift64RightJamming(0x8000000000000001ULL, 63), 1u);
  EXPECT_EQ(shift64RightJamming(0x8000000000000000ULL, 64), 1u);
  EXPECT_EQ(shift64RightJamming(0, 200), 0u);
  EXPECT_EQ(shift32RightJamming(0x80000000u, 32), 1u);
  // At exactly 64 the first word moves whole into the extra word, and the old extra word 5
  // survives only as a sticky bit.
  shift64ExtraRightJamming(0xAB, 5, 64, z0, z1);
  EXPECT_EQ(z0, 0u);
  EXPECT_EQ(z1, 0xABu | 1u);
  // Past 64 the extra word records just whether anything was nonzero: the result is 1, not 0xAB >>
  // 1.
  shift64ExtraRightJamming(0xAB, 0, 65, z0, z1);
  EXPECT_EQ(z0, 0u);
  EXPECT_EQ(z1, 1u);
  // At 128 the top word lands in the third word, and the nonzero 0xCD below it is reduced to the
  // sticky bit.
  shift128ExtraRightJamming(0xAB, 0xCD, 0, 128, z0, z1, z2);
  EXPECT_EQ(z0, 0u);
  EXPECT_EQ(z1, 0u);
  EXPECT_EQ(z2, 0xABu | 1u);
  shift128ExtraRightJamming(0xAB, 0xCD, 0, 129, z0, z1, z2);
  EXPECT_EQ(z2, 1u);
  // A whole-word move that loses only zeros must leave the sticky bit clear, otherwise an exact
  // value would look inexact.
  shift128ExtraRightJamming(0x1, 0x0, 0x0, 64, z0, z1, z2);
  EXPECT_EQ(z1, 1u);
  EXPECT_EQ(z2, 0u);
  // This shift truncates: the dropped 3 leaves no sticky bit, so the last word is exactly 2. Code
  // that needs the lost bits for rounding must not use it.
  shift192Right(1, 2, 3, 64, z0, z1, z2);
  EXPECT_EQ(z0, 0u);
  EXPECT_EQ(z1, 1u);
  EXPECT_EQ(z2, 2u);
  shift192Right(1, 2, 3, 0, z0, z1, z2);
  EXPECT_EQ(z2, 3u);
}

TEST(SoftFloatSupport, WideProductsAreExact) {
  std::uint64_t z0, z1, z2, z3;
  // (2^64 - 1)^2 = 2^128 - 2^65 + 1, so the high word is 2^64 - 2 and the low word is 1. All-ones
  // operands drive the carries between partial products hardest.
  mul64To128(~0ULL, ~0ULL, z0, z1);
  EXPECT_EQ(z0, 0xFFFFFFFFFFFFFFFEULL);
  EXPECT_EQ(z1, 1u);
  // (2^128 - 1)^2 = 2^256 - 2^129 + 1
  mul128To256(~0ULL, ~0ULL, ~0ULL, ~0ULL, z0, z1, z2, z3);
  EXPECT_EQ(z0, ~0ULL);
  EXPECT_EQ(z1, 0xFFFFFFFFFFFFFFFEULL);
  EXPECT_EQ(z2, 0u);
  EXPECT_EQ(z3, 1u);
  // (2^128 - 1)(2^64 - 1) = 2^192 - 2^128 - 2^64 + 1, which splits into the three words below,
  // most significant first.
  mul128By64To192(~0ULL, ~0ULL, ~0ULL, z0, z1, z2);
  EXPECT_EQ(z0, 0xFFFFFFFFFFFFFFFEULL);
  EXPECT_EQ(z1, ~0ULL);
  EXPECT_EQ(z2, 1u);
}

// One rounding input with its expected encoding and exact raised flags. Modes are 0 nearest even,
// 1 down, 2 up and 3 toward zero; precision 0 keeps 24 significand bits, 2 keeps 53 and 3 keeps
// 64.
struct X80RoundCase {
  std::uint32_t precision, mode;
  unsigned sign;
  // Biased exponent, signed because results below the normal range arrive as zero or negative,
  // such as -200.
  int exp;
  // sig0 carries the integer bit at bit 63; sig1 holds the bits below sig0 and counts as a
  // fraction of its last bit.
  std::uint64_t sig0, sig1;
  floatx80 expected;
  std::uint32_t flags;
};

TEST(SoftFloatRounding, Floatx80RoundsToThePrecisionControl) {
  // At 24 bits the last kept unit is 0x10000000000, so low bits of 0x8000000000 are a tie; at 53
  // bits the unit is 0x800 and the tie 0x400. At full precision the tie is sig1 equal to
  // 0x8000000000000000. For exponents of zero or below the significand is first shifted right by 1
  // - exp: with exponent 0, 0x4000000000000000 becomes 0x2000000000000000.
  const X80RoundCase cases[] = {
      // A tie at 24 bits rounds to even, raising inexact only.
      {0, 0, 0, 0x3FFF, 0x8000008000000000ULL, 0, X80(0x3FFF, 0x8000000000000000ULL), 0x20},
      {0, 0, 0, 0x3FFF, 0x8000018000000000ULL, 0, X80(0x3FFF, 0x8000020000000000ULL), 0x20},
      // The extra word takes part in the tie at reduced precision.
      {0, 0, 0, 0x3FFF, 0x8000008000000000ULL, 1, X80(0x3FFF, 0x8000010000000000ULL), 0x20},
      {2, 0, 0, 0x3FFF, 0x8000000000000400ULL, 0, X80(0x3FFF, 0x8000000000000000ULL), 0x20},
      {2, 2, 0, 0x3FFF, 0x8000000000000001ULL, 0, X80(0x3FFF, 0x8000000000000800ULL), 0x20},
      {2, 1, 1, 0x3FFF, 0x8000000000000001ULL, 0, X80(0xBFFF, 0x8000000000000800ULL), 0x20},
      // Precision 1 (and any other value) behaves as 3.
      {1, 0, 0, 0x3FFF, 0x8000000000000001ULL, 0x8000000000000000ULL, X80(0x3FFF, 0x8000000000000002ULL), 0x20},
      {3, 0, 0, 0x3FFF, 0x8000000000000001ULL, 0x8000000000000000ULL, X80(0x3FFF, 0x8000000000000002ULL), 0x20},
      {7, 3, 0, 0x3FFF, 0x8000000000000001ULL, 0xFFFFFFFFFFFFFFFFULL, X80(0x3FFF, 0x8000000000000001ULL), 0x20},
      // A carry out of the significand moves to the next binade.
      {3, 2, 0, 0x3FFF, 0xFFFFFFFFFFFFFFFFULL, 1, X80(0x4000, 0x8000000000000000ULL), 0x20},
      {0, 2, 0, 0x3FFF, 0xFFFFFF0000000001ULL, 0, X80(0x4000, 0x8000000000000000ULL), 0x20},
      // Overflow: infinity, or the largest finite value of the precision where the mode
      // rounds toward zero.
      {2, 3, 0, 0x7FFF, 0x8000000000000000ULL, 0, X80(0x7FFE, 0xFFFFFFFFFFFFF800ULL), 0x28},
      {0, 1, 0, 0x7FFF, 0x8000000000000000ULL, 0, X80(0x7FFE, 0xFFFFFF0000000000ULL), 0x28},
      {3, 2, 1, 0x7FFF, 0x8000000000000000ULL, 0, X80(0xFFFE, 0xFFFFFFFFFFFFFFFFULL), 0x28},
      {3, 0, 1, 0x7FFF, 0x8000000000000000ULL, 0, X80(0xFFFF, 0x8000000000000000ULL), 0x28},
      {3, 0, 0, 0x7FFE, 0xFFFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, X80(0x7FFF, 0x8000000000000000ULL), 0x28},
      {2, 0, 0, 0x7FFE, 0xFFFFFFFFFFFFFC00ULL, 0, X80(0x7FFF, 0x8000000000000000ULL), 0x28},
      // Tininess before rounding: 0x30 even when rounding carries up to the smallest normal.
      {3, 0, 0, 0, 0xFFFFFFFFFFFFFFFFULL, 0xC000000000000000ULL, X80(0x0001, 0x8000000000000000ULL), 0x30},
      {0, 2, 0, 0, 0xFFFFFFFFFFFFFFFFULL, 0, X80(0x0001, 0x8000000000000000ULL), 0x30},
      // An exact tiny result raises nothing.
      {3, 0, 0, 0, 0x4000000000000000ULL, 0, X80(0x0000, 0x2000000000000000ULL), 0x00},
      {0, 0, 0, 0, 0x4000000000000000ULL, 0, X80(0x0000, 0x2000000000000000ULL), 0x00},
      // Very small: only a sticky bit remains.
      {3, 2, 0, -200, 0x8000000000000000ULL, 0, X80(0x0000, 0x0000000000000001ULL), 0x30},
      {3, 0, 1, -200, 0x8000000000000000ULL, 0, X80(0x8000, 0), 0x30},
      {0, 2, 0, -200, 0x8000000000000000ULL, 0, X80(0x0000, 0x0000010000000000ULL), 0x30},
      // A zero significand gives a zero.
      {3, 0, 0, 0x3FFF, 0, 0, X80(0x0000, 0), 0x00},
  };
  for (const X80RoundCase& c : cases) {
    SoftFloatStatus status = makeStatus(c.mode, c.precision);
    // The rounding mode is read from the status, while the precision is passed as an argument of
    // its own.
    const floatx80 got = roundAndPackFloatx80(c.precision, c.sign, c.exp, c.sig0, c.sig1, &status);
    EXPECT_EQ(got, c.expected) << "precision " << c.precision << " mode " << c.mode << " exp " << c.exp << " sig "
                               << std::hex << c.sig0 << ":" << c.sig1;
    EXPECT_EQ(status.raisedFlags, c.flags) << "precision " << c.precision << " mode " << c.mode << " exp " << c.exp
                                           << " sig " << std::hex << c.sig0 << ":" << c.sig1;
  }
}

TEST(SoftFloatRounding, Float64OverflowFollowsTheMode) {
  // Rounding down gives a positive overflow the largest finite value and a negative one infinity;
  // rounding up mirrors this. Toward zero stops at the largest finite value, and nearest goes to
  // infinity.
  struct Case {
    std::uint32_t mode;
    unsigned sign;
    float64 expected;
  } cases[] = {{1, 0, 0x7FEFFFFFFFFFFFFFULL}, {1, 1, 0xFFF0000000000000ULL}, {2, 0, 0x7FF0000000000000ULL},
               {2, 1, 0xFFEFFFFFFFFFFFFFULL}, {3, 1, 0xFFEFFFFFFFFFFFFFULL}, {0, 0, 0x7FF0000000000000ULL}};
  for (const Case& c : cases) {
    SoftFloatStatus status = makeStatus(c.mode);
    // The leading bit sits at bit 62 and the exponent is one below the final field, so 0x7FE here
    // means field 0x7FF, a magnitude of 2^1024.
    EXPECT_EQ(roundAndPackFloat64(c.sign, 0x7FE, 0x4000000000000000ULL, &status), c.expected) << c.mode;
    EXPECT_EQ(status.raisedFlags, 0x28u);
  }
  SoftFloatStatus status = makeStatus(softFloatRoundDown);
  // The same overflow reached through arithmetic: 2^1023 times 2.0 is 2^1024, which rounding down
  // turns into the largest finite value.
  EXPECT_EQ(float64_mul(0x7FE0000000000000ULL, 0x4000000000000000ULL, &status), 0x7FEFFFFFFFFFFFFFULL);
}

TEST(SoftFloatRounding, Float128RoundsItsExtraWord) {
  SoftFloatStatus status = makeStatus();
  // Tie to even in the last of 113 bits.
  EXPECT_EQ(roundAndPackFloat128(0, 0x3FFE, 0x0001000000000000ULL, 1, 0x8000000000000000ULL, &status),
            F128(0x3FFF000000000000ULL, 2));
  EXPECT_EQ(status.raisedFlags, 0x20u);
  // Exponent 0x7FFD packs to field 0x7FFE, the top binade. Truncating the extra word leaves the
  // largest finite magnitude, so only inexact is raised.
  status = makeStatus(softFloatRoundToZero);
  EXPECT_EQ(roundAndPackFloat128(1, 0x7FFD, 0x0001FFFFFFFFFFFFULL, ~0ULL, ~0ULL, &status),
            F128(0xFFFEFFFFFFFFFFFFULL, ~0ULL));
  EXPECT_EQ(status.raisedFlags, 0x20u);
  // Rounding the same all-ones significand up carries into field 0x7FFF, so the overflow appears
  // only after rounding and gives infinity.
  status = makeStatus(softFloatRoundUp);
  EXPECT_EQ(roundAndPackFloat128(0, 0x7FFD, 0x0001FFFFFFFFFFFFULL, ~0ULL, 1, &status), F128(0x7FFF000000000000ULL, 0));
  EXPECT_EQ(status.raisedFlags, 0x28u);
  // Tiny and inexact: underflow, also when it rounds up to the smallest normal.
  status = makeStatus(softFloatRoundUp);
  // Exponent -1 forces a right shift by one, which moves the lowest set bit into the extra word.
  // Rounding up then carries into the integer bit position, which packs as exponent field 1.
  EXPECT_EQ(roundAndPackFloat128(0, -1, 0x0001FFFFFFFFFFFFULL, ~0ULL, 0, &status), F128(0x0001000000000000ULL, 0));
  EXPECT_EQ(status.raisedFlags, 0x30u);
  status = makeStatus();
  // The lone low bit must move left 112 places to reach the integer position. The exponent drops
  // by the same 112 to 0x3FFE and packs to 0x3FFF, giving an exact 1.0.
  EXPECT_EQ(normalizeRoundAndPackFloat128(0, 0x3FFE + 112, 0, 1, &status), F128(0x3FFF000000000000ULL, 0));
  EXPECT_EQ(status.raisedFlags, 0u);
}

// For floatx80 a NaN needs exponent 0x7FFF and a nonzero value in the 63 bits under the integer
// bit; bit 62 set makes it quiet. An all-zero fraction is not a NaN whether the integer bit is set
// or clear.
TEST(SoftFloatNaNs, ClassificationOfFloatx80IgnoresTheIntegerBit) {
  EXPECT_TRUE(floatx80_is_nan(X80(0x7FFF, 0x4000000000000000ULL)));
  EXPECT_FALSE(floatx80_is_signaling_nan(X80(0x7FFF, 0x4000000000000000ULL)));
  EXPECT_TRUE(floatx80_is_signaling_nan(X80(0x7FFF, 0x0000000000000001ULL)));
  EXPECT_FALSE(floatx80_is_nan(X80(0x7FFF, 0)));
  EXPECT_FALSE(floatx80_is_nan(X80(0xFFFF, 0x8000000000000000ULL)));
  EXPECT_TRUE(float32_is_signaling_nan(0x7F800001u));
  EXPECT_FALSE(float32_is_signaling_nan(0x7FC00000u));
  EXPECT_FALSE(float32_is_nan(0x7F800000u));
  EXPECT_TRUE(float64_is_signaling_nan(0xFFF0000000000002ULL));
  // The payload lies entirely in the low word here, so classification has to examine both halves
  // of the fraction.
  EXPECT_TRUE(float128_is_signaling_nan(F128(0x7FFF000000000000ULL, 1)));
  EXPECT_FALSE(float128_is_signaling_nan(F128(0x7FFF800000000000ULL, 0)));
  EXPECT_TRUE(float128_is_nan(F128(0x7FFF800000000000ULL, 0)));
  EXPECT_FALSE(float128_is_nan(F128(0xFFFF000000000000ULL, 0)));
}

TEST(SoftFloatNaNs, TwoOperandPropagationRule) {
  struct Case {
    float64 a, b, expected;
    std::uint32_t flags;
  } cases[] = {
      // Two signalling: the larger significand, quietened.
      {0x7FF0000000000001ULL, 0xFFF0000000000002ULL, 0xFFF8000000000002ULL, 0x01},
      // Equal significands, opposite signs: the positive one.
      {0xFFF8000000000005ULL, 0x7FF8000000000005ULL, 0x7FF8000000000005ULL, 0x00},
      {0x7FF8000000000005ULL, 0xFFF8000000000005ULL, 0x7FF8000000000005ULL, 0x00},
      // Signalling a with quiet b gives b; quiet a with signalling b gives a.
      {0x7FF0000000000009ULL, 0x7FF8000000000001ULL, 0x7FF8000000000001ULL, 0x01},
      {0x7FF8000000000001ULL, 0x7FF0000000000009ULL, 0x7FF8000000000001ULL, 0x01},
      // One NaN: that NaN.
      {0x3FF0000000000000ULL, 0x7FF0000000000003ULL, 0x7FF8000000000003ULL, 0x01},
      {0x7FF4000000000000ULL, 0x7FF0000000000000ULL, 0x7FFC000000000000ULL, 0x01},
      {0x7FF0000000000000ULL, 0xFFF8000000000000ULL, 0xFFF8000000000000ULL, 0x00},
      // Two quiet: the larger significand.
      {0x7FF8000000000001ULL, 0xFFF8000000000002ULL, 0xFFF8000000000002ULL, 0x00},
  };
  for (const Case& c : cases) {
    SoftFloatStatus status = makeStatus();
    // Addition drives the selection rule. Invalid is raised when either operand is signalling,
    // even if the quiet one is returned. The result gets its quiet bit set, as when
    // 0x7FF4000000000000 becomes 0x7FFC000000000000.
    EXPECT_EQ(float64_add(c.a, c.b, &status), c.expected) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(status.raisedFlags, c.flags) << std::hex << c.a << " " << c.b;
  }
  SoftFloatStatus status = makeStatus();
  // floatx80 compares `low`; on a tie the smaller `high` (the positive one).
  EXPECT_EQ(floatx80_mul(X80(0xFFFF, 0xC000000000000001ULL), X80(0x7FFF, 0xC000000000000001ULL), &status),
            X80(0x7FFF, 0xC000000000000001ULL));
  // Both operands signal, and the second has the larger `low`, so its sign and payload survive
  // with bit 62 set. The 0x01 checked next comes from this call, since the multiplication above
  // had two quiet operands.
  EXPECT_EQ(floatx80_add(X80(0x7FFF, 0x8000000000000001ULL), X80(0xFFFF, 0x8000000000000002ULL), &status),
            X80(0xFFFF, 0xC000000000000002ULL));
  EXPECT_EQ(status.raisedFlags, 0x01u);
  status = makeStatus();
  // A pseudo-NaN (integer bit clear, quiet bit set) is quiet and comes out canonical.
  EXPECT_EQ(floatx80_add(X80(0x7FFF, 0x4000000000000000ULL), x80One, &status), X80(0x7FFF, 0xC000000000000000ULL));
  EXPECT_EQ(status.raisedFlags, 0u);
  EXPECT_EQ(float128_add(F128(0x7FFF000000000000ULL, 5), F128(0xFFFF800000000000ULL, 5), &status),
            F128(0xFFFF800000000000ULL, 5));
  // Subtraction must not flip the sign of a NaN second operand: 0xFFC00001 comes back unchanged.
  EXPECT_EQ(float32_sub(0x7F800001u, 0xFFC00001u, &status), 0xFFC00001u);
}

// Conversions between formats go through a common NaN holding the sign and a left-aligned payload.
// Signalling is reported while building that form; the functions that unpack it take no status and
// always set the quiet bit in the cases here.
TEST(SoftFloatNaNs, CommonFormCarriesSignAndLeadingPayload) {
  SoftFloatStatus status = makeStatus();
  const SoftFloatCommonNaN nan = float64ToCommonNaN(0xFFF0000000000001ULL, &status);
  EXPECT_EQ(status.raisedFlags, 0x01u);
  EXPECT_EQ(nan.sign, 1u);
  // Fraction bit 0 of a float64 is 51 places below its quiet bit. Counting 51 down from bit 62
  // gives bit 11, hence 0x800.
  EXPECT_EQ(commonNaNToFloatx80(nan), X80(0xFFFF, 0xC000000000000800ULL));
  EXPECT_EQ(commonNaNToFloat128(nan), F128(0xFFFF800000000000ULL, 0x1000000000000000ULL));
  // The payload bit is too low to fit in float32 and is dropped. The quiet bit keeps the fraction
  // nonzero, so the result remains a NaN instead of turning into infinity.
  EXPECT_EQ(commonNaNToFloat32(nan), 0xFFC00000u);
  status = makeStatus();
  const SoftFloatCommonNaN quiet = float32ToCommonNaN(0x7FC00123u, &status);
  EXPECT_EQ(status.raisedFlags, 0u);
  // Widening moves the fraction left by 52 - 23 = 29 bits: 0x123 << 29 is 0x2460000000.
  EXPECT_EQ(commonNaNToFloat64(quiet), 0x7FF8002460000000ULL);
  EXPECT_EQ(commonNaNToFloat32(quiet), 0x7FC00123u);
  // Payload bits in both words must survive the round trip, so the common form needs more than 64
  // bits of payload.
  const SoftFloatCommonNaN wide = float128ToCommonNaN(F128(0x7FFF800000000001ULL, 0x8000000000000000ULL), &status);
  EXPECT_EQ(commonNaNToFloat128(wide), F128(0x7FFF800000000001ULL, 0x8000000000000000ULL));
  EXPECT_EQ(commonNaNToFloatx80(floatx80ToCommonNaN(X80(0x7FFF, 0xC000000000000003ULL), &status)),
            X80(0x7FFF, 0xC000000000000003ULL));
}
