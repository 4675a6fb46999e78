// floatx80 addition, subtraction, multiplication, division and square root, rounded to
// the precision control. Finite operands are brought to a normalised significand first:
// subnormals and pseudo-denormals, and also unnormals, whose significand is taken at its
// face value. An unnormal zero (non-zero exponent, zero significand) is finite and not a
// zero for the special cases, while its value is zero.
#include "softFloat/SoftFloatArithmetic.h"
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatRounding.h"

namespace {

// Computes on 80-bit floats, whose 64-bit significand shows its integer bit explicitly at bit 63.
// Infinities, NaNs and true zeros are recognised from the raw fields; other operands are
// normalised into an exponent and significand pair for the arithmetic. Results go to the rounding
// helper with a second word of lower bits and the precision control from the status record. Unlike
// the narrower formats, the exponent handed over is the biased result itself, with nothing
// subtracted for packing.
constexpr std::uint64_t integerBit = 0x8000000000000000ULL;

floatx80 invalidFloatx80(SoftFloatStatus* status) {
  raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return floatx80DefaultNaN();
}

// Sets the explicit integer bit, which an infinity must have in this format.
floatx80 infinityFloatx80(unsigned sign) { return packFloatx80(sign, 0x7FFF, integerBit); }

// A finite operand with its significand moved up to bit 63; a zero significand stays 0.
struct Operand {
  // Still biased, but normalisation can take it to zero or below: field 1 with five leading zero
  // bits becomes -4. It must stay signed.
  int exp;
  std::uint64_t sig;
};

// Gives the arithmetic one form to handle, with value and significand scale in step. Callers must
// test sig for zero before relying on bit 63.
Operand normalisedOperand(floatx80 a) {
  Operand operand{extractFloatx80Exp(a), extractFloatx80Frac(a)};
  if (operand.exp == 0) {
    // A zero has no leading bit to move up, so it is left as it is.
    if (operand.sig) normalizeFloatx80Subnormal(operand.sig, operand.exp, operand.sig);
  } else if (operand.sig != 0 && (operand.sig & integerBit) == 0) {
    // Shifting up and lowering the exponent together keep the value: field 0x4000 with
    // 0x4000000000000000 becomes 0x3FFF with bit 63 set, which is 1.0.
    const int shift = countLeadingZeros64(operand.sig);
    operand.sig <<= shift;
    operand.exp -= shift;
  }
  return operand;
}

}  // namespace

// Adds magnitudes under the caller's sign. The operands can be swapped freely, since the order
// does not affect the sign.
floatx80 addFloatx80Sigs(floatx80 a, floatx80 b, unsigned sign, SoftFloatStatus* status) {
  const int aField = extractFloatx80Exp(a), bField = extractFloatx80Exp(b);
  if (aField == 0x7FFF) {
    // Shifting out the integer bit leaves the 63 bits that tell a NaN from an infinity.
    if ((a.low << 1) || (bField == 0x7FFF && (b.low << 1))) return propagateFloatx80NaN(a, b, status);
    return a;
  }
  if (bField == 0x7FFF) {
    if (b.low << 1) return propagateFloatx80NaN(a, b, status);
    return infinityFloatx80(sign);
  }
  const std::uint32_t precision = status->precisionControl;
  Operand x = normalisedOperand(a), y = normalisedOperand(b);
  if (y.sig == 0) {
    if (x.sig == 0) return packFloatx80(sign, 0, 0);
    // Adding zero still needs rounding, because x may have more bits than the precision control
    // allows.
    return roundAndPackFloatx80(precision, sign, x.exp, x.sig, 0, status);
  }
  if (x.sig == 0) return roundAndPackFloatx80(precision, sign, y.exp, y.sig, 0, status);
  if (x.exp < y.exp) {
    const Operand larger = y;
    y = x;
    x = larger;
  }
  std::uint64_t ySig, extra;
  // The bits shifted out of y go to extra and are not dropped, so the rounding sees them.
  shift64ExtraRightJamming(y.sig, 0, x.exp - y.exp, ySig, extra);
  std::uint64_t zSig = x.sig + ySig;
  int zExp = x.exp;
  // An unsigned sum below one of its terms has carried out of bit 63. For 1.0 + 1.0 the sum wraps
  // to 0; the shift and the integer bit give 0x8000000000000000 with exponent 0x4000.
  if (zSig < x.sig) {
    shift64ExtraRightJamming(zSig, extra, 1, zSig, extra);
    zSig |= integerBit;
    ++zExp;
  }
  return roundAndPackFloatx80(precision, sign, zExp, zSig, extra, status);
}

// Subtracts magnitudes, taking sign as that of a and reversing it when b is the larger.
floatx80 subFloatx80Sigs(floatx80 a, floatx80 b, unsigned sign, SoftFloatStatus* status) {
  const int aField = extractFloatx80Exp(a), bField = extractFloatx80Exp(b);
  if (aField == 0x7FFF) {
    if ((a.low << 1) || (bField == 0x7FFF && (b.low << 1))) return propagateFloatx80NaN(a, b, status);
    // Infinities of this kind cancel without a defined result.
    if (bField == 0x7FFF) return invalidFloatx80(status);
    return a;
  }
  if (bField == 0x7FFF) {
    if (b.low << 1) return propagateFloatx80NaN(a, b, status);
    return infinityFloatx80(sign ^ 1);
  }
  const std::uint32_t precision = status->precisionControl;
  const unsigned exactZeroSign = softFloatRoundingMode(status) == softFloatRoundDown;
  Operand x = normalisedOperand(a), y = normalisedOperand(b);
  if (y.sig == 0) {
    if (x.sig == 0) return packFloatx80(exactZeroSign, 0, 0);
    return roundAndPackFloatx80(precision, sign, x.exp, x.sig, 0, status);
  }
  // With nothing to subtract from, the result is y with the sign reversed, still subject to
  // rounding.
  if (x.sig == 0) return roundAndPackFloatx80(precision, sign ^ 1, y.exp, y.sig, 0, status);
  if (x.exp == y.exp && x.sig == y.sig) return packFloatx80(exactZeroSign, 0, 0);
  // Both significands have bit 63 set, so comparing exponents and then significands orders the
  // magnitudes. The subtraction below relies on this to stay non-negative.
  if (x.exp < y.exp || (x.exp == y.exp && x.sig < y.sig)) {
    const Operand larger = y;
    y = x;
    x = larger;
    sign ^= 1;
  }
  // The smaller significand keeps its bits below the larger one's for up to 128 places: a
  // difference may be normalised one place to the left, and its rounding then needs the
  // bits that follow, not only a sticky bit.
  std::uint64_t ySig, extra, zSig0, zSig1;
  shift128RightJamming(y.sig, 0, x.exp - y.exp, ySig, extra);
  sub128(x.sig, 0, ySig, extra, zSig0, zSig1);
  // 1.0 - 0.75 leaves 0x2000000000000000 with exponent 0x3FFF; two places of normalisation give
  // 0x3FFD, which is 0.25.
  return normalizeRoundAndPackFloatx80(precision, sign, x.exp, zSig0, zSig1, status);
}

floatx80 floatx80_add(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  const unsigned aSign = extractFloatx80Sign(a);
  if (aSign == extractFloatx80Sign(b)) return addFloatx80Sigs(a, b, aSign, status);
  return subFloatx80Sigs(a, b, aSign, status);
}

// Reverses the choice made by floatx80_add and leaves the sign bit of b alone, so NaN operands
// arrive intact.
floatx80 floatx80_sub(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  const unsigned aSign = extractFloatx80Sign(a);
  if (aSign == extractFloatx80Sign(b)) return subFloatx80Sigs(a, b, aSign, status);
  return addFloatx80Sigs(a, b, aSign, status);
}

floatx80 floatx80_mul(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  const int aField = extractFloatx80Exp(a), bField = extractFloatx80Exp(b);
  const unsigned zSign = extractFloatx80Sign(a) ^ extractFloatx80Sign(b);
  if (aField == 0x7FFF) {
    if ((a.low << 1) || (bField == 0x7FFF && (b.low << 1))) return propagateFloatx80NaN(a, b, status);
    // Tests the raw fields, so an unnormal zero does not count as zero here and infinity times it
    // is infinity.
    if (bField == 0 && b.low == 0) return invalidFloatx80(status);
    return infinityFloatx80(zSign);
  }
  if (bField == 0x7FFF) {
    if (b.low << 1) return propagateFloatx80NaN(a, b, status);
    if (aField == 0 && a.low == 0) return invalidFloatx80(status);
    return infinityFloatx80(zSign);
  }
  const Operand x = normalisedOperand(a), y = normalisedOperand(b);
  if (x.sig == 0 || y.sig == 0) return packFloatx80(zSign, 0, 0);
  std::uint64_t zSig0, zSig1;
  mul64To128(x.sig, y.sig, zSig0, zSig1);
  // Assumes a product of at least 2. For 1.0 * 1.0 the top bit is clear, so the product is doubled
  // and 0x4000 becomes 0x3FFF.
  int zExp = x.exp + y.exp - 0x3FFE;
  // Not negative means bit 63 is clear. The word cannot be zero, as both factors have their top
  // bit set.
  if (std::int64_t(zSig0) > 0) {
    shortShift128Left(zSig0, zSig1, 1, zSig0, zSig1);
    --zExp;
  }
  return roundAndPackFloatx80(status->precisionControl, zSign, zExp, zSig0, zSig1, status);
}

floatx80 floatx80_div(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  const int aField = extractFloatx80Exp(a), bField = extractFloatx80Exp(b);
  const unsigned zSign = extractFloatx80Sign(a) ^ extractFloatx80Sign(b);
  if (aField == 0x7FFF) {
    if (a.low << 1) return propagateFloatx80NaN(a, b, status);
    if (bField == 0x7FFF) {
      if (b.low << 1) return propagateFloatx80NaN(a, b, status);
      return invalidFloatx80(status);
    }
    return infinityFloatx80(zSign);
  }
  if (bField == 0x7FFF) {
    if (b.low << 1) return propagateFloatx80NaN(a, b, status);
    return packFloatx80(zSign, 0, 0);
  }
  if (bField == 0 && b.low == 0) {
    // Zero over zero is decided first, so that it raises invalid and not divide by zero.
    if (aField == 0 && a.low == 0) return invalidFloatx80(status);
    raiseSoftFloatFlags(softFloatFlagDivideByZero, status);
    return infinityFloatx80(zSign);
  }
  const Operand x = normalisedOperand(a), y = normalisedOperand(b);
  if (x.sig == 0) return packFloatx80(zSign, 0, 0);
  // An unnormal zero divisor: the quotient has no value (the x87 calls it an invalid operand).
  if (y.sig == 0) return invalidFloatx80(status);
  int zExp = x.exp - y.exp + 0x3FFE;
  std::uint64_t aSig = x.sig, aExtra = 0;
  // Halving keeps the dividend below the divisor, which the estimate needs. The significand uses
  // its full 64 bits here, so the bit shifted out is kept in aExtra.
  if (y.sig <= aSig) {
    shift128Right(aSig, 0, 1, aSig, aExtra);
    ++zExp;
  }
  std::uint64_t zSig0 = estimateDiv128To64(aSig, aExtra, y.sig);
  std::uint64_t term0, term1, rem0, rem1, rem2;
  mul64To128(y.sig, zSig0, term0, term1);
  sub128(aSig, aExtra, term0, term1, rem0, rem1);
  // Each step down returns one divisor to the remainder, until the high quotient word is exact.
  while (std::int64_t(rem0) < 0) {
    --zSig0;
    add128(rem0, rem1, 0, y.sig, rem0, rem1);
  }
  std::uint64_t zSig1 = estimateDiv128To64(rem1, 0, y.sig);
  // The shift drops the top bit of zSig1, which is the halfway bit at full precision. Only when
  // the rest is 4 or less could the estimate's excess hide an exact or halfway quotient, so the
  // remainder is then worked out.
  if ((zSig1 << 1) <= 8) {
    mul64To128(y.sig, zSig1, term0, term1);
    sub128(rem1, 0, term0, term1, rem1, rem2);
    while (std::int64_t(rem1) < 0) {
      --zSig1;
      add128(rem1, rem2, 0, y.sig, rem1, rem2);
    }
    zSig1 |= (rem1 | rem2) != 0;
  }
  return roundAndPackFloatx80(status->precisionControl, zSign, zExp, zSig0, zSig1, status);
}

floatx80 floatx80_sqrt(floatx80 a, SoftFloatStatus* status) {
  const int aField = extractFloatx80Exp(a);
  const unsigned aSign = extractFloatx80Sign(a);
  if (aField == 0x7FFF) {
    if (a.low << 1) return propagateFloatx80NaN(a, status);
    if (!aSign) return a;
    return invalidFloatx80(status);
  }
  if (aSign) {
    if (aField == 0 && a.low == 0) return a;
    return invalidFloatx80(status);
  }
  if (aField == 0 && a.low == 0) return a;
  const Operand x = normalisedOperand(a);
  if (x.sig == 0) return packFloatx80(0, 0, 0);
  // Halves the unbiased exponent, rounding down: 4.0 has 0x4001, giving 0x4000, the exponent of
  // 2.0.
  const int zExp = ((x.exp - 0x3FFF) >> 1) + 0x3FFF;
  std::uint64_t zSig0 = estimateSqrt32(x.exp, std::uint32_t(x.sig >> 32));
  std::uint64_t aSig0, aSig1;
  // Leaves the significand one place higher for even biased exponents, whose root includes a
  // factor of 2. The bits shifted out stay in aSig1.
  shift128Right(x.sig, 0, 2 + (x.exp & 1), aSig0, aSig1);
  // Refines the 32-bit estimate by averaging it with a divided by it. The root has its integer bit
  // at bit 62, one place below its final position.
  zSig0 = estimateDiv128To64(aSig0, aSig1, zSig0 << 32) + (zSig0 << 30);
  std::uint64_t doubleZSig0 = zSig0 << 1;
  std::uint64_t term0, term1, term2, term3, rem0, rem1, rem2, rem3;
  mul64To128(zSig0, zSig0, term0, term1);
  sub128(aSig0, aSig1, term0, term1, rem0, rem1);
  while (std::int64_t(rem0) < 0) {
    --zSig0;
    doubleZSig0 -= 2;
    add128(rem0, rem1, zSig0 >> 63, doubleZSig0 | 1, rem0, rem1);
  }
  std::uint64_t zSig1 = estimateDiv128To64(rem1, 0, doubleZSig0);
  // After the final doubling, bit 63 of zSig1 joins the significand and bit 62 is the halfway bit.
  // The mask covers what lies below, where a small value calls for the exact remainder.
  if ((zSig1 & 0x3FFFFFFFFFFFFFFFULL) <= 5) {
    if (zSig1 == 0) zSig1 = 1;
    mul64To128(doubleZSig0, zSig1, term1, term2);
    sub128(rem1, 0, term1, term2, rem1, rem2);
    mul64To128(zSig1, zSig1, term2, term3);
    sub192(rem1, rem2, 0, 0, term2, term3, rem1, rem2, rem3);
    while (std::int64_t(rem1) < 0) {
      --zSig1;
      shortShift128Left(0, zSig1, 1, term2, term3);
      term3 |= 1;
      // The doubled upper word has a clear lowest bit, so the carry from doubling zSig1 fits there
      // and OR acts as addition.
      term2 |= doubleZSig0;
      add192(rem1, rem2, rem3, 0, term2, term3, rem1, rem2, rem3);
    }
    zSig1 |= (rem1 | rem2 | rem3) != 0;
  }
  // Doubles the two-word root to bring its integer bit to bit 63. The top bit of zSig1 moves into
  // the empty lowest place of the doubled upper word.
  shortShift128Left(0, zSig1, 1, zSig0, zSig1);
  zSig0 |= doubleZSig0;
  return roundAndPackFloatx80(status->precisionControl, 0, zExp, zSig0, zSig1, status);
}
