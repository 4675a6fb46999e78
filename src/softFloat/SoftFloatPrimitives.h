// Multi-word integer steps of the software floating-point unit: leading-zero counts,
// shifts with sticky bits, 128- and 192-bit addition and subtraction, wide products and
// the quotient and square-root estimates.
#pragma once

#include <cstdint>

namespace softFloatDetail {

constexpr std::uint8_t leadingZerosOfByteEntry(unsigned i) {
  std::uint8_t count = 0;
  for (unsigned bit = 0x80; bit != 0 && (i & bit) == 0; bit >>= 1) ++count;
  return count;
}

struct LeadingZerosTable {
  std::uint8_t entry[256];
  constexpr LeadingZerosTable() : entry() {
    for (unsigned i = 0; i < 256; ++i) entry[i] = leadingZerosOfByteEntry(i);
  }
};

inline constexpr LeadingZerosTable leadingZerosOfByte{};

// Corrections of the first square-root estimate, by bits 30..27 of the significand, for an
// odd and an even exponent.
inline constexpr std::uint16_t sqrtOddAdjust[16] = {0x0004, 0x0022, 0x005D, 0x00B1, 0x011D, 0x019F, 0x0236, 0x02E0,
                                                    0x039C, 0x0468, 0x0545, 0x0631, 0x072B, 0x0832, 0x0946, 0x0A67};
inline constexpr std::uint16_t sqrtEvenAdjust[16] = {0x0A2D, 0x08AF, 0x075A, 0x0629, 0x051A, 0x0429, 0x0356, 0x029E,
                                                     0x0200, 0x0179, 0x0109, 0x00AF, 0x0068, 0x0034, 0x0012, 0x0002};

}  // namespace softFloatDetail

// Number of leading zero bits; 32 for 0.
inline int countLeadingZeros32(std::uint32_t a) {
  int count = 0;
  if (a < 0x10000) {
    count = 16;
    a <<= 16;
  }
  if (a < 0x1000000) {
    count += 8;
    a <<= 8;
  }
  return count + softFloatDetail::leadingZerosOfByte.entry[a >> 24];
}

// Number of leading zero bits; 64 for 0.
inline int countLeadingZeros64(std::uint64_t a) {
  if (a >> 32) return countLeadingZeros32(std::uint32_t(a >> 32));
  return 32 + countLeadingZeros32(std::uint32_t(a));
}

// Right shifts in which any 1 shifted out sets bit 0 of the result. Counts of 0 and
// below leave the value alone; counts at or beyond the width leave only the sticky bit.
inline std::uint32_t shift32RightJamming(std::uint32_t a, int count) {
  if (count <= 0) return a;
  if (count < 32) return (a >> count) | ((a << (32 - count)) != 0);
  return a != 0;
}

inline std::uint64_t shift64RightJamming(std::uint64_t a, int count) {
  if (count <= 0) return a;
  if (count < 64) return (a >> count) | ((a << (64 - count)) != 0);
  return a != 0;
}

// a0 shifted right into an extra word a1; what leaves the extra word is jammed into it.
inline void shift64ExtraRightJamming(std::uint64_t a0, std::uint64_t a1, int count, std::uint64_t& z0,
                                     std::uint64_t& z1) {
  if (count <= 0) {
    z0 = a0;
    z1 = a1;
  } else if (count < 64) {
    z1 = (a0 << (64 - count)) | (a1 != 0);
    z0 = a0 >> count;
  } else if (count == 64) {
    z1 = a0 | (a1 != 0);
    z0 = 0;
  } else {
    z1 = (a0 | a1) != 0;
    z0 = 0;
  }
}

// 128-bit right shift, bits shifted out are lost.
inline void shift128Right(std::uint64_t a0, std::uint64_t a1, int count, std::uint64_t& z0, std::uint64_t& z1) {
  if (count <= 0) {
    z0 = a0;
    z1 = a1;
  } else if (count < 64) {
    z1 = (a0 << (64 - count)) | (a1 >> count);
    z0 = a0 >> count;
  } else if (count < 128) {
    z1 = a0 >> (count - 64);
    z0 = 0;
  } else {
    z0 = z1 = 0;
  }
}

inline void shift128RightJamming(std::uint64_t a0, std::uint64_t a1, int count, std::uint64_t& z0, std::uint64_t& z1) {
  if (count <= 0) {
    z0 = a0;
    z1 = a1;
  } else if (count < 64) {
    z1 = (a0 << (64 - count)) | (a1 >> count) | ((a1 << (64 - count)) != 0);
    z0 = a0 >> count;
  } else if (count == 64) {
    z1 = a0 | (a1 != 0);
    z0 = 0;
  } else if (count < 128) {
    z1 = (a0 >> (count - 64)) | (((a0 << (128 - count)) | a1) != 0);
    z0 = 0;
  } else {
    z1 = (a0 | a1) != 0;
    z0 = 0;
  }
}

// a0:a1 shifted right into an extra word a2, with the same whole-word rules.
inline void shift128ExtraRightJamming(std::uint64_t a0, std::uint64_t a1, std::uint64_t a2, int count,
                                      std::uint64_t& z0, std::uint64_t& z1, std::uint64_t& z2) {
  if (count <= 0) {
    z0 = a0;
    z1 = a1;
    z2 = a2;
    return;
  }
  if (count < 64) {
    z2 = (a1 << (64 - count)) | (a2 != 0);
    z1 = (a0 << (64 - count)) | (a1 >> count);
    z0 = a0 >> count;
    return;
  }
  if (count == 64) {
    z2 = a1 | (a2 != 0);
    z1 = a0;
  } else if (count < 128) {
    z2 = (a0 << (128 - count)) | (a1 >> (count - 64)) | (((a1 << (128 - count)) | a2) != 0);
    z1 = a0 >> (count - 64);
  } else if (count == 128) {
    z2 = a0 | ((a1 | a2) != 0);
    z1 = 0;
  } else {
    z2 = (a0 | a1 | a2) != 0;
    z1 = 0;
  }
  z0 = 0;
}

// 192-bit right shift by 0 to 64 places, bits shifted out are lost.
inline void shift192Right(std::uint64_t a0, std::uint64_t a1, std::uint64_t a2, int count, std::uint64_t& z0,
                          std::uint64_t& z1, std::uint64_t& z2) {
  if (count <= 0) {
    z0 = a0;
    z1 = a1;
    z2 = a2;
  } else if (count < 64) {
    z2 = (a1 << (64 - count)) | (a2 >> count);
    z1 = (a0 << (64 - count)) | (a1 >> count);
    z0 = a0 >> count;
  } else {
    z2 = a1;
    z1 = a0;
    z0 = 0;
  }
}

// Left shifts by 0 to 63 places.
inline void shortShift128Left(std::uint64_t a0, std::uint64_t a1, int count, std::uint64_t& z0, std::uint64_t& z1) {
  z1 = a1 << count;
  z0 = count == 0 ? a0 : (a0 << count) | (a1 >> (64 - count));
}

inline void shortShift192Left(std::uint64_t a0, std::uint64_t a1, std::uint64_t a2, int count, std::uint64_t& z0,
                              std::uint64_t& z1, std::uint64_t& z2) {
  if (count == 0) {
    z0 = a0;
    z1 = a1;
    z2 = a2;
    return;
  }
  z0 = (a0 << count) | (a1 >> (64 - count));
  z1 = (a1 << count) | (a2 >> (64 - count));
  z2 = a2 << count;
}

inline void add128(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1, std::uint64_t& z0,
                   std::uint64_t& z1) {
  const std::uint64_t low = a1 + b1;
  z0 = a0 + b0 + (low < a1);
  z1 = low;
}

inline void sub128(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1, std::uint64_t& z0,
                   std::uint64_t& z1) {
  z0 = a0 - b0 - (a1 < b1);
  z1 = a1 - b1;
}

inline void add192(std::uint64_t a0, std::uint64_t a1, std::uint64_t a2, std::uint64_t b0, std::uint64_t b1,
                   std::uint64_t b2, std::uint64_t& z0, std::uint64_t& z1, std::uint64_t& z2) {
  const std::uint64_t low = a2 + b2;
  const unsigned carry2 = low < a2;
  std::uint64_t middle = a1 + b1;
  unsigned carry1 = middle < a1;
  const std::uint64_t high = a0 + b0;
  middle += carry2;
  carry1 += middle < carry2;
  z0 = high + carry1;
  z1 = middle;
  z2 = low;
}

inline void sub192(std::uint64_t a0, std::uint64_t a1, std::uint64_t a2, std::uint64_t b0, std::uint64_t b1,
                   std::uint64_t b2, std::uint64_t& z0, std::uint64_t& z1, std::uint64_t& z2) {
  const std::uint64_t low = a2 - b2;
  const unsigned borrow2 = a2 < b2;
  std::uint64_t middle = a1 - b1;
  unsigned borrow1 = a1 < b1;
  borrow1 += middle < borrow2;
  middle -= borrow2;
  z0 = a0 - b0 - borrow1;
  z1 = middle;
  z2 = low;
}

inline bool eq128(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
  return a0 == b0 && a1 == b1;
}
inline bool le128(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
  return a0 < b0 || (a0 == b0 && a1 <= b1);
}
inline bool lt128(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
  return a0 < b0 || (a0 == b0 && a1 < b1);
}

// 64 x 64 -> 128 from four 32-bit partial products.
inline void mul64To128(std::uint64_t a, std::uint64_t b, std::uint64_t& z0, std::uint64_t& z1) {
  const std::uint64_t aHigh = a >> 32, aLow = std::uint32_t(a);
  const std::uint64_t bHigh = b >> 32, bLow = std::uint32_t(b);
  const std::uint64_t lowLow = aLow * bLow;
  const std::uint64_t lowHigh = aLow * bHigh;
  const std::uint64_t highLow = aHigh * bLow;
  const std::uint64_t highHigh = aHigh * bHigh;
  const std::uint64_t cross = (lowLow >> 32) + std::uint32_t(lowHigh) + std::uint32_t(highLow);
  z1 = (cross << 32) | std::uint32_t(lowLow);
  z0 = highHigh + (lowHigh >> 32) + (highLow >> 32) + (cross >> 32);
}

// a0:a1 times b into 192 bits.
inline void mul128By64To192(std::uint64_t a0, std::uint64_t a1, std::uint64_t b, std::uint64_t& z0, std::uint64_t& z1,
                            std::uint64_t& z2) {
  std::uint64_t high0, high1, low0, low1;
  mul64To128(a1, b, low0, low1);
  mul64To128(a0, b, high0, high1);
  z2 = low1;
  add128(high0, high1, 0, low0, z0, z1);
}

// a0:a1 times b0:b1 into 256 bits.
inline void mul128To256(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1, std::uint64_t& z0,
                        std::uint64_t& z1, std::uint64_t& z2, std::uint64_t& z3) {
  std::uint64_t p0, p1, q0, q1, r0, r1, s0, s1;
  mul64To128(a1, b1, r0, r1);  // 2^0
  mul64To128(a0, b1, p0, p1);  // 2^64
  mul64To128(a1, b0, q0, q1);  // 2^64
  mul64To128(a0, b0, s0, s1);  // 2^128
  std::uint64_t w0, w1, w2;
  add192(0, p0, p1, 0, q0, q1, w0, w1, w2);  // middle sum, up to 129 bits
  std::uint64_t t0, t1, t2;
  add192(s0, s1, r0, w0, w1, w2, t0, t1, t2);
  z0 = t0;
  z1 = t1;
  z2 = t2;
  z3 = r1;
}

// Estimate of the 64-bit quotient of a0:a1 by b (top bit of b set): never below the true
// quotient and at most 2 above it; all ones when b is not above a0.
std::uint64_t estimateDiv128To64(std::uint64_t a0, std::uint64_t a1, std::uint64_t b);

// 32-bit estimate of the square root of a 32-bit significand a (top bit set); the parity
// of exp selects the table.
std::uint32_t estimateSqrt32(int exp, std::uint32_t a);
