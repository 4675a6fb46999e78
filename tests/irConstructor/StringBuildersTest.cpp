// The string builders against the interpreter (the strings table's cases and seeded states
// in both code sizes) and by the IR they build: unrepeated loads, stores and index steps, one
// string node for a repeated instruction, and the block split of a repeated compare or scan.
#include <gtest/gtest.h>

#include "GeneratedDecoderOracle.h"
#include "irManager/common/ConditionalBranch.h"

namespace {

using namespace singleinstruction;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint64_t REPEATED_STRING_ENTRY = 1ull << 5;
constexpr std::uint64_t BASE_TAGS = Tag::ES_BASE | Tag::DS_BASE;
const std::vector<std::pair<std::uint32_t, std::uint32_t>> BASES = {{REG_DS_BASE, DATA}, {REG_ES_BASE, DATA}};

class StringBuilders : public oracle::GeneratedDecoder<oracle::OracleHarness> {
 protected:
  // The block's memory accesses: loads, stores and string nodes.
  void countAccesses(std::uint32_t* loads, std::uint32_t* stores, std::vector<AbstractOperation*>* strings) {
    *loads = *stores = 0;
    for (std::int32_t i = 0; i < ir()->loadStores.count; ++i) {
      AbstractOperation* node = ir()->loadStores.items[i];
      if (node == nullptr) continue;
      if (node->expressionType >= StringMoveExpr::TYPE && node->expressionType <= StringScanExpr::TYPE)
        strings->push_back(node);
      else if (node->hasFlag(NodeFlag::STORE))
        ++*stores;
      else if (node->hasFlag(NodeFlag::LOAD))
        ++*loads;
    }
  }
};

TEST_F(StringBuilders, AgreeWithTheInterpreterOnTheStringsTable) { agreesOnTable("strings"); }

TEST_F(StringBuilders, AgreeWithTheInterpreterOnSeededStatesInBothCodeSizes) {
  const oracle::SeededForm forms[] = {
      {"movsb", {0xA4}},
      {"rep movsd", {0xF3, 0xA5}},
      {"rep movsw down", {0xF3, 0x66, 0xA5}, {}, Tag::DIRECTION},
      {"cmpsd", {0xA7}},
      {"repe cmpsb", {0xF3, 0xA6}},
      {"repne cmpsw", {0xF2, 0x66, 0xA7}},
      {"rep stosd", {0xF3, 0xAB}},
      {"rep lodsb", {0xF3, 0xAC}},
      {"lodsw", {0x66, 0xAD}},
      {"repne scasb down", {0xF2, 0xAE}, {}, Tag::DIRECTION},
      {"repe scasd", {0xF3, 0xAF}},
      {"fs movsb", {0x64, 0xA4}},
      {"16-bit code: rep movsw", {0xF3, 0xA5}, BASES, Tag::CODE16 | BASE_TAGS},
      {"16-bit code: repe cmpsb", {0xF3, 0xA6}, BASES, Tag::CODE16 | BASE_TAGS},
      {"16-bit code: 66 67 rep stosd", {0x66, 0x67, 0xF3, 0xAB}, {}, Tag::CODE16},
  };
  // The indices point into the window and the count keeps its low two bits; in 16-bit code
  // DS and ES are based at the data page, so that SI and DI reach the window too.
  for (const oracle::SeededForm& form : forms) agreesOnRandomStates(form, 64, 6, {REG_ESI, REG_EDI}, {REG_ECX});
}

// MOVSB builds one load and one store and steps both indices by tag bit 4; under 67 it uses
// SI and DI and writes their low halves only.
TEST_F(StringBuilders, AnUnrepeatedMoveLoadsStoresAndStepsTheIndices) {
  const struct {
    const char* what;
    Bytes code;
    std::uint64_t tag;
    std::uint32_t esi, edi;
  } cases[] = {{"movsb", {0xA4}, 0, DATA + 1, DATA + 0x21},
               {"movsb down", {0xA4}, Tag::DIRECTION, DATA - 1, DATA + 0x1F},
               {"67 movsb", {0x67, 0xA4}, 0, 0xABCD0001, 0x12340021}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool short16 = c.code[0] == 0x67;
    // Under 67 the linear addresses are DS and ES bases plus the low halves.
    const std::uint32_t base = short16 ? DATA : 0;
    bench.setWord(REG_DS_BASE, base);
    bench.setWord(REG_ES_BASE, base);
    bench.setWord(REG_ESI, short16 ? 0xABCD0000 : DATA);
    bench.setWord(REG_EDI, short16 ? 0x12340020 : DATA + 0x20);
    put(DATA, 0x5A, 1);
    const std::uint64_t bases = short16 ? Tag::ES_BASE | Tag::DS_BASE : 0;
    const BlockOutcome outcome = run(c.code, c.tag | bases);
    std::uint32_t loads, stores;
    std::vector<AbstractOperation*> strings;
    countAccesses(&loads, &stores, &strings);
    EXPECT_EQ(loads, 1u);
    EXPECT_EQ(stores, 1u);
    EXPECT_TRUE(strings.empty());
    EXPECT_EQ(get(DATA + 0x20, 1), 0x5Au);
    EXPECT_EQ(outcome.registers[REG_ESI], c.esi);
    EXPECT_EQ(outcome.registers[REG_EDI], c.edi);
  }
}

// REP MOVSW is one string node of size word 1 among the memory accesses, marked as one that
// may fault; the count and both indices come from its results. With FS on the source the
// node reads at FS base + ESI and ESI is written without the base.
TEST_F(StringBuilders, ARepeatedMoveIsOneStringNode) {
  const std::uint32_t fsBase = 0x40;
  bench.setWord(REG_FS_BASE, fsBase);
  for (std::uint32_t i = 0; i < 8; ++i) put(DATA + fsBase + i, 0x10 + i, 1);
  bench.setWord(REG_ESI, DATA);
  bench.setWord(REG_EDI, DATA + 0x100);
  bench.setWord(REG_ECX, 3);
  const BlockOutcome outcome = run({0x64, 0xF3, 0x66, 0xA5});
  std::uint32_t loads, stores;
  std::vector<AbstractOperation*> strings;
  countAccesses(&loads, &stores, &strings);
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(strings[0]->expressionType, StringMoveExpr::TYPE);
  EXPECT_EQ(strings[0]->sizeType, 1u);
  EXPECT_TRUE(strings[0]->hasFlag(NodeFlag::MAY_FAULT));
  EXPECT_EQ(loads + stores, 0u);
  EXPECT_EQ(get32(DATA + 0x100), 0x13121110u);
  EXPECT_EQ(get16(DATA + 0x104), 0x1514u);
  EXPECT_EQ(outcome.registers[REG_ECX], 0u);
  EXPECT_EQ(outcome.registers[REG_ESI], DATA + 6);
  EXPECT_EQ(outcome.registers[REG_EDI], DATA + 0x106);
}

TEST_F(StringBuilders, ARepeatedStoreWithCountZeroChangesNothing) {
  put32(DATA, 0x11111111);
  bench.setWord(REG_EDI, DATA);
  bench.setWord(REG_ECX, 0);
  bench.setWord(REG_EAX, 0xFF);
  const BlockOutcome outcome = run({0xF3, 0xAA});
  EXPECT_EQ(get32(DATA), 0x11111111u);
  EXPECT_EQ(outcome.registers[REG_ECX], 0u);
  EXPECT_EQ(outcome.registers[REG_EDI], DATA);
}

// REPNE SCASB under a tag without bit 5 ends its block on the count: taken, the same
// instruction under bit 5; not taken, the next instruction without it. The block at the
// taken address builds the scan node, repeating while not equal, clears bit 5 again and
// goes on.
TEST_F(StringBuilders, ARepeatedScanSplitsItsBlockOnTheCount) {
  bench.setWord(REG_EDI, DATA);
  bench.setWord(REG_ECX, 4);
  bench.setWord(REG_EAX, 0x33);
  put32(DATA, 0x44332211);
  const Bytes code = {0xF2, 0xAE, 0xB4, 0x07};  // REPNE SCASB; MOV AH,7
  run(code, 0, 2);
  auto* exit = dynamic_cast<ConditionalBranch*>(ir()->exitNode);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->trueAddress, CODE);
  EXPECT_EQ(exit->trueTag & REPEATED_STRING_ENTRY, REPEATED_STRING_ENTRY);
  EXPECT_EQ(exit->falseAddress, CODE + 2);
  EXPECT_EQ(exit->falseTag & REPEATED_STRING_ENTRY, 0u);

  const BlockOutcome outcome = run(code, REPEATED_STRING_ENTRY, 2);
  std::uint32_t loads, stores;
  std::vector<AbstractOperation*> strings;
  countAccesses(&loads, &stores, &strings);
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(strings[0]->expressionType, StringScanExpr::TYPE);
  EXPECT_EQ(strings[0]->immediates[1], 1u);
  EXPECT_EQ(data().currentTag & REPEATED_STRING_ENTRY, 0u);
  EXPECT_EQ(outcome.registers[REG_ECX], 1u);
  EXPECT_EQ(outcome.registers[REG_EDI], DATA + 3);
  EXPECT_EQ(outcome.registers[REG_EAX], 0x0733u);
  EXPECT_EQ(outcome.nextAddress, CODE + 4);
}

// The compare node repeats while not equal under F2 alone; F3, alone or with F2, repeats
// while equal (x86 takes F3 last so, and the interpreter either order).
TEST_F(StringBuilders, TheRepeatConditionOfTheCompareNode) {
  const struct {
    Bytes code;
    std::uint32_t whileNotEqual;
  } cases[] = {{{0xF2, 0xA7}, 1}, {{0xF3, 0xA7}, 0}, {{0xF2, 0xF3, 0xA7}, 0}};
  bench.setWord(REG_ECX, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.code));
    run(c.code, REPEATED_STRING_ENTRY);
    std::uint32_t loads, stores;
    std::vector<AbstractOperation*> strings;
    countAccesses(&loads, &stores, &strings);
    ASSERT_EQ(strings.size(), 1u);
    EXPECT_EQ(strings[0]->expressionType, StringCompareExpr::TYPE);
    EXPECT_EQ(strings[0]->sizeType, 2u);
    EXPECT_EQ(strings[0]->immediates[1], c.whileNotEqual);
  }
}

}  // namespace
