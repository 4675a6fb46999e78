// float128_mulSub: sign(a) * (|a| - |b| * |c|) with a single rounding. The product is
// kept exactly; both magnitudes are held as 256-bit significands with the leading one at
// bit 254, so that aligning and subtracting lose nothing that could change the rounding.
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatRemainder.h"
#include "softFloat/SoftFloatRounding.h"

namespace {

// 256-bit unsigned value, word 0 most significant.
struct Wide {
  std::uint64_t w[4];
};

bool isZero(const Wide& x) { return (x.w[0] | x.w[1] | x.w[2] | x.w[3]) == 0; }

int leadingZeros(const Wide& x) {
  for (int i = 0; i < 4; ++i) {
    if (x.w[i]) return 64 * i + countLeadingZeros64(x.w[i]);
  }
  return 256;
}

Wide shiftLeft(const Wide& x, int count) {
  Wide z{{0, 0, 0, 0}};
  const int words = count / 64, bits = count % 64;
  for (int i = 0; i < 4; ++i) {
    const int source = i + words;
    if (source >= 4) break;
    z.w[i] = x.w[source] << bits;
    if (bits && source + 1 < 4) z.w[i] |= x.w[source + 1] >> (64 - bits);
  }
  return z;
}

// Right shift in which any 1 shifted out sets bit 0.
Wide shiftRightJamming(const Wide& x, int count) {
  if (count <= 0) return x;
  if (count >= 256) return Wide{{0, 0, 0, isZero(x) ? 0u : 1u}};
  Wide z{{0, 0, 0, 0}};
  const int words = count / 64, bits = count % 64;
  for (int i = 3; i >= 0; --i) {
    const int source = i - words;
    if (source < 0) break;
    z.w[i] = x.w[source] >> bits;
    if (bits && source - 1 >= 0) z.w[i] |= x.w[source - 1] << (64 - bits);
  }
  const Wide back = shiftLeft(z, count);
  bool lost = false;
  for (int i = 0; i < 4; ++i) lost = lost || back.w[i] != x.w[i];
  z.w[3] |= lost;
  return z;
}

int compare(const Wide& x, const Wide& y) {
  for (int i = 0; i < 4; ++i) {
    if (x.w[i] != y.w[i]) return x.w[i] < y.w[i] ? -1 : 1;
  }
  return 0;
}

Wide subtract(const Wide& x, const Wide& y) {
  Wide z;
  unsigned borrow = 0;
  for (int i = 3; i >= 0; --i) {
    const std::uint64_t difference = x.w[i] - y.w[i];
    const unsigned nextBorrow = (x.w[i] < y.w[i]) || (difference < borrow);
    z.w[i] = difference - borrow;
    borrow = nextBorrow;
  }
  return z;
}

// A non-zero magnitude: value = m / 2^254 * 2^exp, m with its leading one at bit 254.
struct Magnitude {
  int exp;
  Wide m;
};

Magnitude normalised(int exp, const Wide& m) {
  const int shift = leadingZeros(m) - 1;
  return Magnitude{exp - shift, shiftLeft(m, shift)};
}

// The 113-bit significand of a finite non-zero float128, with the unbiased exponent of
// its integer bit.
void unpack(float128 a, int& exp, std::uint64_t& sig0, std::uint64_t& sig1) {
  exp = extractFloat128Exp(a);
  sig0 = extractFloat128Frac0(a);
  sig1 = extractFloat128Frac1(a);
  if (exp == 0)
    normalizeFloat128Subnormal(sig0, sig1, exp, sig0, sig1);
  else
    sig0 |= 0x0001000000000000ULL;
  exp -= 0x3FFF;
}

float128 invalidFloat128(SoftFloatStatus* status) {
  raiseSoftFloatFlags(softFloatFlagInvalid, status);
  return float128DefaultNaN();
}

bool isZeroFloat128(float128 a) { return ((a.high << 1) | a.low) == 0; }
bool isInfinityFloat128(float128 a) { return (a.high << 1) == 0xFFFE000000000000ULL && a.low == 0; }

}  // namespace

float128 float128_mulSub(float128 a, float128 b, float128 c, SoftFloatStatus* status) {
  const unsigned aSign = extractFloat128Sign(a);
  // NaNs: b against c make the product's NaN, then a against the product.
  if (float128_is_nan(b) || float128_is_nan(c)) {
    const float128 product = propagateFloat128NaN(b, c, status);
    return float128_is_nan(a) ? propagateFloat128NaN(a, product, status) : product;
  }
  if (float128_is_nan(a)) return propagateFloat128NaN(a, status);
  const bool productInfinite = isInfinityFloat128(b) || isInfinityFloat128(c);
  const bool productZero = isZeroFloat128(b) || isZeroFloat128(c);
  if (productInfinite) {
    if (productZero || isInfinityFloat128(a)) return invalidFloat128(status);
    return packFloat128(aSign ^ 1, 0x7FFF, 0, 0);
  }
  if (isInfinityFloat128(a) || productZero) return a;

  // The exact product, its leading one moved to bit 254.
  int bExp, cExp;
  std::uint64_t b0, b1, c0, c1;
  unpack(b, bExp, b0, b1);
  unpack(c, cExp, c0, c1);
  Wide product;
  mul128To256(b0, b1, c0, c1, product.w[0], product.w[1], product.w[2], product.w[3]);
  // b * c = product / 2^224 * 2^(bExp + cExp); as m / 2^254: exponent + 30.
  const Magnitude p = normalised(bExp + cExp + 30, product);

  Magnitude result;
  unsigned zSign;
  if (isZeroFloat128(a)) {
    result = p;
    zSign = aSign ^ 1;
  } else {
    int aExp;
    std::uint64_t a0, a1;
    unpack(a, aExp, a0, a1);
    // a = (a0:a1 * 2^128) / 2^254 * 2^(aExp + 14).
    const Magnitude x = normalised(aExp + 14, Wide{{a0, a1, 0, 0}});
    Magnitude larger = x, smaller = p;
    zSign = aSign;
    const int order = x.exp != p.exp ? (x.exp < p.exp ? -1 : 1) : compare(x.m, p.m);
    if (order == 0) return packFloat128(aSign, 0, 0, 0);
    if (order < 0) {
      larger = p;
      smaller = x;
      zSign = aSign ^ 1;
    }
    const Wide aligned = shiftRightJamming(smaller.m, larger.exp - smaller.exp);
    result = normalised(larger.exp, subtract(larger.m, aligned));
  }
  // Significand bits 254..142 form the 113-bit significand; the rest is the extra word.
  const Wide& m = result.m;
  const std::uint64_t sig0 = m.w[0] >> 14;
  const std::uint64_t sig1 = (m.w[0] << 50) | (m.w[1] >> 14);
  const std::uint64_t sig2 = (m.w[1] << 50) | (m.w[2] >> 14) | (((m.w[2] << 50) | m.w[3]) != 0);
  return roundAndPackFloat128(zSign, result.exp + 0x3FFE, sig0, sig1, sig2, status);
}
