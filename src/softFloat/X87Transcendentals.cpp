#include "softFloat/X87Transcendentals.h"

#include "softFloat/SoftFloatArithmetic.h"
#include "softFloat/SoftFloatComparisons.h"
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/SoftFloatRemainder.h"
#include "softFloat/SoftFloatRounding.h"
#include "softFloat/X87MathTables.h"

namespace {

constexpr floatx80 x80(std::uint16_t high, std::uint64_t low) { return floatx80{low, high}; }

const floatx80 ONE = x80(0x3FFF, 0x8000000000000000ULL);
const floatx80 ZERO = x80(0, 0);
const floatx80 LN2 = x80(0x3FFE, 0xB17217F7D1CF79ACULL);
const floatx80 TWO_OVER_LN2 = x80(0x4000, 0xB8AA3B295C17F0BCULL);
const floatx80 TWO_MINUS_SQRT2 = x80(0x3FFE, 0x95F619980C4336F8ULL);
const floatx80 PI = x80(0x4000, 0xC90FDAA22168C235ULL);
const floatx80 HALF_PI = x80(0x3FFF, 0xC90FDAA22168C235ULL);
const floatx80 MINUS_HALF_PI = x80(0xBFFF, 0xC90FDAA22168C235ULL);
const floatx80 ATAN_SERIES_LIMIT = x80(0x3FF9, 0x8000000000000000ULL);
const floatx80 LOG_SERIES_LIMIT = x80(0x3FF0, 0xD1B71758E2196800ULL);
const floatx80 EXP_SERIES_LIMIT = x80(0x3FF1, 0xD1B71758E2196800ULL);
// Exponent at which |y / x| is 2^67: the angle is then +-pi/2 to the last bit.
constexpr int ATAN_HUGE_QUOTIENT_EXPONENT = 16450;
constexpr int EXPONENT_BIAS = 16383;

// The four soft-float operations with one status, in the order written.
class Steps {
 public:
  explicit Steps(SoftFloatStatus* status) : status(status) {}
  floatx80 add(floatx80 a, floatx80 b) const { return floatx80_add(a, b, status); }
  floatx80 sub(floatx80 a, floatx80 b) const { return floatx80_sub(a, b, status); }
  floatx80 mul(floatx80 a, floatx80 b) const { return floatx80_mul(a, b, status); }
  floatx80 div(floatx80 a, floatx80 b) const { return floatx80_div(a, b, status); }
  bool le(floatx80 a, floatx80 b) const { return floatx80_le(a, b, status) != 0; }
  bool lt(floatx80 a, floatx80 b) const { return floatx80_lt(a, b, status) != 0; }
  // The grid index of a table: (x truncated toward zero), kept inside the table so that a
  // rounding at the top end cannot read past it.
  int index(floatx80 x, int entries) const {
    int i = floatx80_to_int32_round_to_zero(x, status);
    return i < 0 ? 0 : (i >= entries ? entries - 1 : i);
  }
  SoftFloatStatus* status;
};

floatx80 small(int n) { return int32_to_floatx80(n); }
floatx80 magnitude(floatx80 a) { return x80(a.high & 0x7FFF, a.low); }
floatx80 negated(floatx80 a) { return x80(a.high ^ 0x8000, a.low); }
bool isZero(floatx80 a) { return (a.high & 0x7FFF) == 0 && a.low == 0; }

// log2(1 + x) by four terms of its series, for |x| <= 0.00005.
floatx80 log2p1Series(floatx80 x, const Steps& f) {
  floatx80 x2 = f.mul(x, x);
  floatx80 sum = f.sub(x, f.div(x2, small(2)));
  floatx80 x3 = f.mul(x2, x);
  sum = f.add(sum, f.div(x3, small(3)));
  floatx80 x4 = f.mul(x3, x);
  sum = f.sub(sum, f.div(x4, small(4)));
  return f.div(sum, LN2);
}

// log2(1 + x) from the table value at the grid point g below x: log2(1 + g) plus
// 2 atanh(z) / ln 2 with z = u / (2 (1 + g) + u), u = x - g.
floatx80 log2p1FromGrid(floatx80 x, const floatx80* grid, const floatx80* values, int i, const Steps& f) {
  floatx80 u = f.sub(x, grid[i]);
  floatx80 z = f.div(u, f.add(f.mul(small(2), f.add(grid[i], ONE)), u));
  floatx80 z2 = f.mul(z, z);
  floatx80 z3 = f.mul(z, z2);
  floatx80 z5 = f.mul(z3, z2);
  floatx80 s = f.add(f.add(z, f.div(z3, small(3))), f.div(z5, small(5)));
  return f.add(values[i], f.mul(s, TWO_OVER_LN2));
}

// x in [0, 1).
floatx80 log2p1Table500(floatx80 x, const Steps& f) {
  int i = f.index(f.mul(f.sub(x, x87LogGrid[0]), small(500)), 500);
  return log2p1FromGrid(x, x87LogGrid, x87LogValues, i, f);
}

// x in [sqrt(2)/2 - 1, 1 - sqrt(2)/2).
floatx80 log2p1Table390(floatx80 x, const Steps& f) {
  int i = f.index(f.div(f.mul(f.sub(x, x87Log1pGrid[0]), small(390)), TWO_MINUS_SQRT2), 390);
  return log2p1FromGrid(x, x87Log1pGrid, x87Log1pValues, i, f);
}

// The terms r^n / n! for n = 2..last added in turn to `sum`, each from the one before.
floatx80 addExponentialTerms(floatx80 sum, floatx80 r, int last, const Steps& f) {
  floatx80 term = r;
  for (int n = 2; n <= last; ++n) {
    term = f.mul(term, f.div(r, small(n)));
    sum = f.add(sum, term);
  }
  return sum;
}

floatx80 exp2m1Series(floatx80 x, const Steps& f) {
  floatx80 r = f.mul(x, LN2);
  return addExponentialTerms(r, r, 7, f);
}

// x in [-1, 1]: 2^g e - 1 with e = 1 + r + ... + r^6 / 720 and r = (x - g) ln 2, taken as
// 2^g (e - 1) + (2^g - 1): the last subtraction is exact, and small results near x = 0 keep
// their low bits, which 2^g e - 1 would cancel away. A negative x takes the grid point
// above it, so that both terms have its sign and do not cancel either.
floatx80 exp2m1Table(floatx80 x, const Steps& f) {
  int i = f.index(f.div(f.mul(f.add(x, ONE), small(400)), small(2)), 401);
  if (extractFloatx80Sign(x) && i < 400 && f.lt(x87ExpGrid[i], x)) ++i;
  floatx80 r = f.mul(f.sub(x, x87ExpGrid[i]), LN2);
  floatx80 eMinusOne = addExponentialTerms(r, r, 6, f);
  return f.add(f.mul(x87ExpValues[i], eMinusOne), f.sub(x87ExpValues[i], ONE));
}

// |x| reduced to [0, 2 pi): the reduced angle r80, the main grid interval k below it and
// the offset d = r80 - grid[k].
struct ReducedAngle {
  floatx80 d;
  floatx80 r80;
  int k;
};

ReducedAngle reduceTrigArgument(floatx80 x, const Steps& f) {
  float128 a = floatx80_to_float128(magnitude(x), f.status);
  float128 r = float128_rem(a, x87TwoPi128, f.status);
  if (extractFloat128Sign(r) != extractFloat128Sign(a)) r = float128_add(r, x87TwoPi128, f.status);
  ReducedAngle reduced;
  reduced.r80 = float128_to_floatx80(r, f.status);
  float128 scaled = float128_div(float128_mul(r, int32_to_float128(840), f.status), x87TwoPi128, f.status);
  int k = float128_to_int32_round_to_zero(scaled, f.status);
  reduced.k = k < 0 ? 0 : (k > 839 ? 839 : k);
  reduced.d = f.sub(reduced.r80, x87AngleGrid[reduced.k]);
  return reduced;
}

// cos d and sin d by their series to d^6 and d^7, the terms d^n / n! each from the one before.
struct SeriesOfOffset {
  floatx80 cosine;
  floatx80 sine;
};

SeriesOfOffset seriesOf(floatx80 d, const Steps& f) {
  floatx80 t[8];
  t[1] = d;
  for (int n = 2; n <= 7; ++n) t[n] = f.mul(t[n - 1], f.div(d, small(n)));
  SeriesOfOffset series;
  series.cosine = f.sub(f.add(f.sub(ONE, t[2]), t[4]), t[6]);
  series.sine = f.sub(f.add(f.sub(d, t[3]), t[5]), t[7]);
  return series;
}

// cos(a + d) = cos a cos d - sin a sin d, with sin a and cos a from the tables at j.
floatx80 cosKernel(floatx80 d, const floatx80* sines, const floatx80* cosines, int j, const Steps& f) {
  SeriesOfOffset series = seriesOf(d, f);
  return f.add(f.mul(sines[j], negated(series.sine)), f.mul(cosines[j], series.cosine));
}

// sin(a + d) = sin a cos d + cos a sin d.
floatx80 sinKernel(floatx80 d, const floatx80* sines, const floatx80* cosines, int j, const Steps& f) {
  SeriesOfOffset series = seriesOf(d, f);
  return f.add(f.mul(sines[j], series.cosine), f.mul(cosines[j], series.sine));
}

// A region of the reduced angle where the main grid is too coarse, with its own grid.
struct FineRegion {
  floatx80 low;
  floatx80 high;
  floatx80 width;
  int intervals;
  const floatx80* grid;
  const floatx80* sines;
  const floatx80* cosines;
};

const floatx80 COSINE_WIDTH = x80(0x3FF6, 0x902DE00D1B700000ULL);
const floatx80 SINE_WIDTH = x80(0x3FF6, 0x8F861A60D4600000ULL);
const FineRegion COSINE_REGIONS[] = {
    {x80(0x3FFF, 0xC8EBEDFA43FE6000ULL), x80(0x3FFF, 0xC93404EA4A8C1800ULL), COSINE_WIDTH, 100,
     x87GridCosineNearHalfPi, x87SineOfGridCosineNearHalfPi, x87CosineOfGridCosineNearHalfPi},
    {x80(0x4001, 0x96C2E8CFA1B3F91AULL), x80(0x4001, 0x96D4EE8BA357671AULL), COSINE_WIDTH, 329,
     x87GridCosineNearThreeHalvesPi, x87SineOfGridCosineNearThreeHalvesPi, x87CosineOfGridCosineNearThreeHalvesPi},
};
const FineRegion SINE_REGIONS[] = {
    {x80(0x4000, 0xC8FDF3B645A1C800ULL), x80(0x4000, 0xC921D53CDDD6E000ULL), SINE_WIDTH, 363, x87GridSineNearPi,
     x87SineOfGridSineNearPi, x87CosineOfGridSineNearPi},
    {x80(0x4001, 0xC906E72C3385451AULL), x80(0x4001, 0xC918D7EF7F9FD11AULL), SINE_WIDTH, 363, x87GridSineNearTwoPi,
     x87SineOfGridSineNearTwoPi, x87CosineOfGridSineNearTwoPi},
};

typedef floatx80 (*Kernel)(floatx80, const floatx80*, const floatx80*, int, const Steps&);

// The kernel over the fine grid of the region holding the reduced angle, else over the
// main grid.
template <std::size_t N>
floatx80 trigPart(const ReducedAngle& reduced, const FineRegion (&regions)[N], Kernel kernel, const Steps& f) {
  for (const FineRegion& region : regions) {
    if (f.lt(region.low, reduced.r80) && f.lt(reduced.r80, region.high)) {
      int j = f.index(f.div(f.mul(f.sub(reduced.r80, region.low), small(region.intervals)), region.width),
                      region.intervals);
      return kernel(f.sub(reduced.r80, region.grid[j]), region.sines, region.cosines, j, f);
    }
  }
  return kernel(reduced.d, x87SineOfGrid, x87CosineOfGrid, reduced.k, f);
}

floatx80 cosPart(const ReducedAngle& reduced, const Steps& f) {
  return trigPart(reduced, COSINE_REGIONS, cosKernel, f);
}

// The reduction works on |x|; sine is odd.
floatx80 sinPart(floatx80 x, const ReducedAngle& reduced, const Steps& f) {
  floatx80 sine = trigPart(reduced, SINE_REGIONS, sinKernel, f);
  return extractFloatx80Sign(x) ? negated(sine) : sine;
}

// x * 2^-i by the exponent field; zero stays zero.
floatx80 scaledDown(floatx80 a, int i) {
  if (isZero(a)) return a;
  return x80(std::uint16_t(a.high - i), a.low);
}

// A finite non-zero value's exponent and significand, a subnormal's normalised (its
// exponent may then fall below 1).
struct Unpacked {
  int exponent;
  std::uint64_t significand;
};

Unpacked unpacked(floatx80 a) {
  Unpacked u{extractFloatx80Exp(a), a.low};
  if (u.exponent == 0) normalizeFloatx80Subnormal(a.low, u.exponent, u.significand);
  return u;
}

floatx80 atan2Core(floatx80 x, floatx80 y, floatx80 q, const Steps& f) {
  floatx80 r;
  if (f.le(magnitude(q), ATAN_SERIES_LIMIT)) {
    floatx80 t = f.div(y, magnitude(x));
    floatx80 t2 = f.mul(t, t);
    floatx80 term = t;
    r = t;
    for (int n = 3; n <= 9; n += 2) {
      term = f.mul(term, t2);
      floatx80 part = f.div(term, small(n));
      r = (n % 4 == 3) ? f.sub(r, part) : f.add(r, part);
    }
  } else {
    // CORDIC in vectoring mode on X = |x| and Y = y, both scaled by the same power of two
    // so that the smaller exponent becomes the bias.
    Unpacked ux = unpacked(x);
    Unpacked uy = unpacked(y);
    int shift = EXPONENT_BIAS - (ux.exponent < uy.exponent ? ux.exponent : uy.exponent);
    floatx80 bigX = packFloatx80(0, ux.exponent + shift, ux.significand);
    floatx80 bigY = packFloatx80(extractFloatx80Sign(y), uy.exponent + shift, uy.significand);
    r = ZERO;
    for (int i = 0; i <= 64; ++i) {
      floatx80 xStep = scaledDown(bigX, i);
      floatx80 yStep = scaledDown(bigY, i);
      if (f.le(bigY, ZERO)) {
        bigX = f.sub(bigX, yStep);
        bigY = f.add(bigY, xStep);
        r = f.sub(r, x87CordicAngles[i]);
      } else {
        bigX = f.add(bigX, yStep);
        bigY = f.sub(bigY, xStep);
        r = f.add(r, x87CordicAngles[i]);
      }
    }
  }
  if (extractFloatx80Sign(x)) r = extractFloatx80Sign(y) ? negated(f.add(PI, r)) : f.sub(PI, r);
  return r;
}

}  // namespace

floatx80 f2xm1Floatx80(floatx80 x, SoftFloatStatus* status) {
  Steps f(status);
  return f.lt(magnitude(x), EXP_SERIES_LIMIT) ? exp2m1Series(x, f) : exp2m1Table(x, f);
}

floatx80 log2Floatx80(floatx80 x, SoftFloatStatus* status) {
  Steps f(status);
  floatx80 e = int32_to_floatx80(extractFloatx80Exp(x) - EXPONENT_BIAS);
  floatx80 m = x80(std::uint16_t((x.high & 0x8000) | EXPONENT_BIAS), x.low);
  floatx80 t = f.sub(m, ONE);
  floatx80 fraction = f.le(magnitude(t), LOG_SERIES_LIMIT) ? log2p1Series(t, f) : log2p1Table500(t, f);
  return f.add(e, fraction);
}

floatx80 log2p1Floatx80(floatx80 x, SoftFloatStatus* status) {
  Steps f(status);
  return f.le(magnitude(x), LOG_SERIES_LIMIT) ? log2p1Series(x, f) : log2p1Table390(x, f);
}

floatx80 sinFloatx80(floatx80 x, SoftFloatStatus* status) {
  Steps f(status);
  return sinPart(x, reduceTrigArgument(x, f), f);
}

floatx80 cosFloatx80(floatx80 x, SoftFloatStatus* status) {
  Steps f(status);
  return cosPart(reduceTrigArgument(x, f), f);
}

void sinCosFloatx80(floatx80 x, floatx80* sine, floatx80* cosine, SoftFloatStatus* status) {
  Steps f(status);
  ReducedAngle reduced = reduceTrigArgument(x, f);
  *sine = sinPart(x, reduced, f);
  *cosine = cosPart(reduced, f);
}

floatx80 fptanFloatx80(floatx80 x, SoftFloatStatus* status) {
  Steps f(status);
  ReducedAngle reduced = reduceTrigArgument(x, f);
  return f.div(sinPart(x, reduced, f), cosPart(reduced, f));
}

floatx80 fpatanFloatx80(floatx80 x, floatx80 y, SoftFloatStatus* status) {
  Steps f(status);
  floatx80 q = f.div(y, x);
  if (extractFloatx80Exp(q) >= ATAN_HUGE_QUOTIENT_EXPONENT) return extractFloatx80Sign(y) ? MINUS_HALF_PI : HALF_PI;
  return atan2Core(x, y, q, f);
}
