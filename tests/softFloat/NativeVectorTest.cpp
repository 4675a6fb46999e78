// The software floating point against vectors computed at build time by the x86-64 build
// machine's hardware (SSE, x87 and the compiler's __float128). Results must match bit
// for bit and flags must match, except for the documented classes where this unit
// differs on purpose: tininess (detected here before rounding, by the hardware after),
// NaN pairs on SSE and __float128 (they pick the first operand), and the out-of-range
// integer conversions whose result follows the unit's own table.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "SoftFloatTestSupport.h"
#include "softFloat/X87Transcendentals.h"

namespace {

// Parses the vector file once, then replays its lines through the unit and reports where results
// or flags differ. vectorFile() turns each line into a record, checkFamily() picks records by kind
// prefix, and checkers() maps the full kind to a function that decodes the hex fields, runs the
// operation and returns a text that is empty on agreement. Checkers compare the result first and
// the flags second, so a wrong result hides a flag difference on the same line. The transcendental
// test reads the same records but measures relative error instead of comparing bits.
struct Vector {
  std::string kind;
  std::uint32_t roundingMode;
  std::uint32_t precision;
  // Kept as hex text because the format depends on the kind. Two-operand kinds use a, b, result,
  // flags; one-operand kinds use a, result, flags; comparisons use a, b, EFLAGS, flags. The
  // checkers index without testing the size, so a line must carry all the fields of its kind.
  std::vector<std::string> fields;  // operands, results, flags
  int line;
};

// The present field separates two cases: with no file the tests skip, while a file without vectors
// for a family fails that family's count check.
struct VectorFile {
  bool present = false;
  std::string seed;
  std::vector<Vector> vectors;
};

// The static is filled by the first call and shared by every later one, so the file is parsed once
// per process and a later change of the environment variable has no effect.
const VectorFile& vectorFile() {
  static const VectorFile file = [] {
    VectorFile loaded;
    const char* buildDir = std::getenv("VEXA_BUILD_DIR");
    if (!buildDir) return loaded;
    std::ifstream in(std::string(buildDir) + "/tests/softFloat/softFloatVectors.txt");
    if (!in) return loaded;
    // Set as soon as the file opens, so an empty file counts as present and makes the tests fail
    // rather than skip.
    loaded.present = true;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
      // Counted before the line is interpreted, so the seed line is included and the number in a
      // failure message is the real line of the file.
      ++line;
      std::istringstream words(text);
      Vector vector;
      words >> vector.kind;
      // A seed line has no mode or precision columns, so it must be taken out before the numeric
      // reads below.
      if (vector.kind == "seed") {
        words >> loaded.seed;
        continue;
      }
      // These two columns are decimal, while the fields after them are hexadecimal.
      words >> vector.roundingMode >> vector.precision;
      std::string field;
      while (words >> field) vector.fields.push_back(field);
      vector.line = line;
      loaded.vectors.push_back(vector);
    }
    return loaded;
  }();
  return file;
}

std::uint64_t hex64(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }
// The field is four digits of sign and exponent, one separator character and the significand:
// 3FFF:8000000000000000 is 1.0. The separator is skipped without being checked, which is why the
// low part starts at index 5.
floatx80 hexX80(const std::string& text) { return X80(std::uint16_t(hex64(text.substr(0, 4))), hex64(text.substr(5))); }
// Sixteen digits for the high word, one separator at index 16, then the low word.
float128 hexF128(const std::string& text) { return F128(hex64(text.substr(0, 16)), hex64(text.substr(17))); }

// The unit raises underflow for tiny results that round up to the smallest normal; the
// hardware, detecting tininess after rounding, does not.
bool tininessClass(bool resultIsSmallestNormal, std::uint32_t soft, std::uint32_t hard) {
  // Only an added underflow is excused. If the hardware raised just inexact, the unit may raise
  // inexact and underflow; any other extra or absent flag still fails.
  return resultIsSmallestNormal && soft == (hard | softFloatFlagUnderflow) && (hard & softFloatFlagInexact);
}

// The sign is masked off, so both signs count. 0x00800000 is 2^-126, the value reached when a tiny
// result rounds up out of the subnormals.
bool smallestNormal32(float32 a) { return (a & 0x7FFFFFFF) == 0x00800000; }
bool smallestNormal64(float64 a) { return (a & 0x7FFFFFFFFFFFFFFFULL) == 0x0010000000000000ULL; }
// This format stores its integer bit, so the smallest normal has the top bit of the low word set;
// in the other formats the fraction is simply zero.
bool smallestNormalX80(floatx80 a) { return (a.high & 0x7FFF) == 1 && a.low == 0x8000000000000000ULL; }
bool smallestNormal128(float128 a) { return (a.high & 0x7FFFFFFFFFFFFFFFULL) == 0x0001000000000000ULL && a.low == 0; }

// One checker per kind: it computes with the unit and returns an empty string on
// agreement, else what differs.
using Checker = std::function<std::string(const Vector&)>;

std::string describe(const char* what, const std::string& expected, const std::string& got) {
  return std::string(what) + ": expected " + expected + ", got " + got;
}

// Always sixteen digits, so a 32-bit value prints with eight leading zeros.
std::string hexWord(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
  return text;
}

// The hardware's flags come first here, but tininessClass takes the unit's first, hence the
// swapped arguments. smallestNormalResult must describe the unit's result; passing false demands
// equal flags.
std::string compareFlags(std::uint32_t expected, std::uint32_t got, bool smallestNormalResult) {
  if (expected == got || tininessClass(smallestNormalResult, got, expected)) return "";
  return describe("flags", hexWord(expected), hexWord(got));
}

template <typename Op>
Checker binary32(Op op) {
  // The operation is captured by value because the checker is stored in a static table and
  // outlives this call.
  return [op](const Vector& v) {
    // A fresh status for each vector, so the raised flags belong to this one operation.
    SoftFloatStatus status = makeStatus(v.roundingMode, v.precision);
    // float32 holds the raw bits, so the comparison below is on bit patterns: +0 and -0 differ,
    // and so do two NaNs with different payloads.
    const float32 a = float32(hex64(v.fields[0])), b = float32(hex64(v.fields[1]));
    const float32 expected = float32(hex64(v.fields[2]));
    const float32 got = op(a, b, &status);
    // With two NaN operands the result is not compared, since the two sides may pick different
    // ones, but the flags still are. With a single NaN the result must match in full.
    const bool nanPair = float32_is_nan(a) && float32_is_nan(b);
    if (got != expected && !nanPair) return describe("result", hexWord(expected), hexWord(got));
    return compareFlags(std::uint32_t(hex64(v.fields[3])), status.raisedFlags, smallestNormal32(got));
  };
}

template <typename Op>
Checker binary64(Op op) {
  return [op](const Vector& v) {
    SoftFloatStatus status = makeStatus(v.roundingMode, v.precision);
    const float64 a = hex64(v.fields[0]), b = hex64(v.fields[1]);
    const float64 expected = hex64(v.fields[2]);
    const float64 got = op(a, b, &status);
    // The same exemption as in binary32: a pair of NaNs frees the result from the comparison, not
    // the flags.
    const bool nanPair = float64_is_nan(a) && float64_is_nan(b);
    if (got != expected && !nanPair) return describe("result", hexWord(expected), hexWord(got));
    return compareFlags(std::uint32_t(hex64(v.fields[3])), status.raisedFlags, smallestNormal64(got));
  };
}

template <typename Op>
Checker binaryX80(Op op) {
  return [op](const Vector& v) {
    // The vector's precision matters here, because x87 arithmetic can round the significand to
    // fewer than 64 bits.
    SoftFloatStatus status = makeStatus(v.roundingMode, v.precision);
    const floatx80 a = hexX80(v.fields[0]), b = hexX80(v.fields[1]);
    const floatx80 expected = hexX80(v.fields[2]);
    const floatx80 got = op(a, b, &status);
    // There is no NaN pair exemption: the unit must pick the same NaN as the x87, payload
    // included.
    if (got != expected) return describe("result", hexText(expected), hexText(got));
    return compareFlags(std::uint32_t(hex64(v.fields[3])), status.raisedFlags, smallestNormalX80(got));
  };
}

template <typename Op>
Checker binary128(Op op) {
  return [op](const Vector& v) {
    SoftFloatStatus status = makeStatus(v.roundingMode, v.precision);
    const float128 a = hexF128(v.fields[0]), b = hexF128(v.fields[1]);
    // The expected value is a quad in the two-word text form, and both words have to agree.
    const float128 expected = hexF128(v.fields[2]);
    const float128 got = op(a, b, &status);
    const bool nanPair = float128_is_nan(a) && float128_is_nan(b);
    if (got != expected && !nanPair) return describe("result", hexText(expected), hexText(got));
    return compareFlags(std::uint32_t(hex64(v.fields[3])), status.raisedFlags, smallestNormal128(got));
  };
}

// One overloaded name for the result formats, so that unary can print a result without knowing its
// type.
std::string hexTextOf(floatx80 a) { return hexText(a); }
std::string hexTextOf(float128 a) { return hexText(a); }
std::string hexTextOf(std::uint64_t a) { return hexWord(a); }
std::string hexTextOf(std::uint32_t a) { return hexWord(a); }

// A unary operation from one format (read by In) to another (compared as Out).
template <typename In, typename Out, typename Op, typename SmallestNormal>
Checker unary(In in, Out out, Op op, SmallestNormal smallestNormal) {
  return [in, out, op, smallestNormal](const Vector& v) {
    SoftFloatStatus status = makeStatus(v.roundingMode, v.precision);
    // The type of got comes from the operation, and Out must yield a type comparable with it. In
    // and Out may be different formats, as in a conversion.
    const auto got = op(in(v.fields[0]), &status);
    const auto expected = out(v.fields[1]);
    if (!(got == expected)) return describe("result", v.fields[1], hexTextOf(got));
    // The predicate sees the unit's result. Operations registered with noSmallest get no tininess
    // allowance, so their flags must be equal.
    return compareFlags(std::uint32_t(hex64(v.fields[2])), status.raisedFlags, smallestNormal(got));
  };
}

// Integer results: the hardware stores the integer indefinite where the unit's table
// gives the largest integer (positive operands or NaNs out of range).
template <typename In, typename Op>
Checker toInteger(In in, Op op, std::uint64_t indefinite, std::uint64_t largest, std::uint64_t mask) {
  return [in, op, indefinite, largest, mask](const Vector& v) {
    SoftFloatStatus status = makeStatus(v.roundingMode, v.precision);
    // Widening a negative 32-bit result sets the upper 32 bits, and the mask removes them: -1
    // becomes FFFFFFFFFFFFFFFF and then FFFFFFFF. The expected word is masked the same way.
    const std::uint64_t got = std::uint64_t(op(in(v.fields[0]), &status)) & mask;
    const std::uint64_t expected = hex64(v.fields[1]) & mask;
    const std::uint32_t expectedFlags = std::uint32_t(hex64(v.fields[2]));
    // All three conditions are needed. For 3000000000 to 32 bits the hardware gives 80000000 with
    // invalid and the unit 7FFFFFFF, which is accepted. For exactly -2^31 the hardware gives
    // 80000000 without invalid, so a unit answer of 7FFFFFFF would fail.
    const bool ownTable = got == largest && expected == indefinite && (expectedFlags & softFloatFlagInvalid);
    if (got != expected && !ownTable) return describe("result", hexWord(expected), hexWord(got));
    // An integer has no smallest normal, so the flags must be equal even where the result was
    // excused.
    return compareFlags(expectedFlags, status.raisedFlags, false);
  };
}

float32 readF32(const std::string& text) { return float32(hex64(text)); }
float64 readF64(const std::string& text) { return hex64(text); }
// Integer operands arrive as a raw 64-bit word; the lambdas in the table narrow it to the signed
// type that the conversion takes.
std::uint64_t readWord(const std::string& text) { return hex64(text); }
// The ellipsis accepts a result of whichever format unary passes, so one function serves them all.
bool noSmallest(...) { return false; }

// FCOMI / FUCOMI: the three relations of the unit against the flags CF, PF and ZF.
Checker compareChecker(bool quiet) {
  return [quiet](const Vector& v) -> std::string {
    const floatx80 a = hexX80(v.fields[0]), b = hexX80(v.fields[1]);
    const unsigned eflags = unsigned(hex64(v.fields[2]));
    const std::uint32_t expectedFlags = std::uint32_t(hex64(v.fields[3]));
    // An unordered comparison sets ZF, PF and CF together (0x45), so PF has to be tested first;
    // otherwise a NaN would read as both less and equal. 0x01 alone is less, 0x40 alone is equal,
    // and none of the three is greater.
    const bool unorderedPair = (eflags & 0x04) != 0;
    const bool less = !unorderedPair && (eflags & 0x01), equal = !unorderedPair && (eflags & 0x40);
    using Relation = int (*)(floatx80, floatx80, SoftFloatStatus*);
    const Relation lt = quiet ? floatx80_lt_quiet : floatx80_lt;
    const Relation le = quiet ? floatx80_le_quiet : floatx80_le;
    // The naming is reversed for equality: the plain floatx80_eq is the quiet one, while lt and le
    // signal unless the name says quiet.
    const Relation eq = quiet ? floatx80_eq : floatx80_eq_signaling;
    struct Case {
      const char* name;
      Relation relation;
      bool expected;
    } cases[] = {{"lt", lt, less}, {"le", le, less || equal}, {"eq", eq, equal}};
    for (const Case& c : cases) {
      // Each relation gets its own status because each must raise exactly the flags that the
      // single hardware instruction raised. The vector's rounding mode is not used.
      SoftFloatStatus status = makeStatus();
      const bool got = c.relation(a, b, &status) != 0;
      if (got != c.expected) return describe(c.name, c.expected ? "1" : "0", got ? "1" : "0");
      if (status.raisedFlags != expectedFlags) {
        return describe((std::string(c.name) + " flags").c_str(), hexWord(expectedFlags), hexWord(status.raisedFlags));
      }
    }
    return "";
  };
}

// Keys are full kinds, while the tests select by prefix, so a new kind in the file needs an entry
// here or the family that selects it fails. The integer to floatx80 loads take no status, so their
// lambdas ignore it and the vectors must expect no flags.
const std::map<std::string, Checker>& checkers() {
  static const std::map<std::string, Checker> table = {
      {"f32.add", binary32(float32_add)},
      {"f32.sub", binary32(float32_sub)},
      {"f32.mul", binary32(float32_mul)},
      {"f32.div", binary32(float32_div)},
      {"f32.sqrt", unary(readF32, readF32, float32_sqrt, smallestNormal32)},
      {"f64.add", binary64(float64_add)},
      {"f64.sub", binary64(float64_sub)},
      {"f64.mul", binary64(float64_mul)},
      {"f64.div", binary64(float64_div)},
      {"f64.sqrt", unary(readF64, readF64, float64_sqrt, smallestNormal64)},
      {"x80.add", binaryX80(floatx80_add)},
      {"x80.sub", binaryX80(floatx80_sub)},
      {"x80.mul", binaryX80(floatx80_mul)},
      {"x80.div", binaryX80(floatx80_div)},
      {"x80.sqrt", unary(hexX80, hexX80, floatx80_sqrt, smallestNormalX80)},
      {"f128.add", binary128(float128_add)},
      {"f128.sub", binary128(float128_sub)},
      {"f128.mul", binary128(float128_mul)},
      {"f128.div", binary128(float128_div)},
      {"f32.to_f64", unary(readF32, readF64, float32_to_float64, noSmallest)},
      {"f64.to_f32",
       unary(
           readF64, readF32, [](float64 a, SoftFloatStatus* s) { return float64_to_float32(a, s); }, smallestNormal32)},
      {"f64.to_i32", toInteger(readF64, float64_to_int32, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu)},
      {"f64.to_i32_rz", toInteger(readF64, float64_to_int32_round_to_zero, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu)},
      {"f64.to_i64", toInteger(readF64, float64_to_int64, 0x8000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL, ~0ULL)},
      {"f64.to_i64_rz",
       toInteger(readF64, float64_to_int64_round_to_zero, 0x8000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL, ~0ULL)},
      {"f32.to_i32", toInteger(readF32, float32_to_int32, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu)},
      {"f32.to_i64", toInteger(readF32, float32_to_int64, 0x8000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL, ~0ULL)},
      {"i64.to_f64",
       unary(
           readWord, readF64, [](std::uint64_t a, SoftFloatStatus* s) { return int64_to_float64(std::int64_t(a), s); },
           noSmallest)},
      {"i32.to_f32",
       unary(
           readWord, readF32, [](std::uint64_t a, SoftFloatStatus* s) { return int32_to_float32(std::int32_t(a), s); },
           noSmallest)},
      {"x80.fist32", toInteger(hexX80, floatx80_to_int32, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu)},
      {"x80.fist64", toInteger(hexX80, floatx80_to_int64, 0x8000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL, ~0ULL)},
      {"x80.fst32", unary(hexX80, readF32, floatx80_to_float32, smallestNormal32)},
      {"x80.fst64", unary(hexX80, readF64, floatx80_to_float64, smallestNormal64)},
      {"x80.fld32", unary(readF32, hexX80, float32_to_floatx80, noSmallest)},
      {"x80.fld64", unary(readF64, hexX80, float64_to_floatx80, noSmallest)},
      {"x80.fild32",
       unary(
           readWord, hexX80, [](std::uint64_t a, SoftFloatStatus*) { return int32_to_floatx80(std::int32_t(a)); },
           noSmallest)},
      {"x80.fild64",
       unary(
           readWord, hexX80, [](std::uint64_t a, SoftFloatStatus*) { return int64_to_floatx80(std::int64_t(a)); },
           noSmallest)},
      {"x80.fcomi", compareChecker(false)},
      {"x80.fucomi", compareChecker(true)},
      {"f128.to_f64", unary(hexF128, readF64, float128_to_float64, smallestNormal64)},
      {"f64.to_f128", unary(readF64, hexF128, float64_to_float128, noSmallest)},
      {"x80.rem", binaryX80(floatx80_rem)},
      {"x80.rint", unary(hexX80, hexX80, floatx80_round_to_int, noSmallest)},
  };
  return table;
}

// Runs every vector whose kind starts with one of the prefixes.
void checkFamily(std::initializer_list<const char*> prefixes) {
  const VectorFile& file = vectorFile();
  // The skip returns only from this function, so a test must do nothing after calling it.
  if (!file.present) GTEST_SKIP() << "no native vectors: they are made only on an x86-64 build machine";
  int checked = 0, failures = 0;
  for (const Vector& v : file.vectors) {
    bool wanted = false;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: x80.fst selects x80.fst32 but not x80.fist32.
    for (const char* prefix : prefixes) wanted = wanted || v.kind.rfind(prefix, 0) == 0;
    if (!wanted) continue;
    const auto checker = checkers().find(v.kind);
    // Returns on an unknown kind, ending the family's run before the end iterator could be
    // dereferenced.
    ASSERT_NE(checker, checkers().end()) << "no checker for " << v.kind;
    const std::string difference = checker->second(v);
    ++checked;
    // The order of the two conditions matters: failures grows only on a difference, and every
    // difference is counted though only the first 20 are printed.
    if (!difference.empty() && ++failures <= 20) {
      // More than three fields means a second operand; with exactly three, the second field is
      // already the expected result and is left out.
      ADD_FAILURE() << "line " << v.line << " (seed " << file.seed << "): " << v.kind << " rc " << v.roundingMode
                    << " pc " << v.precision << " operands " << v.fields[0]
                    << (v.fields.size() > 3 ? " " + v.fields[1] : std::string()) << ": " << difference;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << checked << " vectors";
  // Keeps a family from passing when the file holds no vector for it.
  EXPECT_GT(checked, 0);
}

}  // namespace

TEST(NativeVectors, Float32ArithmeticMatchesSse) {
  checkFamily({"f32.add", "f32.sub", "f32.mul", "f32.div", "f32.sqrt"});
}
TEST(NativeVectors, Float64ArithmeticMatchesSse) {
  checkFamily({"f64.add", "f64.sub", "f64.mul", "f64.div", "f64.sqrt"});
}
TEST(NativeVectors, Floatx80ArithmeticMatchesX87InEveryRoundingAndPrecision) {
  checkFamily({"x80.add", "x80.sub", "x80.mul", "x80.div", "x80.sqrt"});
}
TEST(NativeVectors, Float128ArithmeticMatchesCompilerQuad) {
  checkFamily({"f128.add", "f128.sub", "f128.mul", "f128.div"});
}
// The prefix f64.to_ also matches f64.to_f128, so that widening is checked here and not with the
// quad conversions below.
TEST(NativeVectors, ConversionsMatchSse) { checkFamily({"f32.to_", "f64.to_", "i64.to_", "i32.to_"}); }
// The four prefixes select eight kinds, a 32-bit and a 64-bit form of each.
TEST(NativeVectors, LoadsAndStoresMatchX87) { checkFamily({"x80.fist", "x80.fst", "x80.fld", "x80.fild"}); }
TEST(NativeVectors, ComparisonsMatchFcomiAndFucomi) { checkFamily({"x80.fcomi", "x80.fucomi"}); }
TEST(NativeVectors, Float128ConversionsMatchCompilerQuad) { checkFamily({"f128.to_"}); }
TEST(NativeVectors, RemainderMatchesRepeatedFprem1) { checkFamily({"x80.rem"}); }
TEST(NativeVectors, RoundToIntegerMatchesFrndint) { checkFamily({"x80.rint"}); }

// The transcendental routines against the x87 at round to nearest and 64-bit precision:
// within 2^-56 of the hardware's result, relatively. The worst error of each instruction
// is printed.
TEST(NativeVectors, TranscendentalsWithinTwoToTheMinus56OfX87) {
  static_assert(LDBL_MANT_DIG >= 64, "the comparison needs a long double wider than the floatx80 significand");
  const VectorFile& file = vectorFile();
  if (!file.present) GTEST_SKIP() << "no native vectors: they are made only on an x86-64 build machine";
  auto valueOf = [](floatx80 a) {
    // Taken as an integer, the significand has its integer bit at 2^63, hence the extra -63. For
    // 3FFF:8000000000000000 this is 2^63 x 2^-63 = 1.
    long double magnitude = std::ldexp(static_cast<long double>(a.low), (a.high & 0x7FFF) - 16383 - 63);
    return (a.high & 0x8000) ? -magnitude : magnitude;
  };
  typedef floatx80 (*Unary)(floatx80, SoftFloatStatus*);
  // One-operand routines only; x80t.fpatan takes two operands and is handled apart in the loop.
  const std::map<std::string, Unary> unary = {{"x80t.fsin", sinFloatx80},     {"x80t.fcos", cosFloatx80},
                                              {"x80t.fptan", fptanFloatx80},  {"x80t.f2xm1", f2xm1Floatx80},
                                              {"x80t.fyl2x", log2Floatx80},   {"x80t.fyl2xp1", log2p1Floatx80}};
  // A kind seen for the first time starts at 0.0, because operator[] value-initializes the entry.
  std::map<std::string, double> worst;
  int checked = 0, failures = 0;
  for (const Vector& v : file.vectors) {
    // The t keeps these kinds apart from the x80. prefixes, so no checkFamily call above selects
    // them.
    if (v.kind.rfind("x80t.", 0) != 0) continue;
    // Nearest rounding and 64-bit precision, whatever the vector's columns say. The raised flags
    // are not compared.
    SoftFloatStatus status = makeStatus();
    floatx80 got, want;
    if (v.kind == "x80t.fpatan") {
      got = fpatanFloatx80(hexX80(v.fields[0]), hexX80(v.fields[1]), &status);
      want = hexX80(v.fields[2]);
    } else {
      // Stops with the kind's name before at() would throw on an unknown one.
      ASSERT_EQ(unary.count(v.kind), 1u) << v.kind;
      got = unary.at(v.kind)(hexX80(v.fields[0]), &status);
      want = hexX80(v.fields[1]);
    }
    // Dividing by the hardware's result means that result must be finite and nonzero; a zero there
    // gives a NaN or an infinity, which counts as a failure below.
    double error = static_cast<double>(std::fabs((valueOf(got) - valueOf(want)) / valueOf(want)));
    worst[v.kind] = std::max(worst[v.kind], error);
    ++checked;
    // Written as a negated <= so that a NaN error fails too; error > limit would let it pass. Near
    // 1.0 the limit of 2^-56 is 128 units in the last place of a 64-bit significand.
    if (!(error <= std::ldexp(1.0, -56)) && ++failures <= 20)
      ADD_FAILURE() << "line " << v.line << ": " << v.kind << " of " << v.fields[0] << " gives " << hexText(got)
                    << ", the x87 " << hexText(want) << " (relative error " << error << ")";
  }
  // A kind whose results all agreed exactly has a worst error of 0 and prints as 2^-inf.
  for (const auto& entry : worst)
    std::printf("worst relative error of %s: 2^%.1f\n", entry.first.c_str(), std::log2(entry.second));
  EXPECT_EQ(failures, 0) << "of " << checked << " vectors";
  EXPECT_GT(checked, 0);
}
