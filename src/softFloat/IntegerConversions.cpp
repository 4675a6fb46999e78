// Conversions between the floating-point formats and 32- and 64-bit integers.
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatRounding.h"

namespace {

// The roundAndPack helpers return these together with the invalid flag. Both are also legitimate
// results, for -2^31 and -2^63, so only the flag tells the two cases apart.
constexpr std::int32_t int32Indefinite = INT32_MIN;
constexpr std::int64_t int64Indefinite = INT64_MIN;

// Magnitude of a two's-complement integer (2^31 or 2^63 for the most negative).
std::uint32_t magnitude32(std::int32_t a) { return a < 0 ? 0u - std::uint32_t(a) : std::uint32_t(a); }
std::uint64_t magnitude64(std::int64_t a) { return a < 0 ? 0u - std::uint64_t(a) : std::uint64_t(a); }

// The negation is done in unsigned arithmetic, where it cannot overflow. A magnitude that does not
// fit comes back with the wrong sign, and callers test for that: 0x80000000 yields INT32_MIN for
// either sign, which is right for a negative operand and an overflow for a positive one.
std::int32_t signedResult32(unsigned sign, std::uint32_t absolute) {
  return std::int32_t(sign ? 0u - absolute : absolute);
}
std::int64_t signedResult64(unsigned sign, std::uint64_t absolute) {
  return std::int64_t(sign ? 0u - absolute : absolute);
}

// absolute carries 7 round bits below the integer.
std::int32_t roundAndPackInt32(unsigned sign, std::uint64_t absolute, SoftFloatStatus* status) {
  const std::uint32_t mode = softFloatRoundingMode(status);
  // The increment is in units of 1/128. 0x40 is one half, while 0x7F carries into the integer for
  // any non-zero fraction and leaves an exact value alone. The directed modes look at the sign
  // because the value is a magnitude: rounding down makes a negative magnitude larger.
  std::uint64_t increment;
  switch (mode) {
    case softFloatRoundToZero:
      increment = 0;
      break;
    case softFloatRoundDown:
      increment = sign ? 0x7F : 0;
      break;
    case softFloatRoundUp:
      increment = sign ? 0 : 0x7F;
      break;
    default:
      increment = 0x40;
      break;
  }
  const std::uint64_t roundBits = absolute & 0x7F;
  absolute = (absolute + increment) >> 7;
  // An exact tie has been rounded up, so clearing bit 0 takes an odd result back to the even
  // neighbour. 2.5 is 0x140, becomes 3 and then 2; 3.5 is 0x1C0, becomes 4 and stays there.
  if (mode == softFloatRoundNearestEven && roundBits == 0x40) absolute &= ~std::uint64_t(1);
  const std::int32_t z = signedResult32(sign, std::uint32_t(absolute));
  // The upper half is tested separately because the cast to 32 bits drops it. A zero result is
  // exempt from the sign test, so -0.25 may round to 0. Returning here keeps an overflow from
  // raising inexact as well.
  if ((absolute >> 32) || (z != 0 && ((z < 0) != (sign != 0)))) {
    raiseSoftFloatFlags(softFloatFlagInvalid, status);
    return int32Indefinite;
  }
  if (roundBits) raiseSoftFloatFlags(softFloatFlagInexact, status);
  return z;
}

// absolute0 is the integer part, absolute1 the discarded fraction.
std::int64_t roundAndPackInt64(unsigned sign, std::uint64_t absolute0, std::uint64_t absolute1,
                               SoftFloatStatus* status) {
  // absolute1 is a fraction scaled by 2^64, so its top bit is worth one half and testing it as a
  // negative signed number means "at least a half". The directed modes need only know whether it
  // is non-zero.
  const std::uint32_t mode = softFloatRoundingMode(status);
  bool increment;
  switch (mode) {
    case softFloatRoundToZero:
      increment = false;
      break;
    case softFloatRoundDown:
      increment = sign && absolute1;
      break;
    case softFloatRoundUp:
      increment = !sign && absolute1;
      break;
    default:
      increment = std::int64_t(absolute1) < 0;
      break;
  }
  if (increment) {
    ++absolute0;
    // Rounding up from 0xFFFFFFFFFFFFFFFF wraps to zero. It has to be caught here, since the sign
    // test below accepts zero.
    if (absolute0 == 0) {
      raiseSoftFloatFlags(softFloatFlagInvalid, status);
      return int64Indefinite;
    }
    // In this mode the increment implies that the top fraction bit is set, so nothing below it
    // means an exact tie, which goes to the even integer.
    if (mode == softFloatRoundNearestEven && (absolute1 << 1) == 0) absolute0 &= ~std::uint64_t(1);
  }
  const std::int64_t z = signedResult64(sign, absolute0);
  if (z != 0 && ((z < 0) != (sign != 0))) {
    raiseSoftFloatFlags(softFloatFlagInvalid, status);
    return int64Indefinite;
  }
  if (absolute1) raiseSoftFloatFlags(softFloatFlagInexact, status);
  return z;
}

// Early exit of the current-mode 64-bit conversions for operands far out of range.
std::int64_t int64OutOfRange(unsigned sign, bool isNaN, SoftFloatStatus* status) {
  // A NaN gets the positive limit whatever its sign bit says, so callers work out isNaN from their
  // own exponent and fraction; an infinity follows its sign.
  raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return (!sign || isNaN) ? INT64_MAX : INT64_MIN;
}

std::int32_t int32OutOfRange(unsigned sign, bool isNaN, SoftFloatStatus* status) {
  raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return (!sign || isNaN) ? INT32_MAX : INT32_MIN;
}

// Truncated magnitude negated for the sign; out of range when the sign comes out wrong.
std::int32_t truncatedInt32(unsigned sign, bool isNaN, std::uint64_t absolute, bool inexact, SoftFloatStatus* status) {
  const std::int32_t z = signedResult32(sign, std::uint32_t(absolute));
  // A magnitude of 0x80000000 is accepted for a negative operand and rejected for a positive one,
  // which then gets INT32_MAX.
  if ((absolute >> 32) || (z != 0 && ((z < 0) != (sign != 0)))) return int32OutOfRange(sign, isNaN, status);
  if (inexact) raiseSoftFloatFlags(softFloatFlagInexact, status);
  return z;
}

}  // namespace

float32 int32_to_float32(std::int32_t a, SoftFloatStatus* status) {
  if (a == 0) return 0;
  // The magnitude 2^31 occupies bit 31, one above the highest position the normalising helper
  // works with. The constant has exponent field 0x9E, which is 127 + 31.
  if (a == INT32_MIN) return 0xCF000000u;
  const unsigned sign = a < 0;
  // A leading one at bit 30 stands for 2^30, whose biased exponent is 0x9D; the helper takes one
  // less.
  return normalizeRoundAndPackFloat32(sign, 0x9C, magnitude32(a), status);
}

float32 int64_to_float32(std::int64_t a, SoftFloatStatus* status) {
  if (a == 0) return 0;
  const unsigned sign = a < 0;
  std::uint64_t absolute = magnitude64(a);
  // The shift would bring the leading one to bit 23. If it is not negative, the value has at most
  // 24 significant bits and is packed exactly. For a = 1 it is 23, the exponent passed is 0x95 -
  // 23 = 0x7E, and the leading one adds the last step to 0x7F.
  int shift = countLeadingZeros64(absolute) - 40;
  if (shift >= 0) return packFloat32(sign, 0x95 - shift, std::uint32_t(absolute << shift));
  // Seven more places aim for bit 30, leaving round bits under the 24-bit significand. The
  // direction can still be either: 2^24 + 1 moves left by 6, whereas 2^40 moves right by 10 with
  // jamming.
  shift += 7;
  if (shift < 0)
    absolute = shift64RightJamming(absolute, -shift);
  else
    absolute <<= shift;
  return roundAndPackFloat32(sign, 0x9C - shift, std::uint32_t(absolute), status);
}

float64 int32_to_float64(std::int32_t a) {
  if (a == 0) return 0;
  const unsigned sign = a < 0;
  const std::uint32_t absolute = magnitude32(a);
  // The leading one goes to bit 52, so 32 bits always fit and no status is needed. 0x432 is 0x3FF
  // + 52 less the one that the leading bit adds when packed.
  const int shift = countLeadingZeros32(absolute) + 21;
  return packFloat64(sign, 0x432 - shift, std::uint64_t(absolute) << shift);
}

float64 int64_to_float64(std::int64_t a, SoftFloatStatus* status) {
  if (a == 0) return 0;
  // 2^63 lies above bit 62, the highest leading position the helper takes. The constant is the
  // sign with exponent field 0x43E, which is 1023 + 63.
  if (a == INT64_MIN) return 0xC3E0000000000000ULL;
  const unsigned sign = a < 0;
  return normalizeRoundAndPackFloat64(sign, 0x43C, magnitude64(a), status);
}

floatx80 int32_to_floatx80(std::int32_t a) {
  if (a == 0) return packFloatx80(0, 0, 0);
  const unsigned sign = a < 0;
  const std::uint32_t absolute = magnitude32(a);
  // The leading one moves to bit 63, the explicit integer bit. Nothing is added to the exponent on
  // packing, so the base is the full 0x3FFF + 63 = 0x403E.
  const int shift = countLeadingZeros32(absolute) + 32;
  return packFloatx80(sign, 0x403E - shift, std::uint64_t(absolute) << shift);
}

floatx80 int64_to_floatx80(std::int64_t a) {
  if (a == 0) return packFloatx80(0, 0, 0);
  const unsigned sign = a < 0;
  const std::uint64_t absolute = magnitude64(a);
  const int shift = countLeadingZeros64(absolute);
  return packFloatx80(sign, 0x403E - shift, absolute << shift);
}

float128 int32_to_float128(std::int32_t a) {
  if (a == 0) return packFloat128(0, 0, 0, 0);
  const unsigned sign = a < 0;
  const std::uint32_t absolute = magnitude32(a);
  // Bit 31 goes to bit 48 of the high word, the implied-bit position, which adds one to the
  // exponent; hence 0x402E and not 0x402F.
  const int shift = countLeadingZeros32(absolute) + 17;
  return packFloat128(sign, 0x402E - shift, std::uint64_t(absolute) << shift, 0);
}

float128 int64_to_float128(std::int64_t a) {
  if (a == 0) return packFloat128(0, 0, 0, 0);
  const unsigned sign = a < 0;
  const std::uint64_t absolute = magnitude64(a);
  const int shift = countLeadingZeros64(absolute) + 49;
  std::uint64_t sig0, sig1;
  // The shift runs from 49 to 112, bringing the leading one to bit 112 of the pair. From 64
  // upwards the low word ends up empty and a single-word shift does the job; the 128-bit helper is
  // kept for smaller counts.
  if (shift >= 64) {
    sig0 = absolute << (shift - 64);
    sig1 = 0;
  } else {
    shortShift128Left(0, absolute, shift, sig0, sig1);
  }
  return packFloat128(sign, 0x406E - shift, sig0, sig1);
}

std::int32_t float32_to_int32(float32 a, SoftFloatStatus* status) {
  const int exp = extractFloat32Exp(a);
  std::uint32_t sig = extractFloat32Frac(a);
  unsigned sign = extractFloat32Sign(a);
  if (exp == 0xFF && sig) sign = 0;
  if (exp) sig |= 0x00800000;
  // Bit 23 is now bit 55, which is 48 places above the unit position at bit 7, so a biased
  // exponent of 0x7F + 48 = 0xAF needs no shift. 1.0 moves right by 48 to 0x80, that is 1 with
  // seven zero round bits. Larger exponents stay unshifted, which is already too big for 32 bits
  // and ends as invalid.
  std::uint64_t absolute = std::uint64_t(sig) << 32;
  const int shift = 0xAF - exp;
  if (shift > 0) absolute = shift64RightJamming(absolute, shift);
  return roundAndPackInt32(sign, absolute, status);
}

std::int32_t float64_to_int32(float64 a, SoftFloatStatus* status) {
  const int exp = extractFloat64Exp(a);
  std::uint64_t sig = extractFloat64Frac(a);
  unsigned sign = extractFloat64Sign(a);
  if (exp == 0x7FF && sig) sign = 0;
  if (exp) sig |= 0x0010000000000000ULL;
  // The unit position is bit 7 and the integer bit is at 52, so the neutral exponent is 0x3FF + 45
  // = 0x42C.
  const int shift = 0x42C - exp;
  if (shift > 0) sig = shift64RightJamming(sig, shift);
  return roundAndPackInt32(sign, sig, status);
}

std::int32_t floatx80_to_int32(floatx80 a, SoftFloatStatus* status) {
  const int exp = extractFloatx80Exp(a);
  std::uint64_t sig = extractFloatx80Frac(a);
  unsigned sign = extractFloatx80Sign(a);
  if (exp == 0x7FFF && (sig << 1)) sign = 0;
  int shift = 0x4037 - exp;
  // The significand may fill all 64 bits, and adding the rounding increment to it could wrap round
  // to a small number. At least one place to the right leaves room for the carry, and the value
  // remains far too large for 32 bits.
  if (shift <= 0) shift = 1;
  return roundAndPackInt32(sign, shift64RightJamming(sig, shift), status);
}

std::int32_t float128_to_int32(float128 a, SoftFloatStatus* status) {
  const int exp = extractFloat128Exp(a);
  std::uint64_t sig0 = extractFloat128Frac0(a);
  const std::uint64_t sig1 = extractFloat128Frac1(a);
  unsigned sign = extractFloat128Sign(a);
  if (exp == 0x7FFF && (sig0 | sig1)) sign = 0;
  if (exp) sig0 |= 0x0001000000000000ULL;
  // The low word is sticky only: once the high word is aligned to seven round bits, it can do no
  // more than break a tie.
  sig0 |= sig1 != 0;
  const int shift = 0x4028 - exp;
  if (shift > 0) sig0 = shift64RightJamming(sig0, shift);
  return roundAndPackInt32(sign, sig0, status);
}

std::int64_t float32_to_int64(float32 a, SoftFloatStatus* status) {
  const int exp = extractFloat32Exp(a);
  std::uint32_t sig = extractFloat32Frac(a);
  const unsigned sign = extractFloat32Sign(a);
  const int shift = 0xBE - exp;
  if (shift < 0) return int64OutOfRange(sign, exp == 0xFF && sig, status);
  if (exp) sig |= 0x00800000;
  std::uint64_t absolute0, absolute1;
  // With the significand at the top of the word, the shift splits it into integer and fraction.
  // For 1.5 the shift is 63: absolute0 becomes 1 and absolute1 0x8000000000000000, a tie that
  // rounds to 2 in nearest-even mode.
  shift64ExtraRightJamming(std::uint64_t(sig) << 40, 0, shift, absolute0, absolute1);
  return roundAndPackInt64(sign, absolute0, absolute1, status);
}

std::int64_t float64_to_int64(float64 a, SoftFloatStatus* status) {
  const int exp = extractFloat64Exp(a);
  std::uint64_t sig = extractFloat64Frac(a);
  const unsigned sign = extractFloat64Sign(a);
  // Exponent 0x43E, magnitudes from 2^63, is let through because -2^63 is representable; the sign
  // test in roundAndPackInt64 rejects the others. It also limits the left shift below to 11, which
  // takes bit 52 no further than bit 63.
  if (exp > 0x43E) return int64OutOfRange(sign, exp == 0x7FF && sig, status);
  if (exp) sig |= 0x0010000000000000ULL;
  const int shift = 0x433 - exp;
  std::uint64_t absolute0, absolute1;
  if (shift <= 0) {
    absolute0 = sig << -shift;
    absolute1 = 0;
  } else {
    shift64ExtraRightJamming(sig, 0, shift, absolute0, absolute1);
  }
  return roundAndPackInt64(sign, absolute0, absolute1, status);
}

std::int64_t floatx80_to_int64(floatx80 a, SoftFloatStatus* status) {
  const int exp = extractFloatx80Exp(a);
  const std::uint64_t sig = extractFloatx80Frac(a);
  const unsigned sign = extractFloatx80Sign(a);
  const int shift = 0x403E - exp;
  if (shift < 0) return int64OutOfRange(sign, exp == 0x7FFF && sig != 0x8000000000000000ULL, status);
  std::uint64_t absolute0 = sig, absolute1 = 0;
  // With a shift of 0 the significand is already the integer and the fraction is zero, as
  // initialised.
  if (shift > 0) shift64ExtraRightJamming(sig, 0, shift, absolute0, absolute1);
  return roundAndPackInt64(sign, absolute0, absolute1, status);
}

std::int64_t float128_to_int64(float128 a, SoftFloatStatus* status) {
  const int exp = extractFloat128Exp(a);
  std::uint64_t sig0 = extractFloat128Frac0(a), sig1 = extractFloat128Frac1(a);
  const unsigned sign = extractFloat128Sign(a);
  if (exp > 0x403E) return int64OutOfRange(sign, exp == 0x7FFF && (sig0 | sig1), status);
  if (exp) sig0 |= 0x0001000000000000ULL;
  const int shift = 0x402F - exp;
  if (shift <= 0) {
    // The left shift is at most 15, moving bit 48 to bit 63. What remains in sig1 is then the
    // fraction, in the form roundAndPackInt64 takes.
    shortShift128Left(sig0, sig1, -shift, sig0, sig1);
  } else {
    shift64ExtraRightJamming(sig0, sig1, shift, sig0, sig1);
  }
  return roundAndPackInt64(sign, sig0, sig1, status);
}

std::int32_t float32_to_int32_round_to_zero(float32 a, SoftFloatStatus* status) {
  const int exp = extractFloat32Exp(a);
  std::uint32_t sig = extractFloat32Frac(a);
  const unsigned sign = extractFloat32Sign(a);
  const int shift = exp - 0x9E;
  if (shift >= 0) {
    // From exponent 0x9E on, the magnitude is at least 2^31, and only -2^31 fits. It can be
    // matched as one bit pattern because a float32 of this size has no fraction.
    if (a == 0xCF000000u) return INT32_MIN;
    return int32OutOfRange(sign, exp == 0xFF && sig, status);
  }
  if (exp <= 0x7E) {
    // Below 1 everything truncates to 0; both signed zeros are exact and raise nothing.
    if (exp | sig) raiseSoftFloatFlags(softFloatFlagInexact, status);
    return 0;
  }
  sig = (sig | 0x00800000) << 8;
  const std::uint32_t absolute = sig >> -shift;
  // Masking the negative shift gives 32 minus the right-shift count, so this keeps just the bits
  // that were dropped. For 2.5 the significand is 0xA0000000 and the shift -30: the result is 2,
  // and shifting left by 2 leaves 0x80000000, so inexact is raised.
  if (std::uint32_t(sig << (shift & 31))) raiseSoftFloatFlags(softFloatFlagInexact, status);
  return signedResult32(sign, absolute);
}

std::int32_t float64_to_int32_round_to_zero(float64 a, SoftFloatStatus* status) {
  const int exp = extractFloat64Exp(a);
  std::uint64_t sig = extractFloat64Frac(a);
  const unsigned sign = extractFloat64Sign(a);
  // Exponent 0x41E continues, since a float64 there can have a fraction: -2147483648.5 truncates
  // to INT32_MIN. NaNs leave here, which is why false is passed for isNaN below.
  if (exp > 0x41E) return int32OutOfRange(sign, exp == 0x7FF && sig, status);
  if (exp < 0x3FF) {
    if (exp || sig) raiseSoftFloatFlags(softFloatFlagInexact, status);
    return 0;
  }
  sig |= 0x0010000000000000ULL;
  const int shift = 0x433 - exp;
  const std::uint64_t absolute = sig >> shift;
  return truncatedInt32(sign, false, absolute, (absolute << shift) != sig, status);
}

std::int32_t floatx80_to_int32_round_to_zero(floatx80 a, SoftFloatStatus* status) {
  const int exp = extractFloatx80Exp(a);
  const std::uint64_t sig = extractFloatx80Frac(a);
  const unsigned sign = extractFloatx80Sign(a);
  if (exp > 0x401E) return int32OutOfRange(sign, exp == 0x7FFF && (sig << 1), status);
  if (exp < 0x3FFF) {
    if (exp || sig) raiseSoftFloatFlags(softFloatFlagInexact, status);
    return 0;
  }
  const int shift = 0x403E - exp;
  const std::uint64_t absolute = sig >> shift;
  return truncatedInt32(sign, false, absolute, (absolute << shift) != sig, status);
}

std::int32_t float128_to_int32_round_to_zero(float128 a, SoftFloatStatus* status) {
  const int exp = extractFloat128Exp(a);
  // Folding the low word into bit 0 cannot change the integer, as the shift below is at least 17.
  // The merged word also serves the NaN and zero tests.
  std::uint64_t sig0 = extractFloat128Frac0(a) | (extractFloat128Frac1(a) != 0);
  const unsigned sign = extractFloat128Sign(a);
  if (exp > 0x401E) return int32OutOfRange(sign, exp == 0x7FFF && sig0, status);
  if (exp < 0x3FFF) {
    if (exp || sig0) raiseSoftFloatFlags(softFloatFlagInexact, status);
    return 0;
  }
  sig0 |= 0x0001000000000000ULL;
  const int shift = 0x402F - exp;
  const std::uint64_t absolute = sig0 >> shift;
  return truncatedInt32(sign, false, absolute, (absolute << shift) != sig0, status);
}

std::int64_t float32_to_int64_round_to_zero(float32 a, SoftFloatStatus* status) {
  const int exp = extractFloat32Exp(a);
  const std::uint32_t sig = extractFloat32Frac(a);
  const unsigned sign = extractFloat32Sign(a);
  const int shift = exp - 0xBE;
  if (shift >= 0) {
    if (a == 0xDF000000u) return INT64_MIN;
    return int64OutOfRange(sign, exp == 0xFF && sig, status);
  }
  if (exp <= 0x7E) {
    if (exp | sig) raiseSoftFloatFlags(softFloatFlagInexact, status);
    return 0;
  }
  const std::uint64_t sig64 = std::uint64_t(sig | 0x00800000) << 40;
  // The shift lies between -63 and -1 here, so the mask yields 64 minus the right-shift count and
  // isolates the discarded bits.
  if (sig64 << (shift & 63)) raiseSoftFloatFlags(softFloatFlagInexact, status);
  return signedResult64(sign, sig64 >> -shift);
}

std::int64_t float64_to_int64_round_to_zero(float64 a, SoftFloatStatus* status) {
  const int exp = extractFloat64Exp(a);
  std::uint64_t sig = extractFloat64Frac(a);
  const unsigned sign = extractFloat64Sign(a);
  if (exp >= 0x43E) {
    if (a == 0xC3E0000000000000ULL) return INT64_MIN;
    return int64OutOfRange(sign, exp == 0x7FF && sig, status);
  }
  // Values from 0.5 up to 1 have exponent 0x3FE and go on: the shift is -53, so the result is 0,
  // while the integer bit lands among the dropped bits and raises inexact.
  if (exp < 0x3FE) {
    if (exp || sig) raiseSoftFloatFlags(softFloatFlagInexact, status);
    return 0;
  }
  sig |= 0x0010000000000000ULL;
  const int shift = exp - 0x433;
  // The shift is at most 10, so the integer bit stays at or below bit 62 and the result is exact
  // and in range.
  if (shift >= 0) return signedResult64(sign, sig << shift);
  if (sig << (shift & 63)) raiseSoftFloatFlags(softFloatFlagInexact, status);
  return signedResult64(sign, sig >> -shift);
}

std::int64_t floatx80_to_int64_round_to_zero(floatx80 a, SoftFloatStatus* status) {
  const int exp = extractFloatx80Exp(a);
  const std::uint64_t sig = extractFloatx80Frac(a);
  const unsigned sign = extractFloatx80Sign(a);
  const int shift = exp - 0x403E;
  if (shift >= 0) {
    const std::uint64_t fraction = sig & 0x7FFFFFFFFFFFFFFFULL;
    if (a.high == 0xC03E && fraction == 0) return INT64_MIN;
    return int64OutOfRange(sign, exp == 0x7FFF && fraction, status);
  }
  if (exp < 0x3FFF) {
    if (exp || sig) raiseSoftFloatFlags(softFloatFlagInexact, status);
    return 0;
  }
  if (sig << (shift & 63)) raiseSoftFloatFlags(softFloatFlagInexact, status);
  return signedResult64(sign, sig >> -shift);
}

std::int64_t float128_to_int64_round_to_zero(float128 a, SoftFloatStatus* status) {
  const int exp = extractFloat128Exp(a);
  std::uint64_t sig0 = extractFloat128Frac0(a);
  const std::uint64_t sig1 = extractFloat128Frac1(a);
  const unsigned sign = extractFloat128Sign(a);
  if (exp >= 0x403E) {
    // At this exponent 49 fraction bits lie below the unit position, so a low word under 2^49 is
    // less than one unit beyond -2^63 and truncates back to it, exactly only when that word is
    // zero.
    if (a.high == 0xC03E000000000000ULL && sig1 < 0x0002000000000000ULL) {
      if (sig1) raiseSoftFloatFlags(softFloatFlagInexact, status);
      return INT64_MIN;
    }
    return int64OutOfRange(sign, exp == 0x7FFF && (sig0 | sig1), status);
  }
  if (exp < 0x3FFF) {
    if (exp || sig0 || sig1) raiseSoftFloatFlags(softFloatFlagInexact, status);
    return 0;
  }
  sig0 |= 0x0001000000000000ULL;
  const int shift = exp - 0x402F;
  std::uint64_t absolute;
  bool inexact;
  // A shift of 0 belongs to the other branch, because sig1 >> 64 would be undefined. There sig0 is
  // the whole integer and sig1 the whole fraction; without the shift != 0 test, sig0 itself would
  // count as lost bits.
  if (shift > 0) {
    absolute = (sig0 << shift) | (sig1 >> (64 - shift));
    inexact = (sig1 << shift) != 0;
  } else {
    absolute = sig0 >> -shift;
    inexact = sig1 != 0 || (shift != 0 && (sig0 << (shift & 63)) != 0);
  }
  if (inexact) raiseSoftFloatFlags(softFloatFlagInexact, status);
  return signedResult64(sign, absolute);
}
