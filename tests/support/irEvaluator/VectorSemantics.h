#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

// The values of the vector-unit classes over 128-bit values. Lanes are numbered as the
// vector unit numbers them: lane 0 the most significant, so byte lane i is byte i of the
// value stored in big-endian order (IRValue's high word first). Widths are in bytes.
namespace irsemantics {

inline std::uint8_t byteLane(const IRValue& v, unsigned i) {
  return static_cast<std::uint8_t>((i < 8 ? v.high : v.low) >> (56 - 8 * (i % 8)));
}

inline void setByteLane(IRValue& v, unsigned i, std::uint8_t x) {
  std::uint64_t& half = i < 8 ? v.high : v.low;
  const unsigned shift = 56 - 8 * (i % 8);
  half = (half & ~(std::uint64_t{0xFF} << shift)) | std::uint64_t{x} << shift;
}

// Lane i of `bytes` bytes, unsigned and sign-extended.
inline std::uint64_t laneOf(const IRValue& v, unsigned bytes, unsigned i) {
  std::uint64_t x = 0;
  for (unsigned j = 0; j < bytes; ++j) x = x << 8 | byteLane(v, bytes * i + j);
  return x;
}
inline std::int64_t signedLaneOf(const IRValue& v, unsigned bytes, unsigned i) {
  const unsigned spare = 64 - 8 * bytes;
  return static_cast<std::int64_t>(laneOf(v, bytes, i) << spare) >> spare;
}
inline void setLane(IRValue& v, unsigned bytes, unsigned i, std::uint64_t x) {
  for (unsigned j = bytes; j-- > 0; x >>= 8) setByteLane(v, bytes * i + j, static_cast<std::uint8_t>(x));
}

// The ends of a lane's range, and a value clamped to them.
inline std::int64_t signedMax(unsigned bytes) { return (std::int64_t{1} << (8 * bytes - 1)) - 1; }
inline std::int64_t signedMin(unsigned bytes) { return -signedMax(bytes) - 1; }
inline std::int64_t unsignedMax(unsigned bytes) { return (std::int64_t{1} << (8 * bytes)) - 1; }
inline std::uint64_t clampSigned(std::int64_t x, unsigned bytes) {
  return static_cast<std::uint64_t>(std::clamp(x, signedMin(bytes), signedMax(bytes)));
}
inline std::uint64_t clampUnsigned(std::int64_t x, unsigned bytes) {
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(x, 0, unsignedMax(bytes)));
}

// A lane operation: the unsigned lane values of a and b and the lane width; the result is
// cut to the lane.
using LaneOperation = std::uint64_t (*)(std::uint64_t, std::uint64_t, unsigned);

inline std::int64_t asSigned(std::uint64_t x, unsigned bytes) {
  const unsigned spare = 64 - 8 * bytes;
  return static_cast<std::int64_t>(x << spare) >> spare;
}
inline std::int64_t asUnsigned(std::uint64_t x) { return static_cast<std::int64_t>(x); }
inline std::uint64_t allOnes(bool x) { return x ? ~std::uint64_t{0} : 0; }

inline std::uint64_t laneAdd(std::uint64_t a, std::uint64_t b, unsigned) { return a + b; }
inline std::uint64_t laneSub(std::uint64_t a, std::uint64_t b, unsigned) { return a - b; }
inline std::uint64_t laneAddCarry(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return (a + b) >> (8 * bytes);
}
inline std::uint64_t laneSubCarry(std::uint64_t a, std::uint64_t b, unsigned) { return a >= b ? 1 : 0; }
inline std::uint64_t laneAddSaturateSigned(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return clampSigned(asSigned(a, bytes) + asSigned(b, bytes), bytes);
}
inline std::uint64_t laneAddSaturateUnsigned(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return clampUnsigned(asUnsigned(a) + asUnsigned(b), bytes);
}
inline std::uint64_t laneSubSaturateSigned(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return clampSigned(asSigned(a, bytes) - asSigned(b, bytes), bytes);
}
inline std::uint64_t laneSubSaturateUnsigned(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return clampUnsigned(asUnsigned(a) - asUnsigned(b), bytes);
}
inline std::uint64_t laneAverageSigned(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return static_cast<std::uint64_t>((asSigned(a, bytes) + asSigned(b, bytes) + 1) >> 1);
}
inline std::uint64_t laneAverageUnsigned(std::uint64_t a, std::uint64_t b, unsigned) { return (a + b + 1) >> 1; }
inline std::uint64_t laneMaxSigned(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return asSigned(a, bytes) > asSigned(b, bytes) ? a : b;
}
inline std::uint64_t laneMaxUnsigned(std::uint64_t a, std::uint64_t b, unsigned) { return std::max(a, b); }
inline std::uint64_t laneMinSigned(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return asSigned(a, bytes) < asSigned(b, bytes) ? a : b;
}
inline std::uint64_t laneMinUnsigned(std::uint64_t a, std::uint64_t b, unsigned) { return std::min(a, b); }
inline std::uint64_t laneEqual(std::uint64_t a, std::uint64_t b, unsigned) { return allOnes(a == b); }
inline std::uint64_t laneGreaterSigned(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return allOnes(asSigned(a, bytes) > asSigned(b, bytes));
}
inline std::uint64_t laneGreaterUnsigned(std::uint64_t a, std::uint64_t b, unsigned) { return allOnes(a > b); }
// The shifts and rotates count by the low 3, 4 or 5 bits of b's lane.
inline unsigned laneCount(std::uint64_t b, unsigned bytes) { return static_cast<unsigned>(b % (8 * bytes)); }
inline std::uint64_t laneShiftLeft(std::uint64_t a, std::uint64_t b, unsigned bytes) { return a << laneCount(b, bytes); }
inline std::uint64_t laneShiftRight(std::uint64_t a, std::uint64_t b, unsigned bytes) { return a >> laneCount(b, bytes); }
inline std::uint64_t laneShiftRightSigned(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return static_cast<std::uint64_t>(asSigned(a, bytes) >> laneCount(b, bytes));
}
inline std::uint64_t laneRotateLeft(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  const unsigned n = laneCount(b, bytes);
  return n == 0 ? a : a << n | a >> (8 * bytes - n);
}

inline IRValue vectorLanes(const IRValue& a, const IRValue& b, unsigned bytes, LaneOperation operation) {
  IRValue out;
  for (unsigned i = 0; i < 16 / bytes; ++i) setLane(out, bytes, i, operation(laneOf(a, bytes, i), laneOf(b, bytes, i), bytes));
  return out;
}

// Products of the even (or odd) lanes, each a lane of twice the width.
inline IRValue vectorMulHalves(const IRValue& a, const IRValue& b, unsigned bytes, bool odd, bool isSigned) {
  IRValue out;
  for (unsigned i = 0; i < 8 / bytes; ++i) {
    const unsigned lane = 2 * i + (odd ? 1 : 0);
    const std::int64_t x = isSigned ? signedLaneOf(a, bytes, lane) : asUnsigned(laneOf(a, bytes, lane));
    const std::int64_t y = isSigned ? signedLaneOf(b, bytes, lane) : asUnsigned(laneOf(b, bytes, lane));
    setLane(out, 2 * bytes, i, static_cast<std::uint64_t>(x * y));
  }
  return out;
}

// c + the products of the a and b lanes inside each 32-bit lane; clamped to the range of
// a's signedness when saturating.
inline IRValue vectorMulSum(const IRValue& a, const IRValue& b, const IRValue& c, unsigned bytes, bool aSigned,
                            bool bSigned, bool saturate) {
  IRValue out;
  for (unsigned i = 0; i < 4; ++i) {
    std::int64_t sum = aSigned ? signedLaneOf(c, 4, i) : asUnsigned(laneOf(c, 4, i));
    for (unsigned j = 0; j < 4 / bytes; ++j) {
      const unsigned lane = i * (4 / bytes) + j;
      const std::int64_t x = aSigned ? signedLaneOf(a, bytes, lane) : asUnsigned(laneOf(a, bytes, lane));
      const std::int64_t y = bSigned ? signedLaneOf(b, bytes, lane) : asUnsigned(laneOf(b, bytes, lane));
      sum += x * y;
    }
    setLane(out, 4, i, !saturate ? static_cast<std::uint64_t>(sum) : aSigned ? clampSigned(sum, 4) : clampUnsigned(sum, 4));
  }
  return out;
}

// ((a * b (+ 2^14 rounding)) >> 15) + c over signed 16-bit lanes, clamped.
inline IRValue vectorMulHighAdd(const IRValue& a, const IRValue& b, const IRValue& c, bool round) {
  IRValue out;
  for (unsigned i = 0; i < 8; ++i) {
    const std::int64_t product = signedLaneOf(a, 2, i) * signedLaneOf(b, 2, i) + (round ? 0x4000 : 0);
    setLane(out, 2, i, clampSigned((product >> 15) + signedLaneOf(c, 2, i), 2));
  }
  return out;
}

inline IRValue vectorMulLowAdd(const IRValue& a, const IRValue& b, const IRValue& c) {
  IRValue out;
  for (unsigned i = 0; i < 8; ++i) setLane(out, 2, i, laneOf(a, 2, i) * laneOf(b, 2, i) + laneOf(c, 2, i));
  return out;
}

// b's 32-bit lane + a's lanes inside it, clamped.
inline IRValue vectorSumQuarters(const IRValue& a, const IRValue& b, unsigned bytes, bool isSigned) {
  IRValue out;
  for (unsigned i = 0; i < 4; ++i) {
    std::int64_t sum = isSigned ? signedLaneOf(b, 4, i) : asUnsigned(laneOf(b, 4, i));
    for (unsigned j = 0; j < 4 / bytes; ++j) {
      const unsigned lane = i * (4 / bytes) + j;
      sum += isSigned ? signedLaneOf(a, bytes, lane) : asUnsigned(laneOf(a, bytes, lane));
    }
    setLane(out, 4, i, isSigned ? clampSigned(sum, 4) : clampUnsigned(sum, 4));
  }
  return out;
}

// Lanes 1 and 3: a's two lanes of each half plus b's lane, clamped; lanes 0 and 2 zero.
inline IRValue vectorSumPairs(const IRValue& a, const IRValue& b) {
  IRValue out;
  for (unsigned i = 1; i < 4; i += 2)
    setLane(out, 4, i, clampSigned(signedLaneOf(a, 4, i - 1) + signedLaneOf(a, 4, i) + signedLaneOf(b, 4, i), 4));
  return out;
}

// Lane 3: the four lanes of a plus b's lane 3, clamped; lanes 0 to 2 zero.
inline IRValue vectorSumAcross(const IRValue& a, const IRValue& b) {
  std::int64_t sum = signedLaneOf(b, 4, 3);
  for (unsigned i = 0; i < 4; ++i) sum += signedLaneOf(a, 4, i);
  IRValue out;
  setLane(out, 4, 3, clampSigned(sum, 4));
  return out;
}

enum class PackMode { MODULO, UNSIGNED, SIGNED, SIGNED_TO_UNSIGNED };

// The lanes of a, then of b, each cut to half its width.
inline IRValue vectorPack(const IRValue& a, const IRValue& b, unsigned bytes, PackMode mode) {
  IRValue out;
  const unsigned half = bytes / 2, count = 16 / bytes;
  for (unsigned i = 0; i < 2 * count; ++i) {
    const IRValue& from = i < count ? a : b;
    const unsigned lane = i % count;
    std::uint64_t x = laneOf(from, bytes, lane);
    if (mode == PackMode::UNSIGNED) x = clampUnsigned(asUnsigned(x), half);
    if (mode == PackMode::SIGNED) x = clampSigned(signedLaneOf(from, bytes, lane), half);
    if (mode == PackMode::SIGNED_TO_UNSIGNED) x = clampUnsigned(signedLaneOf(from, bytes, lane), half);
    setLane(out, half, i, x);
  }
  return out;
}

// The high (or low) half's lanes sign-extended to twice their width.
inline IRValue vectorUnpack(const IRValue& a, unsigned bytes, bool low) {
  IRValue out;
  const unsigned count = 8 / bytes;
  for (unsigned i = 0; i < count; ++i)
    setLane(out, 2 * bytes, i, static_cast<std::uint64_t>(signedLaneOf(a, bytes, i + (low ? count : 0))));
  return out;
}

// The high (or low) halves interleaved, a first.
inline IRValue vectorMerge(const IRValue& a, const IRValue& b, unsigned bytes, bool low) {
  IRValue out;
  const unsigned count = 8 / bytes;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned lane = i + (low ? count : 0);
    setLane(out, bytes, 2 * i, laneOf(a, bytes, lane));
    setLane(out, bytes, 2 * i + 1, laneOf(b, bytes, lane));
  }
  return out;
}

// Lane k of a (as many low bits of k as number the lanes) in every lane.
inline IRValue vectorSplat(const IRValue& a, unsigned bytes, std::uint32_t k) {
  IRValue out;
  const std::uint64_t x = laneOf(a, bytes, k % (16 / bytes));
  for (unsigned i = 0; i < 16 / bytes; ++i) setLane(out, bytes, i, x);
  return out;
}

// The low five bits of k as a signed value in every lane.
inline IRValue vectorSplatImmediate(unsigned bytes, std::uint32_t k) {
  const std::int64_t value = static_cast<std::int64_t>(std::uint64_t{k} << 59) >> 59;
  IRValue out;
  for (unsigned i = 0; i < 16 / bytes; ++i) setLane(out, bytes, i, static_cast<std::uint64_t>(value));
  return out;
}

// Byte lane i of a || b, i below 32.
inline std::uint8_t concatenatedByte(const IRValue& a, const IRValue& b, unsigned i) {
  return i < 16 ? byteLane(a, i) : byteLane(b, i - 16);
}

inline IRValue vectorPermute(const IRValue& a, const IRValue& b, const IRValue& c) {
  IRValue out;
  for (unsigned i = 0; i < 16; ++i) setByteLane(out, i, concatenatedByte(a, b, byteLane(c, i) & 31));
  return out;
}

inline IRValue vectorShiftLeftDouble(const IRValue& a, const IRValue& b, std::uint32_t k) {
  IRValue out;
  for (unsigned i = 0; i < 16; ++i) setByteLane(out, i, concatenatedByte(a, b, (k & 15) + i));
  return out;
}

// The whole value shifted by the low three bits of b's byte lane 15.
inline IRValue vectorShiftBits(const IRValue& a, const IRValue& b, bool left) {
  const unsigned n = byteLane(b, 15) & 7;
  if (n == 0) return a;
  if (left) return IRValue{a.low << n, a.high << n | a.low >> (64 - n)};
  return IRValue{a.low >> n | a.high << (64 - n), a.high >> n};
}

// The whole value shifted by bits 3 to 6 of b's byte lane 15, in bytes.
inline IRValue vectorShiftOctets(const IRValue& a, const IRValue& b, bool left) {
  const unsigned n = byteLane(b, 15) >> 3 & 15;
  IRValue out;
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned from = left ? i + n : i - n;
    if (from < 16) setByteLane(out, i, byteLane(a, from));
  }
  return out;
}

// The lanes as x86 numbers them, from the least significant end: 32-bit lane j, 64-bit
// lane j (only the low bits of j count).
inline std::uint64_t lane32(const IRValue& v, std::uint32_t j) {
  return ((j & 2) != 0 ? v.high : v.low) >> (32 * (j & 1)) & 0xFFFFFFFFu;
}
inline IRValue insertLane32(IRValue v, std::uint64_t x, std::uint32_t j) {
  std::uint64_t& half = (j & 2) != 0 ? v.high : v.low;
  const unsigned shift = 32 * (j & 1);
  half = (half & ~(std::uint64_t{0xFFFFFFFF} << shift)) | (x & 0xFFFFFFFFu) << shift;
  return v;
}
inline std::uint64_t lane64(const IRValue& v, std::uint32_t j) { return (j & 1) != 0 ? v.high : v.low; }

// A single as a vector lane holds it (its 32 bits) and as a floating-point register holds it
// (the double of the same value), moved as the single loads and stores move them: NaNs keep
// their fraction's high bits, signalling ones included.
inline std::uint64_t singleBits(std::uint64_t value) {
  if ((value >> 52 & 0x7FF) == 0x7FF) return (value >> 32 & 0x80000000u) | 0x7F800000u | (value >> 29 & 0x7FFFFFu);
  const auto single = static_cast<float>(f64(value));
  std::uint32_t bits;
  std::memcpy(&bits, &single, sizeof bits);
  return bits;
}
inline std::uint64_t singleValue(std::uint64_t bits) {
  const auto pattern = static_cast<std::uint32_t>(bits);
  if ((pattern >> 23 & 0xFF) == 0xFF)
    return std::uint64_t{pattern >> 31} << 63 | 0x7FF0000000000000ull | std::uint64_t{pattern & 0x7FFFFFu} << 29;
  float single;
  std::memcpy(&single, &pattern, sizeof single);
  return dbl(single);
}

}  // namespace irsemantics
