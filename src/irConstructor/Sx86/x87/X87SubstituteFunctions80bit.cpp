// The 80-bit model's own substitutes: loads, stores and constants, the functions of the
// stack top, the environment, save and restore, the status word and packed BCD. The
// registers are floatx80 slots; every computation goes through the soft float under a
// record that is discarded, so that only the flags a routine writes itself reach the
// subject.
#include "irConstructor/Sx86/SubstituteMemory.h"
#include "irConstructor/Sx86/ThreadRegisterAccess.h"
#include "irConstructor/Sx86/x87/X87SubstituteModels.h"
#include "irConstructor/Sx86/x87/X87Substitutes.h"
#include "softFloat/SoftFloatRemainder.h"

using namespace x87substitute;

namespace {

// Each routine takes the stack top's slot from REG_TEMP1 and a memory operand's address from
// REG_TEMP2, hands floatx80 values to a soft-float or x87 helper, and writes the result to a slot
// or to subject memory. Helpers that return a result structure only report what happened; the
// routine here then copies C1, C2 and the invalid flag into the thread's registers. FSINCOS and
// FPTAN push at run time and move REG_TEMP1 as they do so, which makes the order of their writes
// matter. Other routines leave the stack pointer alone.
constexpr std::uint64_t INTEGER_INDEFINITE_64 = 0x8000000000000000ULL;

std::uint32_t top(ThreadContext* context) { return argument(context, REG_TEMP1); }
std::uint64_t address(ThreadContext* context) { return argument(context, REG_TEMP2); }
floatx80 stackTop(ThreadContext* context) { return readExtended(context, top(context)); }
// The mask drops the sign bit, so infinities and NaNs of both signs match.
bool notFinite(floatx80 value) { return (value.high & 0x7FFF) == 0x7FFF; }

// The pushing functions' own push: TOP - 1 becomes the stack top in the thread's tag.
void pushFromFunction(ThreadContext* context, floatx80 value) {
  // Steps down one slot modulo 8: top 0 pushes into slot 7.
  std::uint32_t p = (top(context) + 7) & 7;
  // A refused push still fills the slot, with the indefinite instead of the value.
  if (!pushOnThreadTag(context, p)) value = X87_EXTENDED_INDEFINITE;
  writeExtended(context, p, value);
  // From here on top() names the pushed slot, so what belongs to the old ST(0) must have been
  // written before.
  setWord(context, REG_TEMP1, p);
}

// The helper computes without touching the thread; its result says which effects to apply. C2 is
// stored whether it is 0 or 1, so a value left by an earlier instruction cannot survive.
void trigonometric(ThreadContext* context, X87TrigonometricFunction function) {
  beginAtSafePoint(context);
  SoftFloatStatus record = status(context, false);
  X87TrigonometricResult result = x87Trigonometric(function, stackTop(context), &record);
  setWord(context, REG_FPC2, result.c2);
  // Has to precede the push: pushFromFunction changes REG_TEMP1, and the result would then land in
  // the new slot instead of the old ST(0).
  if (result.st0Written) writeExtended(context, top(context), result.st0);
  if (result.invalid) setWord(context, REG_FPIE, 1);
  if (result.push) pushFromFunction(context, result.pushed);
  // Depends on the function and not on result.push, so the stack is published even when the
  // operand led to no push.
  if (function == x87SineCosine || function == x87Tangent) publishThreadStack(context);
  endAtSafePoint(context);
}

// FPATAN, FYL2X and FYL2XP1: x = ST(0), y = ST(1), the result into ST(1).
void intoSecond(ThreadContext* context, floatx80 (*function)(floatx80, floatx80, SoftFloatStatus*)) {
  beginAtSafePoint(context);
  SoftFloatStatus record = status(context, false);
  floatx80 x = stackTop(context);
  floatx80 y = readExtended(context, top(context) + 1);
  // ST(0) is left as it is. ST(1) becomes the stack top through a pop made outside this routine.
  writeExtended(context, top(context) + 1, function(x, y, &record));
  endAtSafePoint(context);
}

void partialRemainder(ThreadContext* context, PartialRemainderType type) {
  beginAtSafePoint(context);
  floatx80 st1 = readExtended(context, top(context) + 1);
  // No record is built here; the remainder helper gets the context itself.
  writeExtended(context, top(context), doPartialRemainder(context, stackTop(context), st1, type));
  endAtSafePoint(context);
}

}  // namespace

// ---------------------------------------------------------------------------- loads

void subst80_fld_m64(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  // memoryOperand fetches the address from REG_TEMP2 itself. Widening a finite double to 80 bits
  // is exact.
  writeExtended(context, top(context), memoryOperand<Extended>(context, REAL64, &record));
}
void subst80_fld_m80(ThreadContext* context) {
  floatx80 value;
  substituteReadFloatx80(context, &value, address(context));
  // The ten bytes are already in the register's format, so nothing is converted or rounded.
  writeExtended(context, top(context), value);
}
void subst80_fild_m64(ThreadContext* context) {
  // The 64-bit significand holds each int64 exactly, so no record is needed and, unlike in the
  // double model, no separate integer is kept.
  writeExtended(context, top(context), int64_to_floatx80(std::int64_t(substituteReadMemory64(context, address(context)))));
}
// ---------------------------------------------------------------------------- stores

void subst80_fst_m32(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  // Narrowing rounds under the record, whose flags are then dropped.
  substituteWriteMemory32(floatx80_to_float32(stackTop(context), &record), address(context));
}
void subst80_fst_m64(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  substituteWriteMemory64(context, floatx80_to_float64(stackTop(context), &record), address(context));
}
void subst80_fstp_m80(ThreadContext* context) {
  floatx80 value = stackTop(context);
  substituteWriteFloatx80(context, &value, address(context));
}
void subst80_fist_m32(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  substituteWriteMemory32(std::uint32_t(floatx80_to_int32(stackTop(context), &record)), address(context));
}
void subst80_fist_m16(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  floatx80 value = stackTop(context);
  std::int32_t integer = floatx80_to_int32(value, &record);
  // The value is converted to 32 bits first and its range tested afterwards, on the rounded
  // integer: 40000 converts well but is outside 16 bits and stores 0x8000.
  bool outside = integer < -32768 || integer > 32767;
  // Infinities and NaNs are recognised from the operand, so the stored word does not depend on
  // which integer the conversion gave for them.
  substituteWriteMemory16(notFinite(value) || outside ? 0x8000 : std::uint16_t(integer), address(context));
}
// The range is that of the rounded integer: 2^63 - 0.5 rounded down still fits.
void subst80_fistp_m64(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  floatx80 value = stackTop(context);
  std::uint64_t stored;
  // An infinity in its usual encoding has the top bit of low set, so low is nonzero for it as well
  // as for a NaN, and both take this branch.
  if (notFinite(value) && value.low != 0) {
    setWord(context, REG_FPIE, 1);
    stored = INTEGER_INDEFINITE_64;
  } else {
    stored = std::uint64_t(extendedToInt64(value, &record));
  }
  substituteWriteMemory64(context, stored, address(context));
}

// ------------------------------------------------------------ functions of the stack top

void subst80_fsin(ThreadContext* context) { trigonometric(context, x87Sine); }
void subst80_fcos(ThreadContext* context) { trigonometric(context, x87Cosine); }
void subst80_fsincos(ThreadContext* context) { trigonometric(context, x87SineCosine); }
void subst80_fptan(ThreadContext* context) { trigonometric(context, x87Tangent); }

void subst80_f2xm1(ThreadContext* context) {
  beginAtSafePoint(context);
  SoftFloatStatus record = status(context, false);
  X87PowerResult result = x87TwoToXMinusOne(stackTop(context), &record);
  if (result.invalid) setWord(context, REG_FPIE, 1);
  if (result.c2Cleared) setWord(context, REG_FPC2, 0);
  // A negative c1 means that the helper has no say about C1, and the thread's flag keeps its
  // earlier value.
  if (result.c1 >= 0) setWord(context, REG_FPC1, std::uint32_t(result.c1));
  writeExtended(context, top(context), result.st0);
  endAtSafePoint(context);
}

void subst80_fpatan(ThreadContext* context) {
  beginAtSafePoint(context);
  SoftFloatStatus record = status(context, false);
  bool invalid = false;
  // x is ST(0) and y is ST(1). This helper has an extra output for the invalid case, so it does
  // not fit the function pointer that intoSecond takes.
  floatx80 angle = x87Arctangent(stackTop(context), readExtended(context, top(context) + 1), &record, &invalid);
  if (invalid) setWord(context, REG_FPIE, 1);
  writeExtended(context, top(context) + 1, angle);
  endAtSafePoint(context);
}
// Only the helper differs between the two logarithms; reading the operands and writing ST(1) are
// shared.
void subst80_fyl2x(ThreadContext* context) { intoSecond(context, &x87YLog2X); }
void subst80_fyl2xp1(ThreadContext* context) { intoSecond(context, &x87YLog2XPlus1); }

void subst80_fsqrt(ThreadContext* context) {
  beginAtSafePoint(context);
  std::uint32_t control = word(context, REG_FPCW);
  // The record is filled by hand from the control word: bits 10 and 11 give the rounding, bits 8
  // and 9 the precision. A control word of 0x037F yields rounding 0 and precision 3.
  SoftFloatStatus record = {0, 0, (control >> 10) & 3, (control >> 8) & 3};
  writeExtended(context, top(context), floatx80_sqrt(stackTop(context), &record));
  endAtSafePoint(context);
}

void subst80_frndint(ThreadContext* context) {
  beginAtSafePoint(context);
  SoftFloatStatus record = status(context, false);
  // The record's rounding mode decides the direction, so 1.5 becomes 1 or 2 depending on the
  // control word.
  writeExtended(context, top(context), floatx80_round_to_int(stackTop(context), &record));
  endAtSafePoint(context);
}

// The two differ in how the quotient is rounded: for 5 and 3, truncation gives quotient 1 and
// remainder 2, while rounding to nearest gives quotient 2 and remainder -1.
void subst80_fprem(ThreadContext* context) { partialRemainder(context, fpremTruncatedQuotient); }
void subst80_fprem1(ThreadContext* context) { partialRemainder(context, fprem1NearestQuotient); }

void subst80_fscale(ThreadContext* context) {
  beginAtSafePoint(context);
  SoftFloatStatus record = status(context, false);
  floatx80 y = readExtended(context, top(context) + 1);
  writeExtended(context, top(context), x87Scale(stackTop(context), y, roundingControl(context), &record));
  endAtSafePoint(context);
}

// ------------------------------------------------------------------ status word

void subst80_fnstsw_ax(ThreadContext* context) {
  beginAtSafePoint(context);
  // TOP is part of the status word, so the slot number is passed in beside the context.
  writeThreadRegister(context, REG_AX, buildX87StatusWord(context, top(context)));
  endAtSafePoint(context);
}
// ----------------------------------------------------------------------- packed BCD

void subst80_fbld(ThreadContext* context) {
  std::uint8_t bytes[10];
  substituteReadBytes10(context, bytes, address(context));
  // Eighteen decimal digits stay below 2^63, so the 64-bit significand holds the value exactly and
  // no rounding record is needed.
  writeExtended(context, top(context), packedDecimalValue(bytes));
}

void subst80_fbstp(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  floatx80 value = stackTop(context);
  std::uint8_t bytes[10];
  // The sign is taken from the operand because the integer can lose it: -0.25 rounded to nearest
  // becomes 0 but is stored with a minus sign.
  packedDecimalBytes(extendedToInt64(value, &record), (value.high & 0x8000) != 0, bytes);
  substituteWriteBytes10(context, bytes, address(context));
}
