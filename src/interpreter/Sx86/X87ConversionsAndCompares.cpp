// The numeric work several x87 handlers share: rounding under the x87 rounding control,
// stores in every memory format, integer conversions, the compares into C0-C3 or EFLAGS,
// and FABS, FCHS, FXAM and FXTRACT, each in double and 80-bit mode.
#include <cmath>
#include <initializer_list>

#include "errorManager/jx/common/Report.h"
#include "interpreter/Sx86/InterruptService.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "interpreter/Sx86/X87Slots.h"
#include "softFloat/SoftFloatComparisons.h"
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/SoftFloatRounding.h"
#include "softFloat/X87OperandClass.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "utilities/common/HostMath.h"

namespace {

typedef X86CompatibilityTag Tag;

constexpr std::int64_t INT64_INDEFINITE = std::int64_t(0x8000000000000000ULL);
constexpr floatx80 BCD_LIMIT = {0xDE0B6B3A76400000ULL, 0x403A};  // 10^18
constexpr std::uint64_t DOUBLE_SIGN = 0x8000000000000000ULL;
constexpr std::uint64_t DOUBLE_EXPONENT = 0x7FF0000000000000ULL;
constexpr std::uint64_t DOUBLE_FRACTION = 0x000FFFFFFFFFFFFFULL;
constexpr std::uint64_t DOUBLE_ONE_EXPONENT = 0x3FF0000000000000ULL;
constexpr int DOUBLE_BIAS = 1023;
constexpr int EXTENDED_BIAS = 16383;
constexpr std::uint16_t EXTENDED_ONE_EXPONENT = 0x3FFF;
constexpr std::uint64_t INTEGER_BIT = 0x8000000000000000ULL;

bool isDoubleNaN(double value) { return (x87::bitsOfDouble(value) & ~DOUBLE_SIGN) > DOUBLE_EXPONENT; }
bool isDoubleDenormal(double value) {
  std::uint64_t bits = x87::bitsOfDouble(value);
  return (bits & DOUBLE_EXPONENT) == 0 && (bits & DOUBLE_FRACTION) != 0;
}

// An integral value as a signed integer of `bits` (16 or 32) bits, or that width's integer
// indefinite (its lowest value's pattern) when it does not fit; a NaN never fits.
std::uint32_t integerOrIndefinite(double integral, std::uint32_t bits) {
  double limit = std::ldexp(1.0, int(bits) - 1);
  if (integral >= -limit && integral < limit)
    return std::uint32_t(std::int32_t(integral)) & (0xFFFFFFFFu >> (32 - bits));
  return 1u << (bits - 1);
}

// A conversion whose invalid result becomes the integer indefinite; the flags it raised
// join the caller's record.
template <typename Value>
std::int64_t toInt64OrIndefinite(std::int64_t (*convert)(Value, SoftFloatStatus*), Value value,
                                 SoftFloatStatus* status) {
  SoftFloatStatus own = {0, status->accumulatedFlags, status->roundingMode, status->precisionControl};
  std::int64_t result = convert(value, &own);
  raiseSoftFloatFlags(own.raisedFlags, status);
  return (own.raisedFlags & softFloatFlagInvalid) != 0 ? INT64_INDEFINITE : result;
}

}  // namespace

std::uint32_t X87Unit::x87RoundingControl() { return (readRegister(REG_FPCW) >> 10) & 3; }

void X87Unit::beginHostMathCall() { threadContext->inTranslator = 1; }

void X87Unit::endHostMathCall() {
  interruptServiceReleasingAtomicLock(SubjectExecutionState(X86CompatibilityTag(runningTag), instructionStart),
                                      threadContext, INTERPRETER_INTERRUPT_REASON);
}

double X87Unit::x87RoundD(double value) {
  std::uint32_t rc = x87RoundingControl();
  beginHostMathCall();
  double rounded;
  switch (rc) {
    case 0:
      rounded = hostRoundNearest(threadContext, value);
      break;
    case 1:
      rounded = hostFloor(threadContext, value);
      break;
    case 2:
      rounded = hostCeil(threadContext, value);
      break;
    default:
      rounded = hostTrunc(threadContext, value);
      break;
  }
  endHostMathCall();
  return rounded;
}

void X87Unit::storeResultFP(SubjectAddress offset, double value, X86SizeType type, RegisterID segment) {
  SubjectAddress address = segmentedAddress(offset, segment);
  SoftFloatStatus status = {0, readRegister(REG_X87_SFEXC), x87RoundingControl(), softFloatPrecision64};
  switch (type) {
    case 16:
      writeSubjectMemory16(&lastAccess, address, integerOrIndefinite(x87RoundD(value), 16));
      break;
    case 23:
      writeSubjectMemory32(&lastAccess, address, float64_to_float32(x87::bitsOfDouble(value), &status));
      break;
    case 32:
      writeSubjectMemory32(&lastAccess, address, integerOrIndefinite(x87RoundD(value), 32));
      break;
    case 52:
      writeSubjectMemory64(&lastAccess, address, x87::bitsOfDouble(value));
      break;
    case 63:
      writeExtendedToMemory(address, float64_to_floatx80(x87::bitsOfDouble(value), &status), RegisterID(0));
      break;
    case 64:
      writeSubjectMemory64(&lastAccess, address, std::uint64_t(doubleToInt64(x87RoundD(value), &status)));
      break;
    default:
      reportInternalError("unimplemented size for storing: %d", static_cast<int>(type));
  }
}

void X87Unit::writeExtendedToMemory(SubjectAddress offset, floatx80 value, RegisterID segment) {
  SubjectAddress address = segmentedAddress(offset, segment);
  writeSubjectMemory64(&lastAccess, address, value.low);
  writeSubjectMemory16(&lastAccess, address + 8, value.high);
}

std::int64_t X87Unit::extendedToInt64(floatx80 value, SoftFloatStatus* status) {
  return toInt64OrIndefinite(&floatx80_to_int64, value, status);
}

std::int64_t X87Unit::doubleToInt64(double value, SoftFloatStatus* status) {
  return toInt64OrIndefinite(&float64_to_int64, x87::bitsOfDouble(value), status);
}

bool X87Unit::isBelowBcdLimitDouble(double value) { return std::fabs(value) < 1e18; }

bool X87Unit::isBelowBcdLimitExtended(floatx80 value) {
  SoftFloatStatus status = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
  value.high &= 0x7FFF;
  return floatx80_lt(value, BCD_LIMIT, &status) != 0;
}

namespace {

enum Relation { GREATER = 0, LESS = 1, EQUAL = 2, UNORDERED = 3 };

// FCOMI's flags: OF, SF and AF 0, then ZF, PF and CF; unordered also raises "fpIE".
void writeCompareEflags(X87Unit* x87, Relation relation) {
  static const std::uint32_t zfPfCf[4][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 1, 1}};
  ThreadContext* context = x87->threadContext;
  for (RegisterID id : {REG_OF, REG_SF, REG_AF}) writeRegisterFileWord(context, id, 0);
  writeRegisterFileWord(context, REG_ZF, zfPfCf[relation][0]);
  writeRegisterFileWord(context, REG_PF, zfPfCf[relation][1]);
  writeRegisterFileWord(context, REG_CF, zfPfCf[relation][2]);
  if (relation == UNORDERED) x87->writeRegister(REG_FPIE, 1);
}

// FCOM's C3, C2, C1 and C0.
void writeCompareConditionCodes(X87Unit* x87, Relation relation) {
  static const std::uint32_t codes[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 0, 0, 0}, {1, 1, 0, 1}};
  x87->setX87ConditionCodes(codes[relation][0], codes[relation][1], codes[relation][2], codes[relation][3]);
}

Relation relationOfDoubles(double a, double b) {
  if (isDoubleNaN(a) || isDoubleNaN(b)) return UNORDERED;
  return a > b ? GREATER : a < b ? LESS : EQUAL;
}

bool eitherIsNaN(floatx80 a, floatx80 b) {
  return classifyX87Operand(a) == x87ClassNaN || classifyX87Operand(b) == x87ClassNaN;
}

}  // namespace

void X87Unit::compareDoubleToEflags(double a, double b) {
  writeCompareEflags(this, relationOfDoubles(a, b));
}

void X87Unit::compareExtendedToEflags(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  Relation relation = UNORDERED;
  if (floatx80_lt(b, a, status)) {
    relation = GREATER;
  } else if (floatx80_lt(a, b, status)) {
    relation = LESS;
  } else if (floatx80_eq(a, b, status)) {
    relation = EQUAL;
  }
  writeCompareEflags(this, relation);
}

void X87Unit::compareDoubleToConditionCodes(double a, double b) {
  writeCompareConditionCodes(this, relationOfDoubles(a, b));
  if (isDoubleDenormal(a) || isDoubleDenormal(b)) writeRegister(REG_FPDE, 1);
}

void X87Unit::compareExtendedToConditionCodes(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  if (eitherIsNaN(a, b)) {
    writeCompareConditionCodes(this, UNORDERED);
    writeRegister(REG_FPIE, 1);
  } else if (floatx80_le(a, b, status)) {
    writeCompareConditionCodes(this, floatx80_lt(a, b, status) ? LESS : EQUAL);
  } else {
    writeCompareConditionCodes(this, GREATER);
  }
  if (classifyX87Operand(a) == x87ClassDenormal || classifyX87Operand(b) == x87ClassDenormal)
    writeRegister(REG_FPDE, 1);
}

void X87Unit::flagUnorderedExtendedCompare(floatx80 a, floatx80 b) {
  if (!eitherIsNaN(a, b)) return;
  writeCompareConditionCodes(this, UNORDERED);
  writeRegister(REG_FPIE, 1);
}

void X87Unit::doFabs() {
  if ((runningTag & Tag::F80) == 0) {
    setX87ST0Double(std::fabs(getX87ST0Double()));
    return;
  }
  floatx80 value = getX87ST0Extended();
  value.high &= 0x7FFF;
  setX87ST0Extended(value);
}

void X87Unit::doFchs() {
  if ((runningTag & Tag::F80) == 0) {
    setX87ST0Double(-getX87ST0Double());
    return;
  }
  floatx80 value = getX87ST0Extended();
  value.high ^= 0x8000;
  setX87ST0Extended(value);
}

namespace {

// FXAM's C3, C2 and C0.
enum ExaminedClass { UNSUPPORTED, EXAMINED_NAN, NORMAL, INFINITY_CLASS, ZERO, DENORMAL };

ExaminedClass examineDouble(double value) {
  std::uint64_t bits = x87::bitsOfDouble(value) & ~DOUBLE_SIGN;
  if (bits > DOUBLE_EXPONENT) return EXAMINED_NAN;
  if (bits == DOUBLE_EXPONENT) return INFINITY_CLASS;
  if (bits == 0) return ZERO;
  if ((bits & DOUBLE_EXPONENT) == 0) return DENORMAL;
  return NORMAL;
}

ExaminedClass examineExtended(floatx80 value) {
  int exponent = extractFloatx80Exp(value);
  bool integerBit = (value.low & INTEGER_BIT) != 0;
  if (exponent == 0x7FFF && integerBit) return (value.low << 1) == 0 ? INFINITY_CLASS : EXAMINED_NAN;
  if (exponent == 0) {
    if (value.low == 0) return ZERO;
    return integerBit ? UNSUPPORTED : DENORMAL;
  }
  return integerBit && exponent != 0x7FFF ? NORMAL : UNSUPPORTED;
}

}  // namespace

void X87Unit::doFxam() {
  static const std::uint32_t c3c2c0[6][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 1, 0}};
  ExaminedClass examined;
  std::uint32_t sign;
  if ((runningTag & Tag::F80) == 0) {
    double value = getX87ST0Double();
    examined = examineDouble(value);
    sign = std::uint32_t(x87::bitsOfDouble(value) >> 63);
  } else {
    floatx80 value = getX87ST0Extended();
    examined = examineExtended(value);
    sign = extractFloatx80Sign(value);
  }
  setX87ConditionCodes(c3c2c0[examined][0], c3c2c0[examined][1], sign, c3c2c0[examined][2]);
}

void X87Unit::doFxtract() {
  if ((runningTag & Tag::F80) == 0) {
    double value = getX87ST0Double();
    std::uint64_t bits = x87::bitsOfDouble(value);
    std::uint64_t magnitude = bits & ~DOUBLE_SIGN;
    if (magnitude > DOUBLE_EXPONENT || bits == DOUBLE_EXPONENT) {  // a NaN or plus infinity
      pushX87Double(value);
    } else if (magnitude == DOUBLE_EXPONENT) {
      setX87ST0Double(HUGE_VAL);
      pushX87Double(value);
    } else if (magnitude == 0) {
      setX87ST0Double(-HUGE_VAL);
      pushX87Double(value);
      writeRegister(REG_FPZE, 1);
    } else {
      int exponent = int(magnitude >> 52);
      std::uint64_t fraction = bits & DOUBLE_FRACTION;
      if (exponent == 0) {  // denormal: the leading one becomes the hidden bit
        exponent = 1;
        while ((fraction & (DOUBLE_FRACTION + 1)) == 0) {
          fraction <<= 1;
          --exponent;
        }
        fraction &= DOUBLE_FRACTION;
      }
      setX87ST0Double(double(exponent - DOUBLE_BIAS));
      pushX87Double(x87::doubleOfBits((bits & DOUBLE_SIGN) | DOUBLE_ONE_EXPONENT | fraction));
    }
    return;
  }
  floatx80 value = getX87ST0Extended();
  switch (classifyX87Operand(value)) {
    case x87ClassNaN:
    case x87ClassPlusInfinity:
      pushX87Extended(value);
      break;
    case x87ClassMinusInfinity:
      setX87ST0Extended(floatx80{INTEGER_BIT, 0x7FFF});
      pushX87Extended(value);
      break;
    case x87ClassZero:
      setX87ST0Extended(floatx80{INTEGER_BIT, 0xFFFF});
      pushX87Extended(value);
      writeRegister(REG_FPZE, 1);
      break;
    default: {
      int exponent = extractFloatx80Exp(value);
      std::uint64_t significand = value.low;
      if (exponent == 0) normalizeFloatx80Subnormal(value.low, exponent, significand);
      setX87ST0Extended(int32_to_floatx80(exponent - EXTENDED_BIAS));
      pushX87Extended(floatx80{significand, std::uint16_t((value.high & 0x8000) | EXTENDED_ONE_EXPONENT)});
      break;
    }
  }
}
