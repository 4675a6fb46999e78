// The oracle's three columns: one x86 instruction on one state, run by the interpreter,
// turned into IR and evaluated, and that IR generated into host code and run. Registers,
// flags after rectification, the memory window, EIP and the signal agree in all three.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "GeneratedCodeOracle.h"
#include "GeneratedDecoderOracle.h"

namespace {

using namespace singleinstruction;

class ThreeColumnOracle : public oracle::GeneratedDecoder<oracle::GeneratedCodeOracle>,
                          public ::testing::WithParamInterface<bool> {
 protected:
  ThreeColumnOracle() { mainDriver = GetParam(); }
};

constexpr std::uint32_t ARITHMETIC_FLAGS = 0x8D5;

// The integer tables, one case per table and driver so that they spread over the shards;
// the system table's cases all leave through a substitute's signal.
class ThreeColumnTables : public oracle::GeneratedDecoder<oracle::GeneratedCodeOracle>,
                          public ::testing::WithParamInterface<std::tuple<bool, const char*>> {
 protected:
  ThreeColumnTables() { mainDriver = std::get<0>(GetParam()); }
};

TEST_P(ThreeColumnTables, TheProbeTableAgreesInAllThreeColumns) {
  const std::size_t before = generatedRuns;
  agreesOnTable(std::get<1>(GetParam()), oracle::crossesIntoTheMappedPage);
  EXPECT_GT(generatedRuns, before) << "the generated column ran none of the table";
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ThreeColumnTables,
    ::testing::Combine(::testing::Values(false, true),
                       ::testing::Values("exchange", "strings", "bits", "muldiv", "segment", "flagmisc", "additive",
                                         "incdec", "logic", "mov", "movement", "shift", "stack", "branch", "cmov",
                                         "farbranch")),
    [](const ::testing::TestParamInfo<std::tuple<bool, const char*>>& info) {
      return std::string(std::get<0>(info.param) ? "main_" : "alternative_") + std::get<1>(info.param);
    });

// Locked updates of a byte, a halfword and a word at the offsets the seeded EBX gives in the
// window (so also operands no reservation covers), the arithmetic ones with their flags.
TEST_P(ThreeColumnOracle, LockedUpdatesOnSeededStatesAgreeInAllThreeColumns) {
  const std::size_t before = generatedRuns;
  agreesOnMaskedForms(
      {
          {{"lock add [ebx],ecx", {0xF0, 0x01, 0x0B}}, ARITHMETIC_FLAGS, {}},
          {{"lock sub word [ebx],dx", {0xF0, 0x66, 0x29, 0x13}}, ARITHMETIC_FLAGS, {}},
          {{"lock xor byte [ebx],al", {0xF0, 0x30, 0x03}}, ARITHMETIC_FLAGS, {}},
          {{"lock inc dword [ebx]", {0xF0, 0xFF, 0x03}}, ARITHMETIC_FLAGS & ~1u, {}},
          {{"lock neg byte [ebx]", {0xF0, 0xF6, 0x1B}}, ARITHMETIC_FLAGS, {}},
          {{"lock not word [ebx]", {0xF0, 0x66, 0xF7, 0x13}}, 0, {}},
          {{"lock xadd [ebx],esi", {0xF0, 0x0F, 0xC1, 0x33}}, ARITHMETIC_FLAGS, {}},
          {{"lock xadd word [ebx],si", {0xF0, 0x66, 0x0F, 0xC1, 0x33}}, ARITHMETIC_FLAGS, {}},
          {{"xchg [ebx],ecx", {0x87, 0x0B}}, 0, {}},
          {{"xchg byte [ebx],cl", {0x86, 0x0B}}, 0, {}},
          {{"lock cmpxchg [ebx],edi", {0xF0, 0x0F, 0xB1, 0x3B}}, ARITHMETIC_FLAGS, {}},
          {{"lock cmpxchg byte [ebx],dl", {0xF0, 0x0F, 0xB0, 0x13}}, ARITHMETIC_FLAGS, {}},
          {{"lock bts [ebx],ecx", {0xF0, 0x0F, 0xAB, 0x0B}}, 1, {REG_ECX}},
          {{"lock btr word [ebx],cx", {0xF0, 0x66, 0x0F, 0xB3, 0x0B}}, 1, {REG_ECX}},
          {{"lock btc [ebx],5", {0xF0, 0x0F, 0xBA, 0x3B, 0x05}}, 1, {}},
      },
      68, 24);
  EXPECT_GT(generatedRuns, before);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ThreeColumnOracle, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "main" : "alternative");
                         });

}  // namespace

namespace {

// A compare into EFLAGS and the branch that reads it, in the double model, every relation.
TEST_P(ThreeColumnOracle, FloatingPointCompareAndBranchAgreeInAllThreeColumns) {
  const std::size_t before = generatedRuns;
  const struct {
    const char* what;
    std::vector<std::uint8_t> code;
    std::uint32_t instructions;
  } sequences[] = {
      {"fcomip st(1); fstp st(0); ja", {0xDF, 0xF1, 0xDD, 0xD8, 0x77, 0x02, 0x90, 0x90}, 3},
      {"fldz; fcomip st(3); jb", {0xD9, 0xEE, 0xDF, 0xF3, 0x72, 0x02, 0x90, 0x90}, 3},
      {"fucomi st(1); jbe", {0xDB, 0xE9, 0x76, 0x02, 0x90, 0x90}, 2},
      {"fucomi st(1); jp", {0xDB, 0xE9, 0x7A, 0x02, 0x90, 0x90}, 2},
      {"fldl m64; fstl m64; fcomip st(1); ja",
       {0xDD, 0x05, 0x00, 0x00, 0x20, 0x25, 0xDD, 0x15, 0x08, 0x00, 0x20, 0x25, 0xDF, 0xF1, 0x77, 0x02, 0x90, 0x90}, 4},
      {"fxch st(1); fchs; fxch st(1); fcomip st(1); ja", {0xD9, 0xC9, 0xD9, 0xE0, 0xD9, 0xC9, 0xDF, 0xF1, 0x77, 0x02, 0x90, 0x90}, 5},
      {"fxch; fchs; fxch; fld st(1); fadd st(0),st(1); fstl m64; mov eax,m32 high",
       {0xD9, 0xC9, 0xD9, 0xE0, 0xD9, 0xC9, 0xD9, 0xC1, 0xD8, 0xC1, 0xDD, 0x15, 0x08, 0x00, 0x20, 0x25,
        0xA1, 0x0C, 0x00, 0x20, 0x25, 0x90}, 7},
      {"fxch; fchs; fxch; fstl m64; mov eax,m32 high",
       {0xD9, 0xC9, 0xD9, 0xE0, 0xD9, 0xC9, 0xDD, 0x15, 0x08, 0x00, 0x20, 0x25, 0xA1, 0x0C, 0x00, 0x20, 0x25, 0x90}, 5},
      {"fxch; fchs; fxch; fxch; fstl m64; mov eax,m32 high",
       {0xD9, 0xC9, 0xD9, 0xE0, 0xD9, 0xC9, 0xD9, 0xC9, 0xDD, 0x15, 0x08, 0x00, 0x20, 0x25, 0xA1, 0x0C, 0x00, 0x20, 0x25, 0x90}, 6},
      {"fldl m64; fcomip st(1); ja", {0xDD, 0x05, 0x00, 0x00, 0x20, 0x25, 0xDF, 0xF1, 0x77, 0x02, 0x90, 0x90}, 3},
  };
  const double nan = std::nan("");
  for (const auto& q : sequences) {
    for (double a : {-3.0, 3.0, 0.0, nan}) {
      for (double b : {-1.0, 1.0, 0.0}) {
        oracle::OracleCase c;
        c.name = std::string(q.what) + " " + std::to_string(a) + " " + std::to_string(b);
        c.code = q.code;
        c.instructions = q.instructions;
        c.flagMask = ARITHMETIC_FLAGS;
        const double values[] = {a, b, -b, 2.0};
        for (std::uint32_t i = 0; i < 4; ++i) {
          std::uint64_t bits;
          std::memcpy(&bits, &values[i], sizeof bits);
          oracle::setDoubleSlot(&c, 4 + i, bits);
        }
        c.tag = (std::uint64_t{4} << X86CompatibilityTag::TOP_SHIFT) | (std::uint64_t{0xF0} << X86CompatibilityTag::IN_USE_SHIFT);
        c.registers.push_back({REG_FPCW, 0x37F});
        // 0.85546875 at the window's start.
        c.memory.push_back({DATA, 4, 0});
        c.memory.push_back({DATA + 4, 4, 0x3FEB6000});
        EXPECT_EQ(differences(c), "") << c.name;
        // Entered with an earlier compare's flags still lazy (fcomi's code 23, A in lazy0,
        // B equal to A): less, then unordered. (The interpreter's column takes the entry
        // flags from their words: only a sequence that compares defines them all.)
        if (std::string(q.what).find("comi") == std::string::npos) continue;
        for (std::uint32_t earlier : {1u, 7u}) {
          oracle::OracleCase lazy = c;
          lazy.name += " after code " + std::to_string(earlier);
          lazy.tag |= (std::uint64_t{23} << 36) | (std::uint64_t{4} << 21) | (std::uint64_t{6} << 18);
          lazy.registers.push_back({REG_LAZY0, earlier});
          lazy.registers.push_back({REG_LAZY1, earlier});
          EXPECT_EQ(differences(lazy), "") << lazy.name;
        }
      }
    }
  }
  EXPECT_GT(generatedRuns, before);
}

}  // namespace
