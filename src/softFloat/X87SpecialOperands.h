// The x87's answers for the operands its function instructions treat apart (zeros,
// infinities, NaNs, operands out of range), around the transcendental routines that
// compute the ordinary case, and the x87 rules that classify a register for FXAM and the
// tag word. Both x87 engines (the interpreter and the routines translated code calls) take
// their floatx80 results from here, and the rules for a NaN result of host double
// arithmetic as well.
#pragma once

#include <cstdint>
#include <cstring>

#include "softFloat/SoftFloatTypes.h"

// The real indefinite, the x87's default NaN, in both formats.
constexpr floatx80 X87_EXTENDED_INDEFINITE = {0xC000000000000000ULL, 0xFFFF};
constexpr std::uint64_t X87_DOUBLE_INDEFINITE = 0xFFF8000000000000ULL;

// FSIN, FCOS, FSINCOS and FPTAN of x. `st0` is what ST(0) becomes (when st0Written),
// `pushed` what is pushed (when push); c2 the C2 code; invalid when "fpIE" is raised.
enum X87TrigonometricFunction : std::uint32_t { x87Sine, x87Cosine, x87SineCosine, x87Tangent };
struct X87TrigonometricResult {
  floatx80 st0;
  floatx80 pushed;
  bool st0Written;
  bool push;
  std::uint32_t c2;
  bool invalid;
};
X87TrigonometricResult x87Trigonometric(X87TrigonometricFunction function, floatx80 x, SoftFloatStatus* status);

// F2XM1 of x: the new ST(0) (x itself when unchanged), the C1 code to write (or none:
// c1 < 0), C2 cleared when c2Cleared, invalid for a NaN.
struct X87PowerResult {
  floatx80 st0;
  int c1;
  bool c2Cleared;
  bool invalid;
};
X87PowerResult x87TwoToXMinusOne(floatx80 x, SoftFloatStatus* status);

// FPATAN: the angle of (x, y) with x = ST(0), y = ST(1); *invalid for a NaN operand.
floatx80 x87Arctangent(floatx80 x, floatx80 y, SoftFloatStatus* status, bool* invalid);
// FYL2X and FYL2XP1: y log2(x) and y log2(x + 1).
floatx80 x87YLog2X(floatx80 x, floatx80 y, SoftFloatStatus* status);
floatx80 x87YLog2XPlus1(floatx80 x, floatx80 y, SoftFloatStatus* status);
// FSCALE: x times 2 to the integer part of y, under the rounding control given.
floatx80 x87Scale(floatx80 x, floatx80 y, std::uint32_t roundingControl, SoftFloatStatus* status);

// FXTRACT of x: the exponent (the new ST(1)) and the significand (the new ST(0));
// zeroDivide for a zero.
struct X87ExtractResult {
  floatx80 exponent;
  floatx80 significand;
  bool zeroDivide;
};
X87ExtractResult x87Extract(floatx80 x);
// The same on a double: exponent and significand as doubles.
struct X87DoubleExtractResult {
  double exponent;
  double significand;
  bool zeroDivide;
};
X87DoubleExtractResult x87ExtractDouble(double x);

// FXAM: C3 << 2 | C2 << 1 | C0 for a floatx80 or a double (C1 is the sign).
std::uint32_t x87ExamineCodes(floatx80 value);
std::uint32_t x87ExamineCodesDouble(double value);

// The tag of a non-empty register: 0 valid, 1 zero, 2 special. Only a zero significand
// with exponent 0 is a zero; a value is valid only with its integer bit set and an
// exponent from 1 to 0x7FFE, everything else (denormals, pseudo-denormals, unnormals,
// infinities, NaNs) is special. A double is zero when it equals 0, special for exponent 0x7FF.
std::uint32_t x87TagOf(floatx80 value);
std::uint32_t x87TagOfDouble(double value);

// A double's bits and back.
inline std::uint64_t x87BitsOfDouble(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline double x87DoubleOfBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A NaN result of host arithmetic as the x87 gives it: the host's own NaN (positive on
// PowerPC, and which operand it passes on is its own rule) is not the x87's. An invalid
// operation on operands none of which is a NaN (infinity minus infinity, 0/0, the root or
// logarithm of a negative number) gives the real indefinite, whose sign bit is set; a NaN
// operand passes on quieted, of two the one with the larger significand (the first on a
// tie). A result that is not a NaN stays.
inline double withX87NaN(double result, double a, double b = 0.0) {
  if (result == result) return result;
  constexpr std::uint64_t QUIET = 0x0008000000000000ULL;
  constexpr std::uint64_t SIGNIFICAND = 0x000FFFFFFFFFFFFFULL;
  std::uint64_t x = x87BitsOfDouble(a), y = x87BitsOfDouble(b), bits;
  const bool aNaN = a != a, bNaN = b != b;
  if (!aNaN && !bNaN) {
    bits = X87_DOUBLE_INDEFINITE;
  } else if (aNaN && (!bNaN || (x & SIGNIFICAND) >= (y & SIGNIFICAND))) {
    bits = x | QUIET;
  } else {
    bits = y | QUIET;
  }
  return x87DoubleOfBits(bits);
}
