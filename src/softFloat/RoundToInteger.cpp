// Rounding to an integral value in the current rounding mode, same format.
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatPrimitives.h"
#include "softFloat/SoftFloatRemainder.h"

namespace {

// Whether the directed modes push the magnitude up for this sign.
bool roundsAwayFromZero(std::uint32_t mode, unsigned sign) {
  // False for round-to-nearest and round-to-zero, so callers must handle nearest separately and
  // truncate otherwise.
  return (mode == softFloatRoundDown && sign) || (mode == softFloatRoundUp && !sign);
}

// Result for a non-zero magnitude below 1: 0 or 1 with a's sign, by the mode. nearOne
// says the value is at least 0.5 with a non-zero fraction (above one half).
bool belowOneRoundsToOne(std::uint32_t mode, unsigned sign, bool aboveHalf) {
  switch (mode) {
    case softFloatRoundToZero:
      return false;
    case softFloatRoundDown:
      return sign != 0;
    case softFloatRoundUp:
      return sign == 0;
    default:
      // Exactly one half ties between 0 and 1 and goes to the even 0, hence the strict test.
      return aboveHalf;
  }
}

// The encoding a rounded to the integer bit lastBitMask marks, in the mode (its sign the
// value's); the inexact flag is raised when that changed it. float32 and float64 round on
// the encoding itself.
template <typename Bits>
Bits roundToLastBit(Bits a, Bits lastBitMask, std::uint32_t mode, unsigned sign, SoftFloatStatus* status) {
  // lastBitMask must be a power of two and at least 2, so that half of it is still a round bit.
  const Bits roundBitsMask = lastBitMask - 1;
  Bits z = a;
  if (mode == softFloatRoundNearestEven) {
    z += lastBitMask >> 1;
    // Round bits that are zero after adding a half mean an exact tie, and clearing the last bit
    // picks the even neighbour. For float32 2.5, 0x40200000 + 0x200000 = 0x40400000, and clearing
    // 0x400000 gives 0x40000000, which is 2. An integer ends with the half bit set and is masked
    // back to itself.
    if ((z & roundBitsMask) == 0) z &= ~lastBitMask;
  } else if (roundsAwayFromZero(mode, sign)) {
    // Any fraction carries into the integer part, while an exact integer does not. A carry out of
    // the fraction field raises the exponent, as it should.
    z += roundBitsMask;
  }
  z &= ~roundBitsMask;
  if (z != a) raiseSoftFloatFlags(softFloatFlagInexact, status);
  return z;
}

}  // namespace

float32 float32_round_to_int(float32 a, SoftFloatStatus* status) {
  const int exp = extractFloat32Exp(a);
  const unsigned sign = extractFloat32Sign(a);
  // From 0x96 (bias 127 + 23) on, no fraction bits lie below the units place; infinities also
  // return here unchanged.
  if (exp >= 0x96) {
    if (exp == 0xFF && extractFloat32Frac(a)) return propagateFloat32NaN(a, status);
    return a;
  }
  const std::uint32_t mode = softFloatRoundingMode(status);
  if (exp < 0x7F) {
    // Shifting out the sign catches both zeros before inexact is raised.
    if (std::uint32_t(a << 1) == 0) return a;
    raiseSoftFloatFlags(softFloatFlagInexact, status);
    const bool one = belowOneRoundsToOne(mode, sign, exp == 0x7E && extractFloat32Frac(a));
    // The sign survives a zero result: -0.25 rounds to -0 in nearest mode.
    return packFloat32(sign, one ? 0x7F : 0, 0);
  }
  // The exponent is 0x7F to 0x95 here, so the shift is 23 down to 1. At 23 the mask falls on the
  // exponent's low bit, which is set for 1.x as the integer bit would be, so the tie test still
  // works.
  return roundToLastBit<float32>(a, 1u << (0x96 - exp), mode, sign, status);
}

float64 float64_round_to_int(float64 a, SoftFloatStatus* status) {
  const int exp = extractFloat64Exp(a);
  const unsigned sign = extractFloat64Sign(a);
  // 0x433 is bias 1023 + 52, the exponent at which the last fraction bit is worth 1.
  if (exp >= 0x433) {
    if (exp == 0x7FF && extractFloat64Frac(a)) return propagateFloat64NaN(a, status);
    return a;
  }
  const std::uint32_t mode = softFloatRoundingMode(status);
  if (exp < 0x3FF) {
    if ((a << 1) == 0) return a;
    raiseSoftFloatFlags(softFloatFlagInexact, status);
    const bool one = belowOneRoundsToOne(mode, sign, exp == 0x3FE && extractFloat64Frac(a));
    return packFloat64(sign, one ? 0x3FF : 0, 0);
  }
  return roundToLastBit<float64>(a, std::uint64_t(1) << (0x433 - exp), mode, sign, status);
}

floatx80 floatx80_round_to_int(floatx80 a, SoftFloatStatus* status) {
  int exp = extractFloatx80Exp(a);
  const unsigned sign = extractFloatx80Sign(a);
  // 0x403E is bias 16383 + 63: all 64 significand bits are then integer bits.
  if (exp >= 0x403E) {
    if (exp == 0x7FFF && (a.low << 1)) return propagateFloatx80NaN(a, status);
    return a;
  }
  const std::uint32_t mode = softFloatRoundingMode(status);
  if (exp < 0x3FFF) {
    if (exp == 0 && (a.low << 1) == 0) return a;
    raiseSoftFloatFlags(softFloatFlagInexact, status);
    const bool one = belowOneRoundsToOne(mode, sign, exp == 0x3FFE && (a.low << 1));
    return one ? packFloatx80(sign, 0x3FFF, 0x8000000000000000ULL) : packFloatx80(sign, 0, 0);
  }
  const std::uint64_t lastBitMask = std::uint64_t(1) << (0x403E - exp), roundBitsMask = lastBitMask - 1;
  std::uint64_t sig = a.low;
  std::uint64_t increment = 0;
  if (mode == softFloatRoundNearestEven)
    increment = lastBitMask >> 1;
  else if (roundsAwayFromZero(mode, sign))
    increment = roundBitsMask;
  sig += increment;
  // The significand has its own word, so a carry cannot run into the exponent and shows up as
  // wraparound. 1.5 in nearest mode is 0xC000000000000000 + 0x4000000000000000, which wraps to 0
  // and is packed as 1.0 with the exponent one higher, giving 2.
  const bool carry = sig < increment;
  if (mode == softFloatRoundNearestEven && (sig & roundBitsMask) == 0) sig &= ~lastBitMask;
  sig &= ~roundBitsMask;
  floatx80 z;
  if (carry) {
    z = packFloatx80(sign, exp + 1, 0x8000000000000000ULL);
  } else if (sig == 0) {
    // Only an unnormal can come to nothing here.
    z = packFloatx80(sign, 0, 0);
  } else {
    z = packFloatx80(sign, exp, sig);
  }
  if (z.low != a.low || z.high != a.high) raiseSoftFloatFlags(softFloatFlagInexact, status);
  return z;
}

float128 float128_round_to_int(float128 a, SoftFloatStatus* status) {
  const int exp = extractFloat128Exp(a);
  const unsigned sign = extractFloat128Sign(a);
  const std::uint32_t mode = softFloatRoundingMode(status);
  float128 z = a;
  if (exp >= 0x402F) {
    if (exp >= 0x406F) {
      if (exp == 0x7FFF && (extractFloat128Frac0(a) | a.low)) return propagateFloat128NaN(a, status);
      return a;
    }
    // The last integer bit lies in the low word (or is bit 0 of the high word).
    const std::uint64_t lastBitMask = (std::uint64_t(1) << (0x406E - exp)) << 1;
    // At exponent 0x402F the mask has been shifted out to 0, and this wraps to all ones: the whole
    // low word is fraction. The mask is shifted in two steps because a single shift by 64 is
    // undefined.
    const std::uint64_t roundBitsMask = lastBitMask - 1;
    if (mode == softFloatRoundNearestEven) {
      if (lastBitMask) {
        add128(z.high, z.low, 0, lastBitMask >> 1, z.high, z.low);
        if ((z.low & roundBitsMask) == 0) z.low &= ~lastBitMask;
      } else {
        // The top bit of the low word is worth one half here. If nothing else is set below it, the
        // value was a tie, and bit 0 of the high word is cleared to make it even.
        if (std::int64_t(z.low) < 0) {
          ++z.high;
          if ((z.low << 1) == 0) z.high &= ~std::uint64_t(1);
        }
      }
    } else if (roundsAwayFromZero(mode, sign)) {
      add128(z.high, z.low, 0, roundBitsMask, z.high, z.low);
    }
    z.low &= ~roundBitsMask;
  } else {
    if (exp < 0x3FFF) {
      if (((a.high << 1) | a.low) == 0) return a;
      raiseSoftFloatFlags(softFloatFlagInexact, status);
      const bool one = belowOneRoundsToOne(mode, sign, exp == 0x3FFE && (extractFloat128Frac0(a) | a.low));
      return packFloat128(sign, one ? 0x3FFF : 0, 0, 0);
    }
    const std::uint64_t lastBitMask = std::uint64_t(1) << (0x402F - exp), roundBitsMask = lastBitMask - 1;
    // The low word is all fraction for these exponents. It is dropped from z, but a.low is still
    // read below to tell ties and inexact values.
    z.low = 0;
    if (mode == softFloatRoundNearestEven) {
      z.high += lastBitMask >> 1;
      if (((z.high & roundBitsMask) | a.low) == 0) z.high &= ~lastBitMask;
    } else if (roundsAwayFromZero(mode, sign)) {
      // Folds a non-zero low word into a round bit. Otherwise 1 + 2^-112 would not carry and would
      // round up to 1 instead of 2.
      z.high |= a.low != 0;
      z.high += roundBitsMask;
    }
    z.high &= ~roundBitsMask;
  }
  if (z.low != a.low || z.high != a.high) raiseSoftFloatFlags(softFloatFlagInexact, status);
  return z;
}
