// An exact model as oracle: a value is sign x (N + sticky) x 2^E with N a big integer,
// rounded by one function that takes the precision, the exponent range and the mode
// (tininess before rounding, or after it on request). Division and square root carry a
// sticky bit from the exact remainder. It checks division and square root at the
// exactness windows of every format, and float128_mulSub, whose only oracle it is.
#include <vector>

#include <gtest/gtest.h>

#include "SoftFloatTestSupport.h"

namespace {

// Unsigned big integer, 32-bit limbs, least significant first.
class BigUint {
 public:
  // Pushes limbs until nothing is left, so zero has no limbs at all and the top limb of any other
  // value is non-zero. The constructor is implicit and also serves as the default one.
  BigUint(std::uint64_t value = 0) {
    while (value) {
      limbs_.push_back(std::uint32_t(value));
      value >>= 32;
    }
  }
  static BigUint fromWords(std::uint64_t high, std::uint64_t low) { return (BigUint(high) << 64) + BigUint(low); }

  bool isZero() const { return limbs_.empty(); }
  // Relies on the top limb being non-zero. For 2^32 the limbs are {0, 1}: 32 x 1 + 32 - 31 = 33
  // bits. Zero has length 0.
  int bitLength() const {
    if (limbs_.empty()) return 0;
    return int(32 * (limbs_.size() - 1)) + 32 - countLeadingZeros32(limbs_.back());
  }
  // Positions outside the stored limbs, negative ones included, read as 0. The range tests come
  // first in the condition, so neither the limb access nor the shift happens with a bad index.
  bool bit(int i) const {
    const std::size_t limb = std::size_t(i) / 32;
    return i >= 0 && limb < limbs_.size() && ((limbs_[limb] >> (i % 32)) & 1);
  }
  // Tells whether the low count bits hold anything, as rounding needs for the part below the half
  // bit. A count of zero or less gives false, and a large one stops at the stored limbs.
  bool anyBitBelow(int count) const {
    for (int i = 0; i < count && i < 32 * int(limbs_.size()); ++i) {
      if (bit(i)) return true;
    }
    return false;
  }
  std::uint64_t low64() const {
    std::uint64_t value = 0;
    if (limbs_.size() > 0) value = limbs_[0];
    if (limbs_.size() > 1) value |= std::uint64_t(limbs_[1]) << 32;
    return value;
  }

  // Splits the shift into whole limbs and 0 to 31 bits. Each limb is widened to 64 bits first, so
  // its overflow falls into the next limb, and a remainder of 0 needs no special case. The one
  // extra limb takes the last overflow. The count must not be negative.
  BigUint operator<<(int count) const {
    BigUint z;
    if (isZero()) return z;
    const int words = count / 32, bits = count % 32;
    z.limbs_.assign(limbs_.size() + words + 1, 0);
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      const std::uint64_t shifted = std::uint64_t(limbs_[i]) << bits;
      z.limbs_[i + words] |= std::uint32_t(shifted);
      z.limbs_[i + words + 1] |= std::uint32_t(shifted >> 32);
    }
    z.trim();
    return z;
  }
  // Rounds down: the bits shifted out are gone, so a caller that needs them must inspect the
  // original with bit and anyBitBelow. Shifting by all limbs or more gives zero.
  BigUint operator>>(int count) const {
    BigUint z;
    const std::size_t words = std::size_t(count) / 32;
    const int bits = count % 32;
    if (words >= limbs_.size()) return z;
    z.limbs_.assign(limbs_.size() - words, 0);
    for (std::size_t i = 0; i < z.limbs_.size(); ++i) {
      std::uint64_t pair = limbs_[i + words];
      if (i + words + 1 < limbs_.size()) pair |= std::uint64_t(limbs_[i + words + 1]) << 32;
      z.limbs_[i] = std::uint32_t(pair >> bits);
    }
    z.trim();
    return z;
  }
  // Comparing limb counts first is valid only because results are trimmed; a leading zero limb
  // would make a smaller number look larger.
  friend int compare(const BigUint& a, const BigUint& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }
  friend bool operator==(const BigUint& a, const BigUint& b) { return compare(a, b) == 0; }
  friend BigUint operator+(const BigUint& a, const BigUint& b) {
    BigUint z;
    // One limb more than the longer operand holds the final carry. The limb function supplies
    // zeros past the end of the shorter one.
    z.limbs_.assign(std::max(a.limbs_.size(), b.limbs_.size()) + 1, 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < z.limbs_.size(); ++i) {
      const std::uint64_t sum = carry + a.limb(i) + b.limb(i);
      z.limbs_[i] = std::uint32_t(sum);
      carry = sum >> 32;
    }
    z.trim();
    return z;
  }
  // a - b for a >= b.
  friend BigUint operator-(const BigUint& a, const BigUint& b) {
    BigUint z;
    z.limbs_.assign(a.limbs_.size(), 0);
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < a.limbs_.size(); ++i) {
      // The difference is at least -2^32, so adding 2^32 once brings it back into a limb's range.
      // If a were smaller than b, the last borrow would be dropped and the result would be wrong.
      std::int64_t difference = std::int64_t(a.limb(i)) - std::int64_t(b.limb(i)) - borrow;
      borrow = difference < 0;
      if (borrow) difference += std::int64_t(1) << 32;
      z.limbs_[i] = std::uint32_t(difference);
    }
    z.trim();
    return z;
  }
  friend BigUint operator*(const BigUint& a, const BigUint& b) {
    BigUint z;
    if (a.isZero() || b.isZero()) return z;
    z.limbs_.assign(a.limbs_.size() + b.limbs_.size(), 0);
    for (std::size_t i = 0; i < a.limbs_.size(); ++i) {
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < b.limbs_.size(); ++j) {
        // This cannot overflow: (2^32-1)^2 + 2 x (2^32-1) is exactly 2^64-1.
        const std::uint64_t t = std::uint64_t(a.limbs_[i]) * b.limbs_[j] + z.limbs_[i + j] + carry;
        z.limbs_[i + j] = std::uint32_t(t);
        carry = t >> 32;
      }
      // Plain assignment is enough, since the earlier rows have not yet reached this limb.
      z.limbs_[i + b.limbs_.size()] = std::uint32_t(carry);
    }
    z.trim();
    return z;
  }
  // Quotient and remainder by binary long division.
  static void divide(const BigUint& n, const BigUint& d, BigUint& quotient, BigUint& remainder) {
    // The outputs are cleared before n and d are read, so they must be different objects from the
    // inputs. The divisor must not be zero.
    quotient = BigUint();
    remainder = BigUint();
    // Brings down one bit of n at a time and keeps the remainder below d between steps, so at most
    // one subtraction is due per bit. For 7 / 2 the quotient grows 0, 1, 3 and the remainder ends
    // at 1.
    for (int i = n.bitLength() - 1; i >= 0; --i) {
      remainder = remainder << 1;
      if (n.bit(i)) remainder = remainder + BigUint(1);
      quotient = quotient << 1;
      if (compare(remainder, d) >= 0) {
        remainder = remainder - d;
        quotient = quotient + BigUint(1);
      }
    }
  }
  // Floor of the square root, bit by bit.
  static BigUint squareRoot(const BigUint& n) {
    BigUint root;
    // Tries the bits from high to low and keeps one when the square still fits. For n = 10 the
    // start is bit 2: 4 is refused as 16 > 10, then 2 and 3 are accepted, giving 3. The starting
    // bit is one above the highest the root can have.
    for (int i = (n.bitLength() + 1) / 2; i >= 0; --i) {
      const BigUint candidate = root + (BigUint(1) << i);
      if (compare(candidate * candidate, n) <= 0) root = candidate;
    }
    return root;
  }

 private:
  std::uint32_t limb(std::size_t i) const { return i < limbs_.size() ? limbs_[i] : 0; }
  // Removes leading zero limbs. The arithmetic ends with this call because isZero, bitLength and
  // compare all depend on a non-zero top limb.
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<std::uint32_t> limbs_;
};

// sign x (n + sticky) x 2^exp, sticky meaning a non-zero fraction below n.
struct Exact {
  bool sign;
  BigUint n;
  int exp;
  // The fraction lies strictly between 0 and 1 unit of n. quotientOf and squareRootOf set this
  // from what is left over; mulSubOf is exact and leaves it false.
  bool sticky;
};

// A finite or infinite result, value sign x m x 2^q.
struct Value {
  bool sign;
  // When set, m and q carry no meaning and sameValue ignores them.
  bool infinite;
  // Not normalised: 4 x 2^0 and 1 x 2^2 are the same value, so compare two of these with sameValue
  // and not field by field.
  BigUint m;
  int q;
};

// A format's limits. The precision counts the leading bit, and emin and emax are the exponents of
// the leading bit of the smallest and largest normal numbers.
struct Range {
  int precision, emin, emax;
};

const Range float32Range{24, -126, 127};
const Range float64Range{53, -1022, 1023};
const Range float128Range{113, -16382, 16383};
// Precision control shortens the significand to 24 or 53 bits but leaves the exponent range at
// full width, so overflow and underflow limits stay those of the 64-bit format.
Range floatx80Range(std::uint32_t precisionControl) {
  return Range{precisionControl == 0 ? 24 : precisionControl == 2 ? 53 : 64, -16382, 16383};
}

// The one rounding function of the model.
Value roundExact(Exact v, const Range& range, std::uint32_t mode, std::uint32_t& flags, bool tininessAfter = false) {
  // The flags are replaced, not accumulated, so the caller can compare them directly with those of
  // a single operation on a new status.
  flags = 0;
  if (v.n.isZero() && !v.sticky) return Value{v.sign, false, BigUint(), 0};
  // Turns the sticky fraction into a real bit below n: 5 with sticky becomes 11 x 2^-1, that is
  // 5.5. The true fraction may differ, but rounding is the same as long as n already has bits
  // beyond the half position, which the scaling in quotientOf and squareRootOf provides.
  if (v.sticky) {
    v.n = (v.n << 1) + BigUint(1);
    v.exp -= 1;
  }
  const int p = range.precision;
  // Exponent of the leading bit: n = 5 with exp 0 has 3 bits, so e is 2.
  const int e = v.n.bitLength() - 1 + v.exp;
  // Rounds n x 2^exp to a multiple of 2^q; returns the multiple and whether bits went.
  auto roundAt = [&](int q, bool& inexact) {
    // The target unit is no larger than the present one, so the value is rescaled without losing a
    // bit.
    if (q <= v.exp) {
      inexact = false;
      return v.n << (v.exp - q);
    }
    const int shift = q - v.exp;
    BigUint m = v.n >> shift;
    // Half is the highest bit dropped and rest is everything under it. Together they tell below,
    // at and above the midpoint apart.
    const bool half = v.n.bit(shift - 1), rest = v.n.anyBitBelow(shift - 1);
    inexact = half || rest;
    bool up;
    switch (mode) {
      case softFloatRoundToZero:
        up = false;
        break;
      case softFloatRoundDown:
        up = v.sign && inexact;
        break;
      case softFloatRoundUp:
        up = !v.sign && inexact;
        break;
      default:
        // Above the midpoint it goes up, and on a tie only if m is odd: 2.5 stays at 2, 3.5
        // becomes 4.
        up = half && (rest || m.bit(0));
        break;
    }
    return up ? m + BigUint(1) : m;
  };
  bool inexact;
  // Unit of the last place kept. Below emin it stops shrinking, which gives subnormals their
  // reduced precision: for float64 it never goes under -1022 - 52 = -1074.
  const int q = std::max(e, range.emin) - (p - 1);
  BigUint m = roundAt(q, inexact);
  bool tiny = e < range.emin;
  // Rounds a second time as if the exponent had no lower limit. If this carries up to 2^emin the
  // result no longer counts as tiny. Only the flag can change; m is kept from the first rounding.
  if (tininessAfter && tiny) {
    bool unboundedInexact;
    const BigUint unbounded = roundAt(e - (p - 1), unboundedInexact);
    tiny = unbounded.bitLength() - 1 + e - (p - 1) < range.emin;
  }
  if (inexact) flags |= softFloatFlagInexact;
  // A subnormal result that is exact raises nothing.
  if (inexact && tiny) flags |= softFloatFlagUnderflow;
  // Tested on the rounded m, since a carry can push a value just under the limit past it. The
  // flags are then set afresh to overflow and inexact.
  if (!m.isZero() && m.bitLength() - 1 + q > range.emax) {
    flags = softFloatFlagOverflow | softFloatFlagInexact;
    const bool toInfinity = mode == softFloatRoundNearestEven || (mode == softFloatRoundUp && !v.sign) ||
                            (mode == softFloatRoundDown && v.sign);
    if (toInfinity) return Value{v.sign, true, BigUint(), 0};
    // Rounding modes that point away from infinity stop at the largest finite number, p one bits
    // ending at emax. For float32 that is (2^24-1) x 2^104.
    return Value{v.sign, false, (BigUint(1) << p) - BigUint(1), range.emax - (p - 1)};
  }
  return Value{v.sign, false, m, q};
}

// Finite operands as sign, integer significand and exponent of its last bit.
struct Operand {
  bool sign;
  BigUint m;
  int q;
};

// Decodes to an integer times a power of two. Exponent field 0 uses the scale of field 1 without
// the implied bit, so the smallest subnormal is 1 x 2^-149; otherwise bit 23 is added, and 1.0 is
// 2^23 x 2^-23. Infinities and NaNs must not be passed in.
Operand operandOf(float32 a) {
  const int exp = extractFloat32Exp(a);
  const std::uint32_t frac = extractFloat32Frac(a);
  if (exp == 0) return Operand{extractFloat32Sign(a) != 0, BigUint(frac), 1 - 127 - 23};
  return Operand{extractFloat32Sign(a) != 0, BigUint(frac | (1u << 23)), exp - 127 - 23};
}
Operand operandOf(float64 a) {
  const int exp = extractFloat64Exp(a);
  const std::uint64_t frac = extractFloat64Frac(a);
  if (exp == 0) return Operand{extractFloat64Sign(a) != 0, BigUint(frac), 1 - 1023 - 52};
  return Operand{extractFloat64Sign(a) != 0, BigUint(frac | (1ULL << 52)), exp - 1023 - 52};
}
// The integer bit is stored in the low word, so none is added, and an encoding with that bit clear
// is taken at its face value.
Operand operandOf(floatx80 a) {
  const int exp = extractFloatx80Exp(a);
  return Operand{extractFloatx80Sign(a) != 0, BigUint(a.low), (exp == 0 ? 1 : exp) - 16383 - 63};
}
// The fraction spans both words. The implied bit belongs at position 112, above the 48 bits from
// the high word and the 64 from the low one.
Operand operandOf(float128 a) {
  const int exp = extractFloat128Exp(a);
  BigUint m = BigUint::fromWords(extractFloat128Frac0(a), a.low);
  if (exp != 0) m = m + (BigUint(1) << 112);
  return Operand{extractFloat128Sign(a) != 0, m, (exp == 0 ? 1 : exp) - 16383 - 112};
}

// Shifting out the sign lets one comparison match both infinities. A NaN does not match and
// decodes as a number above 2^128, which equals no rounded result, so the caller's check fails as
// it should.
Value valueOf(float32 a) {
  if (std::uint32_t(a << 1) == 0xFF000000u) return Value{extractFloat32Sign(a) != 0, true, BigUint(), 0};
  const Operand o = operandOf(a);
  return Value{o.sign, false, o.m, o.q};
}
Value valueOf(float64 a) {
  if ((a << 1) == 0xFFE0000000000000ULL) return Value{extractFloat64Sign(a) != 0, true, BigUint(), 0};
  const Operand o = operandOf(a);
  return Value{o.sign, false, o.m, o.q};
}
Value valueOf(floatx80 a) {
  if (extractFloatx80Exp(a) == 0x7FFF) return Value{extractFloatx80Sign(a) != 0, true, BigUint(), 0};
  const Operand o = operandOf(a);
  return Value{o.sign, false, o.m, o.q};
}
Value valueOf(float128 a) {
  if (extractFloat128Exp(a) == 0x7FFF) return Value{extractFloat128Sign(a) != 0, true, BigUint(), 0};
  const Operand o = operandOf(a);
  return Value{o.sign, false, o.m, o.q};
}

// Compares by value, but with the sign included, so +0 and -0 differ. Trailing zero bits are moved
// into the exponent until both significands are odd, a form that is unique. The arguments are
// copies because this changes them.
bool sameValue(Value a, Value b) {
  if (a.sign != b.sign || a.infinite != b.infinite) return false;
  if (a.infinite) return true;
  // Zero must be settled before the loops below: it has no set bit, so they would not end.
  if (a.m.isZero() || b.m.isZero()) return a.m.isZero() && b.m.isZero();
  while (!a.m.bit(0)) {
    a.m = a.m >> 1;
    ++a.q;
  }
  while (!b.m.bit(0)) {
    b.m = b.m >> 1;
    ++b.q;
  }
  return a.q == b.q && a.m == b.m;
}

// Scales the dividend so that the quotient has at least precision + 3 bits, enough for the half
// bit and more. For 1 / 3 at 24 bits, k is 24 + 3 + 2 - 1 = 28, and 2^28 / 3 gives a 27-bit
// quotient with remainder 1, so sticky is set. The divisor must not be zero.
Exact quotientOf(const Operand& a, const Operand& b, int precision) {
  const int k = std::max(0, precision + 3 + b.m.bitLength() - a.m.bitLength());
  BigUint quotient, remainder;
  BigUint::divide(a.m << k, b.m, quotient, remainder);
  return Exact{a.sign != b.sign, quotient, a.q - b.q - k, !remainder.isZero()};
}

// Takes a non-negative operand; the sign is not looked at.
Exact squareRootOf(Operand a, int precision) {
  // The exponent must be even to be halved. 8 x 2^-1 becomes 16 x 2^-2, whose root is 4 x 2^-1 =
  // 2. The test also holds for negative odd exponents, where the remainder is -1.
  if (a.q % 2) {
    a.m = a.m << 1;
    a.q -= 1;
  }
  // Rounded up so that the scaled number has at least 2 x (precision + 3) bits and its root at
  // least precision + 3. Shifting by 2k keeps the exponent even, and k is taken off again after
  // the halving.
  const int k = std::max(0, (2 * (precision + 3) - a.m.bitLength() + 1) / 2);
  const BigUint scaled = a.m << (2 * k);
  const BigUint root = BigUint::squareRoot(scaled);
  return Exact{false, root, a.q / 2 - k, !(root * root == scaled)};
}

// |a| - |b| |c| with a's sign, exactly.
Exact mulSubOf(const Operand& a, const Operand& b, const Operand& c) {
  const BigUint product = b.m * c.m;
  const int productQ = b.q + c.q;
  // Taking the smaller exponent means both terms are shifted left, so no bit is lost and the
  // difference is exact however far apart they are.
  const int q = std::min(a.q, productQ);
  const BigUint x = a.m << (a.q - q), y = product << (productQ - q);
  if (compare(x, y) >= 0) return Exact{a.sign, x - y, q, false};
  return Exact{!a.sign, y - x, q, false};
}

// A small xorshift generator. The state must start non-zero, because zero would map to itself for
// good.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Gives 0 to n - 1 for positive n. The slight bias of the remainder does not matter for choosing
  // test cases.
  int below(int n) { return int(next() % std::uint64_t(n)); }
};

// Fixed so that a failure can be repeated; the randomised tests print it through SCOPED_TRACE.
// They add 1, 2 or 3 to it to draw different sequences.
constexpr std::uint64_t seed = 0xA5A5F00DC0FFEEULL;

// A non-zero unsigned integer as a floatx80.
floatx80 x80FromUnsigned(std::uint64_t value) {
  // The value must be non-zero to have a leading bit. For 1 the shift is 63, giving exponent
  // 0x403E - 63 = 0x3FFF and low word 2^63, that is 1.0.
  const int shift = countLeadingZeros64(value);
  return X80(std::uint16_t(0x403E - shift), value << shift);
}

std::string flagsText(std::uint32_t flags) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", flags);
  return text;
}

// Operand pairs whose quotient lies exactly on, or one unit of the dividend beside, a
// short value: the last quotient word then sits at the edge of the exactness window.
template <typename F, typename Make>
void divisionCases(Random& random, int significandBits, Make make, std::vector<std::pair<F, F>>& out) {
  for (int i = 0; i < 60; ++i) {
    // About half the cases take a very short quotient of 2 to 7 bits, and the others spread over
    // nearly the whole significand.
    const int quotientBits = 2 + random.below(random.below(2) ? 6 : std::min(significandBits, 64) - 4);
    // Keeps the wanted number of random bits, then forces the top bit, for the exact length, and
    // the lowest, so that the value is odd.
    const std::uint64_t q = (random.next() >> (64 - quotientBits)) | 1 | (1ULL << (quotientBits - 1));
    // The two lengths add up to no more than the significand, so q x b is exactly representable.
    // The limit of 63 keeps b positive when it is cast to a signed integer.
    const int divisorBits = std::min(63, significandBits - quotientBits);
    const std::uint64_t b = (random.next() >> (64 - divisorBits)) | (1ULL << (divisorBits - 1)) | 1;
    const int nudge = random.below(3) - 1;
    out.push_back(make(q, b, nudge, random));
  }
}

}  // namespace

// Ties the model to the unit on a case that can be worked out by hand before the other tests use
// it as the oracle.
TEST(SoftFloatExactModel, RoundingFunctionAgreesWithTheUnitOnKnownCases) {
  // Tininess: (1 + 2^-52) x (DBL_MIN - 2^-1074) rounds up to DBL_MIN. Before rounding it
  // is tiny (0x30, the unit); after rounding it is not (0x20, the hardware).
  const float64 a = 0x3FF0000000000001ULL, b = 0x000FFFFFFFFFFFFFULL;
  const Operand x = operandOf(a), y = operandOf(b);
  // The product of the two integer significands is exact, so there is no sticky part and the only
  // rounding is the one in roundExact.
  const Exact product{false, x.m * y.m, x.q + y.q, false};
  std::uint32_t before, after;
  const Value modelBefore = roundExact(product, float64Range, 0, before);
  roundExact(product, float64Range, 0, after, true);
  EXPECT_EQ(before, 0x30u);
  EXPECT_EQ(after, 0x20u);
  SoftFloatStatus status = makeStatus();
  const float64 got = float64_mul(a, b, &status);
  EXPECT_EQ(got, 0x0010000000000000ULL);
  EXPECT_TRUE(sameValue(valueOf(got), modelBefore));
  EXPECT_EQ(status.raisedFlags, before);
}

// Quotients just below a short value, found so that the estimated last quotient word
// lands inside the window and must be made exact; without that step these round wrongly.
TEST(SoftFloatExactModel, QuotientsThatNeedTheWindowCorrection) {
  struct Case32 {
    float32 a, b;
    std::uint32_t mode;
    float32 expected;
  } cases32[] = {{0x4B32BDCCu, 0x487E35C0u, 1, 0x42340001u}, {0x4AD0BD01u, 0x49007450u, 0, 0x414FFFFFu}};
  for (const Case32& c : cases32) {
    std::uint32_t flags;
    const Value model = roundExact(quotientOf(operandOf(c.a), operandOf(c.b), 24), float32Range, c.mode, flags);
    SoftFloatStatus status = makeStatus(c.mode);
    const float32 got = float32_div(c.a, c.b, &status);
    // The written-out result is compared as well as the model, so an error shared by the model and
    // the unit would still show.
    EXPECT_EQ(got, c.expected) << std::hex << c.a << " / " << c.b;
    EXPECT_TRUE(sameValue(valueOf(got), model)) << std::hex << c.a << " / " << c.b;
    EXPECT_EQ(status.raisedFlags, flags);
  }
  struct Case64 {
    float64 a, b;
    std::uint32_t mode;
    float64 expected;
  } cases64[] = {{0x4335FDA41214A376ULL, 0x42FFFC918EA9A7F0ULL, 1, 0x4026000000000001ULL},
                 {0x4328848FA940F6A1ULL, 0x42D002FA8DE14840ULL, 0, 0x40487FFFFFFFFFFFULL}};
  for (const Case64& c : cases64) {
    std::uint32_t flags;
    const Value model = roundExact(quotientOf(operandOf(c.a), operandOf(c.b), 53), float64Range, c.mode, flags);
    SoftFloatStatus status = makeStatus(c.mode);
    const float64 got = float64_div(c.a, c.b, &status);
    EXPECT_EQ(got, c.expected) << std::hex << c.a << " / " << c.b;
    EXPECT_TRUE(sameValue(valueOf(got), model)) << std::hex << c.a << " / " << c.b;
    EXPECT_EQ(status.raisedFlags, flags);
  }
}

TEST(SoftFloatExactModel, DivisionAtTheExactnessWindows) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  Random random{seed};
  std::vector<std::pair<float64, float64>> cases64;
  divisionCases<float64>(
      random, 53,
      [](std::uint64_t q, std::uint64_t b, int nudge, Random& r) {
        // Used only while building operands; its flags are not examined.
        SoftFloatStatus s = makeStatus();
        // Adding to the exponent field multiplies by a power of two from 2^0 to 2^39. This leaves
        // the quotient's significand as it was and varies its exponent.
        const float64 divisor = int64_to_float64(std::int64_t(b), &s) + (std::uint64_t(r.below(40)) << 52);
        const float64 dividend = int64_to_float64(std::int64_t(q * b), &s) + (std::uint64_t(r.below(40)) << 52);
        // A nudge of -1 is converted to all ones, so the unsigned addition steps the encoding down
        // by one unit.
        return std::make_pair(dividend + std::uint64_t(std::int64_t(nudge)), divisor);
      },
      cases64);
  for (const auto& c : cases64) {
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
      std::uint32_t flags;
      const Value expected =
          roundExact(quotientOf(operandOf(c.first), operandOf(c.second), 53), float64Range, mode, flags);
      SoftFloatStatus status = makeStatus(mode);
      const float64 got = float64_div(c.first, c.second, &status);
      ASSERT_TRUE(sameValue(valueOf(got), expected)) << std::hex << c.first << " / " << c.second << " mode " << mode;
      ASSERT_EQ(status.raisedFlags, flags) << std::hex << c.first << " / " << c.second << " mode " << mode;
    }
  }
  std::vector<std::pair<floatx80, floatx80>> casesX80;
  divisionCases<floatx80>(
      random, 64,
      [](std::uint64_t q, std::uint64_t b, int nudge, Random& r) {
        const floatx80 divisor = x80FromUnsigned(b);
        floatx80 dividend = x80FromUnsigned(q * b);
        dividend.low += std::uint64_t(std::int64_t(nudge));
        // Bit 63 is lost only if the product is all ones and the nudge adds one. The product fills
        // the whole word in that case, so it can be put back unshifted.
        if ((dividend.low >> 63) == 0) dividend.low = q * b;
        dividend.high = std::uint16_t(dividend.high + r.below(64) - 32);
        return std::make_pair(dividend, divisor);
      },
      casesX80);
  for (const auto& c : casesX80) {
    // Stands for 24, 53 and 64 bits, and the model rounds to the same width. The same 64-bit
    // operands are used with all three.
    for (std::uint32_t precision : {0u, 2u, 3u}) {
      for (std::uint32_t mode = 0; mode < 4; ++mode) {
        std::uint32_t flags;
        const Range range = floatx80Range(precision);
        const Value expected =
            roundExact(quotientOf(operandOf(c.first), operandOf(c.second), range.precision), range, mode, flags);
        SoftFloatStatus status = makeStatus(mode, precision);
        const floatx80 got = floatx80_div(c.first, c.second, &status);
        ASSERT_TRUE(sameValue(valueOf(got), expected)) << hexText(c.first) << " / " << hexText(c.second) << " mode "
                                                       << mode << " precision " << precision << " got " << hexText(got);
        ASSERT_EQ(status.raisedFlags, flags) << hexText(c.first) << " / " << hexText(c.second) << " mode " << mode;
      }
    }
  }
  // float128 quotients of up to 113 bits: exact ones end in zeros below the rounding
  // point, where the second quotient word must be made exact.
  std::vector<std::pair<float128, float128>> cases128;
  for (int i = 0; i < 80; ++i) {
    const int divisorBits = 2 + random.below(random.below(2) ? 12 : 60);
    const std::uint64_t b = (random.next() >> (64 - divisorBits)) | 1 | (1ULL << (divisorBits - 1));
    // Quotient and divisor together have 113 bits, so their product fits a float128 and the
    // multiplication below is exact. Otherwise the dividend would be off before the nudge.
    const int quotientBits = 113 - divisorBits;
    std::uint64_t high = (random.next() >> 16), low = random.next();
    std::uint64_t maskHigh = ~0ULL, maskLow = ~0ULL;  // clears the low 113 - quotientBits bits
    const int clear = 112 - (quotientBits - 1);
    if (clear >= 64) {
      maskLow = 0;
      maskHigh = ~0ULL << (clear - 64);
    } else {
      maskLow = ~0ULL << clear;
    }
    high &= maskHigh;
    low &= maskLow;
    SoftFloatStatus s = makeStatus();
    const float128 quotient = F128((std::uint64_t(0x3FFF + random.below(200) - 100) << 48) | high, low);
    const float128 divisor = int64_to_float128(std::int64_t(b));
    float128 dividend = float128_mul(quotient, divisor, &s);
    const int nudge = random.below(3) - 1;
    // Treats the encoding as one 128-bit integer, so a carry or borrow out of the low word reaches
    // the high one.
    if (nudge > 0) add128(dividend.high, dividend.low, 0, 1, dividend.high, dividend.low);
    if (nudge < 0) sub128(dividend.high, dividend.low, 0, 1, dividend.high, dividend.low);
    cases128.push_back(std::make_pair(dividend, divisor));
  }
  for (const auto& c : cases128) {
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
      std::uint32_t flags;
      const Value expected =
          roundExact(quotientOf(operandOf(c.first), operandOf(c.second), 113), float128Range, mode, flags);
      SoftFloatStatus status = makeStatus(mode);
      const float128 got = float128_div(c.first, c.second, &status);
      ASSERT_TRUE(sameValue(valueOf(got), expected))
          << hexText(c.first) << " / " << hexText(c.second) << " mode " << mode << " got " << hexText(got);
      ASSERT_EQ(status.raisedFlags, flags) << hexText(c.first) << " / " << hexText(c.second) << " mode " << mode;
    }
  }
}

TEST(SoftFloatExactModel, SquareRootAtTheExactnessWindows) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  Random random{seed + 1};
  for (int i = 0; i < 80; ++i) {
    // Squares of short roots, and their neighbours one unit away.
    const int rootBits = 2 + random.below(54);
    const std::uint64_t root = (random.next() >> (64 - rootBits)) | (1ULL << (rootBits - 1));
    // The value 0 drawn here wraps to all ones, which stands for minus one; the code below tests
    // for that value explicitly.
    const std::uint64_t nudge = std::uint64_t(random.below(3)) - 1;
    const int scale = random.below(200) - 100;
    SoftFloatStatus s = makeStatus();
    // A root has at most 55 bits, so its square has at most 110 and is exact in float128.
    float128 wide = float128_mul(int64_to_float128(std::int64_t(root)), int64_to_float128(std::int64_t(root)), &s);
    std::uint64_t high, low;
    add128(wide.high, wide.low, 0, nudge == 1 ? 1 : 0, high, low);
    if (nudge == ~0ULL) sub128(high, low, 0, 1, high, low);
    // The exponent moves by an even amount, so a perfect square stays one and its root just moves
    // by 2^scale.
    wide = F128(high + (std::uint64_t(std::int64_t(scale) * 2) << 48), low);
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
      std::uint32_t flags;
      Value expected = roundExact(squareRootOf(operandOf(wide), 113), float128Range, mode, flags);
      SoftFloatStatus status = makeStatus(mode);
      const float128 got = float128_sqrt(wide, &status);
      ASSERT_TRUE(sameValue(valueOf(got), expected))
          << "sqrt " << hexText(wide) << " mode " << mode << " got " << hexText(got);
      ASSERT_EQ(status.raisedFlags, flags) << "sqrt " << hexText(wide) << " mode " << mode;
    }
    // Up to 32 bits the square still fits the 64-bit integer it is computed in.
    if (rootBits <= 32) {
      floatx80 x = x80FromUnsigned(root * root);
      x.low += nudge;
      if ((x.low >> 63) == 0) x.low = root * root;
      // Here scale is not doubled, so odd values turn a square into twice a square, whose root is
      // irrational. Both parities of the exponent get tested.
      x.high = std::uint16_t(x.high + scale);
      for (std::uint32_t precision : {0u, 2u, 3u}) {
        for (std::uint32_t mode = 0; mode < 4; ++mode) {
          std::uint32_t flags;
          const Range range = floatx80Range(precision);
          const Value expected = roundExact(squareRootOf(operandOf(x), range.precision), range, mode, flags);
          SoftFloatStatus status = makeStatus(mode, precision);
          const floatx80 got = floatx80_sqrt(x, &status);
          ASSERT_TRUE(sameValue(valueOf(got), expected))
              << "sqrt " << hexText(x) << " mode " << mode << " precision " << precision << " got " << hexText(got);
          ASSERT_EQ(status.raisedFlags, flags) << "sqrt " << hexText(x) << " mode " << mode;
        }
      }
    }
    // Up to 26 bits the square has at most 52 and converts to float64 exactly. The shift by 53
    // again adds an even exponent, and scale + 100 cannot be negative, so nothing is borrowed from
    // the field.
    if (rootBits <= 26) {
      const float64 d = int64_to_float64(std::int64_t(root * root), &s) + nudge + (std::uint64_t(scale + 100) << 53);
      for (std::uint32_t mode = 0; mode < 4; ++mode) {
        std::uint32_t flags;
        const Value expected = roundExact(squareRootOf(operandOf(d), 53), float64Range, mode, flags);
        SoftFloatStatus status = makeStatus(mode);
        const float64 got = float64_sqrt(d, &status);
        ASSERT_TRUE(sameValue(valueOf(got), expected)) << std::hex << "sqrt " << d << " mode " << mode;
        ASSERT_EQ(status.raisedFlags, flags) << std::hex << "sqrt " << d << " mode " << mode;
      }
    }
  }
}

TEST(SoftFloatExactModel, Float128SquareRootOfRandomOperands) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  Random random{seed + 2};
  for (int i = 0; i < 60; ++i) {
    // The sign is clear and the exponent field stays below 0x7FFE, so neither infinities nor NaNs
    // occur and the model can decode the operand. Field 0, a subnormal, is possible.
    const float128 a = F128((std::uint64_t(random.below(0x7FFE)) << 48) | (random.next() >> 16), random.next());
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
      std::uint32_t flags;
      const Value expected = roundExact(squareRootOf(operandOf(a), 113), float128Range, mode, flags);
      SoftFloatStatus status = makeStatus(mode);
      const float128 got = float128_sqrt(a, &status);
      ASSERT_TRUE(sameValue(valueOf(got), expected)) << "sqrt " << hexText(a) << " mode " << mode;
      ASSERT_EQ(status.raisedFlags, flags) << "sqrt " << hexText(a) << " mode " << mode;
    }
  }
}

TEST(SoftFloatExactModel, Float128MulSubRoundsOnce) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  Random random{seed + 3};
  // The exponent argument is the biased field and must stay within the normal range. The sign and
  // the 112 fraction bits are random.
  auto randomNormal = [&random](int exponent) {
    return F128((std::uint64_t(random.below(2)) << 63) | (std::uint64_t(exponent) << 48) | (random.next() >> 16),
                random.next());
  };
  for (int i = 0; i < 120; ++i) {
    // The product's exponent field lies between 0x3E01 and about 0x4200, far from either end of
    // the range, so a can be placed around it freely.
    const int bExp = 0x3F00 + random.below(0x200), cExp = 0x3F00 + random.below(0x200);
    const float128 b = randomNormal(bExp), c = randomNormal(cExp);
    float128 a;
    switch (random.below(3)) {
      case 0: {
        // a close to the product: heavy cancellation.
        SoftFloatStatus s = makeStatus(std::uint32_t(random.below(4)));
        // The rounded product differs from the exact one by less than a unit, and the next step
        // moves it by up to two more. The subtraction then leaves little but the product's low
        // bits, which would be lost if it were rounded first.
        a = float128_mul(b, c, &s);
        a.low += std::uint64_t(random.below(5)) - 2;
        // Flipping the sign does not undo the cancellation, because the magnitudes are subtracted
        // and a's sign is applied to the result.
        if (random.below(2)) a.high ^= 0x8000000000000000ULL;
        break;
      }
      case 1:
        // Exponents at most 3 apart: the terms overlap almost fully and either may be the larger.
        a = randomNormal(bExp + cExp - 0x3FFF + random.below(7) - 3);
        break;
      default:
        // Up to 150 apart, more than the 113 bits of the format, so the smaller term may lie
        // wholly below the last place and affect just rounding and the inexact flag.
        a = randomNormal(bExp + cExp - 0x3FFF + random.below(300) - 150);
        break;
    }
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
      std::uint32_t flags;
      const Exact exact = mulSubOf(operandOf(a), operandOf(b), operandOf(c));
      Value expected = roundExact(exact, float128Range, mode, flags);
      // Exactly equal magnitudes give a zero with a's sign.
      if (exact.n.isZero()) expected.sign = extractFloat128Sign(a) != 0;
      SoftFloatStatus status = makeStatus(mode);
      const float128 got = float128_mulSub(a, b, c, &status);
      ASSERT_TRUE(sameValue(valueOf(got), expected))
          << hexText(a) << " - " << hexText(b) << " x " << hexText(c) << " mode " << mode << " got " << hexText(got);
      ASSERT_EQ(status.raisedFlags, flags) << hexText(a) << " - " << hexText(b) << " x " << hexText(c) << " mode "
                                           << mode << " flags " << flagsText(status.raisedFlags);
    }
  }
}
