// Rounding of exact intermediate results into the four formats. Tininess is detected
// before rounding: a result below the smallest normal that loses bits raises underflow
// even when rounding carries it up to the smallest normal.
#include "softFloat/SoftFloatRounding.h"

// Turns an exact sign, exponent and significand into a packed value of one of the four formats,
// following the rounding mode in the status and raising overflow, underflow and inexact there. The
// normalizeRoundAndPack functions first move the leading 1 to the place their format expects, then
// hand over to roundAndPack, which picks an increment, handles exponents at both ends of the
// range, rounds and packs. The subnormal helpers stand apart: they only bring a leading 1 up to
// the integer-bit position and adjust the exponent. Nothing is kept between calls except the flags
// in the caller's status.
void normalizeFloat32Subnormal(std::uint32_t sig, int& exp, std::uint32_t& normalized) {
  const int shift = countLeadingZeros32(sig) - 8;
  normalized = sig << shift;
  exp = 1 - shift;
}

// For sig = 1 the count is 63, so the shift is 52: the 1 lands on bit 52 and exp becomes -51.
void normalizeFloat64Subnormal(std::uint64_t sig, int& exp, std::uint64_t& normalized) {
  const int shift = countLeadingZeros64(sig) - 11;
  normalized = sig << shift;
  exp = 1 - shift;
}

void normalizeFloatx80Subnormal(std::uint64_t sig, int& exp, std::uint64_t& normalized) {
  const int shift = countLeadingZeros64(sig);
  // Zero gives a count of 64, and shifting a 64-bit word by 64 is undefined in C++, so that case
  // is set by hand.
  normalized = shift >= 64 ? 0 : sig << shift;
  exp = sig == 0 ? -63 : 1 - shift;
}

void normalizeFloat128Subnormal(std::uint64_t sig0, std::uint64_t sig1, int& exp, std::uint64_t& normalized0,
                                std::uint64_t& normalized1) {
  if (sig0 == 0) {
    const int shift = countLeadingZeros64(sig1) - 15;
    // A low word with a 1 above bit 48 must straddle both words. With bit 63 set, shift is -15:
    // sig1 >> 15 puts the 1 on bit 48, the low 15 bits go to the top of the second word (-15 & 63
    // = 49), and exp becomes -48, a total shift of 49.
    if (shift < 0) {
      normalized0 = sig1 >> -shift;
      normalized1 = sig1 << (shift & 63);
    } else {
      normalized0 = sig1 << shift;
      normalized1 = 0;
    }
    exp = -shift - 63;
  } else {
    const int shift = countLeadingZeros64(sig0) - 15;
    shortShift128Left(sig0, sig1, shift, normalized0, normalized1);
    exp = 1 - shift;
  }
}

namespace {

// The increment that the mode adds below the last kept bit: half a unit to nearest,
// the whole round mask away from zero, nothing toward zero.
template <typename Word>
Word roundIncrement(std::uint32_t mode, unsigned sign, Word half, Word mask) {
  switch (mode) {
    case softFloatRoundToZero:
      return 0;
    case softFloatRoundDown:
      return sign ? mask : 0;
    case softFloatRoundUp:
      return sign ? 0 : mask;
    // Mode values above 3 land here too, but the callers' nearestEven test matches only 0, so for
    // those a tie is not pulled back to even.
    default:
      return half;
  }
}

// Whether an extra word of discarded bits makes the 64-bit significand step up.
bool extraWordIncrements(std::uint32_t mode, unsigned sign, std::uint64_t extra) {
  switch (mode) {
    case softFloatRoundToZero:
      return false;
    case softFloatRoundDown:
      return sign && extra != 0;
    case softFloatRoundUp:
      return !sign && extra != 0;
    default:
      // The top bit of the extra word is worth half a unit, so a negative value means half or
      // more. An exact tie also answers true; the callers then clear bit 0 to make it even.
      return std::int64_t(extra) < 0;
  }
}

// Overflow keeps the largest finite value where the mode rounds toward zero.
bool overflowGivesLargestFinite(std::uint32_t mode, unsigned sign) {
  return mode == softFloatRoundToZero || (mode == softFloatRoundDown && !sign) || (mode == softFloatRoundUp && sign);
}

}  // namespace

float32 roundAndPackFloat32(unsigned sign, int exp, std::uint32_t sig, SoftFloatStatus* status) {
  const std::uint32_t mode = softFloatRoundingMode(status);
  const bool nearestEven = mode == softFloatRoundNearestEven;
  const std::uint32_t increment = roundIncrement<std::uint32_t>(mode, sign, 0x40, 0x7F);
  std::uint32_t roundBits = sig & 0x7F;
  // The cast turns small negative exponents into large values, so one comparison catches both ends
  // of the range.
  if (std::uint16_t(exp) >= 0xFD) {
    if (exp > 0xFD || (exp == 0xFD && std::int32_t(sig + increment) < 0)) {
      raiseSoftFloatFlags(softFloatFlagOverflow | softFloatFlagInexact, status);
      // A zero increment means the mode rounds this sign toward zero. Infinity less one in the
      // packed word is the largest finite value: 0x7F800000 - 1 = 0x7F7FFFFF.
      return packFloat32(sign, 0xFF, 0) - (increment == 0);
    }
    if (exp < 0) {
      // Shifting to the scale of exp 0 moves the integer bit below bit 30, so packing leaves the
      // exponent field 0. If rounding carries back into that bit, the field becomes 1, the
      // smallest normal.
      sig = shift32RightJamming(sig, -exp);
      exp = 0;
      roundBits = sig & 0x7F;
      if (roundBits) raiseSoftFloatFlags(softFloatFlagUnderflow, status);
    }
  }
  if (roundBits) raiseSoftFloatFlags(softFloatFlagInexact, status);
  sig = (sig + increment) >> 7;
  // A tie was rounded up, so clearing bit 0 restores the even neighbour: 0x40000040 becomes
  // 0x800001 and then 0x800000, while 0x400000C0 becomes 0x800002 and stays.
  if (nearestEven && roundBits == 0x40) sig &= ~std::uint32_t(1);
  // Without an integer bit to pack, a leftover exponent would turn zero into a non-zero number.
  if (sig == 0) exp = 0;
  return packFloat32(sign, exp, sig);
}

// Bit 31 of sig must be clear, or the shift would be -1. Only zero reaches a shift of 31.
float32 normalizeRoundAndPackFloat32(unsigned sign, int exp, std::uint32_t sig, SoftFloatStatus* status) {
  const int shift = countLeadingZeros32(sig) - 1;
  return roundAndPackFloat32(sign, exp - shift, shift >= 31 ? 0 : sig << shift, status);
}

float64 roundAndPackFloat64(unsigned sign, int exp, std::uint64_t sig, SoftFloatStatus* status) {
  const std::uint32_t mode = softFloatRoundingMode(status);
  const bool nearestEven = mode == softFloatRoundNearestEven;
  const std::uint64_t increment = roundIncrement<std::uint64_t>(mode, sign, 0x200, 0x3FF);
  std::uint64_t roundBits = sig & 0x3FF;
  if (std::uint16_t(exp) >= 0x7FD) {
    // At 0x7FD the integer bit raises the field to 0x7FE, the last finite exponent, so a carry
    // into bit 63 means overflow.
    if (exp > 0x7FD || (exp == 0x7FD && std::int64_t(sig + increment) < 0)) {
      raiseSoftFloatFlags(softFloatFlagOverflow | softFloatFlagInexact, status);
      return packFloat64(sign, 0x7FF, 0) - (increment == 0);
    }
    if (exp < 0) {
      sig = shift64RightJamming(sig, -exp);
      exp = 0;
      roundBits = sig & 0x3FF;
      if (roundBits) raiseSoftFloatFlags(softFloatFlagUnderflow, status);
    }
  }
  if (roundBits) raiseSoftFloatFlags(softFloatFlagInexact, status);
  sig = (sig + increment) >> 10;
  if (nearestEven && roundBits == 0x200) sig &= ~std::uint64_t(1);
  if (sig == 0) exp = 0;
  return packFloat64(sign, exp, sig);
}

float64 normalizeRoundAndPackFloat64(unsigned sign, int exp, std::uint64_t sig, SoftFloatStatus* status) {
  const int shift = countLeadingZeros64(sig) - 1;
  return roundAndPackFloat64(sign, exp - shift, shift >= 63 ? 0 : sig << shift, status);
}

floatx80 roundAndPackFloatx80(std::uint32_t precision, unsigned sign, int exp, std::uint64_t sig0, std::uint64_t sig1,
                              SoftFloatStatus* status) {
  const std::uint32_t mode = softFloatRoundingMode(status);
  const bool nearestEven = mode == softFloatRoundNearestEven;
  if (precision == softFloatPrecision24 || precision == softFloatPrecision53) {
    // 24 or 53 bits: the same 80-bit path through an increment and mask pair; the
    // exponent keeps the 15-bit range.
    const std::uint64_t half = precision == softFloatPrecision24 ? 0x0000008000000000ULL : 0x400;
    const std::uint64_t mask = precision == softFloatPrecision24 ? 0x000000FFFFFFFFFFULL : 0x7FF;
    // The extra word lies wholly below the round bits, so one sticky bit is enough to tell a tie
    // from slightly more than a tie.
    sig0 |= sig1 != 0;
    const std::uint64_t increment = roundIncrement<std::uint64_t>(mode, sign, half, mask);
    std::uint64_t roundBits = sig0 & mask;
    if (std::uint32_t(exp - 1) >= 0x7FFD) {
      if (exp > 0x7FFE || (exp == 0x7FFE && sig0 + increment < sig0)) {
        raiseSoftFloatFlags(softFloatFlagOverflow | softFloatFlagInexact, status);
        if (overflowGivesLargestFinite(mode, sign)) return packFloatx80(sign, 0x7FFE, ~mask);
        return packFloatx80(sign, 0x7FFF, 0x8000000000000000ULL);
      }
      if (exp <= 0) {
        // Exponent fields 0 and 1 share one scale, hence 1 - exp: even exp 0 needs a shift by one.
        sig0 = shift64RightJamming(sig0, 1 - exp);
        roundBits = sig0 & mask;
        if (roundBits) raiseSoftFloatFlags(softFloatFlagUnderflow | softFloatFlagInexact, status);
        sig0 += increment;
        std::uint64_t clear = mask;
        if (nearestEven && roundBits == half) clear |= mask + 1;
        sig0 &= ~clear;
        // The integer bit is explicit here, so packing cannot raise the exponent; a carry into bit
        // 63 has to select field 1 directly.
        return packFloatx80(sign, (sig0 >> 63) ? 1 : 0, sig0);
      }
    }
    if (roundBits) raiseSoftFloatFlags(softFloatFlagInexact, status);
    sig0 += increment;
    // The sum wrapped past 64 bits, so the kept bits were all ones and the value is now the next
    // power of two.
    if (sig0 < increment) {
      ++exp;
      sig0 = 0x8000000000000000ULL;
    }
    std::uint64_t clear = mask;
    if (nearestEven && roundBits == half) clear |= mask + 1;
    sig0 &= ~clear;
    if (sig0 == 0) exp = 0;
    return packFloatx80(sign, exp, sig0);
  }
  // 64 bits: the extra word holds everything below the significand.
  bool increment = extraWordIncrements(mode, sign, sig1);
  if (std::uint32_t(exp - 1) >= 0x7FFD) {
    if (exp > 0x7FFE || (exp == 0x7FFE && sig0 == ~std::uint64_t(0) && increment)) {
      raiseSoftFloatFlags(softFloatFlagOverflow | softFloatFlagInexact, status);
      if (overflowGivesLargestFinite(mode, sign)) return packFloatx80(sign, 0x7FFE, ~std::uint64_t(0));
      return packFloatx80(sign, 0x7FFF, 0x8000000000000000ULL);
    }
    if (exp <= 0) {
      shift64ExtraRightJamming(sig0, sig1, 1 - exp, sig0, sig1);
      if (sig1) raiseSoftFloatFlags(softFloatFlagUnderflow | softFloatFlagInexact, status);
      // The shift has changed the discarded bits, so the earlier decision no longer holds.
      increment = extraWordIncrements(mode, sign, sig1);
      if (increment) {
        ++sig0;
        if (nearestEven && (sig1 << 1) == 0) sig0 &= ~std::uint64_t(1);
      }
      return packFloatx80(sign, (sig0 >> 63) ? 1 : 0, sig0);
    }
  }
  if (sig1) raiseSoftFloatFlags(softFloatFlagInexact, status);
  if (increment) {
    ++sig0;
    // All ones plus one wraps to zero; the significand restarts at its integer bit with the
    // exponent one higher.
    if (sig0 == 0) {
      ++exp;
      sig0 = 0x8000000000000000ULL;
    } else if (nearestEven && (sig1 << 1) == 0) {
      sig0 &= ~std::uint64_t(1);
    }
  } else if (sig0 == 0) {
    exp = 0;
  }
  return packFloatx80(sign, exp, sig0);
}

floatx80 normalizeRoundAndPackFloatx80(std::uint32_t precision, unsigned sign, int exp, std::uint64_t sig0,
                                       std::uint64_t sig1, SoftFloatStatus* status) {
  if (sig0 == 0) {
    if (sig1 == 0) return packFloatx80(sign, 0, 0);
    // Moving the low word up multiplies the significand by 2^64, which the exponent gives back.
    sig0 = sig1;
    sig1 = 0;
    exp -= 64;
  }
  const int shift = countLeadingZeros64(sig0);
  shortShift128Left(sig0, sig1, shift, sig0, sig1);
  return roundAndPackFloatx80(precision, sign, exp - shift, sig0, sig1, status);
}

float128 roundAndPackFloat128(unsigned sign, int exp, std::uint64_t sig0, std::uint64_t sig1, std::uint64_t sig2,
                              SoftFloatStatus* status) {
  const std::uint32_t mode = softFloatRoundingMode(status);
  const bool nearestEven = mode == softFloatRoundNearestEven;
  bool increment = extraWordIncrements(mode, sign, sig2);
  if (std::uint32_t(exp) >= 0x7FFD) {
    // Only a significand of all ones can carry out at the last finite exponent, so the test needs
    // no trial addition.
    if (exp > 0x7FFD || (exp == 0x7FFD && sig0 == 0x0001FFFFFFFFFFFFULL && sig1 == ~std::uint64_t(0) && increment)) {
      raiseSoftFloatFlags(softFloatFlagOverflow | softFloatFlagInexact, status);
      if (overflowGivesLargestFinite(mode, sign)) {
        return float128{~std::uint64_t(0), (std::uint64_t(sign) << 63) + 0x7FFEFFFFFFFFFFFFULL};
      }
      return float128{0, (std::uint64_t(sign) << 63) + 0x7FFF000000000000ULL};
    }
    if (exp < 0) {
      shift128ExtraRightJamming(sig0, sig1, sig2, -exp, sig0, sig1, sig2);
      exp = 0;
      if (sig2) raiseSoftFloatFlags(softFloatFlagUnderflow, status);
      increment = extraWordIncrements(mode, sign, sig2);
    }
  }
  if (sig2) raiseSoftFloatFlags(softFloatFlagInexact, status);
  if (increment) {
    // A carry out of all ones leaves 0x0002000000000000 in sig0. Packing adds that as two exponent
    // steps with a zero fraction, so no renormalising is needed.
    add128(sig0, sig1, 0, 1, sig0, sig1);
    // With the increment taken, a zero remainder after dropping the top bit means exactly half.
    if (nearestEven && (sig2 << 1) == 0) sig1 &= ~std::uint64_t(1);
  } else if ((sig0 | sig1) == 0) {
    exp = 0;
  }
  return packFloat128(sign, exp, sig0, sig1);
}

float128 normalizeRoundAndPackFloat128(unsigned sign, int exp, std::uint64_t sig0, std::uint64_t sig1,
                                       SoftFloatStatus* status) {
  if (sig0 == 0) {
    if (sig1 == 0) return packFloat128(sign, 0, 0, 0);
    sig0 = sig1;
    sig1 = 0;
    exp -= 64;
  }
  const int shift = countLeadingZeros64(sig0) - 15;
  std::uint64_t sig2 = 0;
  if (shift >= 0) {
    shortShift128Left(sig0, sig1, shift, sig0, sig1);
  } else {
    // Bits above 48 in sig0 call for a right shift, and what falls off the low word is kept in
    // sig2 for rounding. With bit 49 leading, shift is -1 and the exponent passed on is exp + 1.
    shift128ExtraRightJamming(sig0, sig1, 0, -shift, sig0, sig1, sig2);
  }
  return roundAndPackFloat128(sign, exp - shift, sig0, sig1, sig2, status);
}
