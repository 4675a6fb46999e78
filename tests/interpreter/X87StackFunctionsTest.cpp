// The x87 functions of the stack top, in double and 80-bit mode: the trigonometric family
// with its range test, square root, 2^x - 1, the arctangent and logarithms that pop into
// ST(1), scaling and the partial remainders with their condition codes.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "X87RoutineBench.h"

namespace x87StackFunctionsTest {

namespace {

using x87bench::widened;

// Its sign bit is clear, which is how expectValue tells it from INDEFINITE. As an operand the
// cases mostly use -QUIET_NAN, because in 80-bit mode expectValue accepts only the negative
// pattern.
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
// The real indefinite: what an invalid operation on operands that are not NaNs gives.
const double INDEFINITE = -QUIET_NAN;
// conditionCodes() gives at most 0b1111 while each flag word is 0 or 1, so 0xFF cannot be mistaken
// for a real expectation.
constexpr std::uint32_t ANY = 0xFF;
// Condition codes C3 C2 C1 C0 as binary digits; ANY when the case does not look.
constexpr std::uint32_t C2 = 0b0100;
// The passes of run() that a case takes part in. The single-mode values serve operands whose
// result differs: F2XM1 of 2 gives 3 in double mode but leaves 2 in 80-bit mode.
enum Modes { BOTH, DOUBLE_ONLY, EXTENDED_ONLY };

// Table-driven checks of the routines called directly, without the decoder. A test lists Case
// rows, run() plays each on a freshly emptied stack, and expectValue compares each remaining slot
// by the rules of the live mode.
class X87Functions : public x87bench::X87RoutineTest {
 protected:
  // A pointer to member, so that a table row can name its routine and run() can call it on the
  // bench's interpreter.
  typedef void (X86InterpreterCommon::*Routine)();

  // One row of a table: operands, routine and the complete state expected afterwards. The same row
  // serves both modes unless `modes` narrows it.
  struct Case {
    const char* name;
    Routine routine;
    std::vector<double> stack;     // ST(0) first
    // Its length is checked against the stack depth, so it also states the pushes and pops: FPTAN
    // of 0.5 has one operand and two results, FYL2X of 8, 3, 5 has three operands and two results.
    std::vector<double> expected;  // the whole stack afterwards, ST(0) first
    std::uint32_t codes;           // C3 C2 C1 C0, or ANY
    std::uint32_t invalid;         // "fpIE" afterwards (cleared before)
    Modes modes;
    // Not used when the expected value is a NaN, an infinity or a zero; those are compared exactly
    // or by pattern.
    double tolerance;  // relative; 0 for exact
  };

  // A NaN expected matches the negative indefinite in 80-bit mode; in double mode
  // INDEFINITE matches only the indefinite itself, QUIET_NAN any NaN.
  void expectValue(double expected, std::uint32_t i, double tolerance) {
    // NaNs are handled first because a NaN equals nothing, itself included, so the comparisons
    // further down could not succeed.
    if (std::isnan(expected)) {
      if (extended) {
        // Sign set, exponent all ones, and only the top two significand bits set. The raw register
        // is read because narrowing to a double would drop the low significand bits.
        EXPECT_EQ(stExtended(i).high, 0xFFFF) << "ST(" << i << ")";
        EXPECT_EQ(stExtended(i).low, 0xC000000000000000ULL) << "ST(" << i << ")";
      } else if (std::signbit(expected)) {
        std::uint64_t bits;
        double value = st(i);
        // The bits are compared as an integer, since comparing the NaN as a double would fail even
        // for the right pattern.
        std::memcpy(&bits, &value, sizeof bits);
        EXPECT_EQ(bits, 0xFFF8000000000000ULL) << "ST(" << i << ") = " << value;
      } else {
        EXPECT_TRUE(std::isnan(st(i))) << "ST(" << i << ") = " << st(i);
      }
    } else if (tolerance == 0 || std::isinf(expected) || expected == 0) {
      // Infinities and zeros come here even with a tolerance: the difference of two equal
      // infinities is a NaN, and a relative margin around zero has no width.
      EXPECT_EQ(st(i), expected) << "ST(" << i << ")";
      // -0.0 == 0.0 holds, so the sign needs its own check; without it FSIN of -0 could return +0
      // unnoticed.
      EXPECT_EQ(std::signbit(st(i)), std::signbit(expected)) << "ST(" << i << ")";
    } else {
      // The margin scales with the result: 9.0 at 2^-51 allows about 4e-15. In 80-bit mode st()
      // has already rounded the value to a double.
      EXPECT_NEAR(st(i), expected, std::fabs(expected) * tolerance) << "ST(" << i << ")";
    }
  }

  // Plays one case in each mode it applies to. useMode must come before setStack, because it
  // empties the stack and sets `extended`, by which setStack chooses the kind of push.
  void run(const Case& c) {
    for (bool mode : {false, true}) {
      if ((c.modes == DOUBLE_ONLY && mode) || (c.modes == EXTENDED_ONLY && !mode)) continue;
      SCOPED_TRACE(std::string(c.name) + (mode ? " in 80-bit mode" : " in double mode"));
      useMode(mode);
      setStack(c.stack);
      // useMode does not touch these words, so they are cleared here; otherwise a flag left by the
      // previous case could satisfy or spoil the checks below.
      for (RegisterID id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE}) bench.setWord(id, 0);
      (x87()->*c.routine)();
      // Fatal, unlike the other checks: a wrong depth leaves run() before slots that may be empty
      // are read. The calling test still goes on to its next case.
      ASSERT_EQ(depth(), c.expected.size());
      for (std::uint32_t i = 0; i < c.expected.size(); ++i) expectValue(c.expected[i], i, c.tolerance);
      if (c.codes != ANY) {
        EXPECT_EQ(conditionCodes(), c.codes);
      }
      EXPECT_EQ(bench.word(REG_FPIE), c.invalid);
      EXPECT_FALSE(stackFault());
    }
  }
};

// Operands of magnitude 2^63 or more stay as they are with C2 set, and FSINCOS and FPTAN then push
// nothing. Within range, FSINCOS leaves the cosine above the sine and FPTAN leaves 1.0 above the
// tangent.
TEST_F(X87Functions, Trigonometric) {
  const double limit = 9223372036854775808.0;  // 2^63
  // About 4.4e-16, twice the double epsilon, which allows a result to differ from the host
  // library's by a few units in the last place.
  const double tight = std::ldexp(1.0, -51);
  const Case cases[] = {
      {"FSIN 1e19", &X86InterpreterCommon::doFsin, {1e19}, {1e19}, C2, 0, BOTH, 0},
      {"FCOS -1e19", &X86InterpreterCommon::doFcos, {-1e19}, {-1e19}, C2, 0, BOTH, 0},
      {"FSINCOS 2^63", &X86InterpreterCommon::doFsincos, {limit}, {limit}, C2, 0, BOTH, 0},
      {"FPTAN -2^63", &X86InterpreterCommon::doFptan, {-limit}, {-limit}, C2, 0, BOTH, 0},
      {"FSIN 0.5", &X86InterpreterCommon::doFsin, {0.5}, {std::sin(0.5)}, 0, 0, BOTH, tight},
      {"FCOS 0.5", &X86InterpreterCommon::doFcos, {0.5, 7.0}, {std::cos(0.5), 7.0}, 0, 0, BOTH, tight},
      {"FSINCOS 0.5", &X86InterpreterCommon::doFsincos, {0.5}, {std::cos(0.5), std::sin(0.5)}, 0, 0, BOTH, tight},
      {"FPTAN 0.5", &X86InterpreterCommon::doFptan, {0.5}, {1.0, std::tan(0.5)}, 0, 0, BOTH, tight},
      {"FSIN -0", &X86InterpreterCommon::doFsin, {-0.0}, {-0.0}, 0, 0, BOTH, 0},
      {"FCOS 0", &X86InterpreterCommon::doFcos, {0.0}, {1.0}, 0, 0, BOTH, 0},
      {"FPTAN -0", &X86InterpreterCommon::doFptan, {-0.0}, {1.0, -0.0}, 0, 0, BOTH, 0},
      {"FSINCOS 0", &X86InterpreterCommon::doFsincos, {0.0}, {1.0, 0.0}, 0, 0, BOTH, 0},
      {"FSIN inf", &X86InterpreterCommon::doFsin, {HUGE_VAL}, {QUIET_NAN}, 0, 1, BOTH, 0},
      {"FSINCOS -inf", &X86InterpreterCommon::doFsincos, {-HUGE_VAL}, {QUIET_NAN, QUIET_NAN}, 0, 1, BOTH, 0},
      {"FPTAN inf", &X86InterpreterCommon::doFptan, {HUGE_VAL}, {QUIET_NAN, QUIET_NAN}, 0, 1, BOTH, 0},
      {"FCOS NaN", &X86InterpreterCommon::doFcos, {-QUIET_NAN}, {QUIET_NAN}, 0, 1, BOTH, 0},
      {"FSINCOS NaN", &X86InterpreterCommon::doFsincos, {-QUIET_NAN}, {QUIET_NAN, QUIET_NAN}, 0, 1, BOTH, 0},
      {"FPTAN NaN", &X86InterpreterCommon::doFptan, {-QUIET_NAN}, {QUIET_NAN, QUIET_NAN}, 0, 1, BOTH, 0},
  };
  for (const Case& c : cases) run(c);
}

// Pushing onto a full stack overflows: the stack fault and the indefinite.
TEST_F(X87Functions, TrigonometricPushOverflowsAFullStack) {
  for (bool mode : {false, true}) {
    for (Routine routine : {&X86InterpreterCommon::doFsincos, &X86InterpreterCommon::doFptan}) {
      useMode(mode);
      // Eight values occupy every register, with the operand 0.5 in ST(0), so the second result
      // has no free slot.
      setStack({0.5, 1, 2, 3, 4, 5, 6, 7});
      (x87()->*routine)();
      EXPECT_TRUE(stackFault()) << mode;
      // The push lands on the slot that held 7, which was already in use, so the number of used
      // slots does not grow.
      EXPECT_EQ(depth(), 8u);
      expectValue(QUIET_NAN, 0, 0);
      // The former ST(0) is now ST(1), and it still receives the sine or tangent although the push
      // overflowed.
      EXPECT_NEAR(st(1), routine == &X86InterpreterCommon::doFptan ? std::tan(0.5) : std::sin(0.5), 1e-15);
    }
  }
}

// The two-operand routines here pop, leaving the result where ST(1) was: FYL2X of 8, 3, 5 gives 3
// * log2(8) = 9 above the untouched 5. FPATAN takes the angle of ST(1) over ST(0), so signed zeros
// choose the quadrant: x = -0 and y = +0 give pi.
TEST_F(X87Functions, RootsPowersAndLogarithms) {
  const double tight = std::ldexp(1.0, -51);
  // Some rows are split by mode because the flags or results differ. FSQRT of -1 sets "fpIE" only
  // in double mode, and in 80-bit mode F2XM1 of 2 and FYL2XP1 of -2 hand back x itself. The wider
  // margin on F2XM1 of 0.5 allows for the subtraction: the rounding error of sqrt(2.0) weighs more
  // against 0.41 than against 1.41.
  const Case cases[] = {
      {"FSQRT 2.25", &X86InterpreterCommon::doFsqrt, {2.25}, {1.5}, ANY, 0, BOTH, 0},
      {"FSQRT -0", &X86InterpreterCommon::doFsqrt, {-0.0}, {-0.0}, ANY, 0, BOTH, 0},
      {"FSQRT -1 (80-bit: no flag)", &X86InterpreterCommon::doFsqrt, {-1.0}, {QUIET_NAN}, ANY, 0, EXTENDED_ONLY, 0},
      {"FSQRT -1", &X86InterpreterCommon::doFsqrt, {-1.0}, {INDEFINITE}, ANY, 1, DOUBLE_ONLY, 0},
      {"FSQRT NaN", &X86InterpreterCommon::doFsqrt, {QUIET_NAN}, {QUIET_NAN}, ANY, 1, DOUBLE_ONLY, 0},
      {"F2XM1 0.5", &X86InterpreterCommon::doF2xm1, {0.5}, {std::sqrt(2.0) - 1}, ANY, 0, BOTH, 2 * tight},
      {"F2XM1 -1", &X86InterpreterCommon::doF2xm1, {-1.0}, {-0.5}, ANY, 0, BOTH, tight},
      {"F2XM1 0.5 sets C1",
       &X86InterpreterCommon::doF2xm1,
       {0.5},
       {std::sqrt(2.0) - 1},
       0b0010,
       0,
       EXTENDED_ONLY,
       tight},
      {"F2XM1 2 out of range", &X86InterpreterCommon::doF2xm1, {2.0}, {2.0}, 0, 0, EXTENDED_ONLY, 0},
      {"F2XM1 2 in double mode", &X86InterpreterCommon::doF2xm1, {2.0}, {3.0}, ANY, 0, DOUBLE_ONLY, 0},
      {"F2XM1 -0", &X86InterpreterCommon::doF2xm1, {-0.0}, {-0.0}, ANY, 0, EXTENDED_ONLY, 0},
      {"F2XM1 -inf", &X86InterpreterCommon::doF2xm1, {-HUGE_VAL}, {-1.0}, 0, 0, BOTH, 0},
      {"F2XM1 +inf", &X86InterpreterCommon::doF2xm1, {HUGE_VAL}, {HUGE_VAL}, 0, 0, BOTH, 0},
      {"F2XM1 NaN", &X86InterpreterCommon::doF2xm1, {-QUIET_NAN}, {QUIET_NAN}, 0, 1, EXTENDED_ONLY, 0},
      {"FYL2X 8, 3", &X86InterpreterCommon::doFyl2x, {8.0, 3.0, 5.0}, {9.0, 5.0}, ANY, 0, BOTH, tight},
      {"FYL2X 0, 1", &X86InterpreterCommon::doFyl2x, {0.0, 1.0}, {-HUGE_VAL}, ANY, 0, BOTH, 0},
      {"FYL2X 0, -1", &X86InterpreterCommon::doFyl2x, {0.0, -1.0}, {HUGE_VAL}, ANY, 0, BOTH, 0},
      {"FYL2X -1, 1", &X86InterpreterCommon::doFyl2x, {-1.0, 1.0}, {INDEFINITE}, ANY, 0, BOTH, 0},
      {"FYL2X 0, 0", &X86InterpreterCommon::doFyl2x, {0.0, 0.0}, {QUIET_NAN}, ANY, 0, EXTENDED_ONLY, 0},
      {"FYL2X 0, -inf", &X86InterpreterCommon::doFyl2x, {0.0, -HUGE_VAL}, {HUGE_VAL}, ANY, 0, BOTH, 0},
      {"FYL2XP1 1, 3", &X86InterpreterCommon::doFyl2xp1, {1.0, 3.0}, {3.0}, ANY, 0, BOTH, tight},
      {"FYL2XP1 small", &X86InterpreterCommon::doFyl2xp1, {0.25, 2.0}, {2 * std::log2(1.25)}, ANY, 0, BOTH, tight},
      {"FYL2XP1 -0.75", &X86InterpreterCommon::doFyl2xp1, {-0.75, 1.0}, {-2.0}, ANY, 0, BOTH, tight},
      {"FYL2XP1 -0", &X86InterpreterCommon::doFyl2xp1, {-0.0, 3.0}, {-0.0}, ANY, 0, EXTENDED_ONLY, 0},
      {"FYL2XP1 -1", &X86InterpreterCommon::doFyl2xp1, {-1.0, 1.0}, {-HUGE_VAL}, ANY, 0, BOTH, 0},
      {"FYL2XP1 -2", &X86InterpreterCommon::doFyl2xp1, {-2.0, 1.0}, {-2.0}, ANY, 0, EXTENDED_ONLY, 0},
      {"FPATAN -0, +0", &X86InterpreterCommon::doFpatan, {-0.0, 0.0}, {M_PI}, ANY, 0, BOTH, 0},
      {"FPATAN +inf, -inf", &X86InterpreterCommon::doFpatan, {HUGE_VAL, -HUGE_VAL}, {-M_PI / 4}, ANY, 0, BOTH, 0},
      {"FPATAN -inf, 1", &X86InterpreterCommon::doFpatan, {-HUGE_VAL, 1.0}, {M_PI}, ANY, 0, BOTH, 0},
      {"FPATAN -inf, -inf",
       &X86InterpreterCommon::doFpatan,
       {-HUGE_VAL, -HUGE_VAL},
       {-3 * M_PI / 4},
       ANY,
       0,
       BOTH,
       tight},
      {"FPATAN 0, -2", &X86InterpreterCommon::doFpatan, {0.0, -2.0}, {-M_PI / 2}, ANY, 0, BOTH, 0},
      {"FPATAN -1, 0", &X86InterpreterCommon::doFpatan, {-1.0, -0.0}, {-M_PI}, ANY, 0, BOTH, 0},
      {"FPATAN 1, 1", &X86InterpreterCommon::doFpatan, {1.0, 1.0, 4.0}, {M_PI / 4, 4.0}, ANY, 0, BOTH, tight},
      {"FPATAN NaN", &X86InterpreterCommon::doFpatan, {-QUIET_NAN, 1.0}, {QUIET_NAN}, ANY, 1, EXTENDED_ONLY, 0},
  };
  for (const Case& c : cases) run(c);
}

// A denormal x is scaled into the normal range before its logarithm is taken.
TEST_F(X87Functions, LogarithmOfAnExtendedDenormal) {
  useMode(true);
  // Far below the smallest double, so the operand has to be given as raw 80-bit fields rather than
  // through setStack.
  setStackExtended({floatx80{0x0000000000000001ULL, 0}, widened(1.0)});  // 2^-16445
  x87()->doFyl2x();
  // The logarithm is a whole number that a double holds exactly, so no tolerance is needed.
  EXPECT_EQ(st(0), -16445.0);
}

TEST_F(X87Functions, SquareRootHonoursThePrecisionControlIn80BitMode) {
  useMode(true);
  bench.setWord(REG_FPCW, 0x007F);  // precision 24 bits, to nearest
  setStack({2.0});
  x87()->doFsqrt();
  // A 64-bit significand cut to 24 bits has its low 40 bits clear.
  EXPECT_EQ(stExtended(0).low & 0xFFFFFFFFFFULL, 0u);
  // The full root starts B504F3 33F9..., and the part cut off is below half a unit, so rounding to
  // nearest leaves B504F3.
  EXPECT_EQ(stExtended(0).low, 0xB504F30000000000ULL);
  bench.setWord(REG_FPCW, 0x037F);
  // Pushed above the first result without emptying the stack; only ST(0) is read afterwards.
  setStack({2.0});
  x87()->doFsqrt();
  EXPECT_EQ(stExtended(0).low, 0xB504F333F9DE6484ULL);
}

// ST(1) is truncated toward zero before it is used as the exponent: 3.7 counts as 3 and gives 8,
// -3.7 counts as -3 and gives 0.125. ST(1) itself stays on the stack unchanged.
TEST_F(X87Functions, Scale) {
  const Case cases[] = {
      {"1 by 3.7", &X86InterpreterCommon::doFscale, {1.0, 3.7}, {8.0, 3.7}, ANY, 0, BOTH, 0},
      {"1 by -3.7", &X86InterpreterCommon::doFscale, {1.0, -3.7}, {0.125, -3.7}, ANY, 0, BOTH, 0},
      {"-0 stays", &X86InterpreterCommon::doFscale, {-0.0, 5.0}, {-0.0, 5.0}, ANY, 0, BOTH, 0},
      {"by a NaN", &X86InterpreterCommon::doFscale, {1.0, -QUIET_NAN}, {QUIET_NAN, QUIET_NAN}, ANY, 0, BOTH, 0},
      {"by +inf", &X86InterpreterCommon::doFscale, {-3.0, HUGE_VAL}, {-HUGE_VAL, HUGE_VAL}, ANY, 0, BOTH, 0},
      {"by -inf", &X86InterpreterCommon::doFscale, {-3.0, -HUGE_VAL}, {-0.0, -HUGE_VAL}, ANY, 0, BOTH, 0},
      {"-1 by 2^70",
       &X86InterpreterCommon::doFscale,
       {-1.0, std::ldexp(1.0, 70)},
       {-HUGE_VAL, std::ldexp(1.0, 70)},
       ANY,
       0,
       BOTH,
       0},
      {"0 by +inf", &X86InterpreterCommon::doFscale, {0.0, HUGE_VAL}, {QUIET_NAN, HUGE_VAL}, ANY, 0, EXTENDED_ONLY, 0},
      {"inf by -inf",
       &X86InterpreterCommon::doFscale,
       {HUGE_VAL, -HUGE_VAL},
       {QUIET_NAN, -HUGE_VAL},
       ANY,
       0,
       EXTENDED_ONLY,
       0},
      {"inf by 1", &X86InterpreterCommon::doFscale, {-HUGE_VAL, 1.0}, {-HUGE_VAL, 1.0}, ANY, 0, BOTH, 0},
  };
  for (const Case& c : cases) run(c);
}

// Beyond the exponent range the 80-bit result follows the rounding control: a positive
// overflow gives the largest finite value toward minus infinity or zero, a negative one
// minus infinity whatever the control; underflow keeps a denormal toward minus infinity
// or zero and gives zero otherwise.
TEST_F(X87Functions, ScaleBeyondTheExponentRangeIn80BitMode) {
  // Exponent field 0x7FFE is the last one below infinity, here with every significand bit set.
  const floatx80 largest = {0xFFFFFFFFFFFFFFFFULL, 0x7FFE};
  for (std::uint32_t rc = 0; rc < 4; ++rc) {
    SCOPED_TRACE(rc);
    // Controls 1 (down) and 3 (toward zero) share this flag. It also selects the expectation for
    // the negative underflow below, where both keep the denormal.
    bool towardZero = rc == 1 || rc == 3;
    setRoundingControl(rc);
    useMode(true);
    // 2^20000 lies beyond the largest 80-bit exponent, 16383.
    setStack({1.0, 20000.0});
    x87()->doFscale();
    EXPECT_EQ(stExtended(0).high, towardZero ? largest.high : 0x7FFF);
    EXPECT_EQ(stExtended(0).low, towardZero ? largest.low : 0x8000000000000000ULL);
    useMode(true);
    // The scale itself is too large for a 64-bit integer, so this also covers a scale that cannot
    // simply be converted and added to the exponent.
    setStack({-1.0, std::ldexp(1.0, 70)});
    x87()->doFscale();
    EXPECT_EQ(stExtended(0).high, 0xFFFF);
    EXPECT_EQ(stExtended(0).low, 0x8000000000000000ULL);
    useMode(true);
    // 1.0 has exponent field 16383, and 16383 - 16384 = -1. Shifting 0x8000000000000000 right by 2
    // gives 0x2000000000000000, which with field 0 stands for 2^-16384.
    setStack({-1.0, -16384.0});  // exponent field -1: the significand shifted by 2
    x87()->doFscale();
    // The sign survives even when the significand becomes zero, so the result is then -0.
    EXPECT_EQ(stExtended(0).high, 0x8000);
    EXPECT_EQ(stExtended(0).low, towardZero ? 0x2000000000000000ULL : 0u);
  }
  // Exponent field 0 keeps the integer bit; a denormal is scaled by multiplication.
  setRoundingControl(0);
  useMode(true);
  // 16383 - 16383 = 0, the boundary between a normal exponent field and the shifted case above.
  setStack({1.0, -16383.0});
  x87()->doFscale();
  EXPECT_EQ(stExtended(0).high, 0);
  EXPECT_EQ(stExtended(0).low, 0x8000000000000000ULL);
  useMode(true);
  // The smallest denormal, 2^-16445, times 2^16445 is exactly 1, although 2^16445 is itself too
  // large for an 80-bit value.
  setStackExtended({floatx80{0x0000000000000001ULL, 0}, widened(16445.0)});
  x87()->doFscale();
  EXPECT_EQ(st(0), 1.0);
  useMode(true);
  setStackExtended({floatx80{0x0000000000000001ULL, 0}, widened(32000.0)});
  x87()->doFscale();
  // 2^-16445 * 2^32000 = 2^15555, whose exponent field is 16383 + 15555 = 31938. The product is in
  // range even though the scale factor is not.
  EXPECT_EQ(stExtended(0).high, 0x3FFF + 32000 - 16445);
  EXPECT_EQ(stExtended(0).low, 0x8000000000000000ULL);
}

// The low quotient bits appear in the codes: bit 0 in C1, bit 1 in C3, bit 2 in C0. 23 by 3 has
// quotient 7, which sets all three, 0b1011. FPREM truncates 5/3 to 1 and leaves 2; FPREM1 rounds
// it to 2 and leaves -1, with only C3 set.
TEST_F(X87Functions, PartialRemainders) {
  const Case cases[] = {
      {"FPREM 5, 3", &X86InterpreterCommon::doFprem, {5.0, 3.0}, {2.0, 3.0}, 0b0010, 0, BOTH, 0},
      {"FPREM1 5, 3", &X86InterpreterCommon::doFprem1, {5.0, 3.0}, {-1.0, 3.0}, 0b1000, 0, BOTH, 0},
      {"FPREM -5, 3", &X86InterpreterCommon::doFprem, {-5.0, 3.0}, {-2.0, 3.0}, 0b0010, 0, BOTH, 0},
      {"FPREM 23, 3", &X86InterpreterCommon::doFprem, {23.0, 3.0}, {2.0, 3.0}, 0b1011, 0, BOTH, 0},
      {"FPREM 1, 0", &X86InterpreterCommon::doFprem, {1.0, 0.0}, {QUIET_NAN, 0.0}, 0, 0, BOTH, 0},
      {"FPREM1 inf, 2", &X86InterpreterCommon::doFprem1, {HUGE_VAL, 2.0}, {QUIET_NAN, 2.0}, 0, 0, BOTH, 0},
      {"FPREM 7, inf", &X86InterpreterCommon::doFprem, {7.0, -HUGE_VAL}, {7.0, -HUGE_VAL}, 0, 0, BOTH, 0},
  };
  for (const Case& c : cases) run(c);
}

// 2^100 by 3 is reduced in steps, each with C2 = 1, until the last gives the remainder.
TEST_F(X87Functions, LargeQuotientsReduceInSteps) {
  for (bool mode : {false, true}) {
    SCOPED_TRACE(mode);
    useMode(mode);
    setStack({std::ldexp(1.0, 100), 3.0});
    x87()->doFprem();
    EXPECT_EQ(bench.word(REG_FPC2), 1u);
    // Even an incomplete step must make the dividend smaller, or repeating the instruction would
    // never finish.
    EXPECT_LT(st(0), std::ldexp(1.0, 100));
    int steps = 1;
    // Software repeats FPREM while C2 is set, and so does this loop. The limit of 10 ends it if C2
    // never clears, and the check after it then fails.
    while (bench.word(REG_FPC2) == 1 && steps < 10) {
      x87()->doFprem();
      ++steps;
    }
    EXPECT_EQ(bench.word(REG_FPC2), 0u);
    // 2 is -1 modulo 3 and 100 is even, so the remainder is 1. The incomplete steps must therefore
    // have kept the dividend's residue.
    EXPECT_EQ(st(0), 1.0) << "2^100 = 1 mod 3";
    EXPECT_GT(steps, 1);
  }
}

// The pair the remainder core does not compute: the dividend stays and C0-C3 are cleared.
TEST_F(X87Functions, RemainderOfADenormalByInfinityKeepsTheDenormal) {
  useMode(true);
  // The dividend is -5 * 2^-16445, which setStack could not supply because a double cannot hold
  // it.
  setStackExtended({floatx80{0x0000000000000005ULL, 0x8000}, widened(HUGE_VAL)});
  // Set to 1 beforehand, so that the final zero shows the routine cleared them rather than left
  // them alone.
  for (RegisterID id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3}) bench.setWord(id, 1);
  x87()->doFprem();
  // The raw fields are compared because st() would round this value to -0 and hide a lost
  // significand.
  EXPECT_EQ(stExtended(0).high, 0x8000);
  EXPECT_EQ(stExtended(0).low, 5u);
  EXPECT_EQ(conditionCodes(), 0u);
}

}  // namespace

}  // namespace x87StackFunctionsTest
