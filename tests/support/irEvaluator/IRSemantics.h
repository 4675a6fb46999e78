#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cfenv>

#include "x86Facts/X87ConstantTable.h"

// The value model of the reference evaluator and the helpers the catalogue's values are
// written with. Values are 64-bit words (vectors 128 bits: high and low halves); a class
// given only as a 32-bit operation has the 64-bit result of the PowerPC instruction the back
// end emits for it, with the bits that instruction leaves undefined taken as 0.
struct IRValue {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const IRValue& other) const { return low == other.low && high == other.high; }
};

// A node's operand values and immediates.
struct NodeInputs {
  IRValue operands[4];
  std::uint32_t immediates[12] = {};
};

enum class MemoryForm { PLAIN, REVERSED, SINGLE, SINGLEREVERSED, VECTOR, VECTORPAIRS };

struct MemoryAccessRow {
  std::size_t row;
  bool store;
  std::uint32_t bytes;
  MemoryForm form;
};

namespace irsemantics {

constexpr std::uint64_t SIGN64 = 1ull << 63;

inline IRValue toValue(IRValue v) { return v; }
inline IRValue toValue(bool v) { return IRValue{v ? 1u : 0u, 0}; }
inline IRValue toValue(std::uint64_t v) { return IRValue{v, 0}; }
inline IRValue toValue(std::uint32_t v) { return IRValue{v, 0}; }
inline IRValue toValue(int v) { return IRValue{static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 0}; }

inline std::uint32_t u32(std::uint64_t x) { return static_cast<std::uint32_t>(x); }
inline std::int32_t s32(std::uint64_t x) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(x)); }
inline std::uint64_t zx32(std::uint64_t x) { return x & 0xFFFFFFFFull; }
inline std::uint64_t sx32(std::uint64_t x) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(s32(x))); }
inline std::uint64_t sx16(std::uint64_t x) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(x)));
}
inline std::uint64_t sx8(std::uint64_t x) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(x)));
}
inline std::uint64_t sar64(std::uint64_t x, std::uint64_t n) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(x) >> n);
}
// The 64-bit shifts: the low 7 bits of the count, 64 to 127 shifting everything out.
inline std::uint64_t sld(std::uint64_t x, std::uint64_t n) { return (n & 127) >= 64 ? 0 : x << (n & 127); }
inline std::uint64_t srd(std::uint64_t x, std::uint64_t n) { return (n & 127) >= 64 ? 0 : x >> (n & 127); }
inline std::uint64_t srad(std::uint64_t x, std::uint64_t n) { return sar64(x, (n & 127) >= 64 ? 63 : n & 127); }
// The 32-bit shifts: the low 6 bits of the count, 32 to 63 shifting everything out.
inline std::uint64_t slw(std::uint64_t x, std::uint64_t n) { return (n & 63) >= 32 ? 0 : zx32(x << (n & 63)); }
inline std::uint64_t srw(std::uint64_t x, std::uint64_t n) { return (n & 63) >= 32 ? 0 : u32(x) >> (n & 63); }
inline std::uint64_t rotl32(std::uint64_t x, std::uint64_t n) {
  const std::uint32_t w = u32(x);
  n &= 31;
  return n == 0 ? w : static_cast<std::uint32_t>(w << n | w >> (32 - n));
}
inline std::uint64_t mullw(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(s32(a)) * static_cast<std::int64_t>(s32(b)));
}
inline std::uint64_t mulhw(std::uint64_t a, std::uint64_t b) { return zx32(mullw(a, b) >> 32); }
inline std::uint64_t mulhwu(std::uint64_t a, std::uint64_t b) {
  return (static_cast<std::uint64_t>(u32(a)) * u32(b)) >> 32;
}
// The 32-bit divides: a zero divisor and the overflowing signed case give 0.
inline std::uint64_t divw(std::uint64_t a, std::uint64_t b) {
  if (s32(b) == 0 || (s32(a) == INT32_MIN && s32(b) == -1)) return 0;
  return zx32(static_cast<std::uint32_t>(s32(a) / s32(b)));
}
inline std::uint64_t divwu(std::uint64_t a, std::uint64_t b) { return u32(b) == 0 ? 0 : u32(a) / u32(b); }

inline double f64(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline std::uint64_t dbl(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}
// A single-precision result as the floating-point registers hold it: in double format.
inline std::uint64_t sgl(double d) { return dbl(static_cast<double>(static_cast<float>(d))); }
inline bool unordered(std::uint64_t a, std::uint64_t b) { return std::isnan(f64(a)) || std::isnan(f64(b)); }
// a < b of 32-bit values, signed for data kind 0 and unsigned otherwise.
inline bool less32(std::uint32_t kind, std::uint64_t a, std::uint64_t b) {
  return kind == 0 ? s32(a) < s32(b) : u32(a) < u32(b);
}
// A right shift by n of the data kind (0 arithmetic) and size (3: 64 bits, else 32).
inline std::uint64_t shiftRightBy(std::uint32_t kind, std::uint32_t size, std::uint64_t a, std::uint64_t n) {
  if (size == 3) return kind == 0 ? sar64(a, n & 63) : a >> (n & 63);
  return kind == 0 ? sar64(sx32(a), n & 31) : u32(a) >> (n & 31);
}

inline std::int64_t s64(std::uint64_t x) { return static_cast<std::int64_t>(x); }
// The 64-bit divides: a zero divisor and the overflowing signed case give 0.
inline std::uint64_t divd(std::uint64_t a, std::uint64_t b) {
  if (b == 0 || (s64(a) == INT64_MIN && s64(b) == -1)) return 0;
  return static_cast<std::uint64_t>(s64(a) / s64(b));
}
inline std::uint64_t divdu(std::uint64_t a, std::uint64_t b) { return b == 0 ? 0 : a / b; }
// rldimi: insert rotated left by sh into base under the mask of bits mb to 63 - sh
// (bit 0 the most significant).
inline std::uint64_t insertBits64(std::uint64_t base, std::uint64_t insert, std::uint32_t sh, std::uint32_t mb) {
  sh &= 63;
  const std::uint64_t rotated = sh == 0 ? insert : insert << sh | insert >> (64 - sh);
  const std::uint32_t me = 63 - sh;
  const std::uint64_t fromMb = mb == 0 ? ~std::uint64_t{0} : ~std::uint64_t{0} >> mb;
  const std::uint64_t toMe = me == 63 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (me + 1));
  const std::uint64_t mask = mb <= me ? fromMb & toMe : fromMb | toMe;
  return (base & ~mask) | (rotated & mask);
}

// The 32-bit mask of bits mb to me (bit 0 the most significant), wrapping when mb > me.
inline std::uint32_t mask32(std::uint32_t mb, std::uint32_t me) {
  const std::uint32_t fromMb = 0xFFFFFFFFu >> (mb & 31);
  const std::uint32_t toMe = ~(0x7FFFFFFFu >> (me & 31));
  return mb <= me ? fromMb & toMe : fromMb | toMe;
}
// rlwinm: x rotated left by sh in 32 bits under the mask of bits mb to me.
inline std::uint64_t rotateAndMask32(std::uint64_t x, std::uint32_t sh, std::uint32_t mb, std::uint32_t me) {
  return rotl32(x, sh) & mask32(mb, me);
}
// rlwimi: base with bits mb to me replaced by those of x rotated left by sh in 32 bits. The
// rotated word fills both halves; the mask covers the high half only when it wraps (mb > me),
// else that half is the base's.
inline std::uint64_t insert32(std::uint64_t base, std::uint64_t x, std::uint32_t sh, std::uint32_t mb,
                              std::uint32_t me) {
  const std::uint64_t low = mask32(mb, me);
  const std::uint64_t mask = (mb & 31) <= (me & 31) ? low : low | ~std::uint64_t{0xFFFFFFFF};
  const std::uint64_t rotated = rotl32(x, sh) * 0x100000001ull;
  return (base & ~mask) | (rotated & mask);
}
// rldicl: x rotated left by sh in 64 bits, bits 0 to mb - 1 cleared.
inline std::uint64_t rotateAndClear64(std::uint64_t x, std::uint32_t sh, std::uint32_t mb) {
  sh &= 63;
  const std::uint64_t rotated = sh == 0 ? x : x << sh | x >> (64 - sh);
  return rotated & (~std::uint64_t{0} >> (mb & 63));
}

// The x87 rounding controls (0 nearest, 1 down, 2 up, 3 toward zero) as the host's modes.
inline int hostRoundingMode(std::uint64_t control) {
  static const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  return modes[control & 3];
}

// A double rounded to an integer in the current rounding mode (or toward zero) and held as
// a signed integer of `bits`; NaNs and values out of range give the integer indefinite,
// -2^(bits-1). The result is sign-extended to 64 bits.
inline std::uint64_t convertToInt(std::uint64_t a, int bits, bool truncate) {
  const double d = f64(a);
  const double r = truncate ? std::trunc(d) : std::nearbyint(d);
  const double limit = std::ldexp(1.0, bits - 1);
  const std::int64_t indefinite = bits == 64 ? INT64_MIN : -(std::int64_t{1} << (bits - 1));
  if (std::isnan(r) || r < -limit || r >= limit) return static_cast<std::uint64_t>(indefinite);
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(r));
}

inline std::uint64_t int64ToDouble(std::uint64_t a) {
  return dbl(static_cast<double>(static_cast<std::int64_t>(a)));
}

// The 80-bit value of significand (integer bit 63) and sign and exponent (low 16 bits) as a
// double rounded in the current mode.
inline std::uint64_t extendedToDouble(std::uint64_t significand, std::uint64_t signExponent) {
  const std::uint64_t sign = (signExponent >> 15 & 1) << 63;
  const int exponent = static_cast<int>(signExponent & 0x7FFF);
  if (exponent == 0x7FFF) {
    if ((significand << 1) == 0) return sign | 0x7FF0000000000000ull;
    return sign | 0x7FF8000000000000ull | (significand << 1) >> 12;
  }
  // The magnitude rounded as the signed value rounds: the directed modes swap for a negative one.
  const int mode = std::fegetround();
  if (sign != 0 && (mode == FE_UPWARD || mode == FE_DOWNWARD)) std::fesetround(mode == FE_UPWARD ? FE_DOWNWARD : FE_UPWARD);
  const std::uint64_t magnitude = dbl(std::ldexp(static_cast<double>(significand), exponent - 16383 - 63));
  std::fesetround(mode);
  return sign | magnitude;
}

// The 80-bit memory image of a double: its sign and exponent word and its significand.
inline void doubleToExtended(std::uint64_t bits, std::uint64_t* signExponent, std::uint64_t* significand) {
  const std::uint64_t sign = bits >> 63 << 15;
  const int exponent = static_cast<int>(bits >> 52 & 0x7FF);
  const std::uint64_t fraction = bits & ((1ull << 52) - 1);
  if (exponent == 0x7FF) {
    *signExponent = sign | 0x7FFF;
    *significand = 1ull << 63 | fraction << 11;
  } else if (exponent == 0 && fraction == 0) {
    *signExponent = sign;
    *significand = 0;
  } else if (exponent == 0) {
    const int shift = __builtin_clzll(fraction);
    *signExponent = sign | static_cast<std::uint64_t>(16383 + 63 - 1074 - shift);
    *significand = fraction << shift;
  } else {
    *signExponent = sign | static_cast<std::uint64_t>(exponent - 1023 + 16383);
    *significand = 1ull << 63 | fraction << 11;
  }
}

// FSCALE as the run-time routine computes it: a NaN operand gives the real indefinite, a
// zero stays, else a times 2 to the power of b truncated to a 32-bit integer (clamped).
inline std::uint64_t x87Scale(std::uint64_t a, std::uint64_t b) {
  const double d = f64(a), s = std::trunc(f64(b));
  if (std::isnan(d) || std::isnan(s)) return 0xFFF8000000000000ull;
  if (d == 0) return a;
  const int n = !(s > INT32_MIN) ? INT32_MIN : !(s < INT32_MAX) ? INT32_MAX : static_cast<int>(s);
  return dbl(std::scalbn(d, n));
}

// FRNDINT by the rounding control; halfway values go to the even integer.
inline std::uint64_t roundToIntegral(std::uint64_t a, std::uint64_t control) {
  const int saved = std::fegetround();
  std::fesetround(hostRoundingMode(control));
  const double r = std::nearbyint(f64(a));
  std::fesetround(saved);
  return dbl(r);
}

inline std::uint64_t x87StatusCompare(std::uint64_t a, std::uint64_t b) {
  if (unordered(a, b)) return 7;
  return f64(a) > f64(b) ? 0 : f64(a) < f64(b) ? 1 : 4;
}

inline std::uint64_t flagsFromFloatCompare(std::uint64_t a, std::uint64_t b) {
  if (unordered(a, b)) return 0x45;
  return f64(a) > f64(b) ? 0 : f64(a) < f64(b) ? 1 : 0x40;
}

inline std::uint64_t popcountBytes(std::uint64_t a) {
  std::uint64_t out = 0;
  for (int i = 0; i < 8; ++i) out |= static_cast<std::uint64_t>(__builtin_popcountll(a >> (8 * i) & 0xFF)) << (8 * i);
  return out;
}

inline std::uint64_t x87Constant(std::uint32_t index) { return x87ConstantTable[index % X87_CONSTANT_COUNT]; }

// The 128-bit value with its 64-bit lane (0 the low half) replaced by x.
inline IRValue insertLane64(IRValue v, std::uint64_t x, std::uint32_t lane) {
  (lane & 1 ? v.high : v.low) = x;
  return v;
}

inline IRValue reverseBytes(IRValue v) {
  IRValue out;
  out.high = __builtin_bswap64(v.low);
  out.low = __builtin_bswap64(v.high);
  return out;
}

}  // namespace irsemantics

#include "VectorSemantics.h"
#include "SseSemantics.h"
#include "X87Semantics.h"
