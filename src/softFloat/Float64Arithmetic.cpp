// float64 addition, subtraction, multiplication, division and square root.
#include "softFloat/SoftFloatArithmetic.h"
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatRounding.h"

namespace {

// Computes on 64-bit floats, with a second word where products and remainders need 128 bits. Once
// special operands are out of the way, each routine aims for the form the rounding helper takes:
// integer bit at bit 62, ten bits below the last place, and an exponent one less than the biased
// result. Division and square root start from estimates and work out the exact remainder only when
// the low bits leave the rounding in doubt. Addition and subtraction choose between two shared
// magnitude routines by comparing signs.
constexpr std::uint64_t float64IntegerBit = 0x0010000000000000ULL;

// For invalid operations whose operands are not NaNs; these have no payload to pass on, so the
// default NaN is returned.
float64 invalidFloat64(SoftFloatStatus* status) {
  raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return float64_default_nan;
}

}  // namespace

// Fractions are raised by 9, one place short of the helper's position, to leave room for the
// carry. The caller has decided that the magnitudes add, so sign applies to the whole result.
float64 addFloat64Sigs(float64 a, float64 b, unsigned sign, SoftFloatStatus* status) {
  int aExp = extractFloat64Exp(a), bExp = extractFloat64Exp(b);
  std::uint64_t aSig = extractFloat64Frac(a) << 9, bSig = extractFloat64Frac(b) << 9;
  int expDiff = aExp - bExp;
  int zExp;
  if (expDiff > 0) {
    if (aExp == 0x7FF) return aSig ? propagateFloat64NaN(a, b, status) : a;
    // Fields 1 and 0 denote the same scale, so the distance to a subnormal is reduced by one and
    // no integer bit is set.
    if (bExp == 0)
      --expDiff;
    else
      bSig |= 0x2000000000000000ULL;
    bSig = shift64RightJamming(bSig, expDiff);
    zExp = aExp;
  } else if (expDiff < 0) {
    // The infinity takes sign and not b's own, which differs when a subtraction has been turned
    // into an addition.
    if (bExp == 0x7FF) return bSig ? propagateFloat64NaN(a, b, status) : packFloat64(sign, 0x7FF, 0);
    if (aExp == 0)
      ++expDiff;
    else
      aSig |= 0x2000000000000000ULL;
    aSig = shift64RightJamming(aSig, -expDiff);
    zExp = bExp;
  } else {
    if (aExp == 0x7FF) return (aSig | bSig) ? propagateFloat64NaN(a, b, status) : a;
    // Two subnormals (or zeros) add exactly; a carry simply gives the smallest normal.
    if (aExp == 0) return packFloat64(sign, 0, (aSig + bSig) >> 9);
    // Equal exponents make the sum at least 2, with the two integer bits added as one constant at
    // bit 62. This is why aExp is passed without subtracting one.
    return roundAndPackFloat64(sign, aExp, 0x4000000000000000ULL + aSig + bSig, status);
  }
  // Bit 61 of aSig is clear whichever operand is larger, so this supplies the larger one's integer
  // bit.
  aSig |= 0x2000000000000000ULL;
  std::uint64_t zSig = (aSig + bSig) << 1;
  --zExp;
  // The doubled sum has run into the sign bit, so the sum was 2 or more and was already in
  // position.
  if (std::int64_t(zSig) < 0) {
    zSig = aSig + bSig;
    ++zExp;
  }
  return roundAndPackFloat64(sign, zExp, zSig, status);
}

// Orders the operands by magnitude, subtracts and flips sign if b was larger: 3.0 - 5.0 comes in
// with sign 0 and leaves with sign 1.
float64 subFloat64Sigs(float64 a, float64 b, unsigned sign, SoftFloatStatus* status) {
  int aExp = extractFloat64Exp(a), bExp = extractFloat64Exp(b);
  std::uint64_t aSig = extractFloat64Frac(a) << 10, bSig = extractFloat64Frac(b) << 10;
  int expDiff = aExp - bExp;
  bool bBigger;
  if (expDiff > 0) {
    bBigger = false;
  } else if (expDiff < 0) {
    bBigger = true;
  } else {
    if (aExp == 0x7FF) return (aSig | bSig) ? propagateFloat64NaN(a, b, status) : invalidFloat64(status);
    // Subnormals have the scale of exponent 1. The integer bits this causes to be set on both
    // sides cancel.
    if (aExp == 0) aExp = bExp = 1;
    // The sign of an exact zero depends on the rounding mode alone: negative when rounding down,
    // positive otherwise.
    if (aSig == bSig) return packFloat64(softFloatRoundingMode(status) == softFloatRoundDown, 0, 0);
    bBigger = aSig < bSig;
  }
  std::uint64_t zSig;
  int zExp;
  if (bBigger) {
    if (bExp == 0x7FF) return bSig ? propagateFloat64NaN(a, b, status) : packFloat64(sign ^ 1, 0x7FF, 0);
    if (aExp == 0)
      ++expDiff;
    else
      aSig |= 0x4000000000000000ULL;
    // The sticky bit matters even for a very distant operand: without it the difference would look
    // exact, and directed rounding could go wrong.
    aSig = shift64RightJamming(aSig, -expDiff);
    bSig |= 0x4000000000000000ULL;
    zSig = bSig - aSig;
    zExp = bExp;
    sign ^= 1;
  } else {
    if (aExp == 0x7FF) return aSig ? propagateFloat64NaN(a, b, status) : a;
    if (bExp == 0)
      --expDiff;
    else
      bSig |= 0x4000000000000000ULL;
    bSig = shift64RightJamming(bSig, expDiff);
    aSig |= 0x4000000000000000ULL;
    zSig = aSig - bSig;
    zExp = aExp;
  }
  // The integer bit started at bit 62, so one is subtracted for the packing convention and nothing
  // for scaling. Leading zeros left by cancellation are removed by the helper.
  return normalizeRoundAndPackFloat64(sign, zExp - 1, zSig, status);
}

float64 float64_add(float64 a, float64 b, SoftFloatStatus* status) {
  const unsigned aSign = extractFloat64Sign(a);
  if (aSign == extractFloat64Sign(b)) return addFloat64Sigs(a, b, aSign, status);
  return subFloat64Sigs(a, b, aSign, status);
}

// a - b with unlike signs is a sum of magnitudes with a's sign, as in 5.0 - (-3.0).
float64 float64_sub(float64 a, float64 b, SoftFloatStatus* status) {
  const unsigned aSign = extractFloat64Sign(a);
  if (aSign == extractFloat64Sign(b)) return subFloat64Sigs(a, b, aSign, status);
  return addFloat64Sigs(a, b, aSign, status);
}

float64 float64_mul(float64 a, float64 b, SoftFloatStatus* status) {
  int aExp = extractFloat64Exp(a), bExp = extractFloat64Exp(b);
  std::uint64_t aSig = extractFloat64Frac(a), bSig = extractFloat64Frac(b);
  const unsigned zSign = extractFloat64Sign(a) ^ extractFloat64Sign(b);
  if (aExp == 0x7FF) {
    if (aSig || (bExp == 0x7FF && bSig)) return propagateFloat64NaN(a, b, status);
    if ((bExp | bSig) == 0) return invalidFloat64(status);
    return packFloat64(zSign, 0x7FF, 0);
  }
  if (bExp == 0x7FF) {
    if (bSig) return propagateFloat64NaN(a, b, status);
    if ((aExp | aSig) == 0) return invalidFloat64(status);
    return packFloat64(zSign, 0x7FF, 0);
  }
  if (aExp == 0) {
    if (aSig == 0) return packFloat64(zSign, 0, 0);
    normalizeFloat64Subnormal(aSig, aExp, aSig);
  }
  if (bExp == 0) {
    if (bSig == 0) return packFloat64(zSign, 0, 0);
    normalizeFloat64Subnormal(bSig, bExp, bSig);
  }
  // Removes one bias and assumes a product of at least 2. For 1.0 * 1.0 the high word is
  // 0x2000000000000000, so it is doubled and the exponent falls from 0x3FF to 0x3FE, packed as
  // 0x3FF.
  int zExp = aExp + bExp - 0x3FF;
  aSig = (aSig | float64IntegerBit) << 10;
  bSig = (bSig | float64IntegerBit) << 11;
  std::uint64_t zSig0, zSig1;
  mul64To128(aSig, bSig, zSig0, zSig1);
  // Folds the low word into a sticky bit before the possible doubling, which moves it up but does
  // not lose it.
  zSig0 |= zSig1 != 0;
  if (std::int64_t(zSig0 << 1) >= 0) {
    zSig0 <<= 1;
    --zExp;
  }
  return roundAndPackFloat64(zSign, zExp, zSig0, status);
}

float64 float64_div(float64 a, float64 b, SoftFloatStatus* status) {
  int aExp = extractFloat64Exp(a), bExp = extractFloat64Exp(b);
  std::uint64_t aSig = extractFloat64Frac(a), bSig = extractFloat64Frac(b);
  const unsigned zSign = extractFloat64Sign(a) ^ extractFloat64Sign(b);
  if (aExp == 0x7FF) {
    if (aSig) return propagateFloat64NaN(a, b, status);
    if (bExp == 0x7FF) return bSig ? propagateFloat64NaN(a, b, status) : invalidFloat64(status);
    return packFloat64(zSign, 0x7FF, 0);
  }
  if (bExp == 0x7FF) return bSig ? propagateFloat64NaN(a, b, status) : packFloat64(zSign, 0, 0);
  if (bExp == 0) {
    if (bSig == 0) {
      // Must come before the flag below, as 0/0 is invalid and not a division by zero.
      if ((aExp | aSig) == 0) return invalidFloat64(status);
      raiseSoftFloatFlags(softFloatFlagDivideByZero, status);
      return packFloat64(zSign, 0x7FF, 0);
    }
    normalizeFloat64Subnormal(bSig, bExp, bSig);
  }
  if (aExp == 0) {
    if (aSig == 0) return packFloat64(zSign, 0, 0);
    normalizeFloat64Subnormal(aSig, aExp, aSig);
  }
  int zExp = aExp - bExp + 0x3FD;
  aSig = (aSig | float64IntegerBit) << 10;
  bSig = (bSig | float64IntegerBit) << 11;
  // True when a's significand is at least b's, since b was shifted one place further. Halving a
  // keeps the dividend below the divisor, as the estimate requires, and is exact because the low
  // bits are clear.
  if (bSig <= aSig + aSig) {
    aSig >>= 1;
    ++zExp;
  }
  std::uint64_t zSig = estimateDiv128To64(aSig, 0, bSig);
  // The estimate may be slightly high. Nine bits lie below the halfway bit; when they hold more
  // than 2, the excess cannot alter the rounding, so the remainder is skipped.
  if ((zSig & 0x1FF) <= 2) {
    std::uint64_t term0, term1, rem0, rem1;
    mul64To128(bSig, zSig, term0, term1);
    sub128(aSig, 0, term0, term1, rem0, rem1);
    while (std::int64_t(rem0) < 0) {
      --zSig;
      add128(rem0, rem1, 0, bSig, rem0, rem1);
    }
    // The corrected remainder is smaller than the divisor and fits in rem1, so rem0 need not be
    // tested.
    zSig |= rem1 != 0;
  }
  return roundAndPackFloat64(zSign, zExp, zSig, status);
}

float64 float64_sqrt(float64 a, SoftFloatStatus* status) {
  int aExp = extractFloat64Exp(a);
  std::uint64_t aSig = extractFloat64Frac(a);
  const unsigned aSign = extractFloat64Sign(a);
  if (aExp == 0x7FF) {
    if (aSig) return propagateFloat64NaN(a, status);
    if (!aSign) return a;
    return invalidFloat64(status);
  }
  if (aSign) {
    // Negative zero passes through unchanged, while any other negative operand is invalid.
    if ((aExp | aSig) == 0) return a;
    return invalidFloat64(status);
  }
  if (aExp == 0) {
    if (aSig == 0) return 0;
    normalizeFloat64Subnormal(aSig, aExp, aSig);
  }
  // For 1.0 the halved exponent is 0, giving 0x3FE, which packs as 0x3FF. For 2.0 it also rounds
  // down to 0, and the factor of 2 stays in the significand.
  const int zExp = ((aExp - 0x3FF) >> 1) + 0x3FE;
  aSig |= float64IntegerBit;
  std::uint64_t zSig = estimateSqrt32(aExp, std::uint32_t(aSig >> 21));
  // The even biased exponents, whose unbiased value is odd, get one more place for that factor of
  // 2. The integer bit of the root then lands at bit 62.
  aSig <<= 9 - (aExp & 1);
  // A Newton step: half of the first estimate plus half of a divided by it, scaled by the choice
  // of shifts.
  zSig = estimateDiv128To64(aSig, 0, zSig << 32) + (zSig << 30);
  // With more than 5 in the nine bits below halfway, the estimate's error cannot reach the halfway
  // bit or make the tail zero.
  if ((zSig & 0x1FF) <= 5) {
    std::uint64_t doubleZSig = zSig << 1;
    std::uint64_t term0, term1, rem0, rem1;
    mul64To128(zSig, zSig, term0, term1);
    sub128(aSig, 0, term0, term1, rem0, rem1);
    while (std::int64_t(rem0) < 0) {
      --zSig;
      doubleZSig -= 2;
      // The old root squared exceeds the new one squared by twice the new root plus one, which is
      // added back across both words.
      add128(rem0, rem1, zSig >> 63, doubleZSig | 1, rem0, rem1);
    }
    zSig |= (rem0 | rem1) != 0;
  }
  return roundAndPackFloat64(0, zExp, zSig, status);
}
