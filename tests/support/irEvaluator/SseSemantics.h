#pragma once

#include <cstdint>

// The values of the x86 vector classes over 128-bit values. Lanes count from the least
// significant end here, as x86 numbers the elements of an XMM register: x86 lane i of n lanes
// is the vector unit's lane n - 1 - i (VectorSemantics.h). Widths are in bytes.
namespace irsemantics {

inline std::uint64_t x86Lane(const IRValue& v, unsigned bytes, std::uint32_t i) {
  return laneOf(v, bytes, 16 / bytes - 1 - i % (16 / bytes));
}
inline IRValue insertX86Lane(IRValue v, unsigned bytes, std::uint32_t i, std::uint64_t x) {
  setLane(v, bytes, 16 / bytes - 1 - i % (16 / bytes), x);
  return v;
}

// The multiplies of lanes: the low half, the high half unsigned and signed, and the unsigned
// product of the low 32 bits of 64-bit lanes.
inline std::uint64_t laneMulLow(std::uint64_t a, std::uint64_t b, unsigned) { return a * b; }
inline std::uint64_t laneMulHighUnsigned(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return (a * b) >> (8 * bytes);
}
inline std::uint64_t laneMulHighSigned(std::uint64_t a, std::uint64_t b, unsigned bytes) {
  return static_cast<std::uint64_t>((asSigned(a, bytes) * asSigned(b, bytes)) >> (8 * bytes));
}
inline std::uint64_t laneMulLowWords(std::uint64_t a, std::uint64_t b, unsigned) {
  return (a & 0xFFFFFFFFu) * (b & 0xFFFFFFFFu);
}

// In each 64-bit lane: the sum of the absolute differences of its eight byte pairs.
inline IRValue sumOfAbsoluteDifferences(const IRValue& a, const IRValue& b) {
  IRValue out;
  for (unsigned half = 0; half < 2; ++half) {
    std::uint64_t sum = 0;
    for (unsigned i = 0; i < 8; ++i) {
      const auto x = static_cast<std::int64_t>(byteLane(a, 8 * half + i));
      const auto y = static_cast<std::int64_t>(byteLane(b, 8 * half + i));
      sum += static_cast<std::uint64_t>(x > y ? x - y : y - x);
    }
    setLane(out, 8, half, sum);
  }
  return out;
}

enum class LaneShift { LEFT, RIGHT, RIGHT_SIGNED };

// Every lane shifted by one count: a count of the lane's width or more shifts every bit out
// (every bit a copy of the sign for the arithmetic shift).
inline IRValue shiftLanesBy(const IRValue& a, std::uint64_t count, unsigned bytes, LaneShift kind) {
  IRValue out;
  const std::uint64_t width = 8 * bytes;
  for (unsigned i = 0; i < 16 / bytes; ++i) {
    const std::uint64_t x = laneOf(a, bytes, i);
    std::uint64_t y = 0;
    if (kind == LaneShift::RIGHT_SIGNED)
      y = static_cast<std::uint64_t>(asSigned(x, bytes) >> (count >= width ? width - 1 : count));
    else if (count < width)
      y = kind == LaneShift::LEFT ? x << count : x >> count;
    setLane(out, bytes, i, y);
  }
  return out;
}

// The whole value shifted by whole bytes toward its high end (or its low end); 16 or more
// leave zero.
inline IRValue shiftBytesBy(const IRValue& a, std::uint32_t count, bool towardHigh) {
  IRValue out;
  for (unsigned i = 0; i < 16; ++i) {
    const std::uint32_t from = towardHigh ? i + count : i - count;
    if (count < 16 && from < 16) setByteLane(out, i, byteLane(a, from));
  }
  return out;
}

// Lanes first to first + 3 chosen from the same four by the two-bit fields of k; the other
// lanes kept.
inline IRValue shuffleLanes(const IRValue& a, unsigned bytes, std::uint32_t first, std::uint32_t k) {
  IRValue out = a;
  for (std::uint32_t i = 0; i < 4; ++i) out = insertX86Lane(out, bytes, first + i, x86Lane(a, bytes, first + (k >> (2 * i) & 3)));
  return out;
}

// Bit i: the most significant bit of x86 lane i.
inline std::uint64_t signMask(const IRValue& a, unsigned bytes) {
  std::uint64_t mask = 0;
  for (std::uint32_t i = 0; i < 16 / bytes; ++i) mask |= (x86Lane(a, bytes, i) >> (8 * bytes - 1) & 1) << i;
  return mask;
}

}  // namespace irsemantics
