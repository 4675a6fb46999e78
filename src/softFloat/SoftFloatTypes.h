// The four binary formats of the software floating-point unit, its status record and
// the field operations on them.
#pragma once

#include <cstdint>

typedef std::uint32_t float32;
typedef std::uint64_t float64;

// 80-bit extended: significand with its explicit integer bit (bit 63), then sign (bit 15)
// and biased exponent (bits 14..0). Naturally padded to 16 bytes, so that by value it
// travels as two doublewords with `high` in the top 16 bits of the second.
struct floatx80 {
  std::uint64_t low;
  std::uint16_t high;
};

// 128-bit quadruple: `high` holds sign, 15-bit exponent and the top 48 fraction bits.
struct float128 {
  std::uint64_t low;
  std::uint64_t high;
};

// Status of one operation: flags in x87 status-word positions, x87 rounding control and
// x87 precision control. Callers build one per call.
struct SoftFloatStatus {
  std::uint32_t raisedFlags;
  std::uint32_t accumulatedFlags;
  std::uint32_t roundingMode;
  std::uint32_t precisionControl;
};

enum : std::uint32_t {
  softFloatFlagInvalid = 0x01,
  softFloatFlagDenormal = 0x02,  // never raised here
  softFloatFlagDivideByZero = 0x04,
  softFloatFlagOverflow = 0x08,
  softFloatFlagUnderflow = 0x10,
  softFloatFlagInexact = 0x20
};

enum : std::uint32_t {
  softFloatRoundNearestEven = 0,
  softFloatRoundDown = 1,
  softFloatRoundUp = 2,
  softFloatRoundToZero = 3
};

enum : std::uint32_t { softFloatPrecision24 = 0, softFloatPrecision53 = 2, softFloatPrecision64 = 3 };

// Sets the flags in both the raised and the accumulated word; nothing ever clears one.
inline void raiseSoftFloatFlags(std::uint32_t flags, SoftFloatStatus* status) {
  status->raisedFlags |= flags;
  status->accumulatedFlags |= flags;
}

inline std::uint32_t softFloatRoundingMode(const SoftFloatStatus* status) { return status->roundingMode & 0xFF; }

// Field extraction.
inline std::uint32_t extractFloat32Frac(float32 a) { return a & 0x007FFFFF; }
inline int extractFloat32Exp(float32 a) { return (a >> 23) & 0xFF; }
inline unsigned extractFloat32Sign(float32 a) { return a >> 31; }

inline std::uint64_t extractFloat64Frac(float64 a) { return a & 0x000FFFFFFFFFFFFFULL; }
inline int extractFloat64Exp(float64 a) { return (a >> 52) & 0x7FF; }
inline unsigned extractFloat64Sign(float64 a) { return unsigned(a >> 63); }

inline std::uint64_t extractFloatx80Frac(floatx80 a) { return a.low; }
inline int extractFloatx80Exp(floatx80 a) { return a.high & 0x7FFF; }
inline unsigned extractFloatx80Sign(floatx80 a) { return a.high >> 15; }
inline std::int16_t extractFloatx80UnbiasedExp(floatx80 a) { return std::int16_t((a.high & 0x7FFF) - 16383); }

inline std::uint64_t extractFloat128Frac1(float128 a) { return a.low; }
inline std::uint64_t extractFloat128Frac0(float128 a) { return a.high & 0x0000FFFFFFFFFFFFULL; }
inline int extractFloat128Exp(float128 a) { return int((a.high >> 48) & 0x7FFF); }
inline unsigned extractFloat128Sign(float128 a) { return unsigned(a.high >> 63); }

// Packing adds the fields: a significand that still carries its integer bit raises the
// exponent field by one, which the rounding steps rely on.
inline float32 packFloat32(unsigned sign, int exp, std::uint32_t sig) {
  return (std::uint32_t(sign) << 31) + (std::uint32_t(exp) << 23) + sig;
}
inline float64 packFloat64(unsigned sign, int exp, std::uint64_t sig) {
  return (std::uint64_t(sign) << 63) + (std::uint64_t(std::int64_t(exp)) << 52) + sig;
}
inline floatx80 packFloatx80(unsigned sign, int exp, std::uint64_t sig) {
  floatx80 z;
  z.low = sig;
  z.high = std::uint16_t((unsigned(sign) << 15) + unsigned(exp));
  return z;
}
inline float128 packFloat128(unsigned sign, int exp, std::uint64_t sig0, std::uint64_t sig1) {
  float128 z;
  z.low = sig1;
  z.high = (std::uint64_t(sign) << 63) + (std::uint64_t(std::int64_t(exp)) << 48) + sig0;
  return z;
}
