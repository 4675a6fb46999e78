// Conversions between the four floating-point formats. NaNs travel through the common
// NaN form; widening is exact, narrowing rounds in the target format.
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatRounding.h"

namespace {

// A floatx80 significand with its integer bit clear under a non-zero exponent (an
// unnormal) is read at its face value: moved up to bit 63, the exponent lowered.
void normaliseUnnormal(int& exp, std::uint64_t& sig) {
  // A zero significand is left alone because it has no leading one to bring up. An exponent of 0
  // is left alone too, since such operands lie far below the range of the narrower formats. With
  // exponent 0x4000 and significand 0x2000000000000000, the shift is 2, giving 0x8000000000000000
  // under 0x3FFE. The exponent can drop below zero here, which is why it is a signed int.
  if (exp != 0 && sig != 0 && (sig >> 63) == 0) {
    const int shift = countLeadingZeros64(sig);
    sig <<= shift;
    exp -= shift;
  }
}

}  // namespace

// The exponent moves by the difference of the biases, 0x3FF - 0x7F = 0x380, and the fraction by
// the difference of the widths, 52 - 23 = 29. No rounding can occur, so status matters only on the
// NaN path.
float64 float32_to_float64(float32 a, SoftFloatStatus* status) {
  int exp = extractFloat32Exp(a);
  std::uint32_t sig = extractFloat32Frac(a);
  const unsigned sign = extractFloat32Sign(a);
  if (exp == 0xFF) {
    if (sig) return commonNaNToFloat64(float32ToCommonNaN(a, status));
    return packFloat64(sign, 0x7FF, 0);
  }
  if (exp == 0) {
    if (sig == 0) return packFloat64(sign, 0, 0);
    normalizeFloat32Subnormal(sig, exp, sig);
    // Normalising leaves the leading one at bit 23, and after the shift it lands on the lowest
    // exponent bit and adds one when packed. Lowering the exponent first cancels that. For 2^-149
    // the exponent goes -22, then -23, is packed as 0x369, and the carry makes it 0x36A, which is
    // 1023 - 149.
    --exp;
  }
  return packFloat64(sign, exp + 0x380, std::uint64_t(sig) << 29);
}

floatx80 float32_to_floatx80(float32 a, SoftFloatStatus* status) {
  int exp = extractFloat32Exp(a);
  std::uint32_t sig = extractFloat32Frac(a);
  const unsigned sign = extractFloat32Sign(a);
  if (exp == 0xFF) {
    if (sig) return commonNaNToFloatx80(float32ToCommonNaN(a, status));
    return packFloatx80(sign, 0x7FFF, 0x8000000000000000ULL);
  }
  if (exp == 0) {
    if (sig == 0) return packFloatx80(sign, 0, 0);
    normalizeFloat32Subnormal(sig, exp, sig);
  }
  // floatx80 stores its integer bit, so the implied one is made explicit here. A normalised
  // subnormal already has bit 23 set, and its exponent needs no decrement because nothing carries
  // into the exponent field. The shift by 40 then takes bit 23 to bit 63.
  sig |= 0x00800000;
  return packFloatx80(sign, exp + 0x3F80, std::uint64_t(sig) << 40);
}

float128 float32_to_float128(float32 a, SoftFloatStatus* status) {
  int exp = extractFloat32Exp(a);
  std::uint32_t sig = extractFloat32Frac(a);
  const unsigned sign = extractFloat32Sign(a);
  if (exp == 0xFF) {
    if (sig) return commonNaNToFloat128(float32ToCommonNaN(a, status));
    return packFloat128(sign, 0x7FFF, 0, 0);
  }
  if (exp == 0) {
    if (sig == 0) return packFloat128(sign, 0, 0, 0);
    normalizeFloat32Subnormal(sig, exp, sig);
    --exp;
  }
  // The high word of a float128 holds 48 fraction bits, so the 23 fraction bits move up by 48 - 23
  // = 25 and the low word stays zero.
  return packFloat128(sign, exp + 0x3F80, std::uint64_t(sig) << 25, 0);
}

floatx80 float64_to_floatx80(float64 a, SoftFloatStatus* status) {
  int exp = extractFloat64Exp(a);
  std::uint64_t sig = extractFloat64Frac(a);
  const unsigned sign = extractFloat64Sign(a);
  if (exp == 0x7FF) {
    if (sig) return commonNaNToFloatx80(float64ToCommonNaN(a, status));
    return packFloatx80(sign, 0x7FFF, 0x8000000000000000ULL);
  }
  if (exp == 0) {
    if (sig == 0) return packFloatx80(sign, 0, 0);
    normalizeFloat64Subnormal(sig, exp, sig);
  }
  // Bit 52 goes to bit 63, hence 11, and the bias difference is 0x3FFF - 0x3FF = 0x3C00.
  return packFloatx80(sign, exp + 0x3C00, (sig | 0x0010000000000000ULL) << 11);
}

float128 float64_to_float128(float64 a, SoftFloatStatus* status) {
  int exp = extractFloat64Exp(a);
  std::uint64_t sig = extractFloat64Frac(a);
  const unsigned sign = extractFloat64Sign(a);
  if (exp == 0x7FF) {
    if (sig) return commonNaNToFloat128(float64ToCommonNaN(a, status));
    return packFloat128(sign, 0x7FFF, 0, 0);
  }
  if (exp == 0) {
    if (sig == 0) return packFloat128(sign, 0, 0, 0);
    normalizeFloat64Subnormal(sig, exp, sig);
    --exp;
  }
  std::uint64_t sig0, sig1;
  // The fraction grows from 52 to 112 bits. Seen as the high word of a 128-bit pair, it moves
  // right by 52 - 48 = 4, and its lowest four bits become the top of sig1.
  shift128Right(sig, 0, 4, sig0, sig1);
  return packFloat128(sign, exp + 0x3C00, sig0, sig1);
}

float128 floatx80_to_float128(floatx80 a, SoftFloatStatus* status) {
  const std::uint64_t sig = extractFloatx80Frac(a);
  // A pseudo-denormal (exponent 0, the integer bit set) has exponent 1, as the x87 reads it.
  const int exp = extractFloatx80Exp(a) | (extractFloatx80Exp(a) == 0 && (sig >> 63) != 0 ? 1 : 0);
  const unsigned sign = extractFloatx80Sign(a);
  // Shifting out the integer bit leaves the fraction, so an infinity is not taken for a NaN.
  // Infinities, zeros and denormals need no branch of their own: both formats have the same bias
  // and exponent width, so the fields are copied across.
  if (exp == 0x7FFF && (sig << 1)) return commonNaNToFloat128(floatx80ToCommonNaN(a, status));
  // The top 63 fraction bits are bits 62..0 of the significand; the integer bit goes.
  return packFloat128(sign, exp, (sig << 1) >> 16, sig << 49);
}

float32 float64_to_float32(float64 a, SoftFloatStatus* status) {
  int exp = extractFloat64Exp(a);
  const std::uint64_t sig = extractFloat64Frac(a);
  const unsigned sign = extractFloat64Sign(a);
  if (exp == 0x7FF) {
    if (sig) return commonNaNToFloat32(float64ToCommonNaN(a, status));
    return packFloat32(sign, 0xFF, 0);
  }
  // The rounding step wants the integer bit at bit 30, so the fraction moves from bits 51..0 to
  // bits 29..0. Jamming keeps lost bits as a sticky bit 0, so a value just above a tie is not
  // rounded as a tie.
  std::uint32_t zSig = std::uint32_t(shift64RightJamming(sig, 22));
  // Only a true zero skips this block and reaches the rounding with everything zero. The exponent
  // passed on is one less than the real one, because the integer bit adds one when packed: 1.0
  // gives 0x3FF - 0x381 = 0x7E, and the result has 0x7F.
  if (exp || zSig) {
    zSig |= 0x40000000;
    exp -= 0x381;
  }
  return roundAndPackFloat32(sign, exp, zSig, status);
}

float32 floatx80_to_float32(floatx80 a, SoftFloatStatus* status) {
  int exp = extractFloatx80Exp(a);
  std::uint64_t sig = extractFloatx80Frac(a);
  const unsigned sign = extractFloatx80Sign(a);
  if (exp == 0x7FFF) {
    if (sig << 1) return commonNaNToFloat32(floatx80ToCommonNaN(a, status));
    return packFloat32(sign, 0xFF, 0);
  }
  if (sig == 0) return packFloat32(sign, 0, 0);
  // This must come before the shift: the rounding step relies on the leading one being at bit 30,
  // which is where bit 63 ends up after moving right by 33.
  normaliseUnnormal(exp, sig);
  sig = shift64RightJamming(sig, 33);
  exp -= 0x3F81;
  return roundAndPackFloat32(sign, exp, std::uint32_t(sig), status);
}

float32 float128_to_float32(float128 a, SoftFloatStatus* status) {
  int exp = extractFloat128Exp(a);
  std::uint64_t sig0 = extractFloat128Frac0(a);
  const std::uint64_t sig1 = extractFloat128Frac1(a);
  const unsigned sign = extractFloat128Sign(a);
  if (exp == 0x7FFF) {
    if (sig0 | sig1) return commonNaNToFloat32(float128ToCommonNaN(a, status));
    return packFloat32(sign, 0xFF, 0);
  }
  // The low word can affect the result only by being non-zero, so it is reduced to a sticky bit
  // before the high word is narrowed.
  sig0 |= sig1 != 0;
  std::uint32_t zSig = std::uint32_t(shift64RightJamming(sig0, 18));
  if (exp || zSig) {
    zSig |= 0x40000000;
    exp -= 0x3F81;
  }
  return roundAndPackFloat32(sign, exp, zSig, status);
}

float64 floatx80_to_float64(floatx80 a, SoftFloatStatus* status) {
  int exp = extractFloatx80Exp(a);
  std::uint64_t sig = extractFloatx80Frac(a);
  const unsigned sign = extractFloatx80Sign(a);
  if (exp == 0x7FFF) {
    if (sig << 1) return commonNaNToFloat64(floatx80ToCommonNaN(a, status));
    return packFloat64(sign, 0x7FF, 0);
  }
  if (sig == 0) return packFloat64(sign, 0, 0);
  normaliseUnnormal(exp, sig);
  // One place to the right puts the integer bit at bit 62, where the float64 rounding expects it,
  // with ten round bits below the 52-bit fraction.
  sig = shift64RightJamming(sig, 1);
  exp -= 0x3C01;
  return roundAndPackFloat64(sign, exp, sig, status);
}

float64 float128_to_float64(float128 a, SoftFloatStatus* status) {
  int exp = extractFloat128Exp(a);
  std::uint64_t sig0 = extractFloat128Frac0(a), sig1 = extractFloat128Frac1(a);
  const unsigned sign = extractFloat128Sign(a);
  if (exp == 0x7FFF) {
    if (sig0 | sig1) return commonNaNToFloat64(float128ToCommonNaN(a, status));
    return packFloat64(sign, 0x7FF, 0);
  }
  // The pair moves left before the low word is collapsed, because the high word's 48 fraction bits
  // are fewer than the 52 a float64 keeps. Fourteen places bring in the missing bits plus round
  // bits and put the integer position at bit 62.
  shortShift128Left(sig0, sig1, 14, sig0, sig1);
  sig0 |= sig1 != 0;
  if (exp || sig0) {
    sig0 |= 0x4000000000000000ULL;
    exp -= 0x3C01;
  }
  return roundAndPackFloat64(sign, exp, sig0, status);
}

floatx80 float128_to_floatx80(float128 a, SoftFloatStatus* status) {
  int exp = extractFloat128Exp(a);
  std::uint64_t sig0 = extractFloat128Frac0(a), sig1 = extractFloat128Frac1(a);
  const unsigned sign = extractFloat128Sign(a);
  if (exp == 0x7FFF) {
    if (sig0 | sig1) return commonNaNToFloatx80(float128ToCommonNaN(a, status));
    return packFloatx80(sign, 0x7FFF, 0x8000000000000000ULL);
  }
  if (exp == 0) {
    if ((sig0 | sig1) == 0) return packFloatx80(sign, 0, 0);
    normalizeFloat128Subnormal(sig0, sig1, exp, sig0, sig1);
  } else {
    sig0 |= 0x0001000000000000ULL;
  }
  // The integer bit goes from bit 48 to bit 63. The 49 fraction bits that do not fit stay at the
  // top of sig1 and decide the rounding. The exponent is unchanged, as both formats use the bias
  // 0x3FFF.
  shortShift128Left(sig0, sig1, 15, sig0, sig1);
  return roundAndPackFloatx80(softFloatPrecision64, sign, exp, sig0, sig1, status);
}
