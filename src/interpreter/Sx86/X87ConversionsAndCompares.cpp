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
#include "softFloat/X87SpecialOperands.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "utilities/common/HostMath.h"

namespace {

typedef X86CompatibilityTag Tag;

constexpr std::int64_t INT64_INDEFINITE = std::int64_t(0x8000000000000000ULL);
// The exponent field 0x403A less the bias 0x3FFF is 59, so the 64-bit significand is shifted right
// by 63 - 59 = 4, giving 0x0DE0B6B3A7640000.
constexpr floatx80 BCD_LIMIT = {0xDE0B6B3A76400000ULL, 0x403A};  // 10^18
constexpr std::uint64_t DOUBLE_SIGN = 0x8000000000000000ULL;
constexpr std::uint64_t DOUBLE_EXPONENT = 0x7FF0000000000000ULL;
constexpr std::uint64_t DOUBLE_FRACTION = 0x000FFFFFFFFFFFFFULL;

// With the sign cleared, infinity equals DOUBLE_EXPONENT exactly and a NaN lies above it because
// its fraction is not zero.
bool isDoubleNaN(double value) { return (x87::bitsOfDouble(value) & ~DOUBLE_SIGN) > DOUBLE_EXPONENT; }
bool isDoubleDenormal(double value) {
  std::uint64_t bits = x87::bitsOfDouble(value);
  return (bits & DOUBLE_EXPONENT) == 0 && (bits & DOUBLE_FRACTION) != 0;
}

// An integral value as a signed integer of `bits` (16 or 32) bits, or that width's integer
// indefinite (its lowest value's pattern) when it does not fit; a NaN never fits.
std::uint32_t integerOrIndefinite(double integral, std::uint32_t bits) {
  // For 16 bits the limit is 32768: -32768.0 fits, while 32768.0 does not and gives 0x8000. A NaN
  // fails both comparisons and takes the same path. The range test must precede the cast, which is
  // undefined for values out of range.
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
  // The private record starts with no raised flags, so an invalid flag left in the caller's record
  // by earlier work cannot turn a good result into the indefinite.
  SoftFloatStatus own = {0, status->accumulatedFlags, status->roundingMode, status->precisionControl};
  std::int64_t result = convert(value, &own);
  raiseSoftFloatFlags(own.raisedFlags, status);
  return (own.raisedFlags & softFloatFlagInvalid) != 0 ? INT64_INDEFINITE : result;
}

}  // namespace

// Bits 10 and 11 of the control word: 0 nearest, 1 down, 2 up, 3 toward zero. A control word of
// 0x0F7F gives 3.
std::uint32_t X87Unit::x87RoundingControl() { return (readRegister(REG_FPCW) >> 10) & 3; }

// Marks the thread as in the translator for the length of a host math call; endHostMathCall must
// follow once the result is in hand.
void X87Unit::beginHostMathCall() { threadContext->inTranslator = 1; }

// Services interrupts after the host call, describing the subject state as the start of the
// current instruction under the running tag.
void X87Unit::endHostMathCall() {
  interruptServiceReleasingAtomicLock(SubjectExecutionState(X86CompatibilityTag(runningTag), instructionStart),
                                      threadContext, INTERPRETER_INTERRUPT_REASON);
}

// Rounds to an integral double under the subject's rounding control, whatever the host's own mode.
// For -2.7, controls 0 and 1 give -3, while 2 and 3 give -2.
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

// The type picks the format as well as the size: 16, 32 and 64 are signed integers, and 23, 52 and
// 63 are single, double and 80-bit floats. Integer forms go through x87RoundD first, since the
// narrowing cast in integerOrIndefinite would otherwise truncate whatever the rounding control
// says.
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
      // The address already includes the segment base, so id 0 is passed as the segment; it has to
      // stay outside REG_ES to REG_GS or the base would be added twice.
      writeExtendedToMemory(address, float64_to_floatx80(x87::bitsOfDouble(value), &status), RegisterID(0));
      break;
    case 64:
      writeSubjectMemory64(&lastAccess, address, std::uint64_t(doubleToInt64(x87RoundD(value), &status)));
      break;
    default:
      reportInternalError("unimplemented size for storing: %d", static_cast<int>(type));
  }
}

// Stores ten bytes: the 64-bit significand first, then the sign and exponent word at offset 8.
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

// The limit itself is excluded, and a NaN or infinity gives false.
bool X87Unit::isBelowBcdLimitDouble(double value) { return std::fabs(value) < 1e18; }

bool X87Unit::isBelowBcdLimitExtended(floatx80 value) {
  // A throwaway status keeps flags raised by this range check out of the subject's state.
  SoftFloatStatus status = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
  value.high &= 0x7FFF;
  return floatx80_lt(value, BCD_LIMIT, &status) != 0;
}

namespace {

// The values index the rows of both flag tables below, so the order here and there must change
// together.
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
  // Rows follow Relation and columns run C3, C2, C1, C0: LESS sets C0, EQUAL sets C3, and
  // UNORDERED sets C3, C2 and C0. C1 is cleared in each case.
  static const std::uint32_t codes[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 0, 0, 0}, {1, 1, 0, 1}};
  x87->setX87ConditionCodes(codes[relation][0], codes[relation][1], codes[relation][2], codes[relation][3]);
}

Relation relationOfDoubles(double a, double b) {
  // NaNs must be caught first: both comparisons below are false for them, which would report
  // EQUAL.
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
  // No ordered test succeeds when an operand is a NaN, so the starting value stands and
  // writeCompareEflags raises REG_FPIE.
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
  // The denormal flag is only ever set here, so one left by an earlier instruction survives.
  if (isDoubleDenormal(a) || isDoubleDenormal(b)) writeRegister(REG_FPDE, 1);
}

void X87Unit::compareExtendedToConditionCodes(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  // Testing for NaN first leaves ordered operands for the comparisons, so a failed less-or-equal
  // can only mean GREATER.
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

// Ordered operands leave the condition codes and flags untouched.
void X87Unit::flagUnorderedExtendedCompare(floatx80 a, floatx80 b) {
  if (!eitherIsNaN(a, b)) return;
  writeCompareConditionCodes(this, UNORDERED);
  writeRegister(REG_FPIE, 1);
}

void X87Unit::doFabs() {
  // The running tag selects double or 80-bit registers; in 80-bit mode only the sign bit is
  // cleared, so a NaN keeps its payload.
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
  // Flipping the bit negates zeros, infinities and NaNs too, with no arithmetic and no flags.
  value.high ^= 0x8000;
  setX87ST0Extended(value);
}

void X87Unit::doFxam() {
  std::uint32_t codes;
  std::uint32_t sign;
  const std::uint32_t p = x87::physical(runningTag, 0);
  // The tag's valid bit for the physical register behind ST(0) decides emptiness before any value
  // is classified.
  if ((runningTag & x87::validBit(p)) == 0) {
    // Empty (C3 C2 C0 = 1 0 1), C1 the sign the register's stale contents carry.
    sign = (runningTag & Tag::F80) == 0 ? std::uint32_t(x87::bitsOfDouble(readDoubleRegister(x87::doubleSlot(p))) >> 63)
                                        : extractFloatx80Sign(readExtendedRegister(x87::extendedSlot(p)));
    setX87ConditionCodes(1, 0, sign, 1);
    return;
  }
  if ((runningTag & Tag::F80) == 0) {
    double value = getX87ST0Double();
    codes = x87ExamineCodesDouble(value);
    sign = std::uint32_t(x87::bitsOfDouble(value) >> 63);
  } else {
    floatx80 value = getX87ST0Extended();
    codes = x87ExamineCodes(value);
    sign = extractFloatx80Sign(value);
  }
  // The class is packed as C3, C2, C0 from bit 2 down: a value of 3 gives C3 = 0, C2 = 1, C0 = 1.
  // C1 carries the sign.
  setX87ConditionCodes(codes >> 2, (codes >> 1) & 1, sign, codes & 1);
}

// The exponent replaces ST(0) before the significand is pushed, so the significand ends on top
// with the exponent in ST(1). For 12.0, which is 1.5 times 2^3, ST(0) becomes 1.5 and ST(1)
// becomes 3. Both parts are computed beforehand because the first store overwrites the operand.
void X87Unit::doFxtract() {
  if ((runningTag & Tag::F80) == 0) {
    X87DoubleExtractResult parts = x87ExtractDouble(getX87ST0Double());
    setX87ST0Double(parts.exponent);
    pushX87Double(parts.significand);
    if (parts.zeroDivide) writeRegister(REG_FPZE, 1);
    return;
  }
  X87ExtractResult parts = x87Extract(getX87ST0Extended());
  setX87ST0Extended(parts.exponent);
  pushX87Extended(parts.significand);
  if (parts.zeroDivide) writeRegister(REG_FPZE, 1);
}
