// IEEE 754 remainder of the four formats. The result is always exact.
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatRemainder.h"
#include "softFloat/SoftFloatRounding.h"

namespace {

// Computes a - n*b, with n the integer nearest a/b and ties going to the even n, on raw encodings.
// NaNs, infinities and zeros are settled first; an infinite dividend or a zero divisor raises
// invalid and gives the default NaN. The float32 and float64 versions then widen both operands,
// let floatx80_rem do the work and narrow its result, while float128 has its own bitwise division.
// Both divisions reduce the dividend below the divisor, keep the quotient's low bit for ties, and
// may then swap the remainder for its complement with the sign flipped.
floatx80 invalidFloatx80(SoftFloatStatus* status) {
  raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return floatx80DefaultNaN();
}

}  // namespace

floatx80 floatx80_rem(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  int aExp = extractFloatx80Exp(a), bExp = extractFloatx80Exp(b);
  std::uint64_t aSig0 = extractFloatx80Frac(a), bSig = extractFloatx80Frac(b);
  unsigned zSign = extractFloatx80Sign(a);
  if (aExp == 0x7FFF) {
    if ((aSig0 << 1) || (bExp == 0x7FFF && (bSig << 1))) return propagateFloatx80NaN(a, b, status);
    return invalidFloatx80(status);
  }
  if (bExp == 0x7FFF) {
    if (bSig << 1) return propagateFloatx80NaN(a, b, status);
    return a;
  }
  if (bExp == 0 && bSig == 0) return invalidFloatx80(status);
  if (aExp == 0 && (aSig0 << 1) == 0) return a;
  // Subnormal, pseudo-denormal and unnormal operands at their value, the integer bit at 63.
  if (bSig == 0) return invalidFloatx80(status);  // an unnormal zero divisor
  if (bExp == 0) {
    normalizeFloatx80Subnormal(bSig, bExp, bSig);
  } else if ((bSig >> 63) == 0) {
    // Shifting the significand up and lowering the exponent equally keeps the value; the exponent
    // may go negative here, which the int holds.
    const int shift = countLeadingZeros64(bSig);
    bSig <<= shift;
    bExp -= shift;
  }
  if (aSig0 == 0) return a;  // an unnormal zero dividend
  if (aExp == 0) {
    normalizeFloatx80Subnormal(aSig0, aExp, aSig0);
  } else if ((aSig0 >> 63) == 0) {
    const int shift = countLeadingZeros64(aSig0);
    aSig0 <<= shift;
    aExp -= shift;
  }
  int expDiff = aExp - bExp;
  std::uint64_t aSig1 = 0;
  if (expDiff < 0) {
    // Two or more binades below b means |a| < |b| / 2, so n is 0 and a is its own remainder.
    if (expDiff < -1) return a;
    // One binade below, a can still exceed b / 2. It is aligned to b's exponent, and the bit
    // shifted out is kept in aSig1.
    shift128Right(aSig0, 0, 1, aSig0, aSig1);
    expDiff = 0;
  }
  // Both significands have bit 63 set, so the first quotient digit is 0 or 1. Subtracting leaves
  // aSig0 < bSig, which the 64-bit estimate needs to avoid saturating.
  std::uint64_t q = bSig <= aSig0;
  if (q) aSig0 -= bSig;
  std::uint64_t term0, term1;
  // Whole 62-bit quotient steps while more than 64 quotient bits remain.
  expDiff -= 64;
  while (expDiff > 0) {
    q = estimateDiv128To64(aSig0, aSig1, bSig);
    // The estimate can be up to 2 too large; lowering it keeps the subtraction from going
    // negative. The remainder then stays below 4 * bSig, which is why a step advances 62 bits and
    // not 64.
    q = q > 2 ? q - 2 : 0;
    mul64To128(bSig, q, term0, term1);
    sub128(aSig0, aSig1, term0, term1, aSig0, aSig1);
    shortShift128Left(aSig0, aSig1, 62, aSig0, aSig1);
    expDiff -= 62;
  }
  // Back to the count of quotient bits still due: a difference of 100 takes one 62-bit step and
  // leaves 38.
  expDiff += 64;
  if (expDiff > 0) {
    q = estimateDiv128To64(aSig0, aSig1, bSig);
    q = q > 2 ? q - 2 : 0;
    // Keeps just the top expDiff bits of the estimate; expDiff is 1 to 64 here, so the shift count
    // stays within 0 to 63.
    q >>= 64 - expDiff;
    mul64To128(bSig, q << (64 - expDiff), term0, term1);
    sub128(aSig0, aSig1, term0, term1, aSig0, aSig1);
    shortShift128Left(0, bSig, 64 - expDiff, term0, term1);
    // Makes up for the lowered estimate. q must count these subtractions too, because its parity
    // decides ties.
    while (le128(term0, term1, aSig0, aSig1)) {
      ++q;
      sub128(aSig0, aSig1, term0, term1, aSig0, aSig1);
    }
  } else {
    term0 = bSig;
    term1 = 0;
  }
  // The remainder or its complement to the divisor, whichever is smaller (on a tie, the
  // one that makes the quotient even).
  std::uint64_t alternate0, alternate1;
  sub128(term0, term1, aSig0, aSig1, alternate0, alternate1);
  // 5 rem 3 has remainder 2 and complement 1, giving -1. 6 rem 4 ties at 2 with q = 1, so n
  // becomes 2 and the result is -2; 10 rem 4 ties with q = 2 and stays +2. A zero remainder keeps
  // a's sign.
  if (lt128(alternate0, alternate1, aSig0, aSig1) || (eq128(alternate0, alternate1, aSig0, aSig1) && (q & 1))) {
    aSig0 = alternate0;
    aSig1 = alternate1;
    zSign ^= 1;
  }
  return normalizeRoundAndPackFloatx80(softFloatPrecision64, zSign, bExp + expDiff, aSig0, aSig1, status);
}

float32 float32_rem(float32 a, float32 b, SoftFloatStatus* status) {
  const int aExp = extractFloat32Exp(a), bExp = extractFloat32Exp(b);
  const std::uint32_t aSig = extractFloat32Frac(a), bSig = extractFloat32Frac(b);
  if (aExp == 0xFF) {
    if (aSig || (bExp == 0xFF && bSig)) return propagateFloat32NaN(a, b, status);
    raiseSoftFloatFlags(softFloatFlagInvalid, status);
    return float32_default_nan;
  }
  if (bExp == 0xFF) return bSig ? propagateFloat32NaN(a, b, status) : a;
  if (bExp == 0 && bSig == 0) {
    raiseSoftFloatFlags(softFloatFlagInvalid, status);
    return float32_default_nan;
  }
  if (aExp == 0 && aSig == 0) return a;
  // Both values are exact in floatx80 and so is their remainder, which fits float32 again.
  const floatx80 r = floatx80_rem(float32_to_floatx80(a, status), float32_to_floatx80(b, status), status);
  return floatx80_to_float32(r, status);
}

float64 float64_rem(float64 a, float64 b, SoftFloatStatus* status) {
  const int aExp = extractFloat64Exp(a), bExp = extractFloat64Exp(b);
  const std::uint64_t aSig = extractFloat64Frac(a), bSig = extractFloat64Frac(b);
  if (aExp == 0x7FF) {
    if (aSig || (bExp == 0x7FF && bSig)) return propagateFloat64NaN(a, b, status);
    raiseSoftFloatFlags(softFloatFlagInvalid, status);
    return float64_default_nan;
  }
  if (bExp == 0x7FF) return bSig ? propagateFloat64NaN(a, b, status) : a;
  if (bExp == 0 && bSig == 0) {
    raiseSoftFloatFlags(softFloatFlagInvalid, status);
    return float64_default_nan;
  }
  if (aExp == 0 && aSig == 0) return a;
  // The remainder is a multiple of the smaller operand unit and no larger than |a| or |b| / 2, so
  // narrowing it back loses nothing.
  const floatx80 r = floatx80_rem(float64_to_floatx80(a, status), float64_to_floatx80(b, status), status);
  return floatx80_to_float64(r, status);
}

float128 float128_rem(float128 a, float128 b, SoftFloatStatus* status) {
  int aExp = extractFloat128Exp(a), bExp = extractFloat128Exp(b);
  std::uint64_t aSig0 = extractFloat128Frac0(a), aSig1 = extractFloat128Frac1(a);
  std::uint64_t bSig0 = extractFloat128Frac0(b), bSig1 = extractFloat128Frac1(b);
  const unsigned aSign = extractFloat128Sign(a);
  if (aExp == 0x7FFF) {
    if ((aSig0 | aSig1) || (bExp == 0x7FFF && (bSig0 | bSig1))) return propagateFloat128NaN(a, b, status);
    raiseSoftFloatFlags(softFloatFlagInvalid, status);
    return float128DefaultNaN();
  }
  if (bExp == 0x7FFF) return (bSig0 | bSig1) ? propagateFloat128NaN(a, b, status) : a;
  if (bExp == 0) {
    if ((bSig0 | bSig1) == 0) {
      raiseSoftFloatFlags(softFloatFlagInvalid, status);
      return float128DefaultNaN();
    }
    normalizeFloat128Subnormal(bSig0, bSig1, bExp, bSig0, bSig1);
  }
  if (aExp == 0) {
    if ((aSig0 | aSig1) == 0) return a;
    normalizeFloat128Subnormal(aSig0, aSig1, aExp, aSig0, aSig1);
  }
  const int expDiff = aExp - bExp;
  if (expDiff < -1) return a;
  // Sets the implicit bit, bit 48 of the high word. The 15 bits above it leave room for the
  // one-bit shifts below.
  aSig0 |= 0x0001000000000000ULL;
  bSig0 |= 0x0001000000000000ULL;
  // Long division one quotient bit at a time, in units of b (or of b / 2 when a is in
  // the binade below b); only the remainder and the parity of the quotient are kept.
  std::uint64_t r0 = aSig0, r1 = aSig1, d0 = bSig0, d1 = bSig1;
  int zExp = bExp - 1;
  // Doubling the divisor instead of halving a keeps every bit of a. For 3 rem 4, r is 1.5 and d is
  // 2.0 in units of 2; the complement 0.5 gives -1.
  if (expDiff < 0) {
    shortShift128Left(d0, d1, 1, d0, d1);
    --zExp;
  }
  unsigned q = 0;
  if (le128(d0, d1, r0, r1)) {
    sub128(r0, r1, d0, d1, r0, r1);
    q = 1;
  }
  // r < d holds before each step, so after doubling one subtraction is enough. The step count
  // equals the exponent difference and can reach tens of thousands.
  for (int step = 0; step < expDiff; ++step) {
    shortShift128Left(r0, r1, 1, r0, r1);
    q = 0;
    if (le128(d0, d1, r0, r1)) {
      sub128(r0, r1, d0, d1, r0, r1);
      q = 1;
    }
  }
  std::uint64_t twice0, twice1;
  shortShift128Left(r0, r1, 1, twice0, twice1);
  unsigned zSign = aSign;
  // Compares 2r with d, since halving d could drop a bit.
  if (lt128(d0, d1, twice0, twice1) || (eq128(d0, d1, twice0, twice1) && q)) {
    sub128(d0, d1, r0, r1, r0, r1);
    zSign ^= 1;
  }
  return normalizeRoundAndPackFloat128(zSign, zExp, r0, r1, status);
}
