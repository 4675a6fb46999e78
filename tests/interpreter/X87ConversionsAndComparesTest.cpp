// The x87 routines the handlers share: rounding under the x87 rounding control, stores in
// every memory format, integer conversions, the BCD range, the compares, FABS, FCHS, FXAM
// and FXTRACT, and the safe point around every host math call.
#include <sys/mman.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <limits>

#include "X87RoutineBench.h"
#include "softFloat/SoftFloatNaN.h"
#include "utilities/common/HostMath.h"
#include "utilities/common/ScopedLink.h"

namespace x87ConversionsAndComparesTest {

namespace {

using interpbench::Bench;
using x87bench::widened;
typedef X86CompatibilityTag Tag;

// Subject address of the single page that SetUp maps readable and writable. A test outside the
// X87Conversions fixture must map it itself, as the death test does.
constexpr std::uint32_t DATA = 0x50000;
// Passed as the segment argument when the store should land at the offset as given; the tests that
// use it read back at the plain address.
constexpr RegisterID NO_SEGMENT = RegisterID(0);
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr double SMALLEST_DENORMAL = std::numeric_limits<double>::denorm_min();
// The same bits as INT64_MIN, so the result alone cannot tell a valid -2^63 from a failed
// conversion. The integer tests therefore check the invalid flag beside the value.
constexpr std::int64_t INT64_INDEFINITE = std::int64_t(0x8000000000000000ULL);

class X87Conversions : public x87bench::X87RoutineTest {
 protected:
  void SetUp() override {
    X87RoutineTest::SetUp();
    bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
  }
};

// Nearest is ties to even whatever the host's own mode; the others follow the control word.
TEST_F(X87Conversions, RoundDFollowsTheRoundingControlNotTheHostMode) {
  // Rounding control runs 0 nearest, 1 down, 2 up, 3 toward zero.
  struct Case {
    std::uint32_t rc;
    double value, expected;
  };
  // 2.5 and 3.5 together pin ties to even: 2.5 goes down to 2 and 3.5 goes up to 4, where rounding
  // halves away from zero would give 3 and 4. The negative rows separate down (-3) from toward
  // zero (-2), which agree for positive values.
  const Case cases[] = {{0, 2.5, 2.0}, {0, -2.5, -2.0}, {0, 3.5, 4.0}, {1, 2.5, 2.0},  {1, -2.5, -3.0},
                        {2, 2.5, 3.0}, {2, -2.5, -2.0}, {3, 2.5, 2.0}, {3, -2.5, -2.0}};
  for (int hostMode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    for (const Case& c : cases) {
      setRoundingControl(c.rc);
      // Set after the rounding control, so that the host mode under test is the one in force at
      // the call whatever the helper above did to it.
      std::fesetround(hostMode);
      EXPECT_EQ(x87()->x87RoundD(c.value), c.expected) << "rc " << c.rc << " value " << c.value << " host " << hostMode;
      // The routine may not leave the host mode changed, or host arithmetic that follows would
      // round differently.
      EXPECT_EQ(std::fegetround(), hostMode);
    }
  }
}

// Each format's bytes, with the integer indefinite for what does not fit; the bytes around
// the store are left alone.
TEST_F(X87Conversions, StoreResultWritesEachFormat) {
  struct Case {
    const char* name;
    // Integer formats are given by their width (16, 32, 64) and real formats by their fraction
    // bits: 23 for m32, 52 for m64, 63 for m80. So 32 and 23 both store four bytes but in
    // different encodings.
    X86SizeType type;
    std::uint32_t rc;
    double value;
    std::uint32_t bytes;
    std::uint64_t low, high;  // high: the bytes from the ninth on
  };
  // The range test belongs after rounding: -32768.5 rounded down is -32769, which no longer fits
  // 16 bits, and 2147483647.5 to nearest ties to the even 2147483648, one past the 32-bit limit.
  // At 2^62 doubles are 1024 apart, so 2^62 + 1024 is exact and shows that a 64-bit store keeps
  // every bit. 1 + 2^-30 is cut to 1.0 as a single under rounding toward zero.
  const Case cases[] = {
      {"m16 in range", 16, 0, -2.5, 2, 0xFFFE, 0},
      {"m16 too big", 16, 0, 40000.0, 2, 0x8000, 0},
      {"m16 NaN", 16, 0, QUIET_NAN, 2, 0x8000, 0},
      {"m16 infinity", 16, 0, -HUGE_VAL, 2, 0x8000, 0},
      {"m16 rounded out of range", 16, 1, -32768.5, 2, 0x8000, 0},
      {"m32 up", 32, 2, 1.25, 4, 2, 0},
      {"m32 too big", 32, 0, 3e9, 4, 0x80000000, 0},
      {"m32 NaN", 32, 0, QUIET_NAN, 4, 0x80000000, 0},
      {"m32 limit", 32, 0, 2147483647.0, 4, 0x7FFFFFFF, 0},
      {"m32 rounds out of range", 32, 0, 2147483647.5, 4, 0x80000000, 0},
      {"m32 real", 23, 0, 1.5, 4, 0x3FC00000, 0},
      {"m32 real rounded", 23, 3, 1.0 + std::ldexp(1.0, -30), 4, 0x3F800000, 0},
      {"m64 real", 52, 0, -2.0, 8, 0xC000000000000000ULL, 0},
      {"m80 real", 63, 0, -3.0, 10, 0xC000000000000000ULL, 0xC000},
      {"m64 int down", 64, 1, -2.5, 8, std::uint64_t(-3), 0},
      {"m64 int above 2^53", 64, 0, std::ldexp(1.0, 62) + 1024.0, 8, 0x4000000000000400ULL, 0},
      {"m64 int too big", 64, 0, 1e19, 8, 0x8000000000000000ULL, 0},
      {"m64 int NaN", 64, 0, QUIET_NAN, 8, 0x8000000000000000ULL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setRoundingControl(c.rc);
    // The store begins at DATA + 2 and the longest takes ten bytes, up to DATA + 11, so sixteen
    // filled bytes leave a guard on both sides of every format.
    for (std::uint32_t i = 0; i < 16; ++i) Bench::host(DATA)[i] = 0xAA;
    x87()->storeResultFP(DATA + 2, c.value, c.type, NO_SEGMENT);
    EXPECT_EQ(Bench::getLittle(DATA, 2), 0xAAAAu);
    // The value is compared at most eight bytes at a time. For m80 this is the significand; the
    // sign and exponent word is checked separately below.
    EXPECT_EQ(Bench::getLittle(DATA + 2, c.bytes < 8 ? c.bytes : 8), c.low);
    if (c.bytes > 8) {
      EXPECT_EQ(Bench::getLittle(DATA + 10, c.bytes - 8), c.high);
    }
    // The first byte past the store must still hold the fill, which catches a store that is too
    // wide, such as four bytes written for m16.
    EXPECT_EQ(Bench::host(DATA + 2 + c.bytes)[0], 0xAA);
  }
}

TEST_F(X87Conversions, StoresAddTheSegmentBase) {
  // With a base of 0x100 the store at offset DATA must land at DATA + 0x100.
  bench.setWord(REG_FS_BASE, 0x100);
  x87()->storeResultFP(DATA, 7.0, 32, REG_FS);
  EXPECT_EQ(Bench::getLittle(DATA + 0x100, 4), 7u);
  // The ten-byte write goes out in two parts, the significand and then the exponent word at +8,
  // and both must carry the base. The value is 4.0: exponent 0x4001 is 2 above the bias 0x3FFF.
  x87()->writeExtendedToMemory(DATA + 0x10, floatx80{0x8000000000000000ULL, 0x4001}, REG_FS);
  EXPECT_EQ(Bench::getLittle(DATA + 0x110, 8), 0x8000000000000000ULL);
  EXPECT_EQ(Bench::getLittle(DATA + 0x118, 2), 0x4001u);
  EXPECT_EQ(Bench::getLittle(DATA + 0x10, 8), 0u) << "the offset alone is not written";
}

TEST(X87ConversionsDeathTest, UnknownStoreTypeIsAnInternalError) {
  Bench bench;
  bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
  // 17 is none of the type codes the format table uses. EXPECT_EXIT runs the store in a child
  // process, so the exit with code 1 does not end the test program.
  EXPECT_EXIT(bench.interpreter->storeResultFP(DATA, 1.0, 17, NO_SEGMENT), ::testing::ExitedWithCode(1),
              "unimplemented size for storing: 17");
  EXPECT_EQ(Bench::getLittle(DATA, 8), 0u);
}

// NaNs, infinities and values that round beyond the 64-bit range give the indefinite; the
// test is on the rounded value, so 2^63 - 1/2 rounded down still fits.
TEST(X87IntegerConversions, OutOfRangeGivesTheIndefinite) {
  // The significand is 2^64 - 1 and exponent 0x403D scales it by 2^-1, giving 2^63 - 1/2. Down or
  // toward zero gives 2^63 - 1, the largest int64; nearest or up gives 2^63, which does not fit.
  const floatx80 justBelow = {0xFFFFFFFFFFFFFFFFULL, 0x403D};  // 2^63 - 1/2
  struct Case {
    const char* name;
    floatx80 value;
    std::uint32_t rc;
    std::int64_t expected;
    bool invalid;
  };
  const Case cases[] = {
      {"+inf", {0x8000000000000000ULL, 0x7FFF}, 0, INT64_INDEFINITE, true},
      {"-inf", {0x8000000000000000ULL, 0xFFFF}, 0, INT64_INDEFINITE, true},
      {"NaN", {0xC000000000000000ULL, 0x7FFF}, 0, INT64_INDEFINITE, true},
      {"2^63 - 1/2 down", justBelow, 1, INT64_MAX, false},
      {"2^63 - 1/2 toward zero", justBelow, 3, INT64_MAX, false},
      {"2^63 - 1/2 nearest", justBelow, 0, INT64_INDEFINITE, true},
      {"2^63 - 1/2 up", justBelow, 2, INT64_INDEFINITE, true},
      {"-2^63", {0x8000000000000000ULL, 0xC03E}, 0, INT64_MIN, false},
      {"-2.5 nearest", {0xA000000000000000ULL, 0xC000}, 0, -2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new status for each case, because raised flags would otherwise carry over and spoil the
    // invalid check. The case's rounding control goes in as the third member.
    SoftFloatStatus status = {0, 0, c.rc, 3};
    EXPECT_EQ(X86InterpreterCommon::extendedToInt64(c.value, &status), c.expected);
    EXPECT_EQ((status.raisedFlags & softFloatFlagInvalid) != 0, c.invalid);
    // Narrowing has its own status with rounding 0, so neither the case's rounding control nor
    // flags from the narrowing reach the conversion under test.
    SoftFloatStatus narrowing = {0, 0, 0, 3};
    double asDouble = x87::doubleOfBits(floatx80_to_float64(c.value, &narrowing));
    // The significand alone identifies the four 2^63 - 1/2 rows, as no other row has all bits set.
    // Narrowed to double they would become 2^63, a different input with different expected
    // results.
    if (c.value.low == justBelow.low) continue;  // no double between 2^63 - 1 and 2^63
    SoftFloatStatus doubleStatus = {0, 0, c.rc, 3};
    EXPECT_EQ(X86InterpreterCommon::doubleToInt64(asDouble, &doubleStatus), c.expected);
  }
  SoftFloatStatus status = {0, 0, 0, 3};
  // 9.3e18 is finite but above 2^63, about 9.22e18, so this covers the double form's range check
  // without an infinity or NaN.
  EXPECT_EQ(X86InterpreterCommon::doubleToInt64(9.3e18, &status), INT64_INDEFINITE);
}

// The limit is strict and on the magnitude, since eighteen decimal digits reach 10^18 - 1. Doubles
// near 10^18 are 128 apart, so the closest one below is 10^18 - 128; the 80-bit format holds every
// int64 exactly and can test 10^18 - 1 itself. A NaN counts as not below, so it is refused along
// with the values that are too large.
TEST(X87BcdLimit, BothFormsExcludeTenToTheEighteenth) {
  EXPECT_FALSE(X86InterpreterCommon::isBelowBcdLimitDouble(-1e19));
  EXPECT_FALSE(X86InterpreterCommon::isBelowBcdLimitDouble(1e18));
  EXPECT_TRUE(X86InterpreterCommon::isBelowBcdLimitDouble(-999999999999999872.0));  // the double below 10^18
  EXPECT_FALSE(X86InterpreterCommon::isBelowBcdLimitDouble(QUIET_NAN));
  EXPECT_FALSE(X86InterpreterCommon::isBelowBcdLimitExtended(widened(-1e19)));
  EXPECT_FALSE(X86InterpreterCommon::isBelowBcdLimitExtended(int64_to_floatx80(1000000000000000000LL)));
  EXPECT_TRUE(X86InterpreterCommon::isBelowBcdLimitExtended(int64_to_floatx80(-999999999999999999LL)));
  EXPECT_FALSE(X86InterpreterCommon::isBelowBcdLimitExtended(floatx80DefaultNaN()));
}

class X87Compares : public x87bench::X87RoutineTest {};

// Every relation through both forms of both compares. The EFLAGS forms clear OF, SF and AF;
// only the 80-bit condition-code form and the EFLAGS forms report an unordered compare in
// "fpIE"; a denormal operand sets "fpDE" in the condition-code forms.
TEST_F(X87Compares, RelationsGiveTheirFlagsAndCodes) {
  struct Case {
    const char* name;
    double a, b;
    std::uint32_t zfPfCf;  // as three binary digits
    std::uint32_t codes;   // C3 C2 C1 C0
    bool unordered, denormal;
  };
  // Each row states one relation of a to b in both encodings. "less" is CF alone (0b001) or C0
  // alone (0b0001), and "equal" is ZF or C3. Unordered sets all three EFLAGS bits, but its
  // condition codes are 0b1101 because C1 is cleared.
  const Case cases[] = {
      {"greater", 2.0, 1.0, 0b000, 0b0000, false, false},
      {"less", -1.0, 1.0, 0b001, 0b0001, false, false},
      {"equal", 1.0, 1.0, 0b100, 0b1000, false, false},
      {"zeros of both signs", -0.0, 0.0, 0b100, 0b1000, false, false},
      {"unordered", 1.0, QUIET_NAN, 0b111, 0b1101, true, false},
      {"NaN first", -QUIET_NAN, -HUGE_VAL, 0b111, 0b1101, true, false},
      {"denormal", SMALLEST_DENORMAL, 0.0, 0b000, 0b0000, false, true},
      {"infinities", -HUGE_VAL, HUGE_VAL, 0b001, 0b0001, false, false},
  };
  for (const Case& c : cases) {
    for (int form = 0; form < 4; ++form) {
      SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(form));
      // Everything starts at 1, so a flag the compare must clear reads 0 and one it must leave
      // alone still reads 1. "fpIE" and "fpDE" need the opposite start to show being set, which is
      // why they have their own table further down.
      for (RegisterID id : {REG_OF, REG_SF, REG_AF, REG_ZF, REG_PF, REG_CF, REG_FPIE, REG_FPDE, REG_FPC1})
        bench.setWord(id, 1);
      SoftFloatStatus status = {0, 0, 0, 3};
      floatx80 a = widened(c.a), b = widened(c.b);
      // A denormal double is normal in 80 bits: the 80-bit case uses the smallest 80-bit denormal.
      if (c.denormal) a = floatx80{1, 0};
      // Forms 0 and 1 are the EFLAGS compares, 2 and 3 the condition-code compares; within each
      // pair the first takes doubles and the second 80-bit values.
      switch (form) {
        case 0:
          x87()->compareDoubleToEflags(c.a, c.b);
          break;
        case 1:
          x87()->compareExtendedToEflags(a, b, &status);
          break;
        case 2:
          x87()->compareDoubleToConditionCodes(c.a, c.b);
          break;
        default:
          x87()->compareExtendedToConditionCodes(a, b, &status);
          break;
      }
      bool eflagsForm = form < 2;
      if (eflagsForm) {
        EXPECT_EQ(bench.word(REG_OF) | bench.word(REG_SF) | bench.word(REG_AF), 0u);
        // Packs the three flags into the digit order of the table, so that ZF = 1, PF = 0, CF = 0
        // reads as 0b100.
        EXPECT_EQ(bench.word(REG_ZF) << 2 | bench.word(REG_PF) << 1 | bench.word(REG_CF), c.zfPfCf);
        EXPECT_EQ(bench.word(REG_FPC1), 1u) << "condition codes untouched";
        EXPECT_EQ(bench.word(REG_FPDE), 1u) << "untouched";
      } else {
        EXPECT_EQ(conditionCodes(), c.codes);
        EXPECT_EQ(bench.word(REG_ZF) & bench.word(REG_OF), 1u) << "EFLAGS untouched";
      }
    }
  }
  // "fpIE" and "fpDE" on their own, from cleared words.
  struct FlagCase {
    int form;
    double a, b;
    std::uint32_t ie, de;
  };
  // Each row is form, a, b, then the expected "fpIE" and "fpDE". Forms 2 and 3 differ on a NaN:
  // the double one leaves "fpIE" at 0 and the 80-bit one sets it.
  const FlagCase flags[] = {{0, 1.0, QUIET_NAN, 1, 0}, {0, 1.0, 2.0, 0, 0},       {1, QUIET_NAN, 1.0, 1, 0},
                            {1, 2.0, 1.0, 0, 0},       {2, QUIET_NAN, 1.0, 0, 0}, {2, SMALLEST_DENORMAL, 1.0, 0, 1},
                            {3, QUIET_NAN, 1.0, 1, 0}, {3, 0.0, 1.0, 0, 0}};
  for (const FlagCase& f : flags) {
    SCOPED_TRACE(f.form);
    bench.setWord(REG_FPIE, 0);
    bench.setWord(REG_FPDE, 0);
    SoftFloatStatus status = {0, 0, 0, 3};
    if (f.form == 0) x87()->compareDoubleToEflags(f.a, f.b);
    if (f.form == 1) x87()->compareExtendedToEflags(widened(f.a), widened(f.b), &status);
    if (f.form == 2) x87()->compareDoubleToConditionCodes(f.a, f.b);
    if (f.form == 3) x87()->compareExtendedToConditionCodes(widened(f.a), widened(f.b), &status);
    EXPECT_EQ(bench.word(REG_FPIE), f.ie);
    EXPECT_EQ(bench.word(REG_FPDE), f.de);
  }
  // Form 3 cannot meet a denormal in the table above, because its operands are widened from
  // doubles and a denormal double widens to a normal value. Here the smallest 80-bit denormal is
  // passed directly.
  SoftFloatStatus status = {0, 0, 0, 3};
  bench.setWord(REG_FPDE, 0);
  x87()->compareExtendedToConditionCodes(floatx80{1, 0}, widened(1.0), &status);
  EXPECT_EQ(bench.word(REG_FPDE), 1u);
}

TEST_F(X87Compares, UnorderedRuleMarksOnlyNaNs) {
  // C1 is set beforehand to tell the two outcomes apart: an ordered pair leaves it at 1, while the
  // NaN pair writes all four codes and so clears it.
  bench.setWord(REG_FPC1, 1);
  // Infinity shares the maximum exponent with NaNs, so this pair checks that the exponent alone
  // does not count as unordered.
  x87()->flagUnorderedExtendedCompare(widened(1.0), widened(HUGE_VAL));
  EXPECT_EQ(conditionCodes(), 0b0010u) << "nothing changed";
  EXPECT_EQ(bench.word(REG_FPIE), 0u);
  x87()->flagUnorderedExtendedCompare(widened(1.0), floatx80{0xC000000000000001ULL, 0x7FFF});
  EXPECT_EQ(conditionCodes(), 0b1101u);
  EXPECT_EQ(bench.word(REG_FPIE), 1u);
}

class X87OneOperand : public x87bench::X87RoutineTest {};

TEST_F(X87OneOperand, AbsAndChsChangeTheSignAndKeepAnEmptyRegisterEmpty) {
  for (bool mode : {false, true}) {
    SCOPED_TRACE(mode ? "80-bit" : "double");
    useMode(mode);
    setStack({-2.0});
    x87()->doFabs();
    EXPECT_EQ(st(0), 2.0);
    // FABS has left 2.0, so three changes of sign go to -2, 2 and -2. The odd count makes a FCHS
    // that does nothing visible.
    x87()->doFchs();
    x87()->doFchs();
    x87()->doFchs();
    EXPECT_EQ(st(0), -2.0);
    useMode(mode);  // empty
    x87()->doFchs();
    EXPECT_EQ(depth(), 0u);
    // FCHS on the empty register records the underflow and leaves a NaN in the slot, but the depth
    // stays 0. The indefinite has its sign bit set, so a positive NaN shows that the sign change
    // was applied to it.
    EXPECT_EQ(x87()->x87Underflow, 1u);
    EXPECT_TRUE(std::isnan(st(0)));
    EXPECT_FALSE(std::signbit(st(0))) << "the indefinite with its sign changed";
  }
}

// FXAM's class and sign in both modes, and the 80-bit encodings a double cannot hold.
TEST_F(X87OneOperand, ExamineClassifiesTheTop) {
  struct Case {
    const char* name;
    double value;
    // C1 carries the sign and C3 C2 C0 the class: 010 normal, 100 zero, 110 denormal, 011
    // infinity, 001 NaN and 101 empty. So -infinity is 0b0111, the class 011 with C1 set.
    std::uint32_t codes;  // C3 C2 C1 C0
  };
  const Case cases[] = {
      {"normal", 0.75, 0b0100},         {"negative zero", -0.0, 0b1010}, {"denormal", SMALLEST_DENORMAL, 0b1100},
      {"-infinity", -HUGE_VAL, 0b0111}, {"NaN", QUIET_NAN, 0b0001},
  };
  for (bool mode : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode ? " 80-bit" : " double"));
      useMode(mode);
      // A denormal double is normal in 80 bits.
      if (mode && c.value == SMALLEST_DENORMAL) {
        setStackExtended({floatx80{0x0000000000000001ULL, 0}});
      } else {
        setStack({c.value});
      }
      x87()->doFxam();
      EXPECT_EQ(conditionCodes(), c.codes);
    }
    // Selecting the mode again empties the stack, so FXAM now meets an empty register.
    useMode(mode);
    x87()->doFxam();
    EXPECT_EQ(conditionCodes(), 0b1001u) << "an empty register is classed empty, C1 its stale contents' sign";
  }
  // With a nonzero exponent the top significand bit must be set; where it is clear the encoding is
  // unsupported and all class codes are 0, even with the exponent of an infinity or NaN. With a
  // zero exponent the value is classed as a denormal even if that bit is set.
  const struct {
    floatx80 value;
    std::uint32_t codes;
  } encodings[] = {{{0x4000000000000000ULL, 0x0001}, 0b0000},   // unnormal
                   {{0x8000000000000001ULL, 0x0000}, 0b1100},   // pseudo-denormal: a denormal
                   {{0x8000000000000001ULL, 0x8000}, 0b1110},   // and negative
                   {{0x0000000000000000ULL, 0x7FFF}, 0b0000},   // pseudo-infinity
                   {{0x4000000000000000ULL, 0x7FFF}, 0b0000},   // pseudo-NaN
                   {{0xC000000000000000ULL, 0xFFFF}, 0b0011}};  // the indefinite
  for (const auto& e : encodings) {
    useMode(true);
    setStackExtended({e.value});
    x87()->doFxam();
    EXPECT_EQ(conditionCodes(), e.codes) << std::hex << e.value.high << ":" << e.value.low;
  }
}

TEST_F(X87OneOperand, ExtractSplitsExponentAndSignificand) {
  struct Case {
    const char* name;
    double value;
    double exponent, significand;  // the new ST(1) and ST(0)
    std::uint32_t zeroDivide;
  };
  // The value equals the significand times 2 to the exponent: -8 is -1.0 * 2^3 and 0.75 is 1.5 *
  // 2^-1. A zero has no exponent, so it gives -infinity and the zero-divide flag while ST(0) keeps
  // the signed zero. An infinity gives +infinity as exponent whatever its own sign.
  const Case cases[] = {
      {"-8", -8.0, 3.0, -1.0, 0},
      {"+0", 0.0, -HUGE_VAL, 0.0, 1},
      {"-0", -0.0, -HUGE_VAL, -0.0, 1},
      {"+inf", HUGE_VAL, HUGE_VAL, HUGE_VAL, 0},
      {"-inf", -HUGE_VAL, HUGE_VAL, -HUGE_VAL, 0},
      {"0.75", 0.75, -1.0, 1.5, 0},
  };
  for (bool mode : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode ? " 80-bit" : " double"));
      useMode(mode);
      // Cleared for each case, so that the flag raised by a zero row does not show in the rows
      // after it.
      bench.setWord(REG_FPZE, 0);
      setStack({c.value});
      x87()->doFxtract();
      EXPECT_EQ(depth(), 2u);
      EXPECT_EQ(st(1), c.exponent);
      EXPECT_EQ(st(0), c.significand);
      // -0.0 and 0.0 compare equal, so the check above cannot see a lost sign; this one can.
      EXPECT_EQ(std::signbit(st(0)), std::signbit(c.significand));
      EXPECT_EQ(bench.word(REG_FPZE), c.zeroDivide);
    }
  }
  // Denormals are normalised first: the true exponent, a significand in [1, 2).
  useMode(false);
  // The value is -3 * 2^-1074, that is -1.5 * 2^-1073.
  setStack({-3 * SMALLEST_DENORMAL});
  x87()->doFxtract();
  EXPECT_EQ(st(1), -1073.0);
  EXPECT_EQ(st(0), -1.5);
  useMode(true);
  // A significand of 3 with a zero exponent field is 3 * 2^-16445, or 1.5 * 2^-16444. The result
  // must have its top bit set (0xC000000000000000) and the exponent 0x3FFF of a value in [1, 2).
  setStackExtended({floatx80{0x0000000000000003ULL, 0}});
  x87()->doFxtract();
  EXPECT_EQ(st(1), -16444.0);
  EXPECT_EQ(stExtended(0).low, 0xC000000000000000ULL);
  EXPECT_EQ(stExtended(0).high, 0x3FFF);
  // A NaN stays in ST(1) and is pushed again.
  useMode(false);
  setStack({QUIET_NAN});
  x87()->doFxtract();
  EXPECT_TRUE(std::isnan(st(0)) && std::isnan(st(1)));
  // A full stack: the push overflows.
  useMode(false);
  // ST(0) is 1.0 and is overwritten by its exponent 0 before the push. The push then finds no free
  // register, so the new ST(0) is a NaN instead of the significand.
  setStack({1, 2, 3, 4, 5, 6, 7, 8});
  x87()->doFxtract();
  EXPECT_TRUE(stackFault());
  EXPECT_EQ(st(1), 0.0) << "exponent of 1.0";
  EXPECT_TRUE(std::isnan(st(0)));
}

// Every host math call is a safe point: during the call the thread is marked so, and a
// signal that arrived meanwhile is serviced at the instruction's start before the routine
// writes anything. A delivery then leaves every register word, the tag and memory as they
// were.
TEST_F(X87Conversions, HostMathCallsAreSafePointsBeforeAnyWrite) {
  // Static so that the lambdas below can reach them without a capture. They outlast the test body,
  // so each pass must set the flag anew.
  static std::uint8_t flagDuringCall;
  static ThreadContext* context;
  context = bench.context;
  // Records the thread's mark during the call and returns the argument unchanged, so the test does
  // not depend on any real math result.
  auto mark = [](ThreadContext* c, double x) {
    flagDuringCall = context->inTranslator;
    return x;
  };
  ScopedLink sine(UtilitiesLinks::hostSin, mark);
  ScopedLink cosine(UtilitiesLinks::hostCos, mark);
  ScopedLink tangent(UtilitiesLinks::hostTan, mark);
  ScopedLink root(UtilitiesLinks::hostSqrt, mark);
  ScopedLink power(UtilitiesLinks::hostExp2, mark);
  ScopedLink logarithm(UtilitiesLinks::hostLog, mark);
  ScopedLink truncation(UtilitiesLinks::hostTrunc, mark);
  ScopedLink nearest(UtilitiesLinks::hostRoundNearest, mark);
  // The arctangent link takes two operands, so it needs its own recorder.
  ScopedLink arctangent(UtilitiesLinks::hostAtan2, [](ThreadContext*, double y, double) {
    flagDuringCall = context->inTranslator;
    return y;
  });
  const std::pair<const char*, std::function<void(X86InterpreterCommon*)>> routines[] = {
      {"FSIN", [](X86InterpreterCommon* x) { x->doFsin(); }},
      {"FSINCOS", [](X86InterpreterCommon* x) { x->doFsincos(); }},
      {"FPTAN", [](X86InterpreterCommon* x) { x->doFptan(); }},
      {"FSQRT", [](X86InterpreterCommon* x) { x->doFsqrt(); }},
      {"F2XM1", [](X86InterpreterCommon* x) { x->doF2xm1(); }},
      {"FPATAN", [](X86InterpreterCommon* x) { x->doFpatan(); }},
      {"FYL2X", [](X86InterpreterCommon* x) { x->doFyl2x(); }},
      {"FYL2XP1", [](X86InterpreterCommon* x) { x->doFyl2xp1(); }},
      {"FSCALE", [](X86InterpreterCommon* x) { x->doFscale(); }},
      {"FIST m32, nearest", [](X86InterpreterCommon* x) { x->storeResultFP(DATA, 2.5, 32, NO_SEGMENT); }},
      {"FISTP m64", [](X86InterpreterCommon* x) { x->storeResultFP(DATA, 2.5, 64, NO_SEGMENT); }},
  };
  for (const auto& routine : routines) {
    SCOPED_TRACE(routine.first);
    useMode(false);
    // Two operands serve every routine in the list, including those that read ST(1). 0.5 is also
    // within the range of F2XM1, which takes -1 to 1.
    setStack({0.5, 2.0});
    bench.setWord(REG_FPCW, x87bench::INITIAL_CONTROL_WORD);
    // C2 starts at 1 so that a routine which clears it before its host call changes the snapshot
    // and fails.
    bench.setWord(REG_FPC2, 1);
    x87()->instructionStart = 0x8049000;
    bench.scriptInterrupts(true);
    // Cleared first, so that a 1 seen during the call can come from the routine alone.
    bench.context->inTranslator = 0;
    flagDuringCall = 0;
    // The tag, the registers and the bytes at DATA are recorded after all setup and just before
    // the call, so any difference afterwards is the routine's own early write. The eight marker
    // bytes lie where the two FIST rows would store.
    std::uint64_t tag = x87()->runningTag;
    std::vector<std::uint32_t> before = bench.snapshot();
    Bench::putLittle(DATA, 0x1122334455667788ULL, 8);
    SubjectExecutionState restartedAt;
    bool restarted = bench.catchRestart([&] { routine.second(x87()); }, &restartedAt);
    // Stops the test if the routine ran to its end, because it would then have written its results
    // and the comparisons below would mean nothing.
    ASSERT_TRUE(restarted);
    EXPECT_EQ(flagDuringCall, 1u);
    // Must hold before the element is read below. One delivery is expected for each routine,
    // including those that could make more than one host call.
    ASSERT_EQ(bench.interruptCalls.size(), 1u);
    EXPECT_EQ(bench.interruptCalls[0].reason, 14);
    // The state handed over must carry the tag from before the instruction and the instruction's
    // own address, since execution resumes there and runs the instruction again from the
    // beginning.
    EXPECT_EQ(bench.interruptCalls[0].state.tag.value(), tag);
    EXPECT_EQ(bench.interruptCalls[0].state.address, 0x8049000u);
    EXPECT_EQ(restartedAt.address, 0x8049000u);
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(x87()->runningTag, tag);
    EXPECT_EQ(Bench::getLittle(DATA, 8), 0x1122334455667788ULL);
  }
}

}  // namespace

}  // namespace x87ConversionsAndComparesTest
