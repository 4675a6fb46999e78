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
#include "softFloat/X87SpecialOperands.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "utilities/common/HostMath.h"

namespace {

// Each function tests the F80 bit, reads ST(0) and, where it takes two operands, the slot of
// ST(1), and computes in the live format. Calls into the host library stand between
// beginHostMathCall and endHostMathCall, and results are stored after the closing call. Functions
// that consume ST(0) write their result to ST(1) and then pop, which makes it the new top. An
// invalid operand is noted in REG_FPIE, and a trigonometric operand that is too large in REG_FPC2.
// The partial remainders are computed in floatx80 in both modes.
typedef X86CompatibilityTag Tag;

constexpr double DOUBLE_RANGE_LIMIT = 9223372036854775808.0;  // 2^63

bool isDoubleNaN(double value) { return std::isnan(value); }
bool isDoubleInfinite(double value) { return std::isinf(value); }
double doubleIndefinite() { return x87::doubleOfBits(x87::DOUBLE_INDEFINITE); }

// A record with the thread's rounding control and full precision.
SoftFloatStatus functionStatus(std::uint32_t roundingControl) {
  return SoftFloatStatus{0, 0, roundingControl, softFloatPrecision64};
}

std::int32_t truncatedToInt32(double value) {
  // Converting an out-of-range double to an integer is undefined in C++, so the value is clamped
  // first: 1e10 gives INT_MAX, -1e10 gives INT_MIN. The negated comparison also catches NaN, which
  // becomes INT_MIN.
  if (!(value > double(INT_MIN))) return INT_MIN;
  if (!(value < double(INT_MAX))) return INT_MAX;
  return std::int32_t(value);
}

}  // namespace

void X87Unit::doTrigonometric(X87Trigonometric function) {
  bool pushes = function == X87_SINE_COSINE || function == X87_TANGENT;
  if ((runningTag & Tag::F80) != 0) {
    floatx80 x = getX87ST0Extended();
    SoftFloatStatus status = functionStatus(x87RoundingControl());
    X87TrigonometricResult result = x87Trigonometric(X87TrigonometricFunction(function), x, &status);
    writeRegister(REG_FPC2, result.c2);
    // ST(0) has to be written before the push, because the push moves TOP and the setter would
    // then hit the new register.
    if (result.st0Written) setX87ST0Extended(result.st0);
    if (result.push) pushX87Extended(result.pushed);
    if (result.invalid) writeRegister(REG_FPIE, 1);
    return;
  }
  double x = getX87ST0Double();
  // An empty ST(0) also arrives here, since it reads as the indefinite NaN. An infinity is
  // replaced by the indefinite value; a NaN stays in ST(0), and the tangent pushes a copy of it.
  // The two pushing functions push here too, so the stack depth does not depend on the operand.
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
  // Too large to reduce: C2 = 1 tells the guest so, while ST(0) and TOP stay untouched even for
  // the functions that push. An operand of 1e19 ends here, being above 2^63, about 9.22e18.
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
  // The result takes the old top, which becomes ST(1) if a push follows: the sine then lies under
  // the cosine, and the tangent under 1.0.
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
    // The square root obeys precision control (bits 8 and 9) as well as rounding control (bits 10
    // and 11), whereas functionStatus fixes full precision. A control word of 0x37F gives rounding
    // 0 and precision 3.
    SoftFloatStatus status = {0, 0, (control >> 10) & 3, (control >> 8) & 3};
    setX87ST0Extended(floatx80_sqrt(x, &status));
    return;
  }
  double x = getX87ST0Double();
  beginHostMathCall();
  double root = hostSqrt(threadContext, x);
  endHostMathCall();
  setX87ST0Double(x87::withX87NaN(root, x));
  // Negative zero does not compare below 0.0, so its root raises no invalid flag.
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
  SoftFloatStatus status = functionStatus(x87RoundingControl());
  floatx80 x = getX87ST0Extended();
  X87PowerResult result = x87TwoToXMinusOne(x, &status);
  if (result.invalid) writeRegister(REG_FPIE, 1);
  if (result.c2Cleared) writeRegister(REG_FPC2, 0);
  // A negative c1 means the helper has no value for C1, and the register keeps its old one.
  if (result.c1 >= 0) writeRegister(REG_FPC1, std::uint32_t(result.c1));
  // Compared bit by bit; an unchanged operand is not stored again, so its valid bit is not touched
  // either.
  if (result.st0.low != x.low || result.st0.high != x.high) setX87ST0Extended(result.st0);
}

void X87Unit::doFpatan() {
  // Taken before the pop. The id names a physical register, so the result written there is ST(0)
  // once TOP has moved.
  RegisterID second = getX87StackRegisterId(1);
  if ((runningTag & Tag::F80) != 0) {
    floatx80 x = getX87ST0Extended();
    floatx80 y = readExtendedRegister(second);
    SoftFloatStatus status = functionStatus(x87RoundingControl());
    bool invalid = false;
    floatx80 angle = x87Arctangent(x, y, &status, &invalid);
    if (invalid) writeRegister(REG_FPIE, 1);
    writeExtendedRegister(second, angle);
    popX87Extended(false);
    return;
  }
  double x = getX87ST0Double();
  double y = readDoubleRegister(second);
  beginHostMathCall();
  // ST(1) is the ordinate and ST(0) the abscissa, and their signs choose the quadrant: ST(1) = 1
  // with ST(0) = -1 gives 3π/4, not -π/4.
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
    writeExtendedRegister(second, plusOne ? x87YLog2XPlus1(x, y, &status) : x87YLog2X(x, y, &status));
    popX87Extended(false);
    return;
  }
  double x = getX87ST0Double();
  double y = readDoubleRegister(second);
  beginHostMathCall();
  // The base-2 logarithm is formed as ln(x) / ln(2) and multiplied by ST(1): ST(0) = 8 and ST(1) =
  // 3 give 3 * 3 = 9, up to rounding. With plusOne, ST(0) = 1 takes the logarithm of 2.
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
    setX87ST0Extended(x87Scale(x, y, rc, &status));
    return;
  }
  double x = getX87ST0Double();
  double y = readDoubleRegister(getX87StackRegisterId(1));
  if (isDoubleNaN(x) || isDoubleNaN(y)) {
    setX87ST0Double(doubleIndefinite());
    return;
  }
  // Scaling leaves a zero as it is, sign included, so nothing is stored.
  if (x == 0.0) return;
  beginHostMathCall();
  // The exponent is cut towards zero: ST(0) = 3 and ST(1) = -2.7 give n = -2 and 0.75. A huge or
  // infinite ST(1) is clamped to the int32 range, which is still far enough to overflow or
  // underflow any finite double.
  std::int32_t n = truncatedToInt32(hostTrunc(threadContext, y));
  double scaled = hostScalbn(threadContext, x, n);
  endHostMathCall();
  setX87ST0Double(scaled);
}

floatx80 X87Unit::doPartialRemainder(floatx80 a, floatx80 b, PartialRemainderType type) {
  // The helper gets the current codes by pointer, so one it does not assign is written back
  // unchanged.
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
  // Doubles widen exactly, so both modes share one remainder routine; only the result is narrowed
  // again.
  floatx80 a = float64_to_floatx80(x87::bitsOfDouble(getX87ST0Double()), &status);
  floatx80 b = float64_to_floatx80(x87::bitsOfDouble(readDoubleRegister(second)), &status);
  floatx80 remainder = doPartialRemainder(a, b, type);
  setX87ST0Double(x87::doubleOfBits(floatx80_to_float64(remainder, &status)));
}

// The quotient is cut towards zero: 7.5 by 2 has quotient 3 and leaves 1.5.
void X87Unit::doFprem() { doPartialRemainderOfStack(fpremTruncatedQuotient); }
// The quotient is rounded to nearest: 7.5 by 2 has quotient 4 and leaves -0.5, so the remainder's
// sign can differ from that of the dividend.
void X87Unit::doFprem1() { doPartialRemainderOfStack(fprem1NearestQuotient); }
