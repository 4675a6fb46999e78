// The x87 support on floatx80 values: the transcendental routines at the edges of their
// series, tables and quadrants, and the partial remainder with its condition codes.
#include <gtest/gtest.h>

#include "SoftFloatTestSupport.h"
#include "softFloat/X87PartialRemainder.h"
#include "softFloat/X87Transcendentals.h"

namespace {

const floatx80 halfPi = X80(0x3FFF, 0xC90FDAA22168C235ULL);
const floatx80 pi = X80(0x4000, 0xC90FDAA22168C235ULL);

floatx80 negative(floatx80 a) { return X80(a.high ^ 0x8000, a.low); }

TEST(X87Transcendentals, QuadrantsAndExactPoints) {
  struct Case {
    const char* what;
    floatx80 got;
    floatx80 want;
  };
  SoftFloatStatus status = makeStatus();
  const Case cases[] = {
      {"atan2 of (0, -5) is -pi/2", fpatanFloatx80(x80PlusZero, x80Int(-5), &status), negative(halfPi)},
      {"atan2 of (-1, +0) is pi", fpatanFloatx80(x80Int(-1), x80PlusZero, &status), pi},
      {"atan2 of (-1, -0) is -pi", fpatanFloatx80(x80Int(-1), x80MinusZero, &status), negative(pi)},
      {"atan2 of (1, 2^70) is pi/2", fpatanFloatx80(x80One, X80(0x4045, 0x8000000000000000ULL), &status), halfPi},
      {"atan2 of (-1, -2^70) is -pi/2", fpatanFloatx80(x80Int(-1), X80(0xC045, 0x8000000000000000ULL), &status),
       negative(halfPi)},
      {"log2 of 1 is 0", log2Floatx80(x80One, &status), x80PlusZero},
      {"log2 of 8 is 3", log2Floatx80(x80Int(8), &status), x80Int(3)},
      {"2^1 - 1 is 1", f2xm1Floatx80(x80One, &status), x80One},
      {"2^-1 - 1 is -0.5", f2xm1Floatx80(x80Int(-1), &status), X80(0xBFFE, 0x8000000000000000ULL)},
      {"log2(1 + 0) is 0", log2p1Floatx80(x80PlusZero, &status), x80PlusZero},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// atan(1/64) = 3FF8:FFFAAADDDB94D5BC; the series serves it, the CORDIC just above.
TEST(X87Transcendentals, AtanSeriesLimitAndJustAbove) {
  SoftFloatStatus status = makeStatus();
  const floatx80 at = fpatanFloatx80(x80Int(64), x80One, &status);
  // atan(1/64) = 0.015623728620476830...
  EXPECT_EQ(at.high, 0x3FF8);
  EXPECT_NEAR(double(at.low), double(0xFFFAAADDDB94D5BCULL), 4.0);
  const floatx80 above = fpatanFloatx80(X80(0x4004, 0xFFFFFFFFFFFFFFFEULL), x80One, &status);
  EXPECT_EQ(above.high, 0x3FF8);
  EXPECT_NEAR(double(above.low), double(at.low), 64.0) << "the CORDIC within 2^-58 of the series";
}

TEST(X87Transcendentals, SineIsOddAndCosineEven) {
  SoftFloatStatus status = makeStatus();
  for (floatx80 x : {X80(0x3FFE, 0x9A5F0C3F1F1E0000ULL), X80(0x4002, 0xA0E1A94D3C0B1234ULL),
                     X80(0x3FFF, 0xC8FF000000000000ULL), X80(0x4000, 0xC910000000000000ULL)}) {
    EXPECT_EQ(sinFloatx80(negative(x), &status), negative(sinFloatx80(x, &status))) << hexText(x);
    EXPECT_EQ(cosFloatx80(negative(x), &status), cosFloatx80(x, &status)) << hexText(x);
    floatx80 sine, cosine;
    sinCosFloatx80(x, &sine, &cosine, &status);
    EXPECT_EQ(sine, sinFloatx80(x, &status));
    EXPECT_EQ(cosine, cosFloatx80(x, &status));
  }
}

// Near the zeros of cosine and sine the fine tables keep the small results' leading bits (a
// dozen: the kernel's two terms still cancel):
// cos(pi/2 rounded) = -2.50827880633416601e-20 and sin(pi rounded) = -5.01655761266833202e-20
// (the rounding errors of pi/2 and pi).
TEST(X87Transcendentals, FineRegionsNearTheZeros) {
  SoftFloatStatus status = makeStatus();
  floatx80 c = cosFloatx80(halfPi, &status);
  EXPECT_EQ(c.high, 0xBFBD);
  EXPECT_NEAR(double(c.low), double(0xECE675D1FC8F8CBBULL), double(1ULL << 52)) << hexText(c);
  floatx80 s = sinFloatx80(pi, &status);
  EXPECT_EQ(s.high, 0xBFBE);
  EXPECT_NEAR(double(s.low), double(0xECE675D1FC8F8CBBULL), double(1ULL << 52)) << hexText(s);
}

struct RemainderCase {
  const char* what;
  floatx80 st0, st1;
  PartialRemainderType type;
  floatx80 result;
  X87ConditionCodes codes;  // with 7 for a code left alone
};

TEST(X87PartialRemainder, ResultsAndConditionCodes) {
  const RemainderCase cases[] = {
      {"FPREM of 7 by 2: quotient 3", x80Int(7), x80Int(2), fpremTruncatedQuotient, x80One, {0, 1, 0, 1}},
      {"FPREM1 of 7 by 2: quotient 4", x80Int(7), x80Int(2), fprem1NearestQuotient, x80Int(-1), {1, 0, 0, 0}},
      {"FPREM of -7 by 2", x80Int(-7), x80Int(2), fpremTruncatedQuotient, x80Int(-1), {0, 1, 0, 1}},
      {"FPREM of 5 by +infinity", x80Int(5), x80PlusInfinity, fpremTruncatedQuotient, x80Int(5), {0, 0, 0, 0}},
      {"FPREM of a denormal by -infinity", X80(0, 5), x80MinusInfinity, fpremTruncatedQuotient, X80(0, 5),
       {0, 0, 0, 0}},
      {"FPREM of 5 by 0", x80Int(5), x80PlusZero, fpremTruncatedQuotient, x80DefaultNaN, {7, 7, 0, 7}},
      {"FPREM of infinity by 3", x80PlusInfinity, x80Int(3), fprem1NearestQuotient, x80DefaultNaN, {7, 7, 0, 7}},
      {"FPREM of 0 by 3", x80PlusZero, x80Int(3), fpremTruncatedQuotient, x80PlusZero, {0, 0, 0, 0}},
      // The quotient 0x...A8 is exact here; a division rounded to 64 bits would give 0x...A9.
      {"FPREM quotient taken exactly", X80(0x3FFF + 35, 0xCECCD74466968740ULL), X80(0x3FFF, 0xF06C144A025B413FULL),
       fpremTruncatedQuotient, X80(0x3FFF, 0xF06C1447B56CFCD8ULL), {0, 0, 0, 0}},
  };
  for (const RemainderCase& c : cases) {
    X87ConditionCodes codes = {7, 7, 7, 7};
    floatx80 result = partialRemainderFloatx80(c.st0, c.st1, c.type, softFloatRoundNearestEven, 0, &codes);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(codes.c0, c.codes.c0) << c.what;
    EXPECT_EQ(codes.c1, c.codes.c1) << c.what;
    EXPECT_EQ(codes.c2, c.codes.c2) << c.what;
    EXPECT_EQ(codes.c3, c.codes.c3) << c.what;
  }
}

// Exponents 64 or more apart: a partial step with C2 set and the other codes kept; the
// steps repeated end at the full remainder.
TEST(X87PartialRemainder, PartialStepsReachTheRemainder) {
  floatx80 st0 = X80(0x3FFF + 100, 0x8000000000000000ULL);  // 2^100
  const floatx80 three = x80Int(3);
  X87ConditionCodes codes = {1, 0, 7, 1};
  floatx80 r = partialRemainderFloatx80(st0, three, fpremTruncatedQuotient, softFloatRoundNearestEven, 0, &codes);
  EXPECT_EQ(codes.c2, 1u);
  EXPECT_EQ(codes.c0, 1u);
  EXPECT_EQ(codes.c1, 0u);
  EXPECT_EQ(codes.c3, 1u);
  EXPECT_LT(r.high & 0x7FFF, 0x3FFF + 100 - 31);
  int steps = 1;
  while (codes.c2 == 1 && steps < 10) {
    r = partialRemainderFloatx80(r, three, fpremTruncatedQuotient, softFloatRoundNearestEven, 0, &codes);
    ++steps;
  }
  EXPECT_EQ(codes.c2, 0u);
  EXPECT_EQ(r, x80One) << "2^100 mod 3 is 1";
}

}  // namespace
