#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

inline IRValue reverseBytes(IRValue v) {
  IRValue out;
  out.high = __builtin_bswap64(v.low);
  out.low = __builtin_bswap64(v.high);
  return out;
}

}  // namespace irsemantics
