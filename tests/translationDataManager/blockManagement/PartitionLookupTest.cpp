/*
 * Tests how a partition finds or creates the block for an address and tag. Its table has sets of
 * four ways chosen by address bits, a victim set for displaced blocks and the sentinel in unused
 * entries, while the block map chains the blocks of one address. Addresses outside the partition
 * get exit border guards instead. The tests read table entries after their lookups, so the
 * expected ways depend on the order of those lookups and on the fixed seed.
 */
#include <memory>

#include "BlockTestSupport.h"
#include "translationController/common/ExecStubs.h"
#include "translationDataManager/blockManagement/BlockCode.h"
#include "translationDataManager/blockManagement/Partition.h"

using namespace blocktest;

namespace {

class PartitionLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSeed = replacementSeed;
    replacementSeed = 0x51F6C929u;
    context = newBlockContext();
    partition = std::make_unique<Partition>(0x1000u, 0x7FFFFu);
  }
  void TearDown() override {
    partition.reset();
    delete context;
    replacementSeed = savedSeed;
    // Global and changed by the border test, so it is switched off again for the tests that
    // follow.
    LOCKED_BORDER_CROSSING = false;
  }

  BasicBlock* find(std::uint32_t address, std::uint64_t tag = X86CompatibilityTag().value()) {
    return partition->findOrCreateBlock(context, address, X86CompatibilityTag(tag));
  }
  // Drops two address bits, keeps 13 as the set number and multiplies by the four ways: 0x2004
  // gives set 0x801 and entry 0x2004.
  std::uint32_t setBase(std::uint32_t address) { return ((address >> 2) & 0x1FFF) * 4; }

  std::uint32_t savedSeed = 0;
  ThreadContext* context = nullptr;
  std::unique_ptr<Partition> partition;
};

// The expected values work out as a left rotation by the low five bits, plus 47, with the low two
// bits of the sum as the way. 0x51F6C929 rotated by 9 is 0xED9252A3; adding 47 gives 0xED9252D2,
// which ends in binary 10, way 2.
TEST_F(PartitionLookupTest, SeedStepsRotateByTheirLowBitsAndAdd47) {
  EXPECT_EQ(nextReplacementWay(), 2u);
  EXPECT_EQ(replacementSeed, 0xED9252D2u);  // rotated by 9
  EXPECT_EQ(nextReplacementWay(), 0u);
  EXPECT_EQ(replacementSeed, 0x4B4BB678u);  // rotated by 18
  replacementSeed = 0x80000020u;            // rotation by 0
  EXPECT_EQ(nextReplacementWay(), 3u);
  EXPECT_EQ(replacementSeed, 0x8000004Fu);
}

TEST_F(PartitionLookupTest, EmptyTableHoldsOnlyTheSentinel) {
  for (std::uint32_t i : {0u, 1u, Partition::VICTIM_BASE - 1, Partition::VICTIM_BASE + 3}) {
    EXPECT_EQ(partition->tableEntry(i), getSentinelBlock());
  }
}

TEST_F(PartitionLookupTest, BlocksAreMadeOnceAndEnteredInTheirSet) {
  BasicBlock* block = find(0x2004u);
  EXPECT_EQ(block->subjectAddress.get(), 0x2004u);
  EXPECT_EQ(block->tagMask, 0u);
  EXPECT_EQ(partition->tableEntry(setBase(0x2004u)), block);
  EXPECT_EQ(find(0x2004u), block);
  EXPECT_EQ(partition->blocksCreated, 1u);
  EXPECT_EQ(partition->getBlockMap()->find(0x2004u), block);
  // Same set, 0x8000 apart: the next way.
  BasicBlock* other = find(0x2004u + 0x8000u);
  EXPECT_EQ(partition->tableEntry(setBase(0x2004u) + 1), other);
}

TEST_F(PartitionLookupTest, TagMatchHonoursTheMask) {
  struct Case {
    std::uint64_t mask, made, wanted;
    bool same;
  };
  const Case cases[] = {
      {0, 0x80, 0x80, true},   {0, 0x80, 0x90, false},   {0x10, 0x80, 0x90, true},
      {0x3, 0x80, 0x82, true}, {0x3, 0x80, 0x84, false},
  };
  std::uint32_t address = 0x3000u;
  for (const Case& c : cases) {
    BasicBlock* block = find(address, c.made);
    // New blocks have mask 0, so it is set between the two lookups. Its bits are ignored in the
    // comparison: 0x80 and 0x82 differ in 2, which mask 3 covers, but 0x80 and 0x84 differ in 4,
    // which it does not.
    block->tagMask = c.mask;
    EXPECT_EQ(find(address, c.wanted) == block, c.same) << std::hex << c.mask << " " << c.made << " " << c.wanted;
    // A fresh address for each case keeps earlier blocks out of the match.
    address += 0x10u;
  }
}

TEST_F(PartitionLookupTest, TwoTagsAtOneAddressChainInTheMapAndShareTheSet) {
  BasicBlock* plain = find(0x4000u, 0x80);
  BasicBlock* direction = find(0x4000u, 0x90);
  EXPECT_NE(plain, direction);
  EXPECT_EQ(partition->getBlockMap()->find(0x4000u), plain);
  EXPECT_EQ(plain->nextWithSameAddress, direction);
  EXPECT_EQ(partition->tableEntry(setBase(0x4000u)), plain);
  EXPECT_EQ(partition->tableEntry(setBase(0x4000u) + 1), direction);
  // The map counts addresses, not blocks, so the second tag adds no item.
  EXPECT_EQ(partition->getBlockMap()->itemCount(), 1u);
}

TEST_F(PartitionLookupTest, FifthBlockOfASetGoesThroughTheVictimSet) {
  std::uint32_t base = setBase(0x5000u);
  BasicBlock* blocks[5];
  // The first four fill the free ways without a seed step; only the fifth takes one.
  for (std::uint32_t i = 0; i < 5; ++i) blocks[i] = find(0x5000u + i * 0x8000u);
  // The seed chose way 2: its block moved to victim entry 2.
  EXPECT_EQ(replacementSeed, 0xED9252D2u);
  EXPECT_EQ(partition->tableEntry(base + 2), blocks[4]);
  EXPECT_EQ(partition->tableEntry(Partition::VICTIM_BASE + 2), blocks[2]);
  // Found again in the victim set and swapped with way 0 (the next seed step).
  EXPECT_EQ(find(0x5000u + 2 * 0x8000u), blocks[2]);
  EXPECT_EQ(partition->tableEntry(base + 0), blocks[2]);
  EXPECT_EQ(partition->tableEntry(Partition::VICTIM_BASE + 2), blocks[0]);
  EXPECT_EQ(partition->blocksCreated, 5u);
}

TEST_F(PartitionLookupTest, AddressOutsideGivesAnExitBorderGuard) {
  struct Case {
    std::uint32_t address;
    bool locked;
  };
  // 0x80000 is one past the upper bound and 0xFFF one below the lower, so both bounds are tested
  // at their edge.
  for (const Case& c : {Case{0x80000u, true}, Case{0xFFFu, true}, Case{0x90000u, false}}) {
    LOCKED_BORDER_CROSSING = c.locked;
    std::uint32_t guards = partition->blockStore->borderGuardBlockCount;
    BasicBlock* block = find(c.address);
    auto* guard = reinterpret_cast<ExitBorderGuardBlock*>(block);
    EXPECT_EQ(partition->blockStore->borderGuardBlockCount, guards + 1);
    EXPECT_EQ(guard->guardLink.get(), nullptr);
    EXPECT_EQ(guard->targetPartition, nullptr);
    EXPECT_EQ(block->flags & 0x20, 0);
    if (c.locked) {
      EXPECT_EQ(block->getTargetCodePtr(), reinterpret_cast<TargetCode>(execPartitionSwitch));
    }
  }
  // Guards are counted by the block store and not as created blocks.
  EXPECT_EQ(partition->blocksCreated, 0u);
}

TEST_F(PartitionLookupTest, TheSentinelIsNeverReturned) {
  // 0xFFFFFFFF with the default tag matches the sentinel's own fields.
  Partition whole(0u, 0xFFFFFFFFu);
  // Unused entries hold the sentinel, so comparing address and tag alone would report a hit here.
  // The lookup has to treat the sentinel as a miss and make a real block, once.
  BasicBlock* block = whole.findOrCreateBlock(context, 0xFFFFFFFFu, X86CompatibilityTag());
  EXPECT_NE(block, getSentinelBlock());
  EXPECT_EQ(block->subjectAddress.get(), 0xFFFFFFFFu);
  EXPECT_EQ(whole.blocksCreated, 1u);
  EXPECT_EQ(whole.findOrCreateBlock(context, 0xFFFFFFFFu, X86CompatibilityTag()), block);
  // The same address lies outside the fixture's partition, so this time a border guard is due.
  BasicBlock* guard = find(0xFFFFFFFFu);
  EXPECT_NE(guard, getSentinelBlock());
  EXPECT_EQ(partition->blocksCreated, 0u);
}

}  // namespace
