/*
 * Checks the instruction rows three ways: encoding fixed operands must give the assembled sample,
 * matching must pick out the right row, and the decoder must lead a sample to that row. Rows and
 * samples are parallel tables, joined by index. The decoder tests use a visitor that notes the row
 * it was led to, so a wrong route shows as a different row, a null pointer or an unexpected
 * unhandled count.
 */
#include <cstddef>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "utilities/Tppc/PPCInstructionDecoder.h"
#include "utilities/Tppc/PowerPCInstructions.h"

extern "C" const std::uint32_t powerPCInstructionSamples[];
// The end symbols give the lengths of the linked tables; the tests compare them with the row
// counts before encoding.
extern "C" const std::uint32_t powerPCInstructionSamplesEnd[];
extern "C" const std::uint32_t powerPCRegisterRangeSamples[];
extern "C" const std::uint32_t powerPCRegisterRangeSamplesEnd[];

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
      // Each word is tried on the whole table, so two rows whose fixed bits overlap fail here even
      // if each accepts its own sample.
      EXPECT_EQ(powerPCInstructionRows[j].matches(word), i == j)
          << powerPCInstructionRows[j].mnemonic << " against the word of " << powerPCInstructionRows[i].mnemonic;
    }
    // The samples were assembled with registers 3, 4 and 5; three different numbers reveal swapped
    // fields.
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
  // With equal operands these two words differ in their lowest two bits alone: stwx ends in 0x12E,
  // stwcx. in 0x12D. A match that left out the record bit and its neighbour would confuse them.
  EXPECT_FALSE(PPC_STWX.matches(PPC_STWCX.encodeX(3, 4, 5)));
  std::set<std::string> names;
  for (const PowerPCInstructionRow& row : powerPCInstructionRows) names.insert(row.mnemonic);
  // A set drops duplicates, so equal sizes mean that no two rows share a mnemonic.
  EXPECT_EQ(names.size(), rowCount);
}

TEST(PowerPCInstructions, RegisterRangeRowsEncodeAsTheAssemblerDoes) {
  constexpr std::size_t count = sizeof powerPCRegisterRangeRows / sizeof powerPCRegisterRangeRows[0];
  ASSERT_EQ(static_cast<std::size_t>(powerPCRegisterRangeSamplesEnd - powerPCRegisterRangeSamples), count);
  for (std::size_t i = 0; i < count; ++i) {
    // The first register is 30 because lmw loads from there up to r31. Starting at 3, the range
    // would include the base register 4, which is an invalid form.
    EXPECT_EQ(powerPCRegisterRangeRows[i].encodeX(30, 4, 5), powerPCRegisterRangeSamples[i])
        << powerPCRegisterRangeRows[i].mnemonic;
    EXPECT_TRUE(powerPCRegisterRangeRows[i].matches(powerPCRegisterRangeSamples[i]));
  }
  // The displacement -8 becomes 0xfff8 in the low half. In the DS form the two lowest bits belong
  // to the sub-opcode, 1 for ldu, which gives 0xfff9.
  EXPECT_EQ(PPC_LWZ.encodeD(3, 4, -8), 0x8064fff8u);
  EXPECT_EQ(PPC_LDU.encodeD(3, 4, -8), 0xe864fff9u);  // the DS form keeps its sub-opcode
}

TEST(PowerPCInstructions, AWholeVectorAccessDropsTheFourLowBitsOfItsAddress) {
  // Register 4 holds 0x1008 and any other 0x2F. The sum 0x1037 loses its low four bits and becomes
  // 0x1030.
  auto gpr = [](std::uint32_t n) { return n == 4 ? std::uint64_t{0x1008} : std::uint64_t{0x2F}; };
  EXPECT_EQ(PPC_LVX.effectiveAddress(PPC_LVX.encodeX(3, 4, 5), gpr), 0x1030u);
  // RA 0 stands for the value zero, not for register 0: 0x2F rounds down to 0x20, while reading
  // the register would give 0x5E and then 0x50.
  EXPECT_EQ(PPC_STVX.effectiveAddress(PPC_STVX.encodeX(3, 0, 5), gpr), 0x20u);  // (RA|0)
  EXPECT_EQ(PPC_LVX.width, 16u);
  EXPECT_EQ(PPC_STVX.data, PowerPCData::Vr);
  EXPECT_TRUE(PPC_STVX.isStore());
}

// Records the access row of the memory instruction the decoder led each word to; a word
// that reaches decodeUnhandled finds its row among the accesses listed for it.
struct DecoderVisitor {
  static constexpr bool decodesEveryInstruction = false;
  const PowerPCInstructionRow* access = nullptr;
  int unhandled = 0;
// Generates one decode method per listed memory instruction; each ignores the word and keeps the
// address of its row.
#define RECORD(Name, row) \
  void decode##Name(PPCTargetInterpreterInstruction) { access = &row; }
  PPC_DECODER_MEMORY_INSTRUCTIONS(RECORD)
#undef RECORD
  void decodeUnhandled(PPCTargetInterpreterInstruction word) {
    ++unhandled;
// Without a matching row access stays null, which is how the test tells an unhandled memory access
// from any other unhandled word.
#define FIND(Name, row) \
  if (row.matches(word)) access = &row;
    PPC_DECODER_UNHANDLED_ACCESSES(FIND)
#undef FIND
  }
};

TEST(PowerPCInstructions, TheDecoderLeadsEachSampleToItsRow) {
  auto decode = [](std::uint32_t word) {
    // A fresh visitor per word starts with a null row and a zero count, so no result carries over
    // from the previous word.
    DecoderVisitor visitor;
    PPCInstructionDecoder<DecoderVisitor> decoder;
    decoder.setVisitor(&visitor);
    EXPECT_EQ(decoder.decode(word), 4);
    return visitor;
  };
  for (std::size_t i = 0; i < rowCount; ++i) {
    const PowerPCInstructionRow& row = powerPCInstructionRows[i];
    DecoderVisitor visitor = decode(powerPCInstructionSamples[i]);
    ASSERT_NE(visitor.access, nullptr) << row.mnemonic;
    EXPECT_STREQ(visitor.access->mnemonic, row.mnemonic);
    // The whole-vector accesses have no operation of their own.
    EXPECT_EQ(visitor.unhandled, row.addressRule == PowerPCAddressRule::RAOrZeroQuadword ? 1 : 0) << row.mnemonic;
  }
  EXPECT_EQ(decode(powerPCRegisterRangeSamples[1]).access, &PPC_LMW);
  // add r3,r4,r5; lvebx v3,r4,r5; a DS word with sub-opcode 3 (no row); b .; sc
  for (std::uint32_t word : {0x7c642a14u, 0x7c64280eu, 0xe8640003u, 0x48000000u, 0x44000002u}) {
    DecoderVisitor visitor = decode(word);
    // The count proves that the word reached decodeUnhandled; the null row proves that none of the
    // accesses listed there claims it.
    EXPECT_EQ(visitor.unhandled, 1) << std::hex << word;
    EXPECT_EQ(visitor.access, nullptr) << std::hex << word;
  }
}

}  // namespace
