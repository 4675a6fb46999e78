// Shared helpers of the software floating-point tests: status records, literals and
// printing of the record formats.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>

#include "softFloat/ExtendedPrecisionFloat.h"

// Supplies the status records, literals, comparison, printing and constants that the softfloat
// tests share. makeStatus gives a record with no flags raised, by default rounding to nearest even
// at 64-bit precision.
inline SoftFloatStatus makeStatus(std::uint32_t roundingMode = softFloatRoundNearestEven,
                                  std::uint32_t precision = softFloatPrecision64) {
  // Positional initialization, so the order of the fields in SoftFloatStatus matters.
  return SoftFloatStatus{0, 0, roundingMode, precision};
}

// Takes the high part first, as the number is written, although the struct stores the low word
// first.
inline floatx80 X80(std::uint16_t high, std::uint64_t low) { return floatx80{low, high}; }
inline float128 F128(std::uint64_t high, std::uint64_t low) { return float128{low, high}; }

// Bitwise equality, as EXPECT_EQ needs: +0 differs from -0, and a NaN equals itself.
inline bool operator==(floatx80 a, floatx80 b) { return a.low == b.low && a.high == b.high; }
inline bool operator!=(floatx80 a, floatx80 b) { return !(a == b); }
inline bool operator==(float128 a, float128 b) { return a.low == b.low && a.high == b.high; }
inline bool operator!=(float128 a, float128 b) { return !(a == b); }

// The same layout as the vector file's fields.
inline std::string hexText(floatx80 a) {
  char text[32];
  std::snprintf(text, sizeof text, "%04X:%016llX", unsigned(a.high), static_cast<unsigned long long>(a.low));
  return text;
}
inline std::string hexText(float128 a) {
  char text[40];
  std::snprintf(text, sizeof text, "%016llX:%016llX", static_cast<unsigned long long>(a.high),
                static_cast<unsigned long long>(a.low));
  return text;
}
// GoogleTest finds PrintTo by argument type and uses it in failure messages.
inline void PrintTo(floatx80 a, std::ostream* os) { *os << hexText(a); }
inline void PrintTo(float128 a, std::ostream* os) { *os << hexText(a); }

// Common constants.
const floatx80 x80One = X80(0x3FFF, 0x8000000000000000ULL);
const floatx80 x80Two = X80(0x4000, 0x8000000000000000ULL);
const floatx80 x80PlusInfinity = X80(0x7FFF, 0x8000000000000000ULL);
const floatx80 x80MinusInfinity = X80(0xFFFF, 0x8000000000000000ULL);
const floatx80 x80PlusZero = X80(0x0000, 0);
const floatx80 x80MinusZero = X80(0x8000, 0);
// The negative quiet NaN that the x87 returns for invalid operations.
const floatx80 x80DefaultNaN = X80(0xFFFF, 0xC000000000000000ULL);

// A small integer as a floatx80.
inline floatx80 x80Int(long long value) { return int64_to_floatx80(value); }
// A small integer as a float128.
inline float128 f128Int(long long value) { return int64_to_float128(value); }
