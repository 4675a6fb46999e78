// Quotient and square-root estimates that division, square root and remainder refine.
#include "softFloat/SoftFloatPrimitives.h"

// Approximates the 64-bit quotient of a0:a1 by b in two 32-bit digits, each from b's upper half,
// and a square root from a table-based start improved by division. b needs its top bit set. When b
// <= a0 the quotient would not fit, so all ones is returned.
std::uint64_t estimateDiv128To64(std::uint64_t a0, std::uint64_t a1, std::uint64_t b) {
  if (b <= a0) return ~std::uint64_t(0);
  const std::uint64_t bHigh = b >> 32;
  std::uint64_t quotient = (bHigh << 32) <= a0 ? 0xFFFFFFFF00000000ULL : (a0 / bHigh) << 32;
  std::uint64_t term0, term1, rem0, rem1;
  mul64To128(b, quotient, term0, term1);
  sub128(a0, a1, term0, term1, rem0, rem1);
  // Dividing by the upper half alone can make the digit too large; each pass takes one off and
  // adds b * 2^32 back until the remainder is non-negative.
  while (std::int64_t(rem0) < 0) {
    quotient -= 0x100000000ULL;
    add128(rem0, rem1, bHigh, b << 32, rem0, rem1);
  }
  rem0 = (rem0 << 32) | (rem1 >> 32);
  quotient |= (bHigh << 32) <= rem0 ? 0xFFFFFFFFULL : rem0 / bHigh;
  return quotient;
}

std::uint32_t estimateSqrt32(int exp, std::uint32_t a) {
  const unsigned index = (a >> 27) & 15;
  std::uint32_t z;
  if (exp & 1) {
    z = 0x4000 + (a >> 17) - softFloatDetail::sqrtOddAdjust[index];
    z = ((a / z) << 14) + (z << 15);
    a >>= 1;
  } else {
    z = 0x8000 + (a >> 17) - softFloatDetail::sqrtEvenAdjust[index];
    z = a / z + z;
    z = 0x20000 <= z ? 0xFFFF8000u : z << 15;
    if (z <= a) return std::uint32_t(std::int32_t(a) >> 1);
  }
  return std::uint32_t(((std::uint64_t(a) << 31) / z) + (z >> 1));
}
