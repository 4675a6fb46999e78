/*
 * Exercises the link between an exit guard in one partition and the entry guard that a crossing
 * makes in its target. Each test takes the exit guard of the active partition for IN_B, crosses
 * it, and checks both ends. Demoting either partition has to undo the link from its side, and a
 * later crossing has to restore it. SetUp takes the code-manager lock and the tests run with it
 * held; the base TearDown releases it.
 */
#include <memory>

#include "CodeManagerTestSupport.h"
#include "translationDataManager/blockManagement/BorderCrossing.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/SubjectCodeManager.h"

using namespace cmtest;

namespace {

constexpr std::uint32_t IN_B = 0x30100;

// Partition A is active and has an exit guard for an address of the inactive partition B.
class BorderCrossingTest : public CodeManagerFixture {
 protected:
  void SetUp() override {
    CodeManagerFixture::SetUp();
    theCodeManager = &manager;
    lock();
    manager.addCodeRange(context, 0x10000, 0x1FFFF, false, true, nullptr,
                         repository.createBlockStore(0x10000, 0x1FFFF));
    // With no block store this range stays inactive, so findPartition(IN_B) gives null until a
    // crossing activates it.
    manager.addCodeRange(context, 0x30000, 0x3FFFF, false, true, nullptr, nullptr);
  }

  ExitBorderGuardBlock* exitGuardOfA() {
    Partition* a = manager.findPartition(0x10000);
    // IN_B lies outside the range of A, so the block A returns for it is an exit guard; the cast
    // depends on that.
    return reinterpret_cast<ExitBorderGuardBlock*>(a->findOrCreateBlock(context, IN_B, X86CompatibilityTag()));
  }

  // The partition-switch core's step, taken under the code-manager lock whether or not the
  // guard looked linked before the lock was held.
  EntryBorderGuardBlock* cross(ExitBorderGuardBlock* exitGuard) {
    EntryBorderGuardBlock* link = resolveBorderCrossing(exitGuard, context);
    EXPECT_EQ(link, exitGuard->guardLink.get());
    return link;
  }

  static int entryGuardsOf(const Partition* partition) {
    int live = 0;
    partition->blockStore->entryGuardPool->forEachLiveItem([&](void*) { ++live; });
    return live;
  }

  SubjectCodeManager manager;
};

TEST_F(BorderCrossingTest, FirstCrossingActivatesTheTargetAndLinksTheGuard) {
  ExitBorderGuardBlock* exitGuard = exitGuardOfA();
  ASSERT_EQ(manager.findPartition(IN_B), nullptr);
  EntryBorderGuardBlock* entryGuard = cross(exitGuard);

  Partition* b = manager.findPartition(IN_B);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(entryGuard, nullptr);
  EXPECT_EQ(exitGuard->targetPartition, b);
  EXPECT_EQ(entryGuard->partition, b);
  EXPECT_EQ(entryGuard->exitGuard, exitGuard);
  EXPECT_EQ(entryGuard->targetBlock.get()->subjectAddress.get(), IN_B);
  EXPECT_EQ(entryGuardsOf(b), 1);

  // Linked: the next crossing makes nothing.
  EXPECT_EQ(cross(exitGuard), entryGuard);
  EXPECT_EQ(entryGuardsOf(b), 1);
}

TEST_F(BorderCrossingTest, TheLinkIsStoredInTheRunByteOrder) {
  // Has to be set before the crossing, which stores the link in the current mode. The memcpy below
  // then sees the raw bytes, which get() would swap back.
  swapMode = SWAP_MODE_SWAPPED;
  ExitBorderGuardBlock* exitGuard = exitGuardOfA();
  EntryBorderGuardBlock* entryGuard = cross(exitGuard);
  std::uint64_t stored = 0;
  std::memcpy(&stored, &exitGuard->guardLink, sizeof stored);
  EXPECT_EQ(stored, __builtin_bswap64(reinterpret_cast<std::uint64_t>(entryGuard)));
  // The fixture does not reset swapMode, so it would carry over into later tests.
  swapMode = SWAP_MODE_NATURAL;
}

TEST_F(BorderCrossingTest, DemotingTheTargetUnlinksAndTheNextCrossingLinksAnew) {
  ExitBorderGuardBlock* exitGuard = exitGuardOfA();
  cross(exitGuard);
  manager.demotePartition(context, manager.findPartition(IN_B));
  // The exit guard belongs to A, which is still active, so it can be read after B is gone.
  EXPECT_EQ(exitGuard->guardLink.get(), nullptr);
  EXPECT_EQ(exitGuard->targetPartition, nullptr);
  EXPECT_EQ(manager.findPartition(IN_B), nullptr);

  EntryBorderGuardBlock* relinked = cross(exitGuard);
  Partition* b = manager.findPartition(IN_B);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(exitGuard->targetPartition, b);
  EXPECT_EQ(relinked->partition, b);
  EXPECT_EQ(entryGuardsOf(b), 1);
}

TEST_F(BorderCrossingTest, DemotingTheSourceGivesTheEntryGuardBack) {
  EntryBorderGuardBlock* first = cross(exitGuardOfA());
  Partition* b = manager.findPartition(IN_B);
  manager.demotePartition(context, manager.findPartition(0x10000));
  EXPECT_EQ(entryGuardsOf(b), 0);

  manager.acquirePartition(context, 0x10000);
  // Equal addresses show that the entry guard given back by the demotion is reused.
  EXPECT_EQ(cross(exitGuardOfA()), first);
  EXPECT_EQ(entryGuardsOf(b), 1);
}

}  // namespace
