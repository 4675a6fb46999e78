// float128 addition, subtraction, multiplication, division and square root.
#include "softFloat/SoftFloatArithmetic.h"
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatRounding.h"

namespace {

// Works on 128-bit floats split into two 64-bit words, the upper one holding 48 fraction bits
// below its exponent and sign. NaNs and infinities are settled first; finite values then become
// integer significands, and the result goes to a rounding helper with a third word for the bits
// below the last place. That helper takes the integer bit at bit 48 and an exponent one below the
// biased result, since the integer bit carries into the exponent field when packed. Addition and
// subtraction compare signs and share two routines that add or subtract magnitudes.
constexpr std::uint64_t float128IntegerBit = 0x0001000000000000ULL;

// Serves operations with no meaningful result on operands that are not NaNs, such as infinity
// minus infinity or 0/0. NaN operands go through propagateFloat128NaN instead.
float128 invalidFloat128(SoftFloatStatus* status) {
  raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return float128DefaultNaN();
}

}  // namespace

// Adds magnitudes and gives the result the caller's sign. The sign of b is not consulted, because
// float128_sub also comes here with operands of opposite sign.
float128 addFloat128Sigs(float128 a, float128 b, unsigned sign, SoftFloatStatus* status) {
  int aExp = extractFloat128Exp(a), bExp = extractFloat128Exp(b);
  std::uint64_t aSig0 = extractFloat128Frac0(a), aSig1 = extractFloat128Frac1(a);
  std::uint64_t bSig0 = extractFloat128Frac0(b), bSig1 = extractFloat128Frac1(b);
  int expDiff = aExp - bExp;
  int zExp;
  std::uint64_t zSig0, zSig1, zSig2 = 0;
  if (expDiff > 0) {
    if (aExp == 0x7FFF) return (aSig0 | aSig1) ? propagateFloat128NaN(a, b, status) : a;
    // Exponent field 0 has the same scale as field 1 but no integer bit, so a subnormal is one
    // place nearer than the fields suggest. With fields 1 and 0 the distance becomes 0.
    if (bExp == 0)
      --expDiff;
    else
      bSig0 |= float128IntegerBit;
    shift128ExtraRightJamming(bSig0, bSig1, 0, expDiff, bSig0, bSig1, zSig2);
    zExp = aExp;
  } else if (expDiff < 0) {
    if (bExp == 0x7FFF) {
      if (bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
      // Packed from sign rather than returned as b, whose own sign is the wrong one when the call
      // came from a subtraction.
      return packFloat128(sign, 0x7FFF, 0, 0);
    }
    if (aExp == 0)
      ++expDiff;
    else
      aSig0 |= float128IntegerBit;
    shift128ExtraRightJamming(aSig0, aSig1, 0, -expDiff, aSig0, aSig1, zSig2);
    zExp = bExp;
  } else {
    if (aExp == 0x7FFF) return (aSig0 | aSig1 | bSig0 | bSig1) ? propagateFloat128NaN(a, b, status) : a;
    add128(aSig0, aSig1, bSig0, bSig1, zSig0, zSig1);
    // Two subnormals (or zeros) add exactly; a carry simply gives the smallest normal.
    if (aExp == 0) return packFloat128(sign, 0, zSig0, zSig1);
    // The two integer bits left out of the fractions sum to 2, which is bit 49. For 1.0 + 1.0 the
    // shift below brings this to bit 48, and exponent 0x3FFF is packed as 0x4000, which is 2.0.
    zSig0 |= 0x0002000000000000ULL;
    shift128ExtraRightJamming(zSig0, zSig1, 0, 1, zSig0, zSig1, zSig2);
    return roundAndPackFloat128(sign, aExp, zSig0, zSig1, zSig2, status);
  }
  // Supplies the integer bit of the larger operand, whichever it is. Bit 48 of aSig0 is free here:
  // either a is the larger and its bit was not yet set, or a is the smaller and was aligned below
  // that place.
  aSig0 |= float128IntegerBit;
  add128(aSig0, aSig1, bSig0, bSig1, zSig0, zSig1);
  --zExp;
  // A sum of 2 or more needs one place to the right. 1.5 + 0.5 reaches 0x0002000000000000, so the
  // exponent goes back up to 0x3FFF and packs as 0x4000.
  if (zSig0 >= 0x0002000000000000ULL) {
    ++zExp;
    shift128ExtraRightJamming(zSig0, zSig1, zSig2, 1, zSig0, zSig1, zSig2);
  }
  return roundAndPackFloat128(sign, zExp, zSig0, zSig1, zSig2, status);
}

// Subtracts the smaller magnitude from the larger and flips sign when b is the larger. Both
// fractions move up 14 places, which puts the integer bit at bit 62 and leaves room below for the
// bits lost in alignment.
float128 subFloat128Sigs(float128 a, float128 b, unsigned sign, SoftFloatStatus* status) {
  int aExp = extractFloat128Exp(a), bExp = extractFloat128Exp(b);
  std::uint64_t aSig0, aSig1, bSig0, bSig1;
  shortShift128Left(extractFloat128Frac0(a), extractFloat128Frac1(a), 14, aSig0, aSig1);
  shortShift128Left(extractFloat128Frac0(b), extractFloat128Frac1(b), 14, bSig0, bSig1);
  int expDiff = aExp - bExp;
  bool bBigger;
  if (expDiff > 0) {
    bBigger = false;
  } else if (expDiff < 0) {
    bBigger = true;
  } else {
    if (aExp == 0x7FFF) {
      if (aSig0 | aSig1 | bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
      return invalidFloat128(status);
    }
    // Gives two subnormals their true scale. Both then receive an integer bit they do not have,
    // but the two cancel in the subtraction.
    if (aExp == 0) aExp = bExp = 1;
    if (eq128(aSig0, aSig1, bSig0, bSig1)) {
      // An exact zero difference is positive, except when rounding down, where it is negative.
      return packFloat128(softFloatRoundingMode(status) == softFloatRoundDown, 0, 0, 0);
    }
    bBigger = lt128(aSig0, aSig1, bSig0, bSig1);
  }
  std::uint64_t zSig0, zSig1;
  int zExp;
  if (bBigger) {
    if (bExp == 0x7FFF) {
      if (bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
      return packFloat128(sign ^ 1, 0x7FFF, 0, 0);
    }
    if (aExp == 0)
      ++expDiff;
    else
      aSig0 |= 0x4000000000000000ULL;
    // Lost bits are kept as a sticky bit, so a tiny operand still makes the difference inexact and
    // affects directed rounding.
    shift128RightJamming(aSig0, aSig1, -expDiff, aSig0, aSig1);
    bSig0 |= 0x4000000000000000ULL;
    sub128(bSig0, bSig1, aSig0, aSig1, zSig0, zSig1);
    zExp = bExp;
    sign ^= 1;
  } else {
    if (aExp == 0x7FFF) return (aSig0 | aSig1) ? propagateFloat128NaN(a, b, status) : a;
    if (bExp == 0)
      --expDiff;
    else
      bSig0 |= 0x4000000000000000ULL;
    shift128RightJamming(bSig0, bSig1, expDiff, bSig0, bSig1);
    aSig0 |= 0x4000000000000000ULL;
    sub128(aSig0, aSig1, bSig0, bSig1, zSig0, zSig1);
    zExp = aExp;
  }
  // The 14 takes back the scaling of the fractions and the 1 is the helper's exponent convention.
  // Cancellation can clear many leading bits, hence the normalising variant.
  return normalizeRoundAndPackFloat128(sign, zExp - 1 - 14, zSig0, zSig1, status);
}

float128 float128_add(float128 a, float128 b, SoftFloatStatus* status) {
  const unsigned aSign = extractFloat128Sign(a);
  if (aSign == extractFloat128Sign(b)) return addFloat128Sigs(a, b, aSign, status);
  return subFloat128Sigs(a, b, aSign, status);
}

// b keeps its own sign, so a NaN in b reaches the NaN rule unaltered; the sign comparison is
// simply the reverse of float128_add.
float128 float128_sub(float128 a, float128 b, SoftFloatStatus* status) {
  const unsigned aSign = extractFloat128Sign(a);
  if (aSign == extractFloat128Sign(b)) return subFloat128Sigs(a, b, aSign, status);
  return addFloat128Sigs(a, b, aSign, status);
}

float128 float128_mul(float128 a, float128 b, SoftFloatStatus* status) {
  int aExp = extractFloat128Exp(a), bExp = extractFloat128Exp(b);
  std::uint64_t aSig0 = extractFloat128Frac0(a), aSig1 = extractFloat128Frac1(a);
  std::uint64_t bSig0 = extractFloat128Frac0(b), bSig1 = extractFloat128Frac1(b);
  const unsigned zSign = extractFloat128Sign(a) ^ extractFloat128Sign(b);
  if (aExp == 0x7FFF) {
    if ((aSig0 | aSig1) || (bExp == 0x7FFF && (bSig0 | bSig1))) return propagateFloat128NaN(a, b, status);
    // Infinity times zero is invalid. The exponent is part of the test because a power of two also
    // has a zero fraction.
    if ((bExp | bSig0 | bSig1) == 0) return invalidFloat128(status);
    return packFloat128(zSign, 0x7FFF, 0, 0);
  }
  if (bExp == 0x7FFF) {
    if (bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
    if ((aExp | aSig0 | aSig1) == 0) return invalidFloat128(status);
    return packFloat128(zSign, 0x7FFF, 0, 0);
  }
  if (aExp == 0) {
    if ((aSig0 | aSig1) == 0) return packFloat128(zSign, 0, 0, 0);
    normalizeFloat128Subnormal(aSig0, aSig1, aExp, aSig0, aSig1);
  }
  if (bExp == 0) {
    if ((bSig0 | bSig1) == 0) return packFloat128(zSign, 0, 0, 0);
    normalizeFloat128Subnormal(bSig0, bSig1, bExp, bSig0, bSig1);
  }
  // Removes the doubled bias and one more for the packing convention: 1.0 * 1.0 gives 0x3FFF +
  // 0x3FFF - 0x4000 = 0x3FFE, packed as 0x3FFF.
  int zExp = aExp + bExp - 0x4000;
  aSig0 |= float128IntegerBit;
  // The 112 fraction bits of b now fill the two words exactly, and an integer bit left by
  // normalisation drops off the top. This lines the upper half of the product up with a's
  // significand.
  shortShift128Left(bSig0, bSig1, 16, bSig0, bSig1);
  std::uint64_t zSig0, zSig1, zSig2, zSig3;
  mul128To256(aSig0, aSig1, bSig0, bSig1, zSig0, zSig1, zSig2, zSig3);
  // b's integer bit, shifted to 2^128, contributes a itself to the upper half.
  add128(zSig0, zSig1, aSig0, aSig1, zSig0, zSig1);
  // The lowest word matters for rounding only as zero or not zero.
  zSig2 |= zSig3 != 0;
  // 1.5 * 1.5 arrives as 0x0002400000000000 and moves down to 0x0001200000000000, or 1.125, with
  // the exponent raised by one.
  if (zSig0 >= 0x0002000000000000ULL) {
    shift128ExtraRightJamming(zSig0, zSig1, zSig2, 1, zSig0, zSig1, zSig2);
    ++zExp;
  }
  return roundAndPackFloat128(zSign, zExp, zSig0, zSig1, zSig2, status);
}

float128 float128_div(float128 a, float128 b, SoftFloatStatus* status) {
  int aExp = extractFloat128Exp(a), bExp = extractFloat128Exp(b);
  std::uint64_t aSig0 = extractFloat128Frac0(a), aSig1 = extractFloat128Frac1(a);
  std::uint64_t bSig0 = extractFloat128Frac0(b), bSig1 = extractFloat128Frac1(b);
  const unsigned zSign = extractFloat128Sign(a) ^ extractFloat128Sign(b);
  if (aExp == 0x7FFF) {
    if (aSig0 | aSig1) return propagateFloat128NaN(a, b, status);
    if (bExp == 0x7FFF) {
      if (bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
      return invalidFloat128(status);
    }
    return packFloat128(zSign, 0x7FFF, 0, 0);
  }
  if (bExp == 0x7FFF) {
    if (bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
    return packFloat128(zSign, 0, 0, 0);
  }
  if (bExp == 0) {
    if ((bSig0 | bSig1) == 0) {
      // Zero over zero must be caught before the divide-by-zero flag is raised, as it is an
      // invalid operation instead.
      if ((aExp | aSig0 | aSig1) == 0) return invalidFloat128(status);
      raiseSoftFloatFlags(softFloatFlagDivideByZero, status);
      return packFloat128(zSign, 0x7FFF, 0, 0);
    }
    normalizeFloat128Subnormal(bSig0, bSig1, bExp, bSig0, bSig1);
  }
  if (aExp == 0) {
    if ((aSig0 | aSig1) == 0) return packFloat128(zSign, 0, 0, 0);
    normalizeFloat128Subnormal(aSig0, aSig1, aExp, aSig0, aSig1);
  }
  // Assumes a quotient below 1, to be corrected if a's significand is not the smaller. 1.0 / 1.0
  // starts at 0x3FFD, becomes 0x3FFE below and packs as 0x3FFF.
  int zExp = aExp - bExp + 0x3FFD;
  shortShift128Left(aSig0 | float128IntegerBit, aSig1, 15, aSig0, aSig1);
  shortShift128Left(bSig0 | float128IntegerBit, bSig1, 15, bSig0, bSig1);
  // The estimate needs a dividend below the divisor, or the quotient would not fit its word.
  // Halving loses nothing, since the shift by 15 left the low bits clear.
  if (le128(bSig0, bSig1, aSig0, aSig1)) {
    shift128Right(aSig0, aSig1, 1, aSig0, aSig1);
    ++zExp;
  }
  std::uint64_t zSig0 = estimateDiv128To64(aSig0, aSig1, bSig0);
  std::uint64_t term0, term1, term2, term3, rem0, rem1, rem2, rem3;
  mul128By64To192(bSig0, bSig1, zSig0, term0, term1, term2);
  sub192(aSig0, aSig1, 0, term0, term1, term2, rem0, rem1, rem2);
  // The estimate can be too large but not too small, so stepping down until the remainder is not
  // negative gives the exact upper word.
  while (std::int64_t(rem0) < 0) {
    --zSig0;
    add192(rem0, rem1, rem2, 0, bSig0, bSig1, rem0, rem1, rem2);
  }
  std::uint64_t zSig1 = estimateDiv128To64(rem1, rem2, bSig0);
  // The shift by 15 discards these bits, and the lower 14 lie below the halfway bit. If they
  // exceed 4, the small possible excess of the estimate changes neither the bits above nor the
  // fact that the tail is non-zero. Otherwise the exact remainder is needed.
  if ((zSig1 & 0x3FFF) <= 4) {
    mul128By64To192(bSig0, bSig1, zSig1, term1, term2, term3);
    sub192(rem1, rem2, 0, term1, term2, term3, rem1, rem2, rem3);
    while (std::int64_t(rem1) < 0) {
      --zSig1;
      add192(rem1, rem2, rem3, 0, bSig0, bSig1, rem1, rem2, rem3);
    }
    zSig1 |= (rem1 | rem2 | rem3) != 0;
  }
  std::uint64_t zSig2;
  shift128ExtraRightJamming(zSig0, zSig1, 0, 15, zSig0, zSig1, zSig2);
  return roundAndPackFloat128(zSign, zExp, zSig0, zSig1, zSig2, status);
}

float128 float128_sqrt(float128 a, SoftFloatStatus* status) {
  int aExp = extractFloat128Exp(a);
  std::uint64_t aSig0 = extractFloat128Frac0(a), aSig1 = extractFloat128Frac1(a);
  const unsigned aSign = extractFloat128Sign(a);
  if (aExp == 0x7FFF) {
    if (aSig0 | aSig1) return propagateFloat128NaN(a, status);
    if (!aSign) return a;
    return invalidFloat128(status);
  }
  if (aSign) {
    // The root of negative zero is negative zero; other negative values are invalid.
    if ((aExp | aSig0 | aSig1) == 0) return a;
    return invalidFloat128(status);
  }
  if (aExp == 0) {
    if ((aSig0 | aSig1) == 0) return packFloat128(0, 0, 0, 0);
    normalizeFloat128Subnormal(aSig0, aSig1, aExp, aSig0, aSig1);
  }
  // Halves the unbiased exponent, rounding down. For 4.0 the field is 0x4001, so this gives 1 +
  // 0x3FFE = 0x3FFF, packed as 0x4000, which is 2.0.
  const int zExp = ((aExp - 0x3FFF) >> 1) + 0x3FFE;
  aSig0 |= float128IntegerBit;
  std::uint64_t zSig0 = estimateSqrt32(aExp, std::uint32_t(aSig0 >> 17));
  // An odd unbiased exponent leaves a factor of 2 inside the root, so the significand goes one
  // place higher when the biased field is even. The root then has its integer bit at bit 62.
  shortShift128Left(aSig0, aSig1, 13 - (aExp & 1), aSig0, aSig1);
  // One Newton step: the mean of the first estimate z and a / z, which roughly doubles the number
  // of correct bits.
  zSig0 = estimateDiv128To64(aSig0, aSig1, zSig0 << 32) + (zSig0 << 30);
  std::uint64_t doubleZSig0 = zSig0 << 1;
  std::uint64_t term0, term1, term2, term3, rem0, rem1, rem2, rem3;
  mul64To128(zSig0, zSig0, term0, term1);
  sub128(aSig0, aSig1, term0, term1, rem0, rem1);
  while (std::int64_t(rem0) < 0) {
    --zSig0;
    doubleZSig0 -= 2;
    // Going from z + 1 to z raises the remainder by 2z + 1. The shifted-out top bit of 2z goes in
    // the upper word.
    add128(rem0, rem1, zSig0 >> 63, doubleZSig0 | 1, rem0, rem1);
  }
  std::uint64_t zSig1 = estimateDiv128To64(rem1, 0, doubleZSig0);
  if ((zSig1 & 0x1FFF) <= 5) {
    if (zSig1 == 0) zSig1 = 1;
    mul64To128(doubleZSig0, zSig1, term1, term2);
    sub128(rem1, 0, term1, term2, rem1, rem2);
    mul64To128(zSig1, zSig1, term2, term3);
    // Completes the square of the two-word root: the cross term went above, and the square of the
    // lower word goes here.
    sub192(rem1, rem2, 0, 0, term2, term3, rem1, rem2, rem3);
    while (std::int64_t(rem1) < 0) {
      --zSig1;
      shortShift128Left(0, zSig1, 1, term2, term3);
      term3 |= 1;
      term2 |= doubleZSig0;
      add192(rem1, rem2, rem3, 0, term2, term3, rem1, rem2, rem3);
    }
    // A non-zero remainder means the root is inexact; a perfect square leaves it at zero and adds
    // no sticky bit.
    zSig1 |= (rem1 | rem2 | rem3) != 0;
  }
  std::uint64_t zSig2;
  shift128ExtraRightJamming(zSig0, zSig1, 0, 14, zSig0, zSig1, zSig2);
  return roundAndPackFloat128(0, zExp, zSig0, zSig1, zSig2, status);
}
