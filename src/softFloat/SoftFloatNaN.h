// NaN tests, quietening, the common NaN form that carries a NaN between formats, and the
// two-operand propagation rule.
#pragma once

#include "softFloat/SoftFloatTypes.h"

// A NaN between formats: its sign and its fraction left-aligned in 128 bits.
struct SoftFloatCommonNaN {
  unsigned sign;
  std::uint64_t high;
  std::uint64_t low;
};

// Default NaNs (the x87 real indefinite and its relatives).
constexpr float32 float32_default_nan = 0xFFC00000u;
constexpr float64 float64_default_nan = 0xFFF8000000000000ULL;
constexpr std::uint16_t floatx80_default_nan_high = 0xFFFF;
constexpr std::uint64_t floatx80_default_nan_low = 0xC000000000000000ULL;
constexpr std::uint64_t float128_default_nan_high = 0xFFFF800000000000ULL;
constexpr std::uint64_t float128_default_nan_low = 0;

inline floatx80 floatx80DefaultNaN() { return floatx80{floatx80_default_nan_low, floatx80_default_nan_high}; }
inline float128 float128DefaultNaN() { return float128{float128_default_nan_low, float128_default_nan_high}; }

inline bool float32_is_nan(float32 a) { return std::uint32_t(a << 1) > 0xFF000000u; }
inline bool float32_is_signaling_nan(float32 a) { return ((a >> 22) & 0x1FF) == 0x1FE && (a & 0x003FFFFF) != 0; }
inline bool float64_is_nan(float64 a) { return (a << 1) > 0xFFE0000000000000ULL; }
inline bool float64_is_signaling_nan(float64 a) {
  return ((a >> 51) & 0xFFF) == 0xFFE && (a & 0x0007FFFFFFFFFFFFULL) != 0;
}
// The integer bit is not looked at: pseudo-NaNs are NaNs.
inline bool floatx80_is_nan(floatx80 a) { return (a.high & 0x7FFF) == 0x7FFF && (a.low << 1) != 0; }
inline bool floatx80_is_signaling_nan(floatx80 a) {
  return (a.high & 0x7FFF) == 0x7FFF && (a.low & 0x4000000000000000ULL) == 0 && (a.low & 0x3FFFFFFFFFFFFFFFULL) != 0;
}
inline bool float128_is_nan(float128 a) {
  return (a.high << 1) >= 0xFFFE000000000000ULL && (a.low != 0 || (a.high & 0x0000FFFFFFFFFFFFULL) != 0);
}
inline bool float128_is_signaling_nan(float128 a) {
  return ((a.high >> 47) & 0xFFFF) == 0xFFFE && (a.low != 0 || (a.high & 0x00007FFFFFFFFFFFULL) != 0);
}

inline float32 quietFloat32NaN(float32 a) { return a | 0x00400000u; }
inline float64 quietFloat64NaN(float64 a) { return a | 0x0008000000000000ULL; }
inline floatx80 quietFloatx80NaN(floatx80 a) {
  a.low |= 0xC000000000000000ULL;
  return a;
}
inline float128 quietFloat128NaN(float128 a) {
  a.high |= 0x0000800000000000ULL;
  return a;
}

// Into the common form (invalid when the source signals) and out of it (always quiet).
SoftFloatCommonNaN float32ToCommonNaN(float32 a, SoftFloatStatus* status);
SoftFloatCommonNaN float64ToCommonNaN(float64 a, SoftFloatStatus* status);
SoftFloatCommonNaN floatx80ToCommonNaN(floatx80 a, SoftFloatStatus* status);
SoftFloatCommonNaN float128ToCommonNaN(float128 a, SoftFloatStatus* status);
float32 commonNaNToFloat32(SoftFloatCommonNaN nan);
float64 commonNaNToFloat64(SoftFloatCommonNaN nan);
floatx80 commonNaNToFloatx80(SoftFloatCommonNaN nan);
float128 commonNaNToFloat128(SoftFloatCommonNaN nan);

// One NaN operand: the NaN quietened, invalid if it signalled.
float32 propagateFloat32NaN(float32 a, SoftFloatStatus* status);
float64 propagateFloat64NaN(float64 a, SoftFloatStatus* status);
floatx80 propagateFloatx80NaN(floatx80 a, SoftFloatStatus* status);
float128 propagateFloat128NaN(float128 a, SoftFloatStatus* status);

// Two operands of which at least one is a NaN.
float32 propagateFloat32NaN(float32 a, float32 b, SoftFloatStatus* status);
float64 propagateFloat64NaN(float64 a, float64 b, SoftFloatStatus* status);
floatx80 propagateFloatx80NaN(floatx80 a, floatx80 b, SoftFloatStatus* status);
float128 propagateFloat128NaN(float128 a, float128 b, SoftFloatStatus* status);
