// The x87 builders through the oracle harness with the x87 state compared: the compares
// into EFLAGS and the conditions read from them, FPTAN and FSINCOS with the TOP their
// successor is found with, and seeded random stacks in double mode and in 80-bit mode
// under each rounding control and, in 80-bit mode, each precision control.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "OracleHarness.h"
#include "irConstructor/Sx86-autogen/X86IRBlocks.h"
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"

namespace x87OracleTest {

namespace {

using oracle::OracleCase;
typedef std::vector<std::uint8_t> Bytes;
typedef X86CompatibilityTag Tag;

constexpr std::uint32_t ALL_FLAGS = 0x8D5;
constexpr std::uint16_t EXTENDED_BIAS = 0x3FFF;
constexpr int HOST_MODE[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

bool everyClassGenerated(const std::type_info&) { return true; }

std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// An 80-bit value of a double (exact: the significand widened, the exponent rebased).
void extendedOf(double value, std::uint16_t* signAndExponent, std::uint64_t* significand) {
  const std::uint64_t bits = bitsOf(value);
  const std::uint16_t sign = std::uint16_t(bits >> 48) & 0x8000;
  const std::uint32_t exponent = std::uint32_t(bits >> 52) & 0x7FF;
  const std::uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
  if (exponent == 0x7FF) {
    *signAndExponent = sign | 0x7FFF;
    *significand = 0x8000000000000000ull | fraction << 11;
  } else if (exponent == 0 && fraction == 0) {
    *signAndExponent = sign;
    *significand = 0;
  } else {
    // Normal doubles only here.
    *signAndExponent = std::uint16_t(sign | (exponent - 1023 + EXTENDED_BIAS));
    *significand = 0x8000000000000000ull | fraction << 11;
  }
}

// A stack of values from ST(0) down, at TOP `top`, with the registers in `empty` (ST
// indices) left empty; in the model asked for.
OracleCase stackCase(const std::string& name, const Bytes& code, std::uint32_t instructions, std::uint32_t top,
                     std::initializer_list<double> values, std::initializer_list<std::uint32_t> empty, bool extended,
                     std::uint32_t control = 0x37F) {
  OracleCase c;
  c.name = name + (extended ? " (80-bit)" : " (double)");
  c.code = code;
  c.instructions = instructions;
  c.x87 = true;
  c.flagMask = ALL_FLAGS;
  std::uint32_t valid = 0, i = 0;
  for (double value : values) {
    const std::uint32_t p = (top + i++) & 7;
    valid |= 1u << p;
    if (extended) {
      std::uint16_t high;
      std::uint64_t low;
      extendedOf(value, &high, &low);
      oracle::setExtendedSlot(&c, p, high, low);
    } else {
      oracle::setDoubleSlot(&c, p, bitsOf(value));
    }
  }
  for (std::uint32_t e : empty) valid &= ~(1u << ((top + e) & 7));
  c.tag = (std::uint64_t{top} << Tag::TOP_SHIFT) | (std::uint64_t{valid} << Tag::IN_USE_SHIFT) |
          (extended ? Tag::F80 : 0);
  c.registers.push_back({REG_FPCW, control});
  // OF, SF and AF start set, ZF, PF and CF opposite to most outcomes.
  for (std::uint32_t flag = 0; flag < 6; ++flag) c.registers.push_back({REG_OF + flag, 1});
  c.registers.push_back({REG_FPIE, 0});
  return c;
}

class X87Oracle : public oracle::OracleHarness {
 protected:
  X87Oracle() {
    dispatch16 = irDispatchBlock16;
    dispatch32 = irDispatchBlock32;
    rewriteBeforeEvaluating = true;
    std::fegetenv(&hostEnvironment);
  }
  ~X87Oracle() override { std::fesetenv(&hostEnvironment); }

  // The difference report of c run with the host rounding as the control word's RC asks
  // (the thread's rounding mode follows "fpcw").
  std::string differencesUnder(const OracleCase& c, std::uint32_t control) {
    entryRoundingControl = (control >> 10) & 3;
    std::fesetround(HOST_MODE[entryRoundingControl]);
    std::string report = differences(c);
    std::fesetround(FE_TONEAREST);
    entryRoundingControl = 0;
    return report;
  }

  std::fenv_t hostEnvironment;
  ScopedLink<decltype(FrontEndLinks::nodeClassGenerated)> generated{FrontEndLinks::nodeClassGenerated,
                                                                     &everyClassGenerated};
};

// FCOMI, FUCOMI, FCOMIP and FUCOMIP of ST(0) with ST(2): every relation, NaNs on either
// side, +0 against -0, an empty ST(2) and an empty ST(0) (unordered, "fpIE"), alone and
// followed in the block by readers of CF, ZF, PF and of a condition joining two of them.
TEST_F(X87Oracle, ComparesIntoEflagsAgreeWithTheInterpreter) {
  const double nan = std::nan("");
  const struct {
    const char* what;
    double a, b;
    std::initializer_list<std::uint32_t> empty;
  } relations[] = {
      {"greater", 2.5, -1.0, {}},  {"less", -2.5, 1.0, {}},  {"equal", 3.0, 3.0, {}},
      {"+0 with -0", 0.0, -0.0, {}}, {"NaN first", nan, 1.0, {}}, {"NaN second", 1.0, -nan, {}},
      {"ST(2) empty", 1.0, 1.0, {2}}, {"ST(0) empty", 1.0, 1.0, {0}},
  };
  const struct {
    const char* name;
    Bytes code;
  } forms[] = {{"fcomi", {0xDB, 0xF2}}, {"fucomi", {0xDB, 0xEA}}, {"fcomip", {0xDF, 0xF2}}, {"fucomip", {0xDF, 0xEA}}};
  // SETB AL; SETE CL; SETP DL; SETBE BL.
  const Bytes readers = {0x0F, 0x92, 0xC0, 0x0F, 0x94, 0xC1, 0x0F, 0x9A, 0xC2, 0x0F, 0x96, 0xC3};
  for (bool extended : {false, true}) {
    for (const auto& form : forms) {
      for (const auto& r : relations) {
        for (bool read : {false, true}) {
          Bytes code = form.code;
          if (read) code.insert(code.end(), readers.begin(), readers.end());
          const std::string name = std::string(form.name) + " " + r.what + (read ? " read" : "");
          const OracleCase c = stackCase(name, code, read ? 5 : 1, 5, {r.a, 7.0, r.b}, r.empty, extended);
          EXPECT_EQ(differences(c), "") << c.name;
        }
      }
    }
  }
}

// The sequences of a C library's compares: FCOMIP then FSTP ST(0) and JA, FLDZ; FCOMIP
// ST(3) and JB, FCOMIP ST(1) and JBE, each branch taken or not.
TEST_F(X87Oracle, CompareAndBranchSequencesAgreeWithTheInterpreter) {
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t instructions;
  } sequences[] = {
      {"fcomip st(1); fstp st(0); ja", {0xDF, 0xF1, 0xDD, 0xD8, 0x77, 0x02, 0x90, 0x90}, 3},
      {"fldz; fcomip st(3); jb", {0xD9, 0xEE, 0xDF, 0xF3, 0x72, 0x02, 0x90, 0x90}, 3},
      {"fcomip st(1); jbe; fchs", {0xDF, 0xF1, 0x76, 0x02, 0xD9, 0xE0, 0x90}, 3},
      {"fxch st(1); fchs; fxch st(1)", {0xD9, 0xC9, 0xD9, 0xE0, 0xD9, 0xC9, 0x90}, 3},
      // A C library's copysign: FXAM's C1 through FNSTSW AX and TEST AH.
      {"fxch st(1); fxam; fnstsw ax; fstp st(0); fabs; test ah,2; je; fchs",
       {0xD9, 0xC9, 0xD9, 0xE5, 0xDF, 0xE0, 0xDD, 0xD8, 0xD9, 0xE1, 0xF6, 0xC4, 0x02, 0x74, 0x02, 0xD9, 0xE0, 0x90},
       8},
      // Two blocks, the second entered with the first one's compare still lazy.
      {"fld1; fcomip st(1); ja; fldz; fcomip st(3); jb; fchs",
       {0xD9, 0xE8, 0xDF, 0xF1, 0x77, 0x08, 0xD9, 0xEE, 0xDF, 0xF3, 0x72, 0x02, 0xD9, 0xE0, 0x90, 0x90},
       7},
  };
  for (const auto& q : sequences) {
    for (double a : {-3.0, 3.0, 0.0}) {
      for (double b : {-1.0, 1.0, 0.0}) {
        const OracleCase c = stackCase(std::string(q.what) + " " + std::to_string(a) + " " + std::to_string(b), q.code,
                                       q.instructions, 4, {a, b, -b, 2.0}, {}, false);
        EXPECT_EQ(differences(c), "") << c.name;
      }
    }
  }
}

// FPTAN and FSINCOS in range push (TOP - 1 in the successor's tag); out of range (1e20)
// they set C2 and leave the stack; an infinity gives the indefinite and "fpIE"; a NaN
// passes through. Values whose results are exact in every model keep the comparison exact.
TEST_F(X87Oracle, PushingFunctionsLeaveTheSuccessorTheirTop) {
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    Bytes code;
  } forms[] = {{"fptan", {0xD9, 0xF2}}, {"fsincos", {0xD9, 0xFB}}};
  for (bool extended : {false, true}) {
    for (const auto& form : forms) {
      for (double x : {0.0, -0.0, 1e20, -1e20, infinity, std::nan("")}) {
        const OracleCase c = stackCase(std::string(form.name) + " " + std::to_string(x), form.code, 1, 3, {x, 2.0},
                                       {}, extended);
        EXPECT_EQ(differences(c), "") << c.name;
      }
    }
  }
}

// FSINCOS of 1.0 and of 1e20 then FSTP m64: the second block runs on the TOP the first one
// left.
TEST_F(X87Oracle, TheBlockAfterAPushingFunctionStoresFromItsTop) {
  const std::uint32_t data = singleinstruction::DATA;
  // FSINCOS; FSTP m64 [DATA].
  const Bytes code = {0xD9, 0xFB, 0xDD, 0x1D, std::uint8_t(data), std::uint8_t(data >> 8), std::uint8_t(data >> 16),
                      std::uint8_t(data >> 24)};
  for (bool extended : {false, true}) {
    for (double x : {0.0, 1e20}) {
      const OracleCase c = stackCase("fsincos " + std::to_string(x) + "; fstp", code, 2, 0, {x}, {}, extended);
      EXPECT_EQ(differences(c), "") << c.name;
    }
  }
}

// Seeded random stacks under each RC in double mode and each RC and PC in 80-bit mode: the
// register arithmetic, the compares into the condition codes and into EFLAGS, the moves
// and memory operands from the randomised window.
TEST_F(X87Oracle, RandomStatesAgreeUnderEachRoundingAndPrecisionControl) {
  const std::uint32_t data = singleinstruction::DATA;
  const auto memory = [data](std::uint8_t escape, std::uint8_t reg, std::uint32_t offset) {
    const std::uint32_t at = data + offset;
    return Bytes{escape, std::uint8_t(0x05 | reg << 3), std::uint8_t(at), std::uint8_t(at >> 8),
                 std::uint8_t(at >> 16), std::uint8_t(at >> 24)};
  };
  const std::vector<std::pair<const char*, Bytes>> forms = {
      {"fadd st(0),st(3)", {0xD8, 0xC3}},   {"fsub st(0),st(1)", {0xD8, 0xE1}}, {"fsubr st(0),st(2)", {0xD8, 0xEA}},
      {"fmul st(0),st(1)", {0xD8, 0xC9}},   {"fdiv st(0),st(2)", {0xD8, 0xF2}}, {"fdivr st(0),st(1)", {0xD8, 0xF9}},
      {"faddp st(2),st(0)", {0xDE, 0xC2}},  {"fsubp st(1),st(0)", {0xDE, 0xE9}}, {"fdivp st(3),st(0)", {0xDE, 0xF9}},
      {"fmulp st(1),st(0)", {0xDE, 0xC9}},  {"fld st(2)", {0xD9, 0xC2}},       {"fxch st(3)", {0xD9, 0xCB}},
      {"fst st(2)", {0xDD, 0xD2}},          {"fchs", {0xD9, 0xE0}},            {"fabs", {0xD9, 0xE1}},
      {"fsqrt", {0xD9, 0xFA}},              {"frndint", {0xD9, 0xFC}},         {"fcom st(1)", {0xD8, 0xD1}},
      {"fcompp", {0xDE, 0xD9}},             {"fcomi st(2)", {0xDB, 0xF2}},     {"fucomip st(1)", {0xDF, 0xE9}},
      {"fadd m64", memory(0xDC, 0, 8)},    {"fmul m32", memory(0xD8, 1, 4)},  {"fdivr m64", memory(0xDC, 7, 16)},
      {"fld m64", memory(0xDD, 0, 0)},     {"fst m64", memory(0xDD, 2, 8)},   {"fstp m32", memory(0xD9, 3, 4)},
      {"fild m32", memory(0xDB, 0, 12)},   {"fistp m32", memory(0xDB, 3, 0)}, {"fiadd m32", memory(0xDA, 0, 20)},
  };
  std::mt19937 random(20261215);
  const auto randomDouble = [&random]() {
    // Magnitudes from 2^-40 to 2^40, either sign, a random significand.
    const std::uint64_t exponent = 1023 - 40 + random() % 81;
    const std::uint64_t fraction = (std::uint64_t{random()} << 32 | random()) & 0xFFFFFFFFFFFFFull;
    const std::uint64_t bits = std::uint64_t{random() & 1} << 63 | exponent << 52 | fraction;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  };
  for (bool extended : {false, true}) {
    for (std::uint32_t rc = 0; rc < 4; ++rc) {
      // Precision control is not applied in double mode: the double model's cases keep 64 bits.
      const std::vector<std::uint32_t> precisions = extended ? std::vector<std::uint32_t>{0, 2, 3}
                                                             : std::vector<std::uint32_t>{3};
      for (std::uint32_t pc : precisions) {
        const std::uint32_t control = 0x7F | pc << 8 | rc << 10;
        for (const auto& [name, code] : forms) {
          const std::uint32_t top = random() % 8;
          const OracleCase base =
              stackCase(std::string(name) + " rc" + std::to_string(rc) + " pc" + std::to_string(pc), code, 1, top,
                        {randomDouble(), randomDouble(), randomDouble(), randomDouble()}, {}, extended, control);
          for (OracleCase c : oracle::randomStates(base, random(), 2)) {
            // The general registers of the random state, the x87 state of the base.
            c.registers.insert(c.registers.end(), base.registers.begin(), base.registers.end());
            EXPECT_EQ(differencesUnder(c, control), "") << c.name;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// FLDENV and FRSTOR in an 80-bit-model block under 64BIT_PLUS: the image's TOP 5 with
// registers 5 and 6 valid, or an all-empty tag word, becomes the successor's, which stays in
// the model; a constant pushed after them lands on the image's TOP. (The interpreter leaves
// the segment-prefixed forms to translation: the x87 switching program runs those.)
TEST_F(X87Oracle, EnvironmentLoadsInTheEightyBitModelUnder64BitPlus) {
  interpbench::Scoped<std::uint32_t> plus(&X87_PRECISION_TYPE, 2);
  const std::uint32_t image = singleinstruction::DATA + 0x100;
  const auto form = [image](std::uint8_t escape, std::uint8_t reg) {
    return Bytes{escape, std::uint8_t(0x05 | reg << 3), std::uint8_t(image), std::uint8_t(image >> 8),
                 std::uint8_t(image >> 16), std::uint8_t(image >> 24), 0xD9, 0xE8};  // then FLD1
  };
  for (bool restore : {false, true}) {
    for (std::uint32_t tagWord : {0xC3FFu, 0xFFFFu}) {
      const std::string name =
          std::string(restore ? "frstor" : "fldenv") + (tagWord == 0xFFFF ? " all empty" : " TOP 5, registers 5 and 6");
      OracleCase c = stackCase(name, form(restore ? 0xDD : 0xD9, 4), 2, 2, {1.5, -2.0, 3.0}, {}, true);
      const std::uint32_t words[] = {0xFFFF037F, 0xFFFF2900, 0xFFFF0000 | tagWord, 0, 0, 0, 0};
      for (std::uint32_t k = 0; k < 7; ++k) c.memory.push_back({image + 4 * k, 4, words[k]});
      // FRSTOR's eight register images, ST(0) first: 1 + k and its 80-bit exponent.
      for (std::uint32_t k = 0; restore && k < 8; ++k) {
        c.memory.push_back({image + 28 + 10 * k, 4, 0});
        c.memory.push_back({image + 32 + 10 * k, 4, 0x80000000u + (k << 27)});
        c.memory.push_back({image + 36 + 10 * k, 2, 0x3FFF});
      }
      EXPECT_EQ(differences(c), "") << c.name;
    }
  }
}

}  // namespace

}  // namespace x87OracleTest
