// float32 addition, subtraction, multiplication, division and square root.
#include "softFloat/SoftFloatArithmetic.h"
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatRounding.h"

namespace {

// Computes on 32-bit floats in single 32-bit significands, widening to 64 bits where a product,
// quotient or remainder needs it. After NaNs and infinities are settled, results go to a rounding
// helper that expects the integer bit at bit 30, seven bits below the last place, and an exponent
// one less than the biased result. The entry points for addition and subtraction pick a magnitude
// routine by comparing signs. Bits lost on the way are folded into the lowest bit, so that
// rounding can still tell exact from inexact.
float32 invalidFloat32(SoftFloatStatus* status) {
  raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return float32_default_nan;
}

}  // namespace

// The fractions are raised by 6, with the integer bit at bit 29, so that the sum of two
// significands stays within bit 30 and cannot overflow.
float32 addFloat32Sigs(float32 a, float32 b, unsigned sign, SoftFloatStatus* status) {
  int aExp = extractFloat32Exp(a), bExp = extractFloat32Exp(b);
  std::uint32_t aSig = extractFloat32Frac(a) << 6, bSig = extractFloat32Frac(b) << 6;
  int expDiff = aExp - bExp;
  int zExp;
  std::uint32_t zSig;
  if (expDiff > 0) {
    if (aExp == 0xFF) return aSig ? propagateFloat32NaN(a, b, status) : a;
    // A subnormal shares the scale of exponent 1 and has no integer bit, so it is aligned by one
    // place less.
    if (bExp == 0)
      --expDiff;
    else
      bSig |= 0x20000000;
    bSig = shift32RightJamming(bSig, expDiff);
    zExp = aExp;
  } else if (expDiff < 0) {
    if (bExp == 0xFF) return bSig ? propagateFloat32NaN(a, b, status) : packFloat32(sign, 0xFF, 0);
    if (aExp == 0)
      ++expDiff;
    else
      aSig |= 0x20000000;
    aSig = shift32RightJamming(aSig, -expDiff);
    zExp = bExp;
  } else {
    if (aExp == 0xFF) return (aSig | bSig) ? propagateFloat32NaN(a, b, status) : a;
    // Two subnormals (or zeros) add exactly; a carry simply gives the smallest normal.
    if (aExp == 0) return packFloat32(sign, 0, (aSig + bSig) >> 6);
    // The constant is the sum of both integer bits. 1.0 + 1.0 gives 0x40000000 with exponent 0x7F,
    // packed as 0x80, which is 2.0.
    zSig = 0x40000000 + aSig + bSig;
    return roundAndPackFloat32(sign, aExp, zSig, status);
  }
  // Sets the larger operand's integer bit even when that is b: a has then been aligned and no
  // longer occupies bit 29.
  aSig |= 0x20000000;
  // Assumes a sum below 2 and moves it up to bit 30. If it reaches the sign bit, the unshifted sum
  // was already in place: 1.5 + 0.5 gives 0x80000000 here, so 0x40000000 is used with the exponent
  // restored.
  zSig = (aSig + bSig) << 1;
  --zExp;
  if (std::int32_t(zSig) < 0) {
    zSig = aSig + bSig;
    ++zExp;
  }
  return roundAndPackFloat32(sign, zExp, zSig, status);
}

// Here the fractions are raised by 7, straight to the helper's position, because a difference
// cannot grow past the larger operand.
float32 subFloat32Sigs(float32 a, float32 b, unsigned sign, SoftFloatStatus* status) {
  int aExp = extractFloat32Exp(a), bExp = extractFloat32Exp(b);
  std::uint32_t aSig = extractFloat32Frac(a) << 7, bSig = extractFloat32Frac(b) << 7;
  int expDiff = aExp - bExp;
  bool bBigger;
  if (expDiff > 0) {
    bBigger = false;
  } else if (expDiff < 0) {
    bBigger = true;
  } else {
    if (aExp == 0xFF) return (aSig | bSig) ? propagateFloat32NaN(a, b, status) : invalidFloat32(status);
    // Both operands are subnormal; exponent 1 is their real scale, and the integer bits set for
    // them below cancel out.
    if (aExp == 0) aExp = bExp = 1;
    // Equal values give positive zero, or negative zero when rounding down.
    if (aSig == bSig) return packFloat32(softFloatRoundingMode(status) == softFloatRoundDown, 0, 0);
    bBigger = aSig < bSig;
  }
  std::uint32_t zSig;
  int zExp;
  if (bBigger) {
    if (bExp == 0xFF) return bSig ? propagateFloat32NaN(a, b, status) : packFloat32(sign ^ 1, 0xFF, 0);
    if (aExp == 0)
      ++expDiff;
    else
      aSig |= 0x40000000;
    aSig = shift32RightJamming(aSig, -expDiff);
    bSig |= 0x40000000;
    zSig = bSig - aSig;
    zExp = bExp;
    sign ^= 1;
  } else {
    if (aExp == 0xFF) return aSig ? propagateFloat32NaN(a, b, status) : a;
    if (bExp == 0)
      --expDiff;
    else
      bSig |= 0x40000000;
    bSig = shift32RightJamming(bSig, expDiff);
    aSig |= 0x40000000;
    zSig = aSig - bSig;
    zExp = aExp;
  }
  // 1.0 - 0.75 leaves 0x10000000 with exponent 0x7E; normalising by two places gives 0x7C, packed
  // as 0x7D, which is 0.25.
  return normalizeRoundAndPackFloat32(sign, zExp - 1, zSig, status);
}

float32 float32_add(float32 a, float32 b, SoftFloatStatus* status) {
  const unsigned aSign = extractFloat32Sign(a);
  if (aSign == extractFloat32Sign(b)) return addFloat32Sigs(a, b, aSign, status);
  return subFloat32Sigs(a, b, aSign, status);
}

// Equal signs mean the magnitudes subtract, the reverse of float32_add. b is passed on unnegated.
float32 float32_sub(float32 a, float32 b, SoftFloatStatus* status) {
  const unsigned aSign = extractFloat32Sign(a);
  if (aSign == extractFloat32Sign(b)) return subFloat32Sigs(a, b, aSign, status);
  return addFloat32Sigs(a, b, aSign, status);
}

float32 float32_mul(float32 a, float32 b, SoftFloatStatus* status) {
  int aExp = extractFloat32Exp(a), bExp = extractFloat32Exp(b);
  std::uint32_t aSig = extractFloat32Frac(a), bSig = extractFloat32Frac(b);
  const unsigned zSign = extractFloat32Sign(a) ^ extractFloat32Sign(b);
  if (aExp == 0xFF) {
    if (aSig || (bExp == 0xFF && bSig)) return propagateFloat32NaN(a, b, status);
    // Zero times infinity has no value; the exponent must be tested too, since 1.0 also has a zero
    // fraction.
    if ((bExp | bSig) == 0) return invalidFloat32(status);
    return packFloat32(zSign, 0xFF, 0);
  }
  if (bExp == 0xFF) {
    if (bSig) return propagateFloat32NaN(a, b, status);
    if ((aExp | aSig) == 0) return invalidFloat32(status);
    return packFloat32(zSign, 0xFF, 0);
  }
  if (aExp == 0) {
    if (aSig == 0) return packFloat32(zSign, 0, 0);
    normalizeFloat32Subnormal(aSig, aExp, aSig);
  }
  if (bExp == 0) {
    if (bSig == 0) return packFloat32(zSign, 0, 0);
    normalizeFloat32Subnormal(bSig, bExp, bSig);
  }
  // Fits a significand product of 2 or more. A smaller one is corrected below: 1.0 * 1.0 gives
  // 0x20000000, which is doubled, and the exponent drops from 0x7F to 0x7E.
  int zExp = aExp + bExp - 0x7F;
  aSig = (aSig | 0x00800000) << 7;
  bSig = (bSig | 0x00800000) << 8;
  // The shifts by 7 and 8 place the upper half of the product at bit 29 or 30, and the discarded
  // half survives as a sticky bit.
  std::uint32_t zSig = std::uint32_t(shift64RightJamming(std::uint64_t(aSig) * bSig, 32));
  if (std::int32_t(zSig << 1) >= 0) {
    zSig <<= 1;
    --zExp;
  }
  return roundAndPackFloat32(zSign, zExp, zSig, status);
}

float32 float32_div(float32 a, float32 b, SoftFloatStatus* status) {
  int aExp = extractFloat32Exp(a), bExp = extractFloat32Exp(b);
  std::uint32_t aSig = extractFloat32Frac(a), bSig = extractFloat32Frac(b);
  const unsigned zSign = extractFloat32Sign(a) ^ extractFloat32Sign(b);
  if (aExp == 0xFF) {
    if (aSig) return propagateFloat32NaN(a, b, status);
    if (bExp == 0xFF) return bSig ? propagateFloat32NaN(a, b, status) : invalidFloat32(status);
    return packFloat32(zSign, 0xFF, 0);
  }
  if (bExp == 0xFF) return bSig ? propagateFloat32NaN(a, b, status) : packFloat32(zSign, 0, 0);
  if (bExp == 0) {
    if (bSig == 0) {
      // 0/0 is invalid and must not raise the divide-by-zero flag.
      if ((aExp | aSig) == 0) return invalidFloat32(status);
      raiseSoftFloatFlags(softFloatFlagDivideByZero, status);
      return packFloat32(zSign, 0xFF, 0);
    }
    normalizeFloat32Subnormal(bSig, bExp, bSig);
  }
  if (aExp == 0) {
    if (aSig == 0) return packFloat32(zSign, 0, 0);
    normalizeFloat32Subnormal(aSig, aExp, aSig);
  }
  int zExp = aExp - bExp + 0x7D;
  aSig = (aSig | 0x00800000) << 7;
  bSig = (bSig | 0x00800000) << 8;
  // Compares the significands at equal scale, as b sits one place higher. Halving a when it is not
  // the smaller keeps the quotient's leading bit at bit 30.
  if (bSig <= aSig + aSig) {
    aSig >>= 1;
    ++zExp;
  }
  std::uint32_t zSig = std::uint32_t((std::uint64_t(aSig) << 32) / bSig);
  // If the low six bits are not all zero, the tail is already known to be inexact. Otherwise
  // multiplying back shows whether the truncated division left a remainder.
  if ((zSig & 0x3F) == 0) zSig |= std::uint64_t(bSig) * zSig != std::uint64_t(aSig) << 32;
  return roundAndPackFloat32(zSign, zExp, zSig, status);
}

float32 float32_sqrt(float32 a, SoftFloatStatus* status) {
  int aExp = extractFloat32Exp(a);
  std::uint32_t aSig = extractFloat32Frac(a);
  const unsigned aSign = extractFloat32Sign(a);
  if (aExp == 0xFF) {
    if (aSig) return propagateFloat32NaN(a, status);
    if (!aSign) return a;
    return invalidFloat32(status);
  }
  if (aSign) {
    // Negative zero is its own root and raises nothing.
    if ((aExp | aSig) == 0) return a;
    return invalidFloat32(status);
  }
  if (aExp == 0) {
    if (aSig == 0) return 0;
    normalizeFloat32Subnormal(aSig, aExp, aSig);
  }
  // The unbiased exponent is halved, rounding down: 4.0 has 0x81, giving 0x7F, packed as 0x80.
  const int zExp = ((aExp - 0x7F) >> 1) + 0x7E;
  aSig = (aSig | 0x00800000) << 8;
  // Adding 2 biases the estimate upwards, so that the loop below has to correct in one direction
  // only.
  std::uint32_t zSig = estimateSqrt32(aExp, aSig) + 2;
  if ((zSig & 0x7F) <= 5) {
    // The estimate has its top bit set, so so small a value means the addition wrapped. The root
    // is then just below 2, given as all ones to be rounded.
    if (zSig < 2) return roundAndPackFloat32(0, zExp, 0x7FFFFFFF, status);
    // Brings a to the scale of the squared root, which depends on whether the exponent is odd or
    // even.
    aSig >>= aExp & 1;
    std::uint64_t rem = (std::uint64_t(aSig) << 32) - std::uint64_t(zSig) * zSig;
    while (std::int64_t(rem) < 0) {
      --zSig;
      // Lowering the root to z adds 2z + 1 back to the remainder, avoiding a new multiplication.
      rem += (std::uint64_t(zSig) << 1) | 1;
    }
    zSig |= rem != 0;
  }
  zSig = shift32RightJamming(zSig, 1);
  return roundAndPackFloat32(0, zExp, zSig, status);
}
