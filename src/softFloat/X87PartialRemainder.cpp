#include "softFloat/X87PartialRemainder.h"

#include <initializer_list>

#include "softFloat/SoftFloatConversions.h"
#include "softFloat/X87OperandClass.h"
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatRemainder.h"
#include "softFloat/SoftFloatArithmetic.h"
#include "softFloat/SoftFloatRounding.h"

namespace {

// Exponent and significand with a denormal normalised.
void unpack(floatx80 a, X87OperandClass c, int* exponent, std::uint64_t* significand) {
  *exponent = extractFloatx80Exp(a);
  *significand = a.low;
  if (c == x87ClassDenormal) normalizeFloatx80Subnormal(a.low, *exponent, *significand);
}

// The quotient |st0| / |st1| as an integer, exactly: truncated, or to nearest with ties to
// even. Its low three bits become condition codes, so no rounding of a floating-point
// division may reach them. d = exponent of st0 - exponent of st1, below 64.
std::uint64_t exactQuotient(std::uint64_t a, std::uint64_t b, int d, PartialRemainderType type) {
  if (a == 0 || d < -1) return 0;
  typedef unsigned __int128 Wide;
  Wide numerator = d >= 0 ? Wide(a) << d : Wide(a);
  Wide denominator = d >= 0 ? Wide(b) : Wide(b) << 1;
  Wide quotient = numerator / denominator;
  Wide rest = numerator % denominator;
  if (type == fprem1NearestQuotient && (rest * 2 > denominator || (rest * 2 == denominator && (quotient & 1) != 0)))
    ++quotient;
  return std::uint64_t(quotient);
}

floatx80 withSignOf(floatx80 value, floatx80 signSource) {
  return floatx80{value.low, std::uint16_t((value.high & 0x7FFF) | (signSource.high & 0x8000))};
}

}  // namespace

floatx80 partialRemainderFloatx80(floatx80 st0, floatx80 st1, PartialRemainderType type,
                                  std::uint32_t roundingControl, std::uint32_t accumulatedFlags,
                                  X87ConditionCodes* codes) {
  // A pseudo-denormal is the normal of its significand with exponent 1, as the x87 reads it.
  for (floatx80* operand : {&st0, &st1})
    if ((operand->high & 0x7FFF) == 0 && (operand->low >> 63) != 0) operand->high |= 1;
  X87OperandClass class0 = classifyX87Operand(st0);
  X87OperandClass class1 = classifyX87Operand(st1);
  if ((class0 == x87ClassZero || isX87FiniteNonZero(class0)) && isX87FiniteNonZero(class1)) {
    int exponent0, exponent1;
    std::uint64_t significand0, significand1;
    unpack(st0, class0, &exponent0, &significand0);
    unpack(st1, class1, &exponent1, &significand1);
    if (class0 == x87ClassZero) exponent0 = exponent1;
    int d = exponent0 - exponent1;
    SoftFloatStatus working = {0, accumulatedFlags, roundingControl, softFloatPrecision64};
    if (d < 64) {
      floatx80 r = floatx80_rem(st0, st1, &working);
      if (type == fpremTruncatedQuotient && extractFloatx80Sign(r) != extractFloatx80Sign(st0) &&
          !(extractFloatx80Exp(r) == 0 && r.low == 0))
        r = floatx80_add(r, withSignOf(st1, st0), &working);
      std::uint64_t q = exactQuotient(class0 == x87ClassZero ? 0 : significand0, significand1, d, type);
      codes->c2 = 0;
      codes->c1 = std::uint32_t(q & 1);
      codes->c3 = std::uint32_t((q >> 1) & 1);
      codes->c0 = std::uint32_t((q >> 2) & 1);
      return r;
    }
    // Partial reduction: st1 scaled up so that the quotient has 32 to 63 bits, the quotient
    // truncated (the division too, so that it cannot round up to the next integer), and
    // st0 less that many st1, which is exact.
    SoftFloatStatus truncating = {0, 0, softFloatRoundToZero, softFloatPrecision64};
    float128 a = floatx80_to_float128(st0, &working);
    float128 b = floatx80_to_float128(st1, &working);
    int scale = class1 == x87ClassDenormal ? d - 35 : (d & ~31) - 32;
    b = packFloat128(extractFloat128Sign(b), extractFloat128Exp(b) + scale, extractFloat128Frac0(b),
                     extractFloat128Frac1(b));
    float128 q = float128_round_to_int(float128_div(a, b, &truncating), &truncating);
    float128 r = float128_mulSub(a, b, q, &working);
    codes->c2 = 1;
    return float128_to_floatx80(r, &working);
  }
  if (class0 != x87ClassNaN && !isX87Infinity(class0) && isX87Infinity(class1)) {
    *codes = X87ConditionCodes{0, 0, 0, 0};
    return st0;
  }
  codes->c2 = 0;
  return floatx80DefaultNaN();
}
