// Comparisons of the four formats. Zeros of either sign are equal; otherwise the order
// follows the encodings (sign and magnitude).
#include "softFloat/SoftFloatComparisons.h"
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatPrimitives.h"

namespace {

// NaN handling shared by every comparison: true when the pair is unordered (after
// raising invalid as the variant asks).
bool unordered(bool aNaN, bool bNaN, bool anySignaling, bool signalsOnQuiet, SoftFloatStatus* status) {
  // Ordered operands leave the status flags untouched.
  if (!aNaN && !bNaN) return false;
  // A signaling NaN raises invalid in each variant, a quiet NaN just in those that pass
  // signalsOnQuiet.
  if (signalsOnQuiet || anySignaling) raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return true;
}

// Ordered relations of two non-NaN operands, given their signs, whether both are zeros
// and the unsigned order of their encodings.
int lessThan(unsigned aSign, unsigned bSign, bool bothZero, bool equal, bool encodingLess) {
  // With different signs the negative operand is the smaller, except that -0 is not less than +0.
  if (aSign != bSign) return aSign && !bothZero;
  // Has to precede the next line, where equal negative operands would otherwise count as less:
  // their encodingLess is false and gets inverted.
  if (equal) return 0;
  // Among negatives the larger encoding is the smaller value. In float32, -2 is 0xC0000000 and -1
  // is 0xBF800000, so encodingLess is false and -2 < -1 gives 1.
  return aSign ? !encodingLess : encodingLess;
}

int lessOrEqual(unsigned aSign, unsigned bSign, bool bothZero, bool equal, bool encodingLess) {
  // bothZero makes +0 <= -0 hold, where the sign alone would say no.
  if (aSign != bSign) return aSign || bothZero;
  if (equal) return 1;
  return aSign ? !encodingLess : encodingLess;
}

// What a comparison needs to know about a pair, free of the format, so that one set of relations
// serves all four. The order functions fill it by position, so a change in field order must be
// made there too. The relations mean something only after unordered has returned false.
struct Order {
  bool aNaN, bNaN, anySignaling;
  unsigned aSign, bSign;
  bool bothZero, equal, encodingLess;
};

// The shift drops the sign bit, so +0 and -0 (0x00000000 and 0x80000000) give 0 and count as both
// zero; any other bit set in either operand survives it. Equality and order are taken from the raw
// encodings.
Order order32(float32 a, float32 b) {
  return Order{float32_is_nan(a),
               float32_is_nan(b),
               float32_is_signaling_nan(a) || float32_is_signaling_nan(b),
               extractFloat32Sign(a),
               extractFloat32Sign(b),
               std::uint32_t((a | b) << 1) == 0,
               a == b,
               a < b};
}

Order order64(float64 a, float64 b) {
  return Order{float64_is_nan(a),
               float64_is_nan(b),
               float64_is_signaling_nan(a) || float64_is_signaling_nan(b),
               extractFloat64Sign(a),
               extractFloat64Sign(b),
               ((a | b) << 1) == 0,
               a == b,
               a < b};
}

// A pseudo-denormal (exponent field 0, integer bit set) with the exponent 1 the x87 reads
// it with: it then orders as the value it has, equal to the normal of the same significand.
floatx80 readAsX87Does(floatx80 a) {
  // High 0 with low 0x8000000000000000 becomes high 1 with the same low, and a negative one goes
  // from 0x8000 to 0x8001. Zeros and ordinary denormals have the integer bit clear and pass
  // unchanged. The parameter is a copy, so the caller's operand stays as it was.
  if ((a.high & 0x7FFF) == 0 && (a.low >> 63) != 0) a.high |= 1;
  return a;
}

Order orderx80(floatx80 a, floatx80 b) {
  // Must come before the fields are built, since equal and encodingLess compare the high words
  // directly.
  a = readAsX87Does(a);
  b = readAsX87Does(b);
  return Order{floatx80_is_nan(a),
               floatx80_is_nan(b),
               floatx80_is_signaling_nan(a) || floatx80_is_signaling_nan(b),
               extractFloatx80Sign(a),
               extractFloatx80Sign(b),
               a.low == 0 && b.low == 0 && ((a.high | b.high) & 0x7FFF) == 0,
               a.low == b.low && a.high == b.high,
               lt128(a.high, a.low, b.high, b.low)};
}

// The sign sits at the top of the high word, so that word alone is shifted, and the low words are
// ORed in whole. lt128 compares the high words first and the low words when those are equal.
Order order128(float128 a, float128 b) {
  return Order{float128_is_nan(a),
               float128_is_nan(b),
               float128_is_signaling_nan(a) || float128_is_signaling_nan(b),
               extractFloat128Sign(a),
               extractFloat128Sign(b),
               (((a.high | b.high) << 1) | a.low | b.low) == 0,
               a.low == b.low && a.high == b.high,
               lt128(a.high, a.low, b.high, b.low)};
}

// The NaN test has to come first: a NaN compared with itself has equal encodings and must still
// give 0. bothZero adds the one case where different encodings are equal, +0 and -0.
int equalOf(const Order& o, bool signalsOnQuiet, SoftFloatStatus* status) {
  if (unordered(o.aNaN, o.bNaN, o.anySignaling, signalsOnQuiet, status)) return 0;
  return o.equal || o.bothZero;
}

// Unordered pairs give 0 here and in lessThanOf, so a result of 0 does not mean that a is greater.
int lessOrEqualOf(const Order& o, bool signalsOnQuiet, SoftFloatStatus* status) {
  if (unordered(o.aNaN, o.bNaN, o.anySignaling, signalsOnQuiet, status)) return 0;
  return lessOrEqual(o.aSign, o.bSign, o.bothZero, o.equal, o.encodingLess);
}

int lessThanOf(const Order& o, bool signalsOnQuiet, SoftFloatStatus* status) {
  if (unordered(o.aNaN, o.bNaN, o.anySignaling, signalsOnQuiet, status)) return 0;
  return lessThan(o.aSign, o.bSign, o.bothZero, o.equal, o.encodingLess);
}

}  // namespace

// The middle argument picks the NaN behaviour. Plain eq passes false and stays silent on a quiet
// NaN, while plain le and lt pass true and raise invalid.
int float32_eq(float32 a, float32 b, SoftFloatStatus* status) { return equalOf(order32(a, b), false, status); }
int float32_le(float32 a, float32 b, SoftFloatStatus* status) { return lessOrEqualOf(order32(a, b), true, status); }
int float32_lt(float32 a, float32 b, SoftFloatStatus* status) { return lessThanOf(order32(a, b), true, status); }
// Same result as float32_eq for any pair; the difference is that a quiet NaN raises invalid too.
int float32_eq_signaling(float32 a, float32 b, SoftFloatStatus* status) { return equalOf(order32(a, b), true, status); }
int float32_le_quiet(float32 a, float32 b, SoftFloatStatus* status) {
  return lessOrEqualOf(order32(a, b), false, status);
}
int float32_lt_quiet(float32 a, float32 b, SoftFloatStatus* status) { return lessThanOf(order32(a, b), false, status); }

// For 1.5 against a quiet NaN, float64_eq and float64_lt both return 0, but just the second raises
// invalid.
int float64_eq(float64 a, float64 b, SoftFloatStatus* status) { return equalOf(order64(a, b), false, status); }
int float64_le(float64 a, float64 b, SoftFloatStatus* status) { return lessOrEqualOf(order64(a, b), true, status); }
int float64_lt(float64 a, float64 b, SoftFloatStatus* status) { return lessThanOf(order64(a, b), true, status); }
int float64_eq_signaling(float64 a, float64 b, SoftFloatStatus* status) { return equalOf(order64(a, b), true, status); }
int float64_le_quiet(float64 a, float64 b, SoftFloatStatus* status) {
  return lessOrEqualOf(order64(a, b), false, status);
}
int float64_lt_quiet(float64 a, float64 b, SoftFloatStatus* status) { return lessThanOf(order64(a, b), false, status); }

// Works on the adjusted operands, so a pseudo-denormal equals the normal with exponent field 1 and
// the same significand.
int floatx80_eq(floatx80 a, floatx80 b, SoftFloatStatus* status) { return equalOf(orderx80(a, b), false, status); }
int floatx80_le(floatx80 a, floatx80 b, SoftFloatStatus* status) { return lessOrEqualOf(orderx80(a, b), true, status); }
int floatx80_lt(floatx80 a, floatx80 b, SoftFloatStatus* status) { return lessThanOf(orderx80(a, b), true, status); }
int floatx80_eq_signaling(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  return equalOf(orderx80(a, b), true, status);
}
// The quiet forms of le and lt still raise invalid for a signaling NaN.
int floatx80_le_quiet(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  return lessOrEqualOf(orderx80(a, b), false, status);
}
int floatx80_lt_quiet(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  return lessThanOf(orderx80(a, b), false, status);
}

int float128_eq(float128 a, float128 b, SoftFloatStatus* status) { return equalOf(order128(a, b), false, status); }
int float128_le(float128 a, float128 b, SoftFloatStatus* status) { return lessOrEqualOf(order128(a, b), true, status); }
int float128_lt(float128 a, float128 b, SoftFloatStatus* status) { return lessThanOf(order128(a, b), true, status); }
int float128_eq_signaling(float128 a, float128 b, SoftFloatStatus* status) {
  return equalOf(order128(a, b), true, status);
}
int float128_le_quiet(float128 a, float128 b, SoftFloatStatus* status) {
  return lessOrEqualOf(order128(a, b), false, status);
}
// For a quiet a > b, swap the operands; negating float128_le_quiet would give 1 for a NaN.
int float128_lt_quiet(float128 a, float128 b, SoftFloatStatus* status) {
  return lessThanOf(order128(a, b), false, status);
}
