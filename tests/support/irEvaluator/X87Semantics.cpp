/*
 * Computes the evaluator's 80-bit values along two paths. Arithmetic, conversion from 64-bit
 * integers and the conversions out of the format run the subst80 routines on one shared
 * ThreadContext and read the result from its output registers; the other widenings, the comparison
 * and the constants use the soft float or a table directly. A routine call must get its context
 * from routineContext first, since that rewrites the control word from the rounding mode and
 * precision in force at that moment.
 */
#include "X87Semantics.h"

#include <cfenv>

#include "X87Routines.h"
#include "irConstructor/Sx86/x87/X87SubstituteSupport.h"
#include "softFloat/SoftFloatComparisons.h"
#include "softFloat/SoftFloatConversions.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "x86Facts/X87ConstantTable.h"


namespace {

// The precision control the routines apply (the thread's, as the block found it).
std::uint32_t routinePrecision = 3;

// The evaluator's context for the routines, its control word set from the current rounding
// mode (the evaluator runs each node in the subject's mode) and the precision control.
ThreadContext* routineContext() {
  // Created on the first call and kept for the life of the process, so register contents carry
  // over from one call to the next.
  static ThreadContext* context = new ThreadContext();
  std::uint32_t control = 0;
  switch (std::fegetround()) {
    case FE_DOWNWARD:
      control = 1;
      break;
    case FE_UPWARD:
      control = 2;
      break;
    case FE_TOWARDZERO:
      control = 3;
      break;
    default:
      break;
  }
  // Precision goes to bits 8 and 9, rounding to bits 10 and 11, and the low bits mask the
  // exceptions: precision 3 with FE_TOWARDZERO gives 0x0F7F, with rounding to nearest 0x037F.
  x87substitute::setWord(context, REG_FPCW, 0x007F | routinePrecision << 8 | control << 10);
  return context;
}

// The sign and exponent word goes two register IDs past the significand, so this works only for
// operands laid out with that distance.
void setOperand(ThreadContext* context, RegisterID significand, std::uint64_t s, std::uint64_t placed) {
  writeRegister64(context->registers, significand, s);
  writeRegister64(context->registers, significand + 2, placed);
}

IRValue output(ThreadContext* context) {
  return IRValue{readRegister64(context->registers, REG_FLOAT_OUTPUT_TOP),
                 readRegister64(context->registers, REG_FLOAT_OUTPUT_BOTTOM)};
}

// 1.0 has significand 0x8000000000000000 and high part 0x3FFF, which is stored as
// 0x3FFF000000000000.
IRValue placed(floatx80 value) { return IRValue{value.low, std::uint64_t{value.high} << 48}; }
floatx80 unplaced(std::uint64_t a0, std::uint64_t a1) { return floatx80{a0, static_cast<std::uint16_t>(a1 >> 48)}; }

SoftFloatStatus nearest() { return SoftFloatStatus{0, 0, softFloatRoundNearestEven, softFloatPrecision64}; }

}  // namespace

namespace irsemantics {

// The mask keeps the value inside its two-bit field, so it cannot spill into the rounding bits.
void setRoutinePrecisionControl(std::uint32_t control) { routinePrecision = control & 3; }

IRValue extendedArithmetic(int op, std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
  // The order must match the op codes 0 to 3.
  static void (*const routines[])(ThreadContext*) = {&subst80_add, &subst80_sub, &subst80_mul, &subst80_div};
  ThreadContext* context = routineContext();
  setOperand(context, REG_FLOAT_INPUT_A_TOP, a0, a1);
  setOperand(context, REG_FLOAT_INPUT_B_TOP, b0, b1);
  routines[op & 3](context);
  return output(context);
}

IRValue extendedFromInt64(std::uint64_t a) {
  ThreadContext* context = routineContext();
  subst80_fromInt64(context, static_cast<std::int64_t>(a));
  return output(context);
}

// Each 32-bit integer fits the 64-bit significand, so nothing is rounded and no context is needed.
IRValue extendedFromInt32(std::uint64_t a) { return placed(int32_to_floatx80(static_cast<std::int32_t>(a))); }

IRValue extendedFromSingle(std::uint64_t a) {
  SoftFloatStatus status = nearest();
  return placed(float32_to_floatx80(static_cast<std::uint32_t>(a), &status));
}

IRValue extendedFromDouble(std::uint64_t a) {
  SoftFloatStatus status = nearest();
  return placed(float64_to_floatx80(a, &status));
}

std::uint64_t extendedToInteger(std::uint64_t a0, std::uint64_t a1, int bits) {
  ThreadContext* context = routineContext();
  setOperand(context, REG_FLOAT_INPUT_A_TOP, a0, a1);
  (bits == 32 ? subst80_toInt32 : subst80_toInt64)(context);
  return output(context).low;
}

std::uint64_t extendedToSingleBits(std::uint64_t a0, std::uint64_t a1) {
  ThreadContext* context = routineContext();
  setOperand(context, REG_FLOAT_INPUT_A_TOP, a0, a1);
  subst80_toFloat32(context);
  return output(context).low;
}

std::uint64_t extendedToDoubleBits(std::uint64_t a0, std::uint64_t a1) {
  ThreadContext* context = routineContext();
  setOperand(context, REG_FLOAT_INPUT_A_TOP, a0, a1);
  subst80_toFloat64(context);
  return output(context).low;
}

std::uint64_t extendedCompare(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
  // The shift drops the explicit integer bit: infinity's significand 0x8000000000000000 becomes 0
  // and is not taken for a NaN.
  auto isNaN = [](std::uint64_t s, std::uint64_t e) { return (e >> 48 & 0x7FFF) == 0x7FFF && (s << 1) != 0; };
  if (isNaN(a0, a1) || isNaN(b0, b1)) return 7;
  SoftFloatStatus status = nearest();
  const floatx80 a = unplaced(a0, a1), b = unplaced(b0, b1);
  if (floatx80_eq(a, b, &status)) return 4;
  return floatx80_lt_quiet(a, b, &status) ? 1 : 0;
}

IRValue x87ExtendedConstant(std::uint32_t k) {
  const floatx80& entry = x87ExtendedConstantTable[k % X87_CONSTANT_COUNT];
  return IRValue{entry.low, std::uint64_t{entry.high} << 48};
}

}  // namespace irsemantics
