// Conversions between the formats and integers, and comparisons.
#include <gtest/gtest.h>

#include "SoftFloatTestSupport.h"

namespace {

// One row of a conversion table. The converter is held as a plain function pointer, so a row fits
// just those functions that take a status pointer; the integer conversions that take none, such as
// int32_to_floatx80, are checked by direct calls instead.
template <typename In, typename Out>
struct ConversionCase {
  const char* name;
  Out (*convert)(In, SoftFloatStatus*);
  In input;
  // Rounding mode number: 0 is nearest with ties to even, 1 is down, 2 is up and 3 is toward zero.
  // The round_to_zero functions have to give the same result whatever stands here.
  std::uint32_t mode;
  Out expected;
  // The complete set of flags the call must leave, not a minimum: 0x01 invalid, 0x08 overflow,
  // 0x10 underflow, 0x20 inexact. An overflow is therefore written 0x28 and a tiny inexact result
  // 0x30.
  std::uint32_t flags;
};

// Runs a whole table. Taking the array by reference lets the compiler deduce both formats and the
// row count N, so rows can be added without keeping a length in step.
template <typename In, typename Out, std::size_t N>
void checkConversions(const ConversionCase<In, Out> (&cases)[N]) {
  for (const ConversionCase<In, Out>& c : cases) {
    // A new status per row keeps the flags of one row out of the next. The 24-bit precision
    // control must not affect a conversion: 1 + 2^-60 still has to reach floatx80 with low word
    // 0x8000000000000008.
    SoftFloatStatus status = makeStatus(c.mode, softFloatPrecision24);
    const Out got = c.convert(c.input, &status);
    // Both checks are non-fatal, so a failing row does not hide the rows after it; the name and
    // mode in the message tell which row it was.
    EXPECT_TRUE(got == c.expected) << c.name << " mode " << c.mode;
    EXPECT_EQ(status.raisedFlags, c.flags) << c.name << " mode " << c.mode;
  }
}

// The exponent field is biased by 0x3FFF, so 0x401E stands for 31. Bit 63 of the low word is the
// stored integer bit, which makes this significand exactly 1.0.
const floatx80 twoTo31 = X80(0x401E, 0x8000000000000000ULL);
const floatx80 twoTo63 = X80(0x403E, 0x8000000000000000ULL);

}  // namespace

// The two families answer out-of-range input differently. The rounding 32-bit function returns
// INT32_MIN for either sign and for NaN, while the truncating ones saturate by sign and turn NaN
// into the maximum, even when its sign bit is set.
TEST(SoftFloatConversions, Floatx80ToIntegers) {
  // Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. In the row for -2^31-1, bit 32
  // of the low word weighs 2^(31-63+32) = 1, the first integer below the range. An invalid result
  // carries 0x01 alone, without inexact.
  const ConversionCase<floatx80, std::int32_t> to32[] = {
      {"2^31", floatx80_to_int32, twoTo31, 0, INT32_MIN, 0x01},
      {"2^31 down", floatx80_to_int32, twoTo31, 1, INT32_MIN, 0x01},
      {"2^31 toward zero", floatx80_to_int32, twoTo31, 3, INT32_MIN, 0x01},
      {"-2^31", floatx80_to_int32, X80(0xC01E, 0x8000000000000000ULL), 0, INT32_MIN, 0},
      {"2.5", floatx80_to_int32, X80(0x4000, 0xA000000000000000ULL), 0, 2, 0x20},
      {"3.5", floatx80_to_int32, X80(0x4000, 0xE000000000000000ULL), 0, 4, 0x20},
      {"-2.5 down", floatx80_to_int32, X80(0xC000, 0xA000000000000000ULL), 1, -3, 0x20},
      {"2.5 up", floatx80_to_int32, X80(0x4000, 0xA000000000000000ULL), 2, 3, 0x20},
      {"quiet NaN", floatx80_to_int32, X80(0xFFFF, 0xC000000000000000ULL), 0, INT32_MIN, 0x01},
      {"-infinity", floatx80_to_int32, x80MinusInfinity, 0, INT32_MIN, 0x01},
      {"tiny up", floatx80_to_int32, X80(0x0000, 1), 2, 1, 0x20},
      {"2^31 truncating", floatx80_to_int32_round_to_zero, twoTo31, 0, INT32_MAX, 0x01},
      {"-2^31 truncating", floatx80_to_int32_round_to_zero, X80(0xC01E, 0x8000000000000000ULL), 0, INT32_MIN, 0},
      {"-2^31-1 truncating", floatx80_to_int32_round_to_zero, X80(0xC01E, 0x8000000100000000ULL), 0, INT32_MIN, 0x01},
      {"NaN truncating", floatx80_to_int32_round_to_zero, X80(0xFFFF, 0xC000000000000000ULL), 0, INT32_MAX, 0x01},
      {"-2.5 truncating", floatx80_to_int32_round_to_zero, X80(0xC000, 0xA000000000000000ULL), 2, -2, 0x20},
      {"-0.5 truncating", floatx80_to_int32_round_to_zero, X80(0xBFFE, 0x8000000000000000ULL), 0, 0, 0x20},
  };
  checkConversions(to32);
  // The rounding 64-bit function has two overflow results. From 2^64 up it saturates by sign, with
  // NaN going to INT64_MAX; between 2^63 and 2^64 it returns INT64_MIN even for positive input.
  // The significand of all ones under exponent 62 is 2^63-0.5, so rounding up crosses the limit
  // and is invalid, while rounding down gives INT64_MAX and is just inexact.
  const ConversionCase<floatx80, std::int64_t> to64[] = {
      {"2^63", floatx80_to_int64, twoTo63, 0, INT64_MIN, 0x01},
      {"2^64 early exit", floatx80_to_int64, X80(0x403F, 0x8000000000000000ULL), 0, INT64_MAX, 0x01},
      {"-2^64 early exit", floatx80_to_int64, X80(0xC03F, 0x8000000000000000ULL), 0, INT64_MIN, 0x01},
      {"NaN early exit", floatx80_to_int64, X80(0xFFFF, 0xC000000000000000ULL), 0, INT64_MAX, 0x01},
      {"-infinity early exit", floatx80_to_int64, x80MinusInfinity, 0, INT64_MIN, 0x01},
      {"2^63-0.5 up", floatx80_to_int64, X80(0x403D, 0xFFFFFFFFFFFFFFFFULL), 2, INT64_MIN, 0x01},
      {"2^63-0.5 down", floatx80_to_int64, X80(0x403D, 0xFFFFFFFFFFFFFFFFULL), 1, INT64_MAX, 0x20},
      {"-2^63", floatx80_to_int64, X80(0xC03E, 0x8000000000000000ULL), 0, INT64_MIN, 0},
      {"1.5", floatx80_to_int64, X80(0x3FFF, 0xC000000000000000ULL), 0, 2, 0x20},
      {"-2^63 truncating", floatx80_to_int64_round_to_zero, X80(0xC03E, 0x8000000000000000ULL), 0, INT64_MIN, 0},
      {"2^63 truncating", floatx80_to_int64_round_to_zero, twoTo63, 0, INT64_MAX, 0x01},
      {"NaN truncating", floatx80_to_int64_round_to_zero, X80(0xFFFF, 0xC000000000000001ULL), 0, INT64_MAX, 0x01},
      {"-2^63-1 truncating", floatx80_to_int64_round_to_zero, X80(0xC03E, 0x8000000000000001ULL), 0, INT64_MIN, 0x01},
      {"2^62+0.5 truncating", floatx80_to_int64_round_to_zero, X80(0x403D, 0x8000000000000001ULL), 2,
       INT64_C(0x4000000000000000), 0x20},
  };
  checkConversions(to64);
}

TEST(SoftFloatConversions, OtherFormatsToIntegers) {
  // Range is judged after rounding. -2^31-0.5 becomes INT32_MIN with inexact when truncated or
  // rounded to nearest, but rounding down reaches -2^31-1, which does not fit and is invalid.
  // Negative zero converts without a flag, whereas -0.9 also gives 0 but is inexact.
  const ConversionCase<float64, std::int32_t> from64[] = {
      {"-0.9 truncating", float64_to_int32_round_to_zero, 0xBFECCCCCCCCCCCCDULL, 0, 0, 0x20},
      {"-0.0 truncating", float64_to_int32_round_to_zero, 0x8000000000000000ULL, 0, 0, 0},
      {"2^31 truncating", float64_to_int32_round_to_zero, 0x41E0000000000000ULL, 0, INT32_MAX, 0x01},
      {"-2^31-0.5 truncating", float64_to_int32_round_to_zero, 0xC1E0000000100000ULL, 0, INT32_MIN, 0x20},
      {"NaN truncating", float64_to_int32_round_to_zero, 0xFFF8000000000000ULL, 0, INT32_MAX, 0x01},
      {"-2^31-0.5 nearest", float64_to_int32, 0xC1E0000000100000ULL, 0, INT32_MIN, 0x20},
      {"-2^31-0.5 down", float64_to_int32, 0xC1E0000000100000ULL, 1, INT32_MIN, 0x01},
      {"subnormal down", float64_to_int32, 0x8000000000000001ULL, 1, -1, 0x20},
  };
  checkConversions(from64);
  // At exponent 62 the last fraction bit of a float64 weighs 2^(62-52) = 2^10, so the row 2^62 +
  // 2^10 is an integer already and must convert exactly, with no flag.
  const ConversionCase<float64, std::int64_t> from64To64[] = {
      {"-2^63", float64_to_int64, 0xC3E0000000000000ULL, 0, INT64_MIN, 0},
      {"2^63", float64_to_int64, 0x43E0000000000000ULL, 0, INT64_MIN, 0x01},
      {"2^64 early exit", float64_to_int64, 0x43F0000000000000ULL, 0, INT64_MAX, 0x01},
      {"-infinity early exit", float64_to_int64, 0xFFF0000000000000ULL, 0, INT64_MIN, 0x01},
      {"NaN early exit", float64_to_int64, 0xFFF8000000000000ULL, 0, INT64_MAX, 0x01},
      {"2^62 + 2^10", float64_to_int64, 0x43D0000000000001ULL, 0, INT64_C(0x4000000000000400), 0},
      {"-2^63 truncating", float64_to_int64_round_to_zero, 0xC3E0000000000000ULL, 0, INT64_MIN, 0},
      {"2^63 truncating", float64_to_int64_round_to_zero, 0x43E0000000000000ULL, 0, INT64_MAX, 0x01},
      {"-1.5 truncating", float64_to_int64_round_to_zero, 0xBFF8000000000000ULL, 0, -1, 0x20},
  };
  checkConversions(from64To64);
  // 0.5 and 1.5 are both ties: the even neighbours are 0 and 2. -2^31 is the one value of that
  // magnitude that fits, so it converts without a flag while +2^31 is invalid.
  const ConversionCase<float32, std::int32_t> from32[] = {
      {"-2^31 truncating", float32_to_int32_round_to_zero, 0xCF000000u, 0, INT32_MIN, 0},
      {"2^31 truncating", float32_to_int32_round_to_zero, 0x4F000000u, 0, INT32_MAX, 0x01},
      {"NaN truncating", float32_to_int32_round_to_zero, 0xFFC00000u, 0, INT32_MAX, 0x01},
      {"1.5 truncating", float32_to_int32_round_to_zero, 0x3FC00000u, 0, 1, 0x20},
      {"0.5 nearest", float32_to_int32, 0x3F000000u, 0, 0, 0x20},
      {"1.5 nearest", float32_to_int32, 0x3FC00000u, 0, 2, 0x20},
      {"2^31", float32_to_int32, 0x4F000000u, 0, INT32_MIN, 0x01},
  };
  checkConversions(from32);
  // A float32 has no value between 2^63 and the next one 2^40 higher, so the range edge is tested
  // with the powers of two themselves. Rounding -1.5 up moves toward zero, to -1.
  const ConversionCase<float32, std::int64_t> from32To64[] = {
      {"-2^63 truncating", float32_to_int64_round_to_zero, 0xDF000000u, 0, INT64_MIN, 0},
      {"2^63 truncating", float32_to_int64_round_to_zero, 0x5F000000u, 0, INT64_MAX, 0x01},
      {"2^64 early exit", float32_to_int64, 0x5F800000u, 0, INT64_MAX, 0x01},
      {"-1.5 up", float32_to_int64, 0xBFC00000u, 2, -1, 0x20},
  };
  checkConversions(from32To64);
  // The discarded part can sit entirely in the last bit of the low word. That bit alone must lift
  // 2 to 3 when rounding up, and must set inexact when truncating.
  const ConversionCase<float128, std::int32_t> from128[] = {
      {"2.5", float128_to_int32, F128(0x4000400000000000ULL, 0), 0, 2, 0x20},
      {"2 + 2^-112", float128_to_int32, F128(0x4000000000000000ULL, 1), 2, 3, 0x20},
      {"2^31 truncating", float128_to_int32_round_to_zero, F128(0x401E000000000000ULL, 0), 0, INT32_MAX, 0x01},
      {"-2^31 truncating", float128_to_int32_round_to_zero, F128(0xC01E000000000000ULL, 0), 0, INT32_MIN, 0},
      {"-1 - 2^-112 truncating", float128_to_int32_round_to_zero, F128(0xBFFF000000000000ULL, 1), 0, -1, 0x20},
  };
  checkConversions(from128);
  // At exponent 63 the last bit weighs 2^(63-112) = 2^-49 and bit 49 of the low word weighs 1. So
  // a low word of 1 truncates to INT64_MIN with inexact, and 0x0002000000000000 is a whole unit
  // too far and invalid.
  const ConversionCase<float128, std::int64_t> from128To64[] = {
      {"-2^63 - 2^-49 truncating", float128_to_int64_round_to_zero, F128(0xC03E000000000000ULL, 1), 0, INT64_MIN, 0x20},
      {"-2^63 - 1 truncating", float128_to_int64_round_to_zero, F128(0xC03E000000000000ULL, 0x0002000000000000ULL), 0,
       INT64_MIN, 0x01},
      {"2^62 + 0.5 truncating", float128_to_int64_round_to_zero, F128(0x403D000000000000ULL, 0x0002000000000000ULL), 0,
       INT64_C(0x4000000000000000), 0x20},
      {"2^63", float128_to_int64, F128(0x403E000000000000ULL, 0), 0, INT64_MIN, 0x01},
      {"2^64 early exit", float128_to_int64, F128(0x403F000000000000ULL, 0), 0, INT64_MAX, 0x01},
      {"2^62 + 0.5 up", float128_to_int64, F128(0x403D000000000000ULL, 0x0002000000000000ULL), 2,
       INT64_C(0x4000000000000001), 0x20},
  };
  checkConversions(from128To64);
}

// Conversions whose target has enough significand bits for every input take no status, since they
// cannot round. Those into float64 from 64 bits, or into float32, can lose bits and go through the
// tables.
TEST(SoftFloatConversions, IntegersToFloatingPoint) {
  EXPECT_EQ(int64_to_floatx80(INT64_MIN), X80(0xC03E, 0x8000000000000000ULL));
  EXPECT_EQ(int64_to_floatx80(0), x80PlusZero);
  EXPECT_EQ(int32_to_floatx80(-1), X80(0xBFFF, 0x8000000000000000ULL));
  EXPECT_EQ(int32_to_floatx80(INT32_MIN), X80(0xC01E, 0x8000000000000000ULL));
  EXPECT_EQ(int32_to_float64(INT32_MIN), 0xC1E0000000000000ULL);
  EXPECT_EQ(int32_to_float64(3), 0x4008000000000000ULL);
  EXPECT_EQ(int32_to_float128(-3), F128(0xC000800000000000ULL, 0));
  EXPECT_EQ(int64_to_float128(INT64_MIN), F128(0xC03E000000000000ULL, 0));
  // 2^63-1 has 63 one bits: the first is implied, 48 fill the high word's fraction and the last 14
  // go to the top of the low word, hence 0xFFFC.
  EXPECT_EQ(int64_to_float128(INT64_MAX), F128(0x403DFFFFFFFFFFFFULL, 0xFFFC000000000000ULL));
  // 2^53+1 lies midway between the neighbours 2^53 and 2^53+2. Nearest takes the even encoding
  // ending in 0, and rounding up takes the one ending in 1.
  const ConversionCase<std::int64_t, float64> to64[] = {
      {"2^53+1 nearest", int64_to_float64, (INT64_C(1) << 53) + 1, 0, 0x4340000000000000ULL, 0x20},
      {"2^53+1 up", int64_to_float64, (INT64_C(1) << 53) + 1, 2, 0x4340000000000001ULL, 0x20},
      {"-2^63", int64_to_float64, INT64_MIN, 0, 0xC3E0000000000000ULL, 0},
      {"zero", int64_to_float64, 0, 0, 0, 0},
  };
  checkConversions(to64);
  const ConversionCase<std::int64_t, float32> to32[] = {
      {"2^24+1 down", int64_to_float32, (INT64_C(1) << 24) + 1, 1, 0x4B800000u, 0x20},
      {"2^24+1 up", int64_to_float32, (INT64_C(1) << 24) + 1, 2, 0x4B800001u, 0x20},
      {"-2^63", int64_to_float32, INT64_MIN, 0, 0xDF000000u, 0},
      {"2^23 exact", int64_to_float32, INT64_C(1) << 23, 0, 0x4B000000u, 0},
  };
  checkConversions(to32);
  // 2^31-1 needs 31 bits and float32 keeps 24. Toward zero gives (2^24-1) x 2^7 = 2^31-128;
  // nearest carries into the next exponent and gives 2^31.
  const ConversionCase<std::int32_t, float32> from32[] = {
      {"-2^31", int32_to_float32, INT32_MIN, 0, 0xCF000000u, 0},
      {"2^31-1 toward zero", int32_to_float32, INT32_MAX, 3, 0x4EFFFFFFu, 0x20},
      {"2^31-1 nearest", int32_to_float32, INT32_MAX, 0, 0x4F000000u, 0x20},
  };
  checkConversions(from32);
}

TEST(SoftFloatConversions, BetweenFormats) {
  // Inputs include encodings that are not normalised. The value counts, not the pattern: exponent
  // 0x4000 with low word 0x4000000000000000 is 2 x 0.5 = 1.0. A NaN payload moves right by 11
  // bits, so 0x801 leaves 1, and the quiet bit is set.
  const ConversionCase<floatx80, float64> x80To64[] = {
      {"smallest normal nearest", floatx80_to_float64, X80(0x0001, 0x8000000000000000ULL), 0, 0, 0x30},
      {"smallest normal up", floatx80_to_float64, X80(0x0001, 0x8000000000000000ULL), 2, 1, 0x30},
      {"largest overflow", floatx80_to_float64, X80(0x7FFE, 0xFFFFFFFFFFFFFFFFULL), 0, 0x7FF0000000000000ULL, 0x28},
      {"largest overflow toward zero", floatx80_to_float64, X80(0xFFFE, 0x8000000000000000ULL), 3,
       0xFFEFFFFFFFFFFFFFULL, 0x28},
      {"signalling NaN", floatx80_to_float64, X80(0xFFFF, 0x8000000000000801ULL), 0, 0xFFF8000000000001ULL, 0x01},
      {"pseudo-infinity", floatx80_to_float64, X80(0x7FFF, 0), 0, 0x7FF0000000000000ULL, 0},
      {"unnormal", floatx80_to_float64, X80(0x4000, 0x4000000000000000ULL), 0, 0x3FF0000000000000ULL, 0},
      {"unnormal zero", floatx80_to_float64, X80(0xFFFE, 0), 0, 0x8000000000000000ULL, 0},
      {"1 + 2^-53 tie", floatx80_to_float64, X80(0x3FFF, 0x8000000000000400ULL), 0, 0x3FF0000000000000ULL, 0x20},
  };
  checkConversions(x80To64);
  // Widening is exact, but a signalling NaN is still made quiet and raises invalid. The smallest
  // subnormal, 2^-1074, becomes a normal number with exponent field 16383-1074 = 0x3BCD.
  const ConversionCase<float64, floatx80> to80[] = {
      {"signalling NaN", float64_to_floatx80, 0x7FF0000000000001ULL, 0, X80(0x7FFF, 0xC000000000000800ULL), 0x01},
      {"smallest subnormal", float64_to_floatx80, 1, 0, X80(0x3BCD, 0x8000000000000000ULL), 0},
      {"-infinity", float64_to_floatx80, 0xFFF0000000000000ULL, 0, x80MinusInfinity, 0},
      {"-0", float64_to_floatx80, 0x8000000000000000ULL, 0, x80MinusZero, 0},
  };
  checkConversions(to80);
  const ConversionCase<float128, floatx80> from128[] = {
      // 64 bits kept even with 24-bit precision control.
      {"1 + 2^-60", float128_to_floatx80, F128(0x3FFF000000000000ULL, 1ULL << 52), 0,
       X80(0x3FFF, 0x8000000000000008ULL), 0},
      {"1 + 2^-64 + 2^-112 up", float128_to_floatx80, F128(0x3FFF000000000000ULL, (1ULL << 48) | 1), 2,
       X80(0x3FFF, 0x8000000000000001ULL), 0x20},
      {"subnormal", float128_to_floatx80, F128(0, 1), 2, X80(0x0000, 1), 0x30},
      {"quiet NaN", float128_to_floatx80, F128(0x7FFF800000000001ULL, 0), 0, X80(0x7FFF, 0xC000000000008000ULL), 0},
  };
  checkConversions(from128);
  // The 63 fraction bits move left by 49 places to fill the 112 of float128, so a lowest bit of 1
  // lands at 0x0002000000000000. The exponent field is carried over unchanged, for subnormals as
  // well.
  const ConversionCase<floatx80, float128> x80To128[] = {
      {"1.5", floatx80_to_float128, X80(0x3FFF, 0xC000000000000000ULL), 0, F128(0x3FFF800000000000ULL, 0), 0},
      // The integer bit is dropped: the unnormal 1.0 becomes 3.0.
      {"unnormal", floatx80_to_float128, X80(0x4000, 0x4000000000000000ULL), 0, F128(0x4000800000000000ULL, 0), 0},
      {"low bits", floatx80_to_float128, X80(0x8000, 0x0000000000000001ULL), 0,
       F128(0x8000000000000000ULL, 0x0002000000000000ULL), 0},
      {"signalling NaN", floatx80_to_float128, X80(0x7FFF, 0x8000000000000001ULL), 0,
       F128(0x7FFF800000000000ULL, 0x0002000000000000ULL), 0x01},
  };
  checkConversions(x80To128);
  // 2^-150 is half the smallest float32 subnormal, a tie that goes to zero when nearest. The
  // overflow row is midway between the largest float32 and 2^128, and that tie goes up to
  // infinity.
  const ConversionCase<float64, float32> to32[] = {
      {"tiny nearest", float64_to_float32, 0x3690000000000000ULL, 0, 0, 0x30},
      {"tiny up", float64_to_float32, 0x3690000000000000ULL, 2, 1, 0x30},
      {"largest", float64_to_float32, 0x47EFFFFFE0000000ULL, 0, 0x7F7FFFFFu, 0},
      {"overflow", float64_to_float32, 0x47EFFFFFF0000000ULL, 0, 0x7F800000u, 0x28},
      {"quiet NaN", float64_to_float32, 0xFFF8000020000000ULL, 0, 0xFFC00001u, 0},
  };
  checkConversions(to32);
  // One status collects the flags of all the calls below, so the last check covers them together.
  SoftFloatStatus status = makeStatus();
  EXPECT_EQ(float32_to_float64(0x00000001u, &status), 0x36A0000000000000ULL);
  EXPECT_EQ(float32_to_float128(0x80000001u, &status), F128(0xBF6A000000000000ULL, 0));
  EXPECT_EQ(float64_to_float128(0x0000000000000001ULL, &status), F128(0x3BCD000000000000ULL, 0));
  EXPECT_EQ(float64_to_float128(0x3FF0000000000001ULL, &status), F128(0x3FFF000000000000ULL, 0x1000000000000000ULL));
  // The 2^-112 is lost here, which is the one inexact step in this group. The last conversion
  // gives 2^-126, exactly the smallest normal float32, and so must not raise underflow.
  EXPECT_EQ(float128_to_float64(F128(0x3FFF000000000000ULL, 1), &status), 0x3FF0000000000000ULL);
  EXPECT_EQ(float128_to_float32(F128(0xC07E000000000000ULL, 0), &status), 0xFF000000u);
  EXPECT_EQ(floatx80_to_float32(X80(0x3F81, 0x8000000000000000ULL), &status), 0x00800000u);
  EXPECT_EQ(status.raisedFlags, 0x20u);
}

// First come ordered operands, which must raise nothing, then NaNs. Zeros of opposite sign are
// equal, and for two negative numbers the larger magnitude is the smaller value.
TEST(SoftFloatComparisons, ZerosNaNsAndEncodings) {
  SoftFloatStatus status = makeStatus();
  EXPECT_EQ(floatx80_lt(x80MinusZero, x80PlusZero, &status), 0);
  EXPECT_EQ(floatx80_le(x80MinusZero, x80PlusZero, &status), 1);
  EXPECT_EQ(floatx80_eq(x80MinusZero, x80PlusZero, &status), 1);
  EXPECT_EQ(floatx80_lt(X80(0xC000, 0x8000000000000000ULL), X80(0xBFFF, 0x8000000000000000ULL), &status), 1);
  EXPECT_EQ(floatx80_lt(x80MinusInfinity, x80MinusZero, &status), 1);
  EXPECT_EQ(floatx80_le(x80Two, x80One, &status), 0);
  // An unnormal and the normal of the same value compare unequal.
  EXPECT_EQ(floatx80_eq(x80One, X80(0x4000, 0x4000000000000000ULL), &status), 0);
  EXPECT_EQ(status.raisedFlags, 0u);

  // Bit 62 of the low word separates the two kinds of NaN: set means quiet, clear with other
  // fraction bits present means signalling.
  const floatx80 quiet = X80(0x7FFF, 0xC000000000000000ULL), signalling = X80(0x7FFF, 0x8000000000000001ULL);
  using Relation = int (*)(floatx80, floatx80, SoftFloatStatus*);
  struct Case {
    const char* name;
    Relation relation;
    // Flags expected for a quiet NaN. Plain eq accepts one silently while plain le and lt raise
    // invalid, so the suffixed variants are the opposite of their plain forms.
    std::uint32_t quietFlags;
  } cases[] = {{"eq", floatx80_eq, 0},
               {"le", floatx80_le, 0x01},
               {"lt", floatx80_lt, 0x01},
               {"eq_signaling", floatx80_eq_signaling, 0x01},
               {"le_quiet", floatx80_le_quiet, 0},
               {"lt_quiet", floatx80_lt_quiet, 0}};
  for (const Case& c : cases) {
    // The NaN is tried on both sides, and also against itself, because even identical NaN patterns
    // must compare as false.
    for (const floatx80& other : {x80One, quiet}) {
      status = makeStatus();
      EXPECT_EQ(c.relation(quiet, other, &status), 0) << c.name;
      EXPECT_EQ(c.relation(other, quiet, &status), 0) << c.name;
      EXPECT_EQ(status.raisedFlags, c.quietFlags) << c.name;
    }
    // A signalling NaN raises invalid in all six relations, the quiet ones included. The reset
    // stops a flag left by the loop above from satisfying this check.
    status = makeStatus();
    EXPECT_EQ(c.relation(x80One, signalling, &status), 0) << c.name;
    EXPECT_EQ(status.raisedFlags, 0x01u) << c.name;
  }
}

// The flag checks build on each other: the status runs on through the ordered and the quiet calls,
// which must leave it empty, until a float64_lt with a NaN sets invalid.
TEST(SoftFloatComparisons, OtherFormatsOrderAndNaNs) {
  SoftFloatStatus status = makeStatus();
  EXPECT_EQ(float32_eq(0x80000000u, 0, &status), 1);
  EXPECT_EQ(float32_lt(0xBF800000u, 0x3F800000u, &status), 1);
  EXPECT_EQ(float32_le(0xC0000000u, 0xBF800000u, &status), 1);
  EXPECT_EQ(float32_lt(0xBF800000u, 0xC0000000u, &status), 0);
  EXPECT_EQ(float64_lt(0x8000000000000000ULL, 0, &status), 0);
  EXPECT_EQ(float64_le(0x8000000000000000ULL, 0, &status), 1);
  EXPECT_EQ(float64_lt(0x0000000000000001ULL, 0x0010000000000000ULL, &status), 1);
  EXPECT_EQ(float128_eq(F128(0x8000000000000000ULL, 0), F128(0, 0), &status), 1);
  EXPECT_EQ(float128_lt(F128(0xC000000000000000ULL, 0), F128(0xBFFF000000000000ULL, 0), &status), 1);
  // The high words are equal here, so the low words must decide, compared as unsigned numbers.
  EXPECT_EQ(float128_le(F128(0x3FFF000000000000ULL, 1), F128(0x3FFF000000000000ULL, 0), &status), 0);
  EXPECT_EQ(float128_lt(F128(0x3FFF000000000000ULL, 0), F128(0x3FFF000000000000ULL, 1), &status), 1);
  EXPECT_EQ(status.raisedFlags, 0u);
  EXPECT_EQ(float64_eq(0x7FF8000000000000ULL, 0x7FF8000000000000ULL, &status), 0);
  EXPECT_EQ(float32_le_quiet(0x7FC00000u, 0, &status), 0);
  EXPECT_EQ(float128_lt_quiet(F128(0x7FFF800000000000ULL, 0), F128(0, 0), &status), 0);
  EXPECT_EQ(status.raisedFlags, 0u);
  EXPECT_EQ(float64_lt(0x7FF8000000000000ULL, 0, &status), 0);
  EXPECT_EQ(status.raisedFlags, 0x01u);
  // Without this reset the invalid flag from float64_lt would still be set, and the final check
  // would pass whatever float128_eq did.
  status = makeStatus();
  // The fraction bits in the high word are all zero, so the low word alone makes this a NaN rather
  // than infinity. Its quiet bit is clear, hence invalid even from eq.
  EXPECT_EQ(float128_eq(F128(0x7FFF000000000000ULL, 1), F128(0, 0), &status), 0);
  EXPECT_EQ(status.raisedFlags, 0x01u);
}
