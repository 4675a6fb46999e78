// The x87 functions of the stack top: the trigonometric family, square root, 2^x - 1, the
// arctangent and logarithms that pop into ST(1), scaling and the partial remainders. Each
// has a double-mode path over the host library and an 80-bit path that settles special
// operands by table and computes the rest in floatx80.
#include <climits>
#include <cmath>

#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "interpreter/Sx86/X87Slots.h"
#include "softFloat/SoftFloatArithmetic.h"
#include "softFloat/SoftFloatComparisons.h"
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/X87OperandClass.h"
#include "softFloat/X87Transcendentals.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "utilities/common/HostMath.h"

namespace {

typedef X86CompatibilityTag Tag;

constexpr floatx80 RANGE_LIMIT = {0x8000000000000000ULL, 0x403E};  // 2^63
constexpr floatx80 ONE = {0x8000000000000000ULL, 0x3FFF};
constexpr floatx80 MINUS_ONE = {0x8000000000000000ULL, 0xBFFF};
constexpr floatx80 PI = {0xC90FDAA22168C235ULL, 0x4000};
constexpr floatx80 HALF_PI = {0xC90FDAA22168C235ULL, 0x3FFF};
constexpr floatx80 QUARTER_PI = {0xC90FDAA22168C235ULL, 0x3FFE};
constexpr floatx80 THREE_QUARTERS_PI = {0x96CBE3F9990E91A8ULL, 0x4000};
constexpr floatx80 LOG_SERIES_LIMIT = {0x95F619980C4336F8ULL, 0x3FFD};  // 1 - sqrt(2)/2
constexpr floatx80 LARGEST_FINITE = {0xFFFFFFFFFFFFFFFFULL, 0x7FFE};
constexpr floatx80 PLUS_INFINITY = {0x8000000000000000ULL, 0x7FFF};
constexpr floatx80 PLUS_ZERO = {0, 0};
constexpr double DOUBLE_RANGE_LIMIT = 9223372036854775808.0;  // 2^63
constexpr int EXTENDED_BIAS = 16383;

floatx80 negated(floatx80 value) { return floatx80{value.low, std::uint16_t(value.high ^ 0x8000)}; }
floatx80 withSignOf(floatx80 value, floatx80 signSource) {
  return floatx80{value.low, std::uint16_t((value.high & 0x7FFF) | (signSource.high & 0x8000))};
}
floatx80 magnitude(floatx80 value) { return floatx80{value.low, std::uint16_t(value.high & 0x7FFF)}; }
bool isNegative(floatx80 value) { return (value.high & 0x8000) != 0; }
bool isDoubleNaN(double value) { return std::isnan(value); }
bool isDoubleInfinite(double value) { return std::isinf(value); }
double doubleIndefinite() { return x87::doubleOfBits(x87::DOUBLE_INDEFINITE); }

// A record with the thread's rounding control and full precision.
SoftFloatStatus functionStatus(std::uint32_t roundingControl) {
  return SoftFloatStatus{0, 0, roundingControl, softFloatPrecision64};
}

// The arctangent of y / x in the quadrant of (x, y), FPATAN's 80-bit table; *invalid for
// NaN operands.
floatx80 extendedArctangent(floatx80 x, floatx80 y, SoftFloatStatus* status, bool* invalid) {
  X87OperandClass cx = classifyX87Operand(x), cy = classifyX87Operand(y);
  if (cx == x87ClassNaN || cy == x87ClassNaN) {
    *invalid = true;
    return cx == x87ClassNaN ? x : y;
  }
  if (cx == x87ClassPlusInfinity) return withSignOf(isX87Infinity(cy) ? QUARTER_PI : PLUS_ZERO, y);
  if (cx == x87ClassMinusInfinity) return withSignOf(isX87Infinity(cy) ? THREE_QUARTERS_PI : PI, y);
  if (isX87Infinity(cy)) return withSignOf(HALF_PI, y);
  if (cx == x87ClassZero) return withSignOf(cy != x87ClassZero ? HALF_PI : isNegative(x) ? PI : PLUS_ZERO, y);
  if (cy == x87ClassZero) return withSignOf(isNegative(x) ? PI : PLUS_ZERO, y);
  return fpatanFloatx80(x, y, status);
}

// log2 of a positive finite x; a denormal is scaled into the normal range first.
floatx80 extendedLog2(floatx80 x, SoftFloatStatus* status) {
  if (classifyX87Operand(x) != x87ClassDenormal) return log2Floatx80(x, status);
  constexpr floatx80 TWO_TO_64 = {0x8000000000000000ULL, 0x3FFF + 64};
  floatx80 scaled = log2Floatx80(floatx80_mul(x, TWO_TO_64, status), status);
  return floatx80_sub(scaled, int32_to_floatx80(64), status);
}

// y times log2(x), FYL2X's 80-bit table.
floatx80 extendedYLog2X(floatx80 x, floatx80 y, SoftFloatStatus* status) {
  X87OperandClass cx = classifyX87Operand(x), cy = classifyX87Operand(y);
  if (cx == x87ClassNaN) return x;
  if (cy == x87ClassNaN) return y;
  if (cx == x87ClassPlusInfinity) return PLUS_INFINITY;
  if (cx == x87ClassMinusInfinity) return x87::EXTENDED_INDEFINITE;
  if (floatx80_lt(x, PLUS_ZERO, status)) return x87::EXTENDED_INDEFINITE;
  if (cx == x87ClassZero) {
    if (isX87Infinity(cy)) return negated(y);
    if (cy == x87ClassZero) return x87::EXTENDED_INDEFINITE;
    return isNegative(y) ? PLUS_INFINITY : negated(PLUS_INFINITY);
  }
  return floatx80_mul(y, extendedLog2(x, status), status);
}

// y times log2(x + 1), FYL2XP1's 80-bit table; beyond the series range it is y log2(x + 1)
// with x + 1 formed in the record.
floatx80 extendedYLog2XPlus1(floatx80 x, floatx80 y, SoftFloatStatus* status) {
  X87OperandClass cx = classifyX87Operand(x), cy = classifyX87Operand(y);
  if (cx == x87ClassNaN) return x;
  if (cy == x87ClassNaN) return y;
  if (cx == x87ClassPlusInfinity) return PLUS_INFINITY;
  if (cx == x87ClassMinusInfinity) return x87::EXTENDED_INDEFINITE;
  if (cx == x87ClassZero) return floatx80_mul(y, x, status);  // log2(1 + 0) is the zero itself
  if (floatx80_lt(magnitude(x), LOG_SERIES_LIMIT, status)) return floatx80_mul(y, log2p1Floatx80(x, status), status);
  if (floatx80_lt(x, MINUS_ONE, status)) return x;
  return extendedYLog2X(floatx80_add(x, ONE, status), y, status);
}

// x times 2^n for a normal or denormal x and a normal y, FSCALE's 80-bit rules.
floatx80 extendedScaleByInteger(floatx80 x, floatx80 y, std::uint32_t roundingControl, SoftFloatStatus* status) {
  std::int64_t n = floatx80_to_int64_round_to_zero(y, status);  // saturated for |y| >= 2^63
  bool towardZeroForPositive = roundingControl == 1 || roundingControl == 3;
  std::int64_t e = n == INT64_MAX ? INT64_MAX : n + extractFloatx80Exp(x);
  if (e > 0x7FFE) {
    if (isNegative(x)) return negated(PLUS_INFINITY);
    return towardZeroForPositive ? LARGEST_FINITE : PLUS_INFINITY;
  }
  if (e < 0) {
    std::uint64_t shift = std::uint64_t(1 - e);
    std::uint64_t significand = towardZeroForPositive && shift < 64 ? x.low >> shift : 0;
    return withSignOf(floatx80{significand, 0}, x);
  }
  if (classifyX87Operand(x) == x87ClassNormal) return floatx80{x.low, std::uint16_t((x.high & 0x8000) | e)};
  // A denormal: multiplied by 2^n, in two steps where 2^n has no exponent field.
  std::int64_t first = n > EXTENDED_BIAS ? EXTENDED_BIAS : n;
  floatx80 result = floatx80_mul(x, floatx80{ONE.low, std::uint16_t(0x3FFF + first)}, status);
  if (n > first) result = floatx80_mul(result, floatx80{ONE.low, std::uint16_t(0x3FFF + (n - first))}, status);
  return result;
}

floatx80 extendedScale(floatx80 x, floatx80 y, std::uint32_t roundingControl, SoftFloatStatus* status) {
  X87OperandClass cx = classifyX87Operand(x), cy = classifyX87Operand(y);
  if (cx == x87ClassNaN || cy == x87ClassNaN) return x87::EXTENDED_INDEFINITE;
  if (isX87FiniteNonZero(cx)) {
    if (cy == x87ClassZero || cy == x87ClassDenormal) return x;
    if (cy == x87ClassPlusInfinity) return withSignOf(PLUS_INFINITY, x);
    if (cy == x87ClassMinusInfinity) return withSignOf(PLUS_ZERO, x);
    return extendedScaleByInteger(x, y, roundingControl, status);
  }
  if (cx == x87ClassZero) return cy == x87ClassPlusInfinity ? x87::EXTENDED_INDEFINITE : x;
  return cy == x87ClassMinusInfinity ? x87::EXTENDED_INDEFINITE : x;  // x infinite
}

std::int32_t truncatedToInt32(double value) {
  if (!(value > double(INT_MIN))) return INT_MIN;
  if (!(value < double(INT_MAX))) return INT_MAX;
  return std::int32_t(value);
}

}  // namespace

void X87Unit::doTrigonometric(X87Trigonometric function) {
  bool pushes = function == X87_SINE_COSINE || function == X87_TANGENT;
  if ((runningTag & Tag::F80) != 0) {
    floatx80 x = getX87ST0Extended();
    X87OperandClass cx = classifyX87Operand(x);
    if (isX87Infinity(cx) || cx == x87ClassNaN) {
      writeRegister(REG_FPC2, 0);
      if (isX87Infinity(cx)) {
        setX87ST0Extended(x87::EXTENDED_INDEFINITE);
        if (pushes) pushX87Extended(x87::EXTENDED_INDEFINITE);
      } else if (function == X87_TANGENT) {
        pushX87Extended(x);
      } else {
        setX87ST0Extended(x);
        if (function == X87_SINE_COSINE) pushX87Extended(x87::EXTENDED_INDEFINITE);
      }
      writeRegister(REG_FPIE, 1);
      return;
    }
    SoftFloatStatus status = functionStatus(x87RoundingControl());
    if (!floatx80_lt(magnitude(x), RANGE_LIMIT, &status)) {
      writeRegister(REG_FPC2, 1);
      return;
    }
    writeRegister(REG_FPC2, 0);
    // sin 0 = tan 0 = 0 with the zero's sign, cos 0 = 1.
    bool zero = cx == x87ClassZero;
    switch (function) {
      case X87_SINE:
        setX87ST0Extended(zero ? x : sinFloatx80(x, &status));
        break;
      case X87_COSINE:
        setX87ST0Extended(zero ? ONE : cosFloatx80(x, &status));
        break;
      case X87_SINE_COSINE: {
        floatx80 sine = x, cosine = ONE;
        if (!zero) sinCosFloatx80(x, &sine, &cosine, &status);
        setX87ST0Extended(sine);
        pushX87Extended(cosine);
        break;
      }
      case X87_TANGENT:
        setX87ST0Extended(zero ? x : fptanFloatx80(x, &status));
        pushX87Extended(ONE);
        break;
    }
    return;
  }
  double x = getX87ST0Double();
  if (isDoubleNaN(x) || isDoubleInfinite(x)) {
    writeRegister(REG_FPC2, 0);
    if (isDoubleInfinite(x)) {
      setX87ST0Double(doubleIndefinite());
      if (pushes) pushX87Double(doubleIndefinite());
    } else if (function == X87_TANGENT) {
      pushX87Double(x);
    } else if (function == X87_SINE_COSINE) {
      pushX87Double(doubleIndefinite());
    }
    writeRegister(REG_FPIE, 1);
    return;
  }
  if (x >= DOUBLE_RANGE_LIMIT || x <= -DOUBLE_RANGE_LIMIT) {
    writeRegister(REG_FPC2, 1);
    return;
  }
  double result, cosine = 0.0;
  beginHostMathCall();
  switch (function) {
    case X87_SINE:
      result = hostSin(threadContext, x);
      break;
    case X87_COSINE:
      result = hostCos(threadContext, x);
      break;
    case X87_SINE_COSINE:
      result = hostSin(threadContext, x);
      cosine = hostCos(threadContext, x);
      break;
    default:
      result = hostTan(threadContext, x);
      break;
  }
  endHostMathCall();
  writeRegister(REG_FPC2, 0);
  setX87ST0Double(result);
  if (function == X87_SINE_COSINE) pushX87Double(cosine);
  if (function == X87_TANGENT) pushX87Double(1.0);
}

void X87Unit::doFsin() { doTrigonometric(X87_SINE); }
void X87Unit::doFcos() { doTrigonometric(X87_COSINE); }
void X87Unit::doFsincos() { doTrigonometric(X87_SINE_COSINE); }
void X87Unit::doFptan() { doTrigonometric(X87_TANGENT); }

void X87Unit::doFsqrt() {
  if ((runningTag & Tag::F80) != 0) {
    floatx80 x = getX87ST0Extended();
    std::uint32_t control = readRegister(REG_FPCW);
    SoftFloatStatus status = {0, 0, (control >> 10) & 3, (control >> 8) & 3};
    setX87ST0Extended(floatx80_sqrt(x, &status));
    return;
  }
  double x = getX87ST0Double();
  beginHostMathCall();
  double root = hostSqrt(threadContext, x);
  endHostMathCall();
  setX87ST0Double(x87::withX87NaN(root, x));
  if (x < 0.0 || isDoubleNaN(x)) writeRegister(REG_FPIE, 1);
}

void X87Unit::doF2xm1() {
  if ((runningTag & Tag::F80) == 0) {
    double x = getX87ST0Double();
    beginHostMathCall();
    double power = hostExp2(threadContext, x);
    endHostMathCall();
    setX87ST0Double(power - 1.0);
    return;
  }
  floatx80 x = getX87ST0Extended();
  SoftFloatStatus status = functionStatus(x87RoundingControl());
  switch (classifyX87Operand(x)) {
    case x87ClassPlusInfinity:
      writeRegister(REG_FPC2, 0);
      return;
    case x87ClassMinusInfinity:
      writeRegister(REG_FPC2, 0);
      setX87ST0Extended(MINUS_ONE);
      return;
    case x87ClassNaN:
      writeRegister(REG_FPIE, 1);
      writeRegister(REG_FPC2, 0);
      return;
    case x87ClassZero:  // 2^0 - 1 is the zero itself
      writeRegister(REG_FPC1, 1);
      return;
    default:
      if (floatx80_le(magnitude(x), ONE, &status)) {
        writeRegister(REG_FPC1, 1);
        setX87ST0Extended(f2xm1Floatx80(x, &status));
      } else {
        writeRegister(REG_FPC1, 0);
      }
      return;
  }
}

void X87Unit::doFpatan() {
  RegisterID second = getX87StackRegisterId(1);
  if ((runningTag & Tag::F80) != 0) {
    floatx80 x = getX87ST0Extended();
    floatx80 y = readExtendedRegister(second);
    SoftFloatStatus status = functionStatus(x87RoundingControl());
    bool invalid = false;
    floatx80 angle = extendedArctangent(x, y, &status, &invalid);
    if (invalid) writeRegister(REG_FPIE, 1);
    writeExtendedRegister(second, angle);
    popX87Extended(false);
    return;
  }
  double x = getX87ST0Double();
  double y = readDoubleRegister(second);
  beginHostMathCall();
  double angle = hostAtan2(threadContext, y, x);
  endHostMathCall();
  writeDoubleRegister(second, x87::withX87NaN(angle, x, y));
  popX87Double(false);
}

void X87Unit::doLogarithmIntoST1(bool plusOne) {
  RegisterID second = getX87StackRegisterId(1);
  if ((runningTag & Tag::F80) != 0) {
    floatx80 x = getX87ST0Extended();
    floatx80 y = readExtendedRegister(second);
    SoftFloatStatus status = functionStatus(x87RoundingControl());
    writeExtendedRegister(second, plusOne ? extendedYLog2XPlus1(x, y, &status) : extendedYLog2X(x, y, &status));
    popX87Extended(false);
    return;
  }
  double x = getX87ST0Double();
  double y = readDoubleRegister(second);
  beginHostMathCall();
  double l = hostLog(threadContext, plusOne ? x + 1.0 : x);
  double l2 = hostLog(threadContext, 2.0);
  endHostMathCall();
  writeDoubleRegister(second, x87::withX87NaN(y * (l / l2), x, y));
  popX87Double(false);
}

void X87Unit::doFyl2x() { doLogarithmIntoST1(false); }
void X87Unit::doFyl2xp1() { doLogarithmIntoST1(true); }

void X87Unit::doFscale() {
  if ((runningTag & Tag::F80) != 0) {
    floatx80 x = getX87ST0Extended();
    floatx80 y = readExtendedRegister(getX87StackRegisterId(1));
    std::uint32_t rc = x87RoundingControl();
    SoftFloatStatus status = functionStatus(rc);
    setX87ST0Extended(extendedScale(x, y, rc, &status));
    return;
  }
  double x = getX87ST0Double();
  double y = readDoubleRegister(getX87StackRegisterId(1));
  if (isDoubleNaN(x) || isDoubleNaN(y)) {
    setX87ST0Double(doubleIndefinite());
    return;
  }
  if (x == 0.0) return;
  beginHostMathCall();
  std::int32_t n = truncatedToInt32(hostTrunc(threadContext, y));
  double scaled = hostScalbn(threadContext, x, n);
  endHostMathCall();
  setX87ST0Double(scaled);
}

floatx80 X87Unit::doPartialRemainder(floatx80 a, floatx80 b, PartialRemainderType type) {
  X87ConditionCodes codes = {readRegister(REG_FPC0), readRegister(REG_FPC1), readRegister(REG_FPC2),
                             readRegister(REG_FPC3)};
  floatx80 remainder = partialRemainderFloatx80(a, b, type, x87RoundingControl(), readRegister(REG_X87_SFEXC), &codes);
  setX87ConditionCodes(codes.c3, codes.c2, codes.c1, codes.c0);
  return remainder;
}

void X87Unit::doPartialRemainderOfStack(PartialRemainderType type) {
  RegisterID second = getX87StackRegisterId(1);
  if ((runningTag & Tag::F80) != 0) {
    floatx80 x = getX87ST0Extended();
    setX87ST0Extended(doPartialRemainder(x, readExtendedRegister(second), type));
    return;
  }
  SoftFloatStatus status = {0, readRegister(REG_X87_SFEXC), x87RoundingControl(), softFloatPrecision64};
  floatx80 a = float64_to_floatx80(x87::bitsOfDouble(getX87ST0Double()), &status);
  floatx80 b = float64_to_floatx80(x87::bitsOfDouble(readDoubleRegister(second)), &status);
  floatx80 remainder = doPartialRemainder(a, b, type);
  setX87ST0Double(x87::doubleOfBits(floatx80_to_float64(remainder, &status)));
}

void X87Unit::doFprem() { doPartialRemainderOfStack(fpremTruncatedQuotient); }
void X87Unit::doFprem1() { doPartialRemainderOfStack(fprem1NearestQuotient); }
