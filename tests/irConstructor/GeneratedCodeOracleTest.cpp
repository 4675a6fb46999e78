// The oracle's three columns: one x86 instruction on one state, run by the interpreter,
// turned into IR and evaluated, and that IR generated into host code and run. Registers,
// flags after rectification, the memory window, EIP and the signal agree in all three.
#include <gtest/gtest.h>

#include <string>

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

TEST_P(ThreeColumnOracle, TheProbeTablesAgreeInAllThreeColumns) {
  // The integer tables; the system table's cases all leave through a substitute's signal.
  for (const char* table : {"exchange", "strings", "bits", "muldiv", "segment", "flagmisc", "additive", "incdec",
                            "logic", "mov", "movement", "shift", "stack", "branch", "cmov", "farbranch"}) {
    SCOPED_TRACE(table);
    const std::size_t before = generatedRuns;
    agreesOnTable(table, oracle::crossesIntoTheMappedPage);
    EXPECT_GT(generatedRuns, before) << "the generated column ran none of the table";
  }
}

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
