#pragma once

#include <cstdint>

// The lane rules of the 64-bit MMX operations, on plain 64-bit values: lane i of a value
// with lanes of w bits is bits w*i to w*i + w - 1 (x86 numbering, lane 0 least significant).
// The run-time helpers that translated code calls and the MMX substitutes both compute
// with these, so they agree by construction. Integer arithmetic only: the helpers run in
// the middle of translated code, which keeps no floating-point or vector register across
// their call.
namespace mmxlanes {

// How a lane result is brought back into its lane: clamped to the signed or unsigned range
// of a byte or a word, or wrapped to the lane width. The numbers are those of the
// substitute library's modes.
enum class Saturation : std::uint32_t { SIGNED_BYTE = 0, SIGNED_WORD = 1, UNSIGNED_BYTE = 2, UNSIGNED_WORD = 3, WRAP = 4 };

inline std::uint64_t laneMask(unsigned bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

inline std::uint64_t lane(std::uint64_t v, unsigned bits, unsigned i) { return (v >> (bits * i % 64)) & laneMask(bits); }

inline std::int64_t signedLane(std::uint64_t v, unsigned bits, unsigned i) {
  const std::uint64_t x = lane(v, bits, i);
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  return static_cast<std::int64_t>((x ^ sign) - sign);
}

// The value with lane i replaced by the low bits of x.
inline std::uint64_t withLane(std::uint64_t v, unsigned bits, unsigned i, std::uint64_t x) {
  const unsigned at = bits * i % 64;
  return (v & ~(laneMask(bits) << at)) | (x & laneMask(bits)) << at;
}

// The applier: every lane of the result, from lane 0 up, the rule's value for that lane.
template <class Rule>
std::uint64_t eachLane(unsigned bits, Rule rule) {
  std::uint64_t r = 0;
  for (unsigned i = 0; i < 64 / bits; ++i) r = withLane(r, bits, i, static_cast<std::uint64_t>(rule(i)));
  return r;
}

inline bool signedSaturation(Saturation m) { return m == Saturation::SIGNED_BYTE || m == Saturation::SIGNED_WORD; }

inline std::int64_t saturate(std::int64_t x, Saturation m) {
  std::int64_t low = 0, high = 0;
  switch (m) {
    case Saturation::SIGNED_BYTE: low = -128, high = 127; break;
    case Saturation::SIGNED_WORD: low = -32768, high = 32767; break;
    case Saturation::UNSIGNED_BYTE: high = 255; break;
    case Saturation::UNSIGNED_WORD: high = 65535; break;
    case Saturation::WRAP: return x;
  }
  return x < low ? low : x > high ? high : x;
}

// Lane i of v read as the saturation mode reads its operands: signed for the signed modes.
inline std::int64_t operandLane(std::uint64_t v, unsigned bits, unsigned i, Saturation m) {
  return signedSaturation(m) ? signedLane(v, bits, i) : static_cast<std::int64_t>(lane(v, bits, i));
}

// a_i + b_i and a_i - b_i, computed without loss, then saturated (or wrapped).
inline std::uint64_t add(std::uint64_t a, std::uint64_t b, unsigned bits, Saturation m) {
  return eachLane(bits, [&](unsigned i) { return saturate(operandLane(a, bits, i, m) + operandLane(b, bits, i, m), m); });
}
inline std::uint64_t subtract(std::uint64_t a, std::uint64_t b, unsigned bits, Saturation m) {
  return eachLane(bits, [&](unsigned i) { return saturate(operandLane(a, bits, i, m) - operandLane(b, bits, i, m), m); });
}

// All ones where a_i = b_i (or a_i > b_i, signed), else 0.
inline std::uint64_t compareEqual(std::uint64_t a, std::uint64_t b, unsigned bits) {
  return eachLane(bits, [&](unsigned i) { return lane(a, bits, i) == lane(b, bits, i) ? ~std::uint64_t{0} : 0; });
}
inline std::uint64_t compareGreater(std::uint64_t a, std::uint64_t b, unsigned bits) {
  return eachLane(bits, [&](unsigned i) { return signedLane(a, bits, i) > signedLane(b, bits, i) ? ~std::uint64_t{0} : 0; });
}

// (a_i + b_i + 1) >> 1, the sum one bit wider than the lane.
inline std::uint64_t average(std::uint64_t a, std::uint64_t b, unsigned bits) {
  return eachLane(bits, [&](unsigned i) { return (lane(a, bits, i) + lane(b, bits, i) + 1) >> 1; });
}

// The smaller or larger of a_i and b_i, read signed or unsigned.
inline std::uint64_t minimum(std::uint64_t a, std::uint64_t b, unsigned bits, bool isSigned) {
  return eachLane(bits, [&](unsigned i) {
    const bool aSmaller = isSigned ? signedLane(a, bits, i) < signedLane(b, bits, i) : lane(a, bits, i) < lane(b, bits, i);
    return aSmaller ? lane(a, bits, i) : lane(b, bits, i);
  });
}
inline std::uint64_t maximum(std::uint64_t a, std::uint64_t b, unsigned bits, bool isSigned) {
  return eachLane(bits, [&](unsigned i) {
    const bool aLarger = isSigned ? signedLane(a, bits, i) > signedLane(b, bits, i) : lane(a, bits, i) > lane(b, bits, i);
    return aLarger ? lane(a, bits, i) : lane(b, bits, i);
  });
}

enum class WordProduct { LOW, HIGH_SIGNED, HIGH_UNSIGNED };

// The 32-bit product of each pair of words: its low half, or its high half (signed or
// unsigned factors).
inline std::uint64_t multiplyWords(std::uint64_t a, std::uint64_t b, WordProduct part) {
  return eachLane(16, [&](unsigned i) {
    if (part == WordProduct::HIGH_UNSIGNED) return (lane(a, 16, i) * lane(b, 16, i)) >> 16;
    const std::int64_t product = signedLane(a, 16, i) * signedLane(b, 16, i);
    return static_cast<std::uint64_t>(part == WordProduct::LOW ? product : product >> 16);
  });
}

// Doubleword j: the sum of the signed products of words 2j and 2j + 1, wrapped to 32 bits.
inline std::uint64_t multiplyAddWords(std::uint64_t a, std::uint64_t b) {
  return eachLane(32, [&](unsigned j) {
    return static_cast<std::uint64_t>(signedLane(a, 16, 2 * j) * signedLane(b, 16, 2 * j) +
                                      signedLane(a, 16, 2 * j + 1) * signedLane(b, 16, 2 * j + 1));
  });
}

// The unsigned product of the low doublewords, all 64 bits.
inline std::uint64_t multiplyLowDoublewords(std::uint64_t a, std::uint64_t b) { return lane(a, 32, 0) * lane(b, 32, 0); }

// The sum of the absolute differences of the eight byte pairs (at most 2040).
inline std::uint64_t sumOfAbsoluteDifferences(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const std::uint64_t x = lane(a, 8, i), y = lane(b, 8, i);
    sum += x > y ? x - y : y - x;
  }
  return sum;
}

// Shifts of every lane by the whole 64-bit count: a count of the lane width or more
// (whatever its upper bits) shifts every bit out, the arithmetic shift leaving copies of
// the lane's sign.
inline std::uint64_t shiftLeft(std::uint64_t a, std::uint64_t count, unsigned bits) {
  if (count >= bits) return 0;
  return eachLane(bits, [&](unsigned i) { return lane(a, bits, i) << count; });
}
inline std::uint64_t shiftRight(std::uint64_t a, std::uint64_t count, unsigned bits) {
  if (count >= bits) return 0;
  return eachLane(bits, [&](unsigned i) { return lane(a, bits, i) >> count; });
}
inline std::uint64_t shiftRightArithmetic(std::uint64_t a, std::uint64_t count, unsigned bits) {
  const unsigned n = count >= bits ? bits - 1 : static_cast<unsigned>(count);
  return eachLane(bits, [&](unsigned i) { return static_cast<std::uint64_t>(signedLane(a, bits, i) >> n); });
}

// Narrowing: the signed lanes of a (result's low half) and then of b (high half), each
// saturated to the result lane.
inline std::uint64_t pack(std::uint64_t a, std::uint64_t b, unsigned resultBits, Saturation m) {
  const unsigned half = 32 / resultBits;
  return eachLane(resultBits, [&](unsigned i) {
    return saturate(i < half ? signedLane(a, 2 * resultBits, i) : signedLane(b, 2 * resultBits, i - half), m);
  });
}

// Interleave: even result lanes from a, odd from b, out of the low (or high) halves.
inline std::uint64_t interleave(std::uint64_t a, std::uint64_t b, unsigned bits, bool highHalves) {
  const unsigned first = highHalves ? 32 / bits : 0;
  return eachLane(bits, [&](unsigned i) { return lane(i % 2 == 0 ? a : b, bits, first + i / 2); });
}

// Word i of the result word (k >> 2i) & 3 of a.
inline std::uint64_t shuffleWords(std::uint64_t a, std::uint64_t k) {
  return eachLane(16, [&](unsigned i) { return lane(a, 16, static_cast<unsigned>(k >> (2 * i)) & 3); });
}
// Word k & 3 of a, zero-extended.
inline std::uint64_t extractWord(std::uint64_t a, std::uint64_t k) { return lane(a, 16, k & 3); }
// d with word k & 3 replaced by the low 16 bits of a.
inline std::uint64_t insertWord(std::uint64_t d, std::uint64_t a, std::uint64_t k) {
  return withLane(d, 16, k & 3, a);
}
// Bit i the sign bit of byte i.
inline std::uint64_t byteSignMask(std::uint64_t a) {
  std::uint64_t r = 0;
  for (unsigned i = 0; i < 8; ++i) r |= (a >> (8 * i + 7) & 1) << i;
  return r;
}

}  // namespace mmxlanes

// The instructions that are one lane rule over the two operands a (the destination's old
// value) and b (the source, or the whole 64-bit count), by stem, with their rule: the MMX
// substitutes are exactly these, and the run-time helpers compute them so too.
#define MMX_LANE_INSTRUCTIONS(X)                                                        \
  X(Paddb, add(a, b, 8, Saturation::WRAP))                                              \
  X(Paddw, add(a, b, 16, Saturation::WRAP))                                             \
  X(Paddd, add(a, b, 32, Saturation::WRAP))                                             \
  X(Paddsb, add(a, b, 8, Saturation::SIGNED_BYTE))                                      \
  X(Paddsw, add(a, b, 16, Saturation::SIGNED_WORD))                                     \
  X(Paddusb, add(a, b, 8, Saturation::UNSIGNED_BYTE))                                   \
  X(Paddusw, add(a, b, 16, Saturation::UNSIGNED_WORD))                                  \
  X(Psubb, subtract(a, b, 8, Saturation::WRAP))                                         \
  X(Psubw, subtract(a, b, 16, Saturation::WRAP))                                        \
  X(Psubd, subtract(a, b, 32, Saturation::WRAP))                                        \
  X(Psubsb, subtract(a, b, 8, Saturation::SIGNED_BYTE))                                 \
  X(Psubsw, subtract(a, b, 16, Saturation::SIGNED_WORD))                                \
  X(Psubusb, subtract(a, b, 8, Saturation::UNSIGNED_BYTE))                              \
  X(Psubusw, subtract(a, b, 16, Saturation::UNSIGNED_WORD))                             \
  X(Pcmpeqb, compareEqual(a, b, 8))                                                     \
  X(Pcmpeqw, compareEqual(a, b, 16))                                                    \
  X(Pcmpeqd, compareEqual(a, b, 32))                                                    \
  X(Pcmpgtb, compareGreater(a, b, 8))                                                   \
  X(Pcmpgtw, compareGreater(a, b, 16))                                                  \
  X(Pcmpgtd, compareGreater(a, b, 32))                                                  \
  X(Pmullw, multiplyWords(a, b, WordProduct::LOW))                                      \
  X(Pmulhw, multiplyWords(a, b, WordProduct::HIGH_SIGNED))                              \
  X(Pmaddwd, multiplyAddWords(a, b))                                                    \
  X(Psllw, shiftLeft(a, b, 16))                                                         \
  X(Pslld, shiftLeft(a, b, 32))                                                         \
  X(Psllq, shiftLeft(a, b, 64))                                                         \
  X(Psrlw, shiftRight(a, b, 16))                                                        \
  X(Psrld, shiftRight(a, b, 32))                                                        \
  X(Psrlq, shiftRight(a, b, 64))                                                        \
  X(Psraw, shiftRightArithmetic(a, b, 16))                                              \
  X(Psrad, shiftRightArithmetic(a, b, 32))                                              \
  X(Packsswb, pack(a, b, 8, Saturation::SIGNED_BYTE))                                   \
  X(Packssdw, pack(a, b, 16, Saturation::SIGNED_WORD))                                  \
  X(Packuswb, pack(a, b, 8, Saturation::UNSIGNED_BYTE))                                 \
  X(Punpcklbw, interleave(a, b, 8, false))                                              \
  X(Punpcklwd, interleave(a, b, 16, false))                                             \
  X(Punpckldq, interleave(a, b, 32, false))                                             \
  X(Punpckhbw, interleave(a, b, 8, true))                                               \
  X(Punpckhwd, interleave(a, b, 16, true))                                              \
  X(Punpckhdq, interleave(a, b, 32, true))
