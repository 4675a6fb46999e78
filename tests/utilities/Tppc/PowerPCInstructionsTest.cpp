#include <cstddef>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "utilities/Tppc/PowerPCInstructions.h"

extern "C" const std::uint32_t powerPCInstructionSamples[];
extern "C" const std::uint32_t powerPCInstructionSamplesEnd[];

namespace {

constexpr std::size_t rowCount = sizeof powerPCInstructionRows / sizeof powerPCInstructionRows[0];

TEST(PowerPCInstructions, EveryRowEncodesAsTheAssemblerDoes) {
  ASSERT_EQ(static_cast<std::size_t>(powerPCInstructionSamplesEnd - powerPCInstructionSamples), rowCount);
  for (std::size_t i = 0; i < rowCount; ++i) {
    const PowerPCInstructionRow& row = powerPCInstructionRows[i];
    EXPECT_EQ(row.encodeX(3, 4, 5), powerPCInstructionSamples[i]) << row.mnemonic;
  }
}

TEST(PowerPCInstructions, EachAssembledWordMatchesItsOwnRowOnly) {
  for (std::size_t i = 0; i < rowCount; ++i) {
    std::uint32_t word = powerPCInstructionSamples[i];
    for (std::size_t j = 0; j < rowCount; ++j) {
      EXPECT_EQ(powerPCInstructionRows[j].matches(word), i == j)
          << powerPCInstructionRows[j].mnemonic << " against the word of " << powerPCInstructionRows[i].mnemonic;
    }
    EXPECT_EQ(powerPCFieldRT(word), 3u);
    EXPECT_EQ(powerPCFieldRA(word), 4u);
    EXPECT_EQ(powerPCFieldRB(word), 5u);
  }
}

TEST(PowerPCInstructions, RowsTellTheirAccess) {
  struct Case {
    const PowerPCInstructionRow& row;
    PowerPCAccessKind kind;
    std::uint32_t width;
    bool reversed;
  };
  const Case cases[] = {
      {PPC_LBZX, PowerPCAccessKind::Load, 1, false},         {PPC_LWBRX, PowerPCAccessKind::Load, 4, true},
      {PPC_STDBRX, PowerPCAccessKind::Store, 8, true},       {PPC_STHX, PowerPCAccessKind::Store, 2, false},
      {PPC_LDARX, PowerPCAccessKind::LoadReserve, 8, false}, {PPC_STWCX, PowerPCAccessKind::StoreConditional, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.row.kind, c.kind) << c.row.mnemonic;
    EXPECT_EQ(c.row.width, c.width) << c.row.mnemonic;
    EXPECT_EQ(c.row.byteReversed, c.reversed) << c.row.mnemonic;
  }
  EXPECT_TRUE(PPC_STWCX.recordBit) << "a conditional store sets cr0";
  EXPECT_FALSE(PPC_STWX.matches(PPC_STWCX.encodeX(3, 4, 5)));
  std::set<std::string> names;
  for (const PowerPCInstructionRow& row : powerPCInstructionRows) names.insert(row.mnemonic);
  EXPECT_EQ(names.size(), rowCount);
}

}  // namespace
