/*
 * Sorts the operands of the x87 function instructions by class, answers the special ones with
 * constants or the operand itself, and passes the rest to the transcendental routines within the
 * ranges their tables and series cover. Results that touch more than one register or code come
 * back as small structs that tell the caller what to write. Where a routine compares x with a
 * limit, NaNs and infinities have already been answered, because the comparison would misplace
 * them. Scaling and extraction work mostly on the exponent and significand fields. The functions
 * at the end classify a value for FXAM and the tag word.
 */
#include "softFloat/X87SpecialOperands.h"

#include <climits>

#include "softFloat/SoftFloatArithmetic.h"
#include "softFloat/SoftFloatComparisons.h"
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/SoftFloatRounding.h"
#include "softFloat/X87OperandClass.h"
#include "softFloat/X87Transcendentals.h"

namespace {

constexpr floatx80 RANGE_LIMIT = {0x8000000000000000ULL, 0x403E};  // 2^63
constexpr floatx80 ONE = {0x8000000000000000ULL, 0x3FFF};
constexpr floatx80 MINUS_ONE = {0x8000000000000000ULL, 0xBFFF};
constexpr floatx80 PI = {0xC90FDAA22168C235ULL, 0x4000};
constexpr floatx80 HALF_PI = {0xC90FDAA22168C235ULL, 0x3FFF};
constexpr floatx80 QUARTER_PI = {0xC90FDAA22168C235ULL, 0x3FFE};
constexpr floatx80 THREE_QUARTERS_PI = {0x96CBE3F9990E91A8ULL, 0x4000};
// The log2(1 + x) table covers x from sqrt(2)/2 - 1 up to this limit, so one test on the magnitude
// of x serves both ends.
constexpr floatx80 LOG_SERIES_LIMIT = {0x95F619980C4336F8ULL, 0x3FFD};  // 1 - sqrt(2)/2
constexpr floatx80 LARGEST_FINITE = {0xFFFFFFFFFFFFFFFFULL, 0x7FFE};
constexpr floatx80 PLUS_INFINITY = {0x8000000000000000ULL, 0x7FFF};
constexpr floatx80 PLUS_ZERO = {0, 0};
constexpr int EXTENDED_BIAS = 16383;
constexpr std::uint16_t EXTENDED_ONE_EXPONENT = 0x3FFF;
constexpr std::uint64_t INTEGER_BIT = 0x8000000000000000ULL;
constexpr std::uint64_t DOUBLE_SIGN = 0x8000000000000000ULL;
constexpr std::uint64_t DOUBLE_EXPONENT = 0x7FF0000000000000ULL;
constexpr std::uint64_t DOUBLE_FRACTION = 0x000FFFFFFFFFFFFFULL;
constexpr std::uint64_t DOUBLE_ONE_EXPONENT = 0x3FF0000000000000ULL;
constexpr int DOUBLE_BIAS = 1023;

floatx80 negated(floatx80 value) { return floatx80{value.low, std::uint16_t(value.high ^ 0x8000)}; }
floatx80 withSignOf(floatx80 value, floatx80 signSource) {
  return floatx80{value.low, std::uint16_t((value.high & 0x7FFF) | (signSource.high & 0x8000))};
}
floatx80 magnitude(floatx80 value) { return floatx80{value.low, std::uint16_t(value.high & 0x7FFF)}; }
bool isNegative(floatx80 value) { return (value.high & 0x8000) != 0; }

// log2 of a positive finite x; a denormal is scaled into the normal range first.
floatx80 extendedLog2(floatx80 x, SoftFloatStatus* status) {
  // log2Floatx80 reads the exponent field and assumes the integer bit is set, and a denormal
  // offers neither. For 2^-16400 the scaled value is 2^-16336, whose logarithm -16336 less 64
  // gives -16400.
  if (classifyX87Operand(x) != x87ClassDenormal) return log2Floatx80(x, status);
  constexpr floatx80 TWO_TO_64 = {0x8000000000000000ULL, 0x3FFF + 64};
  floatx80 scaled = log2Floatx80(floatx80_mul(x, TWO_TO_64, status), status);
  return floatx80_sub(scaled, int32_to_floatx80(64), status);
}

// x times 2^n for a normal or denormal x and a normal y, FSCALE's 80-bit rules.
floatx80 scaleByInteger(floatx80 x, floatx80 y, std::uint32_t roundingControl, SoftFloatStatus* status) {
  // Truncation takes the integer part: y = 2.7 gives n = 2 and y = -2.7 gives n = -2.
  std::int64_t n = floatx80_to_int64_round_to_zero(y, status);  // saturated for |y| >= 2^63
  bool towardZeroForPositive = roundingControl == 1 || roundingControl == 3;
  // Adding the exponent to a saturated INT64_MAX would overflow. At the negative end the exponent
  // field, being zero or more, only moves the sum away from the limit.
  std::int64_t e = n == INT64_MAX ? INT64_MAX : n + extractFloatx80Exp(x);
  if (e > 0x7FFE) {
    if (isNegative(x)) return negated(PLUS_INFINITY);
    return towardZeroForPositive ? LARGEST_FINITE : PLUS_INFINITY;
  }
  if (e < 0) {
    std::uint64_t shift = std::uint64_t(1 - e);
    // Shifting a 64-bit value by 64 or more is undefined in C++, so the distance is tested before
    // the shift.
    std::uint64_t significand = towardZeroForPositive && shift < 64 ? x.low >> shift : 0;
    return withSignOf(floatx80{significand, 0}, x);
  }
  // The tests above leave e between 0 and 0x7FFE, so it fits the 15 exponent bits and cannot
  // disturb the sign.
  if (classifyX87Operand(x) == x87ClassNormal) return floatx80{x.low, std::uint16_t((x.high & 0x8000) | e)};
  // A denormal: multiplied by 2^n, in two steps where 2^n has no exponent field.
  std::int64_t first = n > EXTENDED_BIAS ? EXTENDED_BIAS : n;
  // The exponent field of a denormal is 0, so n equals e and is not negative here. The factor's
  // field reaches at most 0x3FFF + 16383 = 0x7FFE, the largest finite one: n = 20000 multiplies by
  // 2^16383, then by 2^3617.
  floatx80 result = floatx80_mul(x, floatx80{ONE.low, std::uint16_t(0x3FFF + first)}, status);
  if (n > first) result = floatx80_mul(result, floatx80{ONE.low, std::uint16_t(0x3FFF + (n - first))}, status);
  return result;
}

}  // namespace

X87TrigonometricResult x87Trigonometric(X87TrigonometricFunction function, floatx80 x, SoftFloatStatus* status) {
  bool pushes = function == x87SineCosine || function == x87Tangent;
  X87TrigonometricResult result = {x, x, false, false, 0, false};
  X87OperandClass cx = classifyX87Operand(x);
  if (isX87Infinity(cx)) {
    result.invalid = true;
    result.st0 = X87_EXTENDED_INDEFINITE;
    result.st0Written = true;
    result.pushed = X87_EXTENDED_INDEFINITE;
    result.push = pushes;
    return result;
  }
  if (cx == x87ClassNaN) {
    // FPTAN pushes the NaN itself, FSINCOS the indefinite; ST(0) keeps the NaN.
    result.invalid = true;
    result.push = pushes;
    if (function == x87SineCosine) result.pushed = X87_EXTENDED_INDEFINITE;
    return result;
  }
  // Infinities and NaNs must be gone by now: neither compares below 2^63, so they would be
  // reported as out of range instead of invalid. An x of exactly 2^63 is already out of range, and
  // the result then asks for no write and no push.
  if (!floatx80_lt(magnitude(x), RANGE_LIMIT, status)) {
    result.c2 = 1;
    return result;
  }
  // sin 0 = tan 0 = 0 with the zero's sign, cos 0 = 1.
  bool zero = cx == x87ClassZero;
  result.st0Written = true;
  result.push = pushes;
  switch (function) {
    case x87Sine:
      result.st0 = zero ? x : sinFloatx80(x, status);
      break;
    case x87Cosine:
      result.st0 = zero ? ONE : cosFloatx80(x, status);
      break;
    case x87SineCosine:
      // For a zero these initial values are the answer: st0 still holds x with its sign and the
      // cosine is 1. Otherwise the call overwrites both.
      result.pushed = ONE;
      if (!zero) sinCosFloatx80(x, &result.st0, &result.pushed, status);
      break;
    case x87Tangent:
      result.st0 = zero ? x : fptanFloatx80(x, status);
      result.pushed = ONE;
      break;
  }
  return result;
}

X87PowerResult x87TwoToXMinusOne(floatx80 x, SoftFloatStatus* status) {
  switch (classifyX87Operand(x)) {
    case x87ClassPlusInfinity:
      return {x, -1, true, false};
    case x87ClassMinusInfinity:
      return {MINUS_ONE, -1, true, false};
    case x87ClassNaN:
      return {x, -1, true, true};
    case x87ClassZero:  // 2^0 - 1 is the zero itself
      return {x, 1, false, false};
    default:
      // f2xm1Floatx80 uses a grid from -1 to 1: x = 1 gives index (1 + 1) * 400 / 2 = 400, the
      // last of 401 entries. Beyond it the index would be clamped and the offset grow too wide for
      // the short series, so x is returned unchanged with c1 = 0.
      if (floatx80_le(magnitude(x), ONE, status)) return {f2xm1Floatx80(x, status), 1, false, false};
      return {x, 0, false, false};
  }
}

// *invalid is written only for a NaN, so the caller must set it to false beforehand.
floatx80 x87Arctangent(floatx80 x, floatx80 y, SoftFloatStatus* status, bool* invalid) {
  X87OperandClass cx = classifyX87Operand(x), cy = classifyX87Operand(y);
  if (cx == x87ClassNaN || cy == x87ClassNaN) {
    *invalid = true;
    return cx == x87ClassNaN ? x : y;
  }
  if (cx == x87ClassPlusInfinity) return withSignOf(isX87Infinity(cy) ? QUARTER_PI : PLUS_ZERO, y);
  if (cx == x87ClassMinusInfinity) return withSignOf(isX87Infinity(cy) ? THREE_QUARTERS_PI : PI, y);
  // x is finite from here on, since both signs of infinity returned above.
  if (isX87Infinity(cy)) return withSignOf(HALF_PI, y);
  // With both operands zero the sign of x picks pi or 0 and y gives the sign: x = -0, y = -0
  // yields -pi. A zero x must not go further, because fpatanFloatx80 divides y by x.
  if (cx == x87ClassZero) return withSignOf(cy != x87ClassZero ? HALF_PI : isNegative(x) ? PI : PLUS_ZERO, y);
  if (cy == x87ClassZero) return withSignOf(isNegative(x) ? PI : PLUS_ZERO, y);
  return fpatanFloatx80(x, y, status);
}

floatx80 x87YLog2X(floatx80 x, floatx80 y, SoftFloatStatus* status) {
  X87OperandClass cx = classifyX87Operand(x), cy = classifyX87Operand(y);
  if (cx == x87ClassNaN) return x;
  if (cy == x87ClassNaN) return y;
  if (cx == x87ClassPlusInfinity) return PLUS_INFINITY;
  if (cx == x87ClassMinusInfinity) return X87_EXTENDED_INDEFINITE;
  // Minus zero does not compare below zero, so it passes on to the zero case.
  if (floatx80_lt(x, PLUS_ZERO, status)) return X87_EXTENDED_INDEFINITE;
  // log2(0) is minus infinity, so the product is an infinity of the sign opposite to y, and zero
  // times infinity is the indefinite.
  if (cx == x87ClassZero) {
    if (isX87Infinity(cy)) return negated(y);
    if (cy == x87ClassZero) return X87_EXTENDED_INDEFINITE;
    return isNegative(y) ? PLUS_INFINITY : negated(PLUS_INFINITY);
  }
  return floatx80_mul(y, extendedLog2(x, status), status);
}

// Beyond the series range it is y log2(x + 1) with x + 1 formed in the record.
floatx80 x87YLog2XPlus1(floatx80 x, floatx80 y, SoftFloatStatus* status) {
  X87OperandClass cx = classifyX87Operand(x), cy = classifyX87Operand(y);
  if (cx == x87ClassNaN) return x;
  if (cy == x87ClassNaN) return y;
  if (cx == x87ClassPlusInfinity) return PLUS_INFINITY;
  if (cx == x87ClassMinusInfinity) return X87_EXTENDED_INDEFINITE;
  if (cx == x87ClassZero) return floatx80_mul(y, x, status);  // log2(1 + 0) is the zero itself
  // Near zero the sum x + 1 would lose the low bits of x: for x = 2^-70 it rounds to 1 and the
  // logarithm to 0. log2p1Floatx80 works on x itself.
  if (floatx80_lt(magnitude(x), LOG_SERIES_LIMIT, status)) return floatx80_mul(y, log2p1Floatx80(x, status), status);
  if (floatx80_lt(x, MINUS_ONE, status)) return x;
  // x = -1 makes the sum zero, which x87YLog2X answers in its zero case.
  return x87YLog2X(floatx80_add(x, ONE, status), y, status);
}

floatx80 x87Scale(floatx80 x, floatx80 y, std::uint32_t roundingControl, SoftFloatStatus* status) {
  X87OperandClass cx = classifyX87Operand(x), cy = classifyX87Operand(y);
  if (cx == x87ClassNaN || cy == x87ClassNaN) return X87_EXTENDED_INDEFINITE;
  if (isX87FiniteNonZero(cx)) {
    // A denormal y is far below 1 in magnitude, so its integer part is 0.
    if (cy == x87ClassZero || cy == x87ClassDenormal) return x;
    if (cy == x87ClassPlusInfinity) return withSignOf(PLUS_INFINITY, x);
    if (cy == x87ClassMinusInfinity) return withSignOf(PLUS_ZERO, x);
    return scaleByInteger(x, y, roundingControl, status);
  }
  // Zero times 2 to plus infinity has no defined value; with other scales the zero stays, sign
  // included.
  if (cx == x87ClassZero) return cy == x87ClassPlusInfinity ? X87_EXTENDED_INDEFINITE : x;
  return cy == x87ClassMinusInfinity ? X87_EXTENDED_INDEFINITE : x;  // x infinite
}

X87ExtractResult x87Extract(floatx80 x) {
  switch (classifyX87Operand(x)) {
    case x87ClassNaN:
    case x87ClassPlusInfinity:
      return {x, x, false};
    case x87ClassMinusInfinity:
      return {PLUS_INFINITY, x, false};
    case x87ClassZero:
      return {negated(PLUS_INFINITY), x, true};
    default: {
      int exponent = extractFloatx80Exp(x);
      std::uint64_t significand = x.low;
      // Normalising can take the exponent below 1: the smallest denormal, significand 1, shifts by
      // 63 to exponent -62, and -62 - 16383 gives -16445.
      if (exponent == 0) normalizeFloatx80Subnormal(x.low, exponent, significand);
      return {int32_to_floatx80(exponent - EXTENDED_BIAS),
              floatx80{significand, std::uint16_t((x.high & 0x8000) | EXTENDED_ONE_EXPONENT)}, false};
    }
  }
}

X87DoubleExtractResult x87ExtractDouble(double x) {
  std::uint64_t bits = x87BitsOfDouble(x);
  std::uint64_t size = bits & ~DOUBLE_SIGN;
  // With the sign removed, a NaN is any pattern above that of infinity. Comparing the unmasked
  // bits lets only plus infinity through, leaving minus infinity to the next test.
  if (size > DOUBLE_EXPONENT || bits == DOUBLE_EXPONENT) return {x, x, false};  // a NaN or plus infinity
  if (size == DOUBLE_EXPONENT) return {x87DoubleOfBits(DOUBLE_EXPONENT), x, false};
  if (size == 0) return {x87DoubleOfBits(DOUBLE_SIGN | DOUBLE_EXPONENT), x, true};
  int exponent = int(size >> 52);
  std::uint64_t fraction = bits & DOUBLE_FRACTION;
  if (exponent == 0) {  // denormal: the leading one becomes the hidden bit
    exponent = 1;
    // The loop ends because a zero has already returned, so some fraction bit is set. For 2^-1074
    // the fraction 1 shifts 52 times, the exponent goes from 1 to -51, and -51 - 1023 = -1074.
    while ((fraction & (DOUBLE_FRACTION + 1)) == 0) {
      fraction <<= 1;
      --exponent;
    }
    // The leading one is dropped because the exponent field of 1.0 implies it in the result.
    fraction &= DOUBLE_FRACTION;
  }
  return {double(exponent - DOUBLE_BIAS), x87DoubleOfBits((bits & DOUBLE_SIGN) | DOUBLE_ONE_EXPONENT | fraction), false};
}

namespace {

// FXAM's classes, as C3 << 2 | C2 << 1 | C0.
constexpr std::uint32_t EXAMINED_UNSUPPORTED = 0, EXAMINED_NAN = 1, EXAMINED_NORMAL = 2, EXAMINED_INFINITY = 3,
                        EXAMINED_ZERO = 4, EXAMINED_DENORMAL = 6;

}  // namespace

std::uint32_t x87ExamineCodes(floatx80 value) {
  int exponent = extractFloatx80Exp(value);
  bool integerBit = (value.low & INTEGER_BIT) != 0;
  // The shift discards the integer bit, so only the fraction separates infinity from a NaN.
  if (exponent == 0x7FFF && integerBit) return (value.low << 1) == 0 ? EXAMINED_INFINITY : EXAMINED_NAN;
  if (exponent == 0) {
    // A pseudo-denormal (the integer bit set) is a denormal too, as the x87 takes it.
    return value.low == 0 ? EXAMINED_ZERO : EXAMINED_DENORMAL;
  }
  // A nonzero exponent without the integer bit is unsupported here, whereas classifyX87Operand
  // calls such a value normal or, with exponent 0x7FFF and fraction bits, a NaN.
  return integerBit && exponent != 0x7FFF ? EXAMINED_NORMAL : EXAMINED_UNSUPPORTED;
}

std::uint32_t x87ExamineCodesDouble(double value) {
  std::uint64_t bits = x87BitsOfDouble(value) & ~DOUBLE_SIGN;
  if (bits > DOUBLE_EXPONENT) return EXAMINED_NAN;
  if (bits == DOUBLE_EXPONENT) return EXAMINED_INFINITY;
  if (bits == 0) return EXAMINED_ZERO;
  // A zero also has an empty exponent field, so it has to be tested first.
  if ((bits & DOUBLE_EXPONENT) == 0) return EXAMINED_DENORMAL;
  return EXAMINED_NORMAL;
}

std::uint32_t x87TagOf(floatx80 value) {
  int exponent = extractFloatx80Exp(value);
  if (exponent == 0 && value.low == 0) return 1;
  bool integerBit = (value.low & INTEGER_BIT) != 0;
  return integerBit && exponent >= 1 && exponent <= 0x7FFE ? 0 : 2;
}

std::uint32_t x87TagOfDouble(double value) {
  if (value == 0.0) return 1;
  // A denormal double is tagged valid, unlike a denormal floatx80: its value lies well inside the
  // normal range of the wider format.
  return (x87BitsOfDouble(value) & DOUBLE_EXPONENT) == DOUBLE_EXPONENT ? 2 : 0;
}
