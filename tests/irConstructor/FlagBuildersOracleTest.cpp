// The flag instructions through the oracle harness, flags compared: CLC, STC, CMC and the
// ASCII adjusts AAA and AAS on the flagmisc probe cases, and blocks of several of them
// whose lazy entries meet.
#include <gtest/gtest.h>

#include "OracleHarness.h"
#include "TestDispatchBlocks.h"

namespace {

using oracle::OracleCase;
typedef std::vector<std::uint8_t> Bytes;

class FlagBuilders : public oracle::OracleHarness {
 protected:
  FlagBuilders() {
    dispatch16 = &testdispatch::code16;
    dispatch32 = &testdispatch::code32;
  }
};

bool flagInstruction(const Bytes& code) {
  return code.size() == 1 && (code[0] == 0x37 || code[0] == 0x3F || code[0] == 0xF5 || code[0] == 0xF8 ||
                              code[0] == 0xF9);
}

TEST_F(FlagBuilders, CarryAndAsciiAdjustsAgreeWithTheInterpreterOnTheProbeTablesCases) {
  const std::vector<OracleCase> cases = oracle::probeCases("flagmisc", &flagInstruction);
  ASSERT_GT(cases.size(), 1000u) << "the flagmisc table's CLC, STC, CMC, AAA and AAS cases";
  for (const OracleCase& c : cases) {
    ASSERT_NE(c.flagMask & 0x11, 0u) << c.name;
    EXPECT_EQ(differences(c), "") << c.name;
  }
}

// STC; AAA (AF from the state before); CMC; AAS, and CMC; CLC; AAA: each entry reads or
// leaves the flags of the one before.
TEST_F(FlagBuilders, FlagInstructionsInOneBlockAgreeWithTheInterpreter) {
  const OracleCase forms[] = {
      {"stc; aaa; cmc; aas", {0xF9, 0x37, 0xF5, 0x3F}, {}, 0, {}, 0, 4, 0x11},
      {"cmc; clc; aaa", {0xF5, 0xF8, 0x37}, {}, 0, {}, 0, 3, 0x11},
      {"aas; stc", {0x3F, 0xF9}, {}, 0, {}, 0, 2, 0x11},
  };
  for (const OracleCase& form : forms) {
    for (OracleCase c : oracle::randomStates(form, 62, 16)) {
      c.registers.push_back({REG_AF, c.registers[0].second >> 31});
      c.registers.push_back({REG_CF, (c.registers[0].second >> 30) & 1});
      EXPECT_EQ(differences(c), "") << c.name;
    }
  }
}

}  // namespace
