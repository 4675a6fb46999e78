// The host-double model's own substitutes: loads, stores and constants, the functions of
// the stack top over the host math library, the environment, save and restore, the status
// word, packed BCD, and the switch to 80-bit mode. The registers are doubles; host
// arithmetic rounds in the host's mode, which translated code keeps equal to the rounding
// control, and NaN results are the x87's.
#include <climits>

#include "irConstructor/Sx86/SubstituteMemory.h"
#include "irConstructor/Sx86/ThreadRegisterAccess.h"
#include "irConstructor/Sx86/x87/X87SubstituteModels.h"
#include "irConstructor/Sx86/x87/X87Substitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "utilities/common/HostMath.h"

using namespace x87substitute;

namespace {

// Reads x87 operands from double slots, computes with host math or the soft float, and writes the
// result to a slot or to subject memory. The slot number of the stack top arrives in REG_TEMP1 and
// a memory operand's address in REG_TEMP2, so these must be set before a routine is called.
// Conversions that need rounding run under a local soft-float record. The stack pointer is left
// alone here except by FSINCOS and FPTAN, whose push depends on the operand and so happens at run
// time in the thread's tag.
constexpr std::uint64_t DOUBLE_EXPONENT = 0x7FF0000000000000ULL;
constexpr double RANGE_LIMIT = 9223372036854775808.0;          // 2^63
// Doubles just below 2^63 lie 1024 apart, so this is 2^63 - 1024, and a double greater than it is
// at least 2^63.
constexpr double LARGEST_BELOW_RANGE = 9223372036854774784.0;  // the largest double below 2^63

std::uint32_t top(ThreadContext* context) { return argument(context, REG_TEMP1); }
std::uint64_t address(ThreadContext* context) { return argument(context, REG_TEMP2); }
double stackTop(ThreadContext* context) { return readDouble(context, top(context)); }
// An exponent of all ones covers infinities and NaNs alike; trigonometric tells the two apart
// afterwards with x == x.
bool notFinite(double value) { return (bitsOfDouble(value) & DOUBLE_EXPONENT) == DOUBLE_EXPONENT; }
double indefinite() { return doubleOfBits(X87_DOUBLE_INDEFINITE); }

// A value rounded to an integer by the rounding control.
double roundedByControl(ThreadContext* context, double value) {
  // The default takes control 3, towards zero: -1.7 gives -2, -2, -1 and -1 for controls 0 to 3.
  switch (roundingControl(context)) {
    case 0:
      return hostRoundNearest(context, value);
    case 1:
      return hostFloor(context, value);
    case 2:
      return hostCeil(context, value);
    default:
      return hostTrunc(context, value);
  }
}

// C++ leaves the cast of a double outside the int64 range undefined, so such values are clamped
// first. -2^63 itself is representable and goes through the cast. A NaN would fail both tests and
// reach the cast, so the caller must have filtered it out.
std::int64_t saturatingInteger(double value) {
  if (value >= RANGE_LIMIT) return INT64_MAX;
  if (value < -RANGE_LIMIT) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

// FIST and FISTP: ST(0) rounded by the rounding control; a NaN or an infinity raises
// "fpIE"; a rounded value outside the width's range gives its indefinite.
void storeInteger(ThreadContext* context, std::uint32_t bits) {
  double value = stackTop(context);
  // The indefinite is the sign bit alone, 0x8000 for 16 bits. It is the starting value of the
  // result, so a path that finds no fitting integer simply leaves it in place.
  std::uint64_t indefiniteInteger = 1ULL << (bits - 1);
  std::uint64_t stored = indefiniteInteger;
  if (notFinite(value)) {
    setWord(context, REG_FPIE, 1);
  } else {
    // Rounding comes before the range test, because the rounded value decides: for 16 bits under
    // round to nearest, 32767.4 becomes 32767 and fits, while 32767.6 becomes 32768 and stores
    // 0x8000.
    double rounded = roundedByControl(context, value);
    std::int64_t integer = saturatingInteger(rounded);
    if (bits == 64) {
      // The range is tested on the double, since after saturation an integer of INT64_MAX no
      // longer shows that the value was too large.
      if (!(rounded > LARGEST_BELOW_RANGE || rounded < -RANGE_LIMIT)) stored = std::uint64_t(integer);
    } else {
      std::int64_t limit = std::int64_t(1) << (bits - 1);
      // Saturated integers fail this test too, as both narrower ranges lie well inside the int64
      // one. The mask keeps the low bits of a negative number: -1 is stored as 0xFFFF for 16 bits.
      if (integer >= -limit && integer < limit) stored = std::uint64_t(integer) & ((1ULL << bits) - 1);
    }
  }
  if (bits == 16) {
    substituteWriteMemory16(stored, address(context));
  } else if (bits == 32) {
    substituteWriteMemory32(stored, address(context));
  } else {
    substituteWriteMemory64(context, stored, address(context));
  }
}

// FPTAN's and FSINCOS's own push.
void pushFromFunction(ThreadContext* context, double value) {
  // Adding 7 modulo 8 steps down one slot and wraps, so top 0 pushes into slot 7.
  std::uint32_t p = (top(context) + 7) & 7;
  // When the tag refuses the push the slot is still written, but with the indefinite in place of
  // the result.
  if (!pushOnThreadTag(context, p)) value = indefinite();
  writeDouble(context, p, value);
}

// Shared body of the four functions. The operand is copied into x first, so ST(0) may be
// overwritten before the second result is computed from it. C2 is written on each path: 1 when the
// operand is out of range, otherwise 0.
void trigonometric(ThreadContext* context, X87TrigonometricFunction function) {
  beginAtSafePoint(context);
  bool pushes = function == x87SineCosine || function == x87Tangent;
  double x = stackTop(context);
  if (notFinite(x)) {
    setWord(context, REG_FPC2, 0);
    setWord(context, REG_FPIE, 1);
    // Only a NaN differs from itself. An infinity is replaced by the indefinite, whereas a NaN
    // operand stays in ST(0) untouched.
    if (x == x) {  // an infinity
      writeDouble(context, top(context), indefinite());
      if (pushes) pushFromFunction(context, indefinite());
    } else if (pushes) {
      pushFromFunction(context, function == x87Tangent ? x : indefinite());
    }
  } else if (x >= RANGE_LIMIT || x <= -RANGE_LIMIT) {
    // The operand has to lie strictly between -2^63 and 2^63. Outside that, C2 reports that no
    // result was made; ST(0) keeps its value and nothing is pushed.
    setWord(context, REG_FPC2, 1);
  } else {
    setWord(context, REG_FPC2, 0);
    switch (function) {
      case x87Sine:
        writeDouble(context, top(context), hostSin(context, x));
        break;
      case x87Cosine:
        writeDouble(context, top(context), hostCos(context, x));
        break;
      case x87SineCosine:
        writeDouble(context, top(context), hostSin(context, x));
        pushFromFunction(context, hostCos(context, x));
        break;
      default:
        writeDouble(context, top(context), hostTan(context, x));
        pushFromFunction(context, 1.0);
        setWord(context, REG_TEMP1, (top(context) + 7) & 7);
        break;
    }
  }
  // Runs on each path of the two pushing functions, even when nothing was pushed, because the
  // stack depth they leave is known only at run time.
  if (pushes) publishThreadStack(context);
  endAtSafePoint(context);
}

std::int32_t truncatedToInt32(double value) {
  // The comparisons are negated so that a NaN also takes the first return instead of reaching an
  // undefined cast. 3e9 gives INT_MAX.
  if (!(value > double(INT_MIN))) return INT_MIN;
  if (!(value < double(INT_MAX))) return INT_MAX;
  return std::int32_t(value);
}

// Computes y * log2(x) as y * (ln(x) / ln(2)): x = 8 and y = 3 give 3 * 3 = 9. The result replaces
// ST(1), which becomes the stack top once the tag is popped outside this routine.
void logarithmIntoSecond(ThreadContext* context, bool plusOne) {
  beginAtSafePoint(context);
  double x = stackTop(context), y = readDouble(context, top(context) + 1);
  double l = hostLog(context, plusOne ? x + 1.0 : x);
  double l2 = hostLog(context, 2.0);
  writeDouble(context, top(context) + 1, withX87NaN(y * (l / l2), x, y));
  endAtSafePoint(context);
}

// Both operands are widened to 80 bits, which is exact for finite doubles, so that the remainder
// step is shared with the 80-bit model. Only the way back to a double can round.
void partialRemainder(ThreadContext* context, PartialRemainderType type) {
  beginAtSafePoint(context);
  SoftFloatStatus record = status(context, false);
  floatx80 a = float64_to_floatx80(bitsOfDouble(stackTop(context)), &record);
  floatx80 b = float64_to_floatx80(bitsOfDouble(readDouble(context, top(context) + 1)), &record);
  floatx80 remainder = doPartialRemainder(context, a, b, type);
  writeDouble(context, top(context), doubleOfBits(floatx80_to_float64(remainder, &record)));
  endAtSafePoint(context);
}

}  // namespace

// ---------------------------------------------------------------------------- loads

void subst_fld_m64(ThreadContext* context) {
  // The 64 bits are taken over as they are, so no rounding takes part.
  writeDouble(context, top(context), doubleOfBits(substituteReadMemory64(context, address(context))));
}
void subst_fld_m80(ThreadContext* context) {
  floatx80 value;
  substituteReadFloatx80(context, &value, address(context));
  // Rounded by the rounding control, as a load converts.
  SoftFloatStatus record = status(context, false);
  writeDouble(context, top(context), doubleOfBits(floatx80_to_float64(value, &record)));
}
// The exact integer is kept beside the rounded double.
void subst_fild_m64(ThreadContext* context) {
  std::uint64_t integer = substituteReadMemory64(context, address(context));
  writeDouble(context, top(context), static_cast<double>(std::int64_t(integer)));
  // The slots' integers lie two register ids apart. A double holds 53 significant bits, so 2^53 +
  // 1 would come back as 2^53 under round to nearest if only the double were kept.
  writeRegister64(context->registers, REG_FP_INT_0_L + 2 * (top(context) & 7), integer);
}
// ---------------------------------------------------------------------------- stores

void subst_fst_m32(ThreadContext* context) {
  // The record supplies the rounding for the narrowing. It is not read afterwards, so flags raised
  // in it do not reach the subject.
  SoftFloatStatus record = status(context, false);
  substituteWriteMemory32(float64_to_float32(bitsOfDouble(stackTop(context)), &record), address(context));
}
void subst_fst_m64(ThreadContext* context) {
  substituteWriteMemory64(context, bitsOfDouble(stackTop(context)), address(context));
}
void subst_fstp_m80(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  floatx80 value = float64_to_floatx80(bitsOfDouble(stackTop(context)), &record);
  substituteWriteFloatx80(context, &value, address(context));
}
void subst_fist_m16(ThreadContext* context) { storeInteger(context, 16); }
void subst_fist_m32(ThreadContext* context) { storeInteger(context, 32); }
void subst_fistp_m64(ThreadContext* context) { storeInteger(context, 64); }

// ------------------------------------------------------------ functions of the stack top

void subst_fsin(ThreadContext* context) { trigonometric(context, x87Sine); }
void subst_fcos(ThreadContext* context) { trigonometric(context, x87Cosine); }
void subst_fsincos(ThreadContext* context) { trigonometric(context, x87SineCosine); }
void subst_fptan(ThreadContext* context) { trigonometric(context, x87Tangent); }

void subst_f2xm1(ThreadContext* context) {
  beginAtSafePoint(context);
  // x = -1 gives 0.5 - 1 = -0.5.
  writeDouble(context, top(context), hostExp2(context, stackTop(context)) - 1.0);
  endAtSafePoint(context);
}

void subst_fyl2x(ThreadContext* context) { logarithmIntoSecond(context, false); }
void subst_fyl2xp1(ThreadContext* context) { logarithmIntoSecond(context, true); }

void subst_fpatan(ThreadContext* context) {
  beginAtSafePoint(context);
  double x = stackTop(context), y = readDouble(context, top(context) + 1);
  // atan2 takes y first and uses both signs to find the quadrant: y = 1 and x = -1 give 3*pi/4,
  // not -pi/4.
  writeDouble(context, top(context) + 1, withX87NaN(hostAtan2(context, y, x), x, y));
  endAtSafePoint(context);
}

void subst_fsqrt(ThreadContext* context) {
  beginAtSafePoint(context);
  double x = stackTop(context);
  writeDouble(context, top(context), withX87NaN(hostSqrt(context, x), x));
  // Tests the operand read before the slot was overwritten. -0.0 is not below 0.0 and so raises
  // nothing.
  if (x < 0.0 || x != x) setWord(context, REG_FPIE, 1);
  endAtSafePoint(context);
}

void subst_fscale(ThreadContext* context) {
  beginAtSafePoint(context);
  double x = stackTop(context), y = readDouble(context, top(context) + 1);
  if (x != x || y != y) {
    writeDouble(context, top(context), indefinite());
  } else if (x != 0.0) {
    // The scale is cut towards zero: x = 3 and y = 2.9 give 3 * 2^2 = 12. It is then clamped to
    // int32, so a huge y still overflows or underflows in the host function. A zero x is not
    // written at all.
    writeDouble(context, top(context), hostScalbn(context, x, truncatedToInt32(hostTrunc(context, y))));
  }
  endAtSafePoint(context);
}

void subst_frndint(ThreadContext* context) {
  beginAtSafePoint(context);
  writeDouble(context, top(context), roundedByControl(context, stackTop(context)));
  endAtSafePoint(context);
}

void subst_fprem(ThreadContext* context) { partialRemainder(context, fpremTruncatedQuotient); }
void subst_fprem1(ThreadContext* context) { partialRemainder(context, fprem1NearestQuotient); }

// ------------------------------------------------------------------ status word

void subst_fnstsw_ax(ThreadContext* context) {
  // The status word has a field for TOP, so the stack top is handed over along with the context.
  writeThreadRegister(context, REG_AX, buildX87StatusWord(context, top(context)));
}
// ----------------------------------------------------------------------- packed BCD

void subst_fbld(ThreadContext* context) {
  std::uint8_t bytes[10];
  substituteReadBytes10(context, bytes, address(context));
  // Eighteen decimal digits can need more than a double's 53 bits, so this conversion may round,
  // and ofImage then rounds to nearest.
  writeDouble(context, top(context), Double::ofImage(packedDecimalValue(bytes)));
}

// The safe point comes before anything is written.
void subst_fbstp(ThreadContext* context) {
  beginAtSafePoint(context);
  SoftFloatStatus record = status(context, false);
  double value = stackTop(context);
  std::int64_t integer = doubleToInt64(value, &record);
  // The address is read from the context inside the safe-point bracket and kept in a local for the
  // write after it.
  std::uint64_t subjectAddress = address(context);
  endAtSafePoint(context);
  std::uint8_t bytes[10];
  // The sign comes from the double and not from the integer: -0.25 rounded to nearest gives
  // integer 0 but must still be stored as a negative zero.
  packedDecimalBytes(integer, (bitsOfDouble(value) >> 63) != 0, bytes);
  substituteWriteBytes10(context, bytes, subjectAddress);
}

// ------------------------------------------------------------------ switch to 80 bits

void subst_switchX87To80Bit(ThreadContext* context) {
  beginAtSafePoint(context);
  SoftFloatStatus record = status(context, false);
  // Runs over all eight physical slots, so the position of the stack top does not matter. Widening
  // is exact for finite values.
  for (std::uint32_t n = 0; n < 8; ++n)
    writeExtended(context, n, float64_to_floatx80(bitsOfDouble(readDouble(context, n)), &record));
  endAtSafePoint(context);
}
