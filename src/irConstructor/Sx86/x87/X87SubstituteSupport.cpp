/*
 * Connects the x87 substitute routines to the thread's state: it reads and writes the register
 * file and derives status words, tag words, comparison results, packed BCD and integers from it.
 * The register accessors mask p to 0 to 7, so a caller can pass TOP + i without wrapping it. Stack
 * occupancy exists both in the thread's compatibility tag and in register-file words.
 * pushOnThreadTag changes only the tag, and publishThreadStack then copies the tag's TOP,
 * occupancy and fault into the words, so the push has to come first.
 */
#include "irConstructor/Sx86/x87/X87SubstituteSupport.h"

#include <cstring>
#include <initializer_list>

#include "irConstructor/Sx86/SubstituteMemory.h"
#include "irConstructor/Sx86/ThreadRegisterAccess.h"
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/X87SpecialOperands.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X87EnvironmentImage.h"
#include "subjectMachineStateManager/Sx86/X86ThreadCompatibilityTag.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/SafePointServices.h"

namespace X87SubstituteLinks {
// endAtSafePoint calls through this pointer without a check, so a replacement must not be null.
void (*serviceInterruptAtSafePoint)(SubjectExecutionState state,
                                    ThreadContext* context) = &interruptService::serviceInterruptAtSafePoint;
}

namespace {

typedef X86CompatibilityTag Tag;

constexpr std::uint64_t BCD_LIMIT = 1000000000000000000ULL;  // 10^18: 18 digits hold less
// Its magnitude, 2^63, is above BCD_LIMIT, so packedDecimalBytes turns a failed conversion into
// the packed indefinite.
constexpr std::int64_t INT64_INDEFINITE = std::int64_t(0x8000000000000000ULL);

template <typename Value>
std::int64_t toInt64OrIndefinite(std::int64_t (*convert)(Value, SoftFloatStatus*), Value value,
                                 SoftFloatStatus* status) {
  // A separate record starts with no raised flags, so the invalid flag tested below can come only
  // from this conversion, and the caller's record stays unchanged.
  SoftFloatStatus own = {0, status->accumulatedFlags, status->roundingMode, status->precisionControl};
  std::int64_t result = convert(value, &own);
  return (own.raisedFlags & softFloatFlagInvalid) != 0 ? INT64_INDEFINITE : result;
}

}  // namespace

namespace x87substitute {

std::uint32_t word(ThreadContext* context, RegisterID id) {
  return std::uint32_t(readThreadRegister(context, id, THREAD_REGISTER_WHOLE));
}
void setWord(ThreadContext* context, RegisterID id, std::uint32_t value) { writeThreadRegister(context, id, value); }

std::uint32_t roundingControl(ThreadContext* context) { return (word(context, REG_FPCW) >> 10) & 3; }

// Rounding control is bits 10 and 11 of the control word, precision control bits 8 and 9. For
// 0x37F they come out as 0 and 3.
SoftFloatStatus status(ThreadContext* context, bool controlPrecision) {
  std::uint32_t control = word(context, REG_FPCW);
  return {0, word(context, REG_X87_SFEXC), (control >> 10) & 3,
          controlPrecision ? (control >> 8) & 3 : std::uint32_t(softFloatPrecision64)};
}

// Each 80-bit slot spans four register IDs, read as two 64-bit halves. The first half is the
// significand; sign and exponent sit in the top 16 bits of the second, and writeExtended zeroes
// the 48 bits below them.
floatx80 readExtended(ThreadContext* context, std::uint32_t p) {
  RegisterID id = RegisterID(REG_FP0_80BIT + 4 * (p & 7));
  return floatx80{readRegister64(context->registers, id), std::uint16_t(readRegister64(context->registers, id + 2) >> 48)};
}
void writeExtended(ThreadContext* context, std::uint32_t p, floatx80 value) {
  RegisterID id = RegisterID(REG_FP0_80BIT + 4 * (p & 7));
  writeRegister64(context->registers, id, value.low);
  writeRegister64(context->registers, id + 2, std::uint64_t(value.high) << 48);
}
double readDouble(ThreadContext* context, std::uint32_t p) {
  return readThreadRegisterDouble(context, RegisterID(REG_FP0 + 2 * (p & 7)));
}
void writeDouble(ThreadContext* context, std::uint32_t p, double value) {
  writeThreadRegisterDouble(context, RegisterID(REG_FP0 + 2 * (p & 7)), value);
}

std::uint64_t bitsOfDouble(double value) { return x87BitsOfDouble(value); }
double doubleOfBits(std::uint64_t bits) { return x87DoubleOfBits(bits); }

void beginAtSafePoint(ThreadContext* context) { context->inTranslator = 1; }

// The state handed to the service is taken from the context here, so a routine must finish its
// register writes before this call.
void endAtSafePoint(ThreadContext* context) {
  SubjectExecutionState state;
  compatibilityTagFromThreadContext(&state, context);
  X87SubstituteLinks::serviceInterruptAtSafePoint(state, context);
}

// Unlike the register accessors, this does not mask p: a value above 7 would shift into other bits
// of the tag. The fault bit is only ever set here, so an earlier fault survives a good push.
bool pushOnThreadTag(ThreadContext* context, std::uint32_t p) {
  std::uint64_t tag;
  readThreadCompatibilityTagWord(&tag, context);
  std::uint64_t valid = 1ull << (Tag::IN_USE_SHIFT + p);
  bool free = (tag & valid) == 0;
  if (!free) tag |= Tag::X87_STACK_FAULT;
  // The old TOP is cleared before p is merged in. Otherwise a push from TOP 4 to 3 would combine
  // both values and leave 7.
  tag = (tag & ~Tag::TOP_MASK & ~(1ull << (Tag::EXACT_INTEGER_SHIFT + p))) | valid |
        (std::uint64_t(p) << Tag::TOP_SHIFT);
  writeThreadCompatibilityTagWord(context, tag);
  return free;
}

void setConditionCodes(ThreadContext* context, std::uint32_t c3, std::uint32_t c2, std::uint32_t c1,
                       std::uint32_t c0) {
  setWord(context, REG_FPC3, c3);
  setWord(context, REG_FPC2, c2);
  setWord(context, REG_FPC1, c1);
  setWord(context, REG_FPC0, c0);
}

void setCompareEflags(ThreadContext* context, Relation relation) {
  // Rows follow the order of Relation, columns are ZF, PF, CF. LESS picks {0, 0, 1}, so only CF is
  // set; renumbering the enum would break this table and the one in setCompareConditionCodes.
  static const std::uint32_t zfPfCf[4][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 1, 1}};
  for (RegisterID id : {REG_OF, REG_SF, REG_AF}) setWord(context, id, 0);
  setWord(context, REG_ZF, zfPfCf[relation][0]);
  setWord(context, REG_PF, zfPfCf[relation][1]);
  setWord(context, REG_CF, zfPfCf[relation][2]);
  if (relation == UNORDERED) setWord(context, REG_FPIE, 1);
}

void setCompareConditionCodes(ThreadContext* context, Relation relation, bool unorderedIsInvalid) {
  static const std::uint32_t c3c2c0[4][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 1, 1}};
  setWord(context, REG_FPC3, c3c2c0[relation][0]);
  setWord(context, REG_FPC2, c3c2c0[relation][1]);
  setWord(context, REG_FPC1, 0);
  setWord(context, REG_FPC0, c3c2c0[relation][2]);
  if (relation == UNORDERED && unorderedIsInvalid) setWord(context, REG_FPIE, 1);
}

// With TOP 5, C3 set and the rest clear, the result is 0x2800 | 0x4000 = 0x6800.
std::uint32_t environmentStatusWord(ThreadContext* context, std::uint32_t top, bool stackFault) {
  return (word(context, REG_FPIE) & 1) | std::uint32_t(stackFault) << 6 | (word(context, REG_FPC0) & 1) << 8 |
         (word(context, REG_FPC1) & 1) << 9 | (word(context, REG_FPC2) & 1) << 10 | (top & 7) << 11 |
         (word(context, REG_FPC3) & 1) << 14;
}

// Two bits are written per register. With TOP 6 and only registers 6 and 7 in use, registers 0 to
// 5 get 3 each and "fptag" becomes 0x0FFF.
void publishThreadStack(ThreadContext* context) {
  std::uint64_t tag;
  readThreadCompatibilityTagWord(&tag, context);
  std::uint32_t tags = 0;
  for (std::uint32_t p = 0; p < 8; ++p)
    if ((tag & (1ull << (Tag::IN_USE_SHIFT + p))) == 0) tags |= 3u << (2 * p);
  setWord(context, REG_FP_STACK_TOP, std::uint32_t((tag & Tag::TOP_MASK) >> Tag::TOP_SHIFT));
  setWord(context, REG_FPTAG, tags);
  setWord(context, REG_FPSF, (tag & Tag::X87_STACK_FAULT) != 0 ? 1 : 0);
}

std::uint32_t tagWord(ThreadContext* context, bool extended) {
  std::uint32_t valid = word(context, REG_FPTAG);
  std::uint32_t tags = 0;
  for (std::uint32_t p = 0; p < 8; ++p) {
    // An empty register keeps 3 and its contents are not looked at, so an "fptag" mask of 0 yields
    // 0xFFFF.
    std::uint32_t tag = 3;
    if ((valid >> p & 1) != 0) tag = extended ? x87TagOf(readExtended(context, p)) : x87TagOfDouble(readDouble(context, p));
    tags |= tag << (2 * p);
  }
  return tags;
}

// The stack fault comes from the thread's tag here, while buildX87StatusWord takes it from "fpSF".
// Each write address is cut to 32 bits, so the area wraps at 4 GB.
void storeEnvironment(ThreadContext* context, std::uint32_t top, std::uint64_t address, bool extended) {
  std::uint64_t tag;
  readThreadCompatibilityTagWord(&tag, context);
  writeX87Environment(word(context, REG_FPCW), environmentStatusWord(context, top, (tag & Tag::X87_STACK_FAULT) != 0),
                      tagWord(context, extended), [address](std::uint32_t offset, std::uint32_t value) {
                        substituteWriteMemory32(value, std::uint32_t(address + offset));
                      });
}

floatx80 packedDecimalValue(const std::uint8_t bytes[10]) {
  std::uint64_t magnitude = 0;
  // Runs from byte 8, the most significant pair of digits, down to byte 0: 0x12 followed by 0x34
  // gives 12 * 100 + 30 + 4 = 1234. Digits are not checked, but even nine bytes of 0xFF stay near
  // 1.67 * 10^18, which fits the signed conversion.
  for (std::uint32_t k = 9; k-- > 0;) magnitude = magnitude * 100 + (bytes[k] >> 4) * 10 + (bytes[k] & 15);
  floatx80 value = int64_to_floatx80(std::int64_t(magnitude));
  if ((bytes[9] & 0x80) != 0) value.high |= 0x8000;
  return value;
}

void packedDecimalBytes(std::int64_t integer, bool negative, std::uint8_t bytes[10]) {
  static const std::uint8_t INDEFINITE[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
  // Filling in the indefinite first lets the range check below simply return.
  std::memcpy(bytes, INDEFINITE, 10);
  // Negating as unsigned keeps the most negative integer from overflowing. The sign byte comes
  // from `negative`, because an integer 0 cannot carry the sign of -0.
  std::uint64_t magnitude = integer < 0 ? 0 - std::uint64_t(integer) : std::uint64_t(integer);
  if (magnitude >= BCD_LIMIT) return;
  for (std::uint32_t k = 0; k < 9; ++k) {
    std::uint32_t low = std::uint32_t(magnitude % 10);
    magnitude /= 10;
    bytes[k] = std::uint8_t(((magnitude % 10) << 4) | low);
    magnitude /= 10;
  }
  bytes[9] = negative ? 0x80 : 0;
}

std::int64_t extendedToInt64(floatx80 value, SoftFloatStatus* status) {
  return toInt64OrIndefinite(&floatx80_to_int64, value, status);
}
std::int64_t doubleToInt64(double value, SoftFloatStatus* status) {
  return toInt64OrIndefinite(&float64_to_int64, bitsOfDouble(value), status);
}

}  // namespace x87substitute

using namespace x87substitute;

std::uint32_t buildX87StatusWord(ThreadContext* context, std::uint32_t top) {
  return environmentStatusWord(context, top, (word(context, REG_FPSF) & 1) != 0);
}

void compareDoubleToX87ConditionCodes(double a, double b, ThreadContext* context) {
  constexpr std::uint64_t EXPONENT = 0x7FF0000000000000ULL, FRACTION = 0x000FFFFFFFFFFFFFULL;
  auto subnormal = [](double v) {
    std::uint64_t bits = bitsOfDouble(v);
    return (bits & EXPONENT) == 0 && (bits & FRACTION) != 0;
  };
  // The NaN test must come first: every ordered comparison with a NaN is false, so it would
  // otherwise end up as EQUAL.
  Relation relation = a != a || b != b ? UNORDERED : a > b ? GREATER : a < b ? LESS : EQUAL;
  setCompareConditionCodes(context, relation, false);
  if (subnormal(a) || subnormal(b)) setWord(context, REG_FPDE, 1);
}

floatx80 doPartialRemainder(ThreadContext* context, floatx80 st0, floatx80 st1, PartialRemainderType type) {
  // Starting from the current codes means that any code the remainder leaves alone is written back
  // unchanged.
  X87ConditionCodes codes = {word(context, REG_FPC0), word(context, REG_FPC1), word(context, REG_FPC2),
                             word(context, REG_FPC3)};
  floatx80 remainder =
      partialRemainderFloatx80(st0, st1, type, roundingControl(context), word(context, REG_X87_SFEXC), &codes);
  setConditionCodes(context, codes.c3, codes.c2, codes.c1, codes.c0);
  return remainder;
}

