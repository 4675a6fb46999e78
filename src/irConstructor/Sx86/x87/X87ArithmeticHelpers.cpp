/*
 * Runs the soft-float side of 80-bit translated code. A helper fetches its operands from the input
 * slots or its arguments, performs one operation, and leaves the result in the output slots for
 * the calling code to pick up. Arithmetic and the conversions out of the extended format take a
 * status record built from the thread for that one call. FSCALE works on host doubles instead.
 */
#include "irConstructor/Sx86/x87/X87ArithmeticHelpers.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "irConstructor/Sx86/x87/X87SubstituteSupport.h"
#include "softFloat/SoftFloatArithmetic.h"
#include "softFloat/SoftFloatConversions.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

using namespace x87substitute;

namespace {

constexpr std::uint64_t INTEGER_INDEFINITE_64 = 0x8000000000000000ULL;

// Register numbers count 32-bit halves, so adding 2 reaches the next doubleword. The sign and
// exponent sit in its top 16 bits: -1.0 is held there as 0xBFFF000000000000 and comes back as
// 0xBFFF.
floatx80 readSlot(ThreadContext* context, RegisterID significand) {
  return floatx80{readRegister64(context->registers, significand),
                  std::uint16_t(readRegister64(context->registers, significand + 2) >> 48)};
}
floatx80 inputA(ThreadContext* context) { return readSlot(context, REG_FLOAT_INPUT_A_TOP); }
floatx80 inputB(ThreadContext* context) { return readSlot(context, REG_FLOAT_INPUT_B_TOP); }
void output(ThreadContext* context, floatx80 value) {
  writeRegister64(context->registers, REG_FLOAT_OUTPUT_TOP, value.low);
  writeRegister64(context->registers, REG_FLOAT_OUTPUT_BOTTOM, std::uint64_t(value.high) << 48);
}
// Only the significand doubleword is written; the sign-and-exponent one keeps its old content, so
// the caller must not read it after such a result.
void outputWhole(ThreadContext* context, std::uint64_t value) {
  writeRegister64(context->registers, REG_FLOAT_OUTPUT_TOP, value);
}

template <floatx80 (*OPERATION)(floatx80, floatx80, SoftFloatStatus*)>
void operate(ThreadContext* context) {
  SoftFloatStatus record = status(context, true);
  output(context, OPERATION(inputA(context), inputB(context), &record));
}

}  // namespace

void subst80_add(ThreadContext* context) { operate<&floatx80_add>(context); }
void subst80_sub(ThreadContext* context) { operate<&floatx80_sub>(context); }
void subst80_mul(ThreadContext* context) { operate<&floatx80_mul>(context); }
void subst80_div(ThreadContext* context) { operate<&floatx80_div>(context); }

void subst80_toFloat32(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  outputWhole(context, floatx80_to_float32(inputA(context), &record));
}
void subst80_toFloat64(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  outputWhole(context, floatx80_to_float64(inputA(context), &record));
}
void subst80_toInt32(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  // Going through the signed 64-bit type extends the sign: -2 fills the slot as
  // 0xFFFFFFFFFFFFFFFE.
  outputWhole(context, std::uint64_t(std::int64_t(floatx80_to_int32(inputA(context), &record))));
}
// The range is that of the rounded integer; an infinity or a NaN gives the indefinite.
void subst80_toInt64(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  floatx80 value = inputA(context);
  // The mask drops the sign. An infinity also passes the test on the low part, because its
  // explicit integer bit makes the significand 0x8000000000000000.
  bool notFinite = (value.high & 0x7FFF) == 0x7FFF && value.low != 0;
  outputWhole(context, notFinite ? INTEGER_INDEFINITE_64 : std::uint64_t(extendedToInt64(value, &record)));
}

void fscaleSlowPath(ThreadContext* context) {
  constexpr std::uint64_t REAL_INDEFINITE = 0xFFF8000000000000ULL;
  const std::uint64_t a = readRegister64(context->registers, REG_FLOAT_INPUT_A_TOP);
  const std::uint64_t b = readRegister64(context->registers, REG_FLOAT_INPUT_B_TOP);
  // Truncating a NaN gives a NaN, so the check below still sees a NaN in B. With A 3.0 and B -1.7
  // the count is -1 and the result 1.5.
  const double x = doubleOfBits(a), count = std::trunc(doubleOfBits(b));
  std::uint64_t result = a;
  if (std::isnan(x) || std::isnan(count)) {
    result = REAL_INDEFINITE;
  } else if (x != 0) {
    // The range is tested before the cast because converting a double outside the range of int is
    // undefined in C++.
    const int n = !(count > INT32_MIN) ? INT32_MIN : !(count < INT32_MAX) ? INT32_MAX : static_cast<int>(count);
    result = bitsOfDouble(std::scalbn(x, n));
  }
  outputWhole(context, result);
}

void subst80_fromInt64(ThreadContext* context, std::int64_t value) { output(context, int64_to_floatx80(value)); }
void subst80_fromInt32(ThreadContext* context, std::int32_t value) { output(context, int32_to_floatx80(value)); }
void subst80_fromFloat64(ThreadContext* context, std::uint64_t bits) {
  // Every double fits the extended format exactly, so a fixed rounding mode serves and the
  // thread's own is not consulted.
  SoftFloatStatus record = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
  output(context, float64_to_floatx80(bits, &record));
}
void subst80_fromFloat32(ThreadContext* context, std::uint32_t bits) {
  SoftFloatStatus record = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
  output(context, float32_to_floatx80(bits, &record));
}
