// NaN propagation and the common NaN form.
#include "softFloat/SoftFloatNaN.h"

namespace {

// Which of two operands, at least one a NaN, is the result: false for a, true for b.
// largerIsB says which quietened NaN has the larger significand (on a tie, the positive).
bool pickSecondNaN(bool aNaN, bool aSignaling, bool bNaN, bool bSignaling, bool largerIsB) {
  // A signalling NaN gives way to a quiet one: with a signalling and b quiet, b is the result.
  // Only two of the same kind are compared by significand.
  if (aSignaling) {
    if (bSignaling) return largerIsB;
    return bNaN;
  }
  if (aNaN) {
    // a is quiet here, so it wins over both a signalling NaN and an ordinary number.
    if (bSignaling || !bNaN) return false;
    return largerIsB;
  }
  return true;
}

}  // namespace

// The common form holds the fraction left-aligned, with the quiet bit at bit 63 of high. Shifting
// by 41 puts the 23 fraction bits there and pushes sign and exponent out. A signalling NaN must be
// reported here, since the commonNaNTo functions set the quiet bit and erase the difference.
SoftFloatCommonNaN float32ToCommonNaN(float32 a, SoftFloatStatus* status) {
  if (float32_is_signaling_nan(a)) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return SoftFloatCommonNaN{extractFloat32Sign(a), std::uint64_t(a) << 41, 0};
}

SoftFloatCommonNaN float64ToCommonNaN(float64 a, SoftFloatStatus* status) {
  if (float64_is_signaling_nan(a)) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return SoftFloatCommonNaN{extractFloat64Sign(a), a << 12, 0};
}

SoftFloatCommonNaN floatx80ToCommonNaN(floatx80 a, SoftFloatStatus* status) {
  if (floatx80_is_signaling_nan(a)) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  // Shifting by 1 drops the explicit integer bit, so the quiet bit lands at bit 63 as in the other
  // formats.
  return SoftFloatCommonNaN{extractFloatx80Sign(a), a.low << 1, 0};
}

SoftFloatCommonNaN float128ToCommonNaN(float128 a, SoftFloatStatus* status) {
  if (float128_is_signaling_nan(a)) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  // The 48 fraction bits of the high word are joined by the top 16 of the low word; the other 48
  // go to the common low word.
  return SoftFloatCommonNaN{extractFloat128Sign(a), (a.high << 16) | (a.low >> 48), a.low << 16};
}

float32 commonNaNToFloat32(SoftFloatCommonNaN nan) {
  // Low payload bits that do not fit are cut off. The forced quiet bit keeps the fraction non-zero
  // even if the whole remaining payload is lost; a zero fraction would encode infinity.
  return (std::uint32_t(nan.sign) << 31) | 0x7FC00000u | std::uint32_t(nan.high >> 41);
}

float64 commonNaNToFloat64(SoftFloatCommonNaN nan) {
  return (std::uint64_t(nan.sign) << 63) | 0x7FF8000000000000ULL | (nan.high >> 12);
}

floatx80 commonNaNToFloatx80(SoftFloatCommonNaN nan) {
  // The constant sets the integer and quiet bits; the payload moves down by 1 to make room for the
  // integer bit.
  return packFloatx80(nan.sign, 0x7FFF, 0xC000000000000000ULL | (nan.high >> 1));
}

float128 commonNaNToFloat128(SoftFloatCommonNaN nan) {
  float128 z;
  z.high = (std::uint64_t(nan.sign) << 63) | 0x7FFF800000000000ULL | (nan.high >> 16);
  // The 16 bits that high >> 16 dropped continue at the top of the low word.
  z.low = (nan.high << 48) | (nan.low >> 16);
  return z;
}

float32 propagateFloat32NaN(float32 a, SoftFloatStatus* status) {
  // Tested before quieting, which removes the signalling mark.
  if (float32_is_signaling_nan(a)) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return quietFloat32NaN(a);
}

float64 propagateFloat64NaN(float64 a, SoftFloatStatus* status) {
  if (float64_is_signaling_nan(a)) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return quietFloat64NaN(a);
}

floatx80 propagateFloatx80NaN(floatx80 a, SoftFloatStatus* status) {
  if (floatx80_is_signaling_nan(a)) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return quietFloatx80NaN(a);
}

float128 propagateFloat128NaN(float128 a, SoftFloatStatus* status) {
  if (float128_is_signaling_nan(a)) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return quietFloat128NaN(a);
}

float32 propagateFloat32NaN(float32 a, float32 b, SoftFloatStatus* status) {
  // All four properties are taken before the operands are overwritten with their quiet forms
  // below.
  const bool aSignaling = float32_is_signaling_nan(a), bSignaling = float32_is_signaling_nan(b);
  const bool aNaN = float32_is_nan(a), bNaN = float32_is_nan(b);
  if (aSignaling || bSignaling) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  // An operand that is not a NaN is altered here too, but does no harm: with one NaN present,
  // pickSecondNaN returns that one whatever largerIsB says.
  a = quietFloat32NaN(a);
  b = quietFloat32NaN(b);
  const std::uint32_t aMagnitude = a << 1, bMagnitude = b << 1;
  // The shift removed the signs, so equal magnitudes fall back to the full encodings, where the
  // positive one is smaller. For a = 0xFFC00001 and b = 0x7FC00001 the magnitudes match and b < a,
  // so b is chosen.
  const bool largerIsB = bMagnitude > aMagnitude || (bMagnitude == aMagnitude && b < a);
  return pickSecondNaN(aNaN, aSignaling, bNaN, bSignaling, largerIsB) ? b : a;
}

float64 propagateFloat64NaN(float64 a, float64 b, SoftFloatStatus* status) {
  const bool aSignaling = float64_is_signaling_nan(a), bSignaling = float64_is_signaling_nan(b);
  const bool aNaN = float64_is_nan(a), bNaN = float64_is_nan(b);
  if (aSignaling || bSignaling) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  a = quietFloat64NaN(a);
  b = quietFloat64NaN(b);
  const std::uint64_t aMagnitude = a << 1, bMagnitude = b << 1;
  const bool largerIsB = bMagnitude > aMagnitude || (bMagnitude == aMagnitude && b < a);
  return pickSecondNaN(aNaN, aSignaling, bNaN, bSignaling, largerIsB) ? b : a;
}

floatx80 propagateFloatx80NaN(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  const bool aSignaling = floatx80_is_signaling_nan(a), bSignaling = floatx80_is_signaling_nan(b);
  const bool aNaN = floatx80_is_nan(a), bNaN = floatx80_is_nan(b);
  if (aSignaling || bSignaling) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  a = quietFloatx80NaN(a);
  b = quietFloatx80NaN(b);
  // The significand has its own word, so no sign needs shifting out. On equal significands the
  // lower high word is the positive NaN, 0x7FFF against 0xFFFF.
  const bool largerIsB = b.low > a.low || (b.low == a.low && b.high < a.high);
  return pickSecondNaN(aNaN, aSignaling, bNaN, bSignaling, largerIsB) ? b : a;
}

float128 propagateFloat128NaN(float128 a, float128 b, SoftFloatStatus* status) {
  const bool aSignaling = float128_is_signaling_nan(a), bSignaling = float128_is_signaling_nan(b);
  const bool aNaN = float128_is_nan(a), bNaN = float128_is_nan(b);
  if (aSignaling || bSignaling) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  a = quietFloat128NaN(a);
  b = quietFloat128NaN(b);
  const std::uint64_t aHigh = a.high << 1, bHigh = b.high << 1;
  // The high words are compared first without their signs, then the low words; the sign decides
  // only when both agree.
  const bool largerIsB = bHigh > aHigh || (bHigh == aHigh && (b.low > a.low || (b.low == a.low && b.high < a.high)));
  return pickSecondNaN(aNaN, aSignaling, bNaN, bSignaling, largerIsB) ? b : a;
}
