#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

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

namespace irsemantics {

// Singles and doubles as the x86 vector unit computes them: a NaN operand comes back quieted
// (of two, as the x87 unit chooses), a NaN made of numbers is the x86 default NaN (sign set); the minimum and
// maximum give b's bits when either is a NaN or both are zeros. The estimates are exact here.
enum class FloatOp { ADD, SUB, MUL, DIV, MIN, MAX, SQRT, RECIPROCAL, RECIPROCAL_SQRT };

template <class Float, class Bits>
std::uint64_t x86FloatOp(FloatOp op, std::uint64_t a, std::uint64_t b) {
  constexpr Bits sign = Bits{1} << (8 * sizeof(Bits) - 1);
  constexpr Bits quiet = sizeof(Bits) == 4 ? Bits{0x400000} : Bits{1} << 51;
  constexpr Bits infinity = sizeof(Bits) == 4 ? Bits{0x7F800000} : Bits{0x7FF} << 52;
  const Bits x = static_cast<Bits>(a), y = static_cast<Bits>(b);
  Float fx, fy;
  std::memcpy(&fx, &x, sizeof fx);
  std::memcpy(&fy, &y, sizeof fy);
  if (op == FloatOp::MIN) return fx < fy ? x : y;
  if (op == FloatOp::MAX) return fx > fy ? x : y;
  const bool unary = op == FloatOp::SQRT || op == FloatOp::RECIPROCAL || op == FloatOp::RECIPROCAL_SQRT;
  const bool xNaN = (x & ~sign) > infinity, yNaN = !unary && (y & ~sign) > infinity;
  if (xNaN && yNaN) {
    // Two NaNs: a quiet one before a signalling one, then the larger significand, then the
    // positive sign.
    if ((x & quiet) != (y & quiet)) return ((x & quiet) != 0 ? x : y) | quiet;
    if ((x & ~sign) != (y & ~sign)) return ((x & ~sign) > (y & ~sign) ? x : y) | quiet;
    return ((x & sign) != 0 ? y : x) | quiet;
  }
  if (xNaN) return x | quiet;
  if (yNaN) return y | quiet;
  Float r = 0;
  switch (op) {
    case FloatOp::ADD: r = fx + fy; break;
    case FloatOp::SUB: r = fx - fy; break;
    case FloatOp::MUL: r = fx * fy; break;
    case FloatOp::DIV: r = fx / fy; break;
    case FloatOp::SQRT: r = std::sqrt(fx); break;
    case FloatOp::RECIPROCAL: r = Float{1} / fx; break;
    default: r = Float{1} / std::sqrt(fx); break;
  }
  if (std::isnan(r)) return sign | infinity | quiet;
  Bits out;
  std::memcpy(&out, &r, sizeof out);
  return out;
}

// The first `count` x86 lanes of `bytes` (4 singles, 8 doubles) computed, the others a's.
inline IRValue floatLanes(const IRValue& a, const IRValue& b, unsigned bytes, unsigned count, FloatOp op) {
  IRValue out = a;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint64_t x = x86Lane(a, bytes, i), y = x86Lane(b, bytes, i);
    out = insertX86Lane(out, bytes, i,
                        bytes == 4 ? x86FloatOp<float, std::uint32_t>(op, x, y) : x86FloatOp<double, std::uint64_t>(op, x, y));
  }
  return out;
}

// The compare predicates: 0 equal, 1 less, 2 less or equal, 3 unordered, 4 not equal, 5 not
// less, 6 not less or equal, 7 ordered; all ones where the predicate holds.
inline IRValue compareLanes(const IRValue& a, const IRValue& b, unsigned bytes, unsigned count, std::uint32_t predicate) {
  IRValue out = a;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint64_t x = x86Lane(a, bytes, i), y = x86Lane(b, bytes, i);
    const double fx = f64(bytes == 4 ? singleValue(x) : x), fy = f64(bytes == 4 ? singleValue(y) : y);
    const bool unordered = std::isnan(fx) || std::isnan(fy);
    const bool holds[] = {!unordered && fx == fy, !unordered && fx < fy, !unordered && fx <= fy, unordered,
                          unordered || fx != fy, unordered || !(fx < fy), unordered || !(fx <= fy), !unordered};
    out = insertX86Lane(out, bytes, i, holds[predicate & 7] ? ~std::uint64_t{0} : 0);
  }
  return out;
}

inline IRValue shuffleSingles(const IRValue& a, const IRValue& b, std::uint32_t k) {
  IRValue out;
  for (std::uint32_t i = 0; i < 4; ++i) out = insertX86Lane(out, 4, i, x86Lane(i < 2 ? a : b, 4, k >> (2 * i) & 3));
  return out;
}

// A single widened to a double exactly and a double rounded to a single, NaNs quieted.
inline std::uint64_t widenSingle(std::uint64_t bits) {
  return singleValue((bits & 0x7FFFFFFFu) > 0x7F800000u ? bits | 0x400000u : bits);
}
inline std::uint64_t narrowDouble(std::uint64_t bits) {
  return singleBits((bits & ~(std::uint64_t{1} << 63)) > 0x7FF0000000000000ull ? bits | std::uint64_t{1} << 51 : bits);
}

// The i32 lanes: converted to doubles (lanes 0 and 1), or the first `count` of b's to singles
// over a.
inline IRValue int32ToDoubles(const IRValue& s) {
  return IRValue{dbl(s32(x86Lane(s, 4, 0))), dbl(s32(x86Lane(s, 4, 1)))};
}
inline IRValue int32ToSingles(const IRValue& a, const IRValue& b, unsigned count) {
  IRValue out = a;
  for (unsigned i = 0; i < count; ++i) out = insertX86Lane(out, 4, i, singleBits(dbl(static_cast<float>(s32(x86Lane(b, 4, i))))));
  return out;
}

// Singles (the first `count`) or the two doubles to i32 lanes, the other lanes zero.
inline IRValue singlesToInt32(const IRValue& s, unsigned count, bool truncate) {
  IRValue out;
  for (unsigned i = 0; i < count; ++i) out = insertX86Lane(out, 4, i, convertToInt(singleValue(x86Lane(s, 4, i)), 32, truncate));
  return out;
}
inline IRValue doublesToInt32(const IRValue& s, bool truncate) {
  return IRValue{zx32(convertToInt(s.low, 32, truncate)) | convertToInt(s.high, 32, truncate) << 32, 0};
}

}  // namespace irsemantics
