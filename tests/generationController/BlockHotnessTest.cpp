// The hotness order of computed-jump targets: hottest first, unsigned keys, border guards
// as hot as the block their link leads to.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "codeGenerator/Tppc/GenerationLinks.h"
#include "generationController/common/BlockHotness.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"

namespace {

// A counter that has counted `executions` down from the trigger threshold.
void executed(BasicBlock* block, std::uint32_t executions) {
  block->executionCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(TRIGGER_THRESHOLD) - executions);
}

std::vector<BasicBlock*> sorted(std::vector<BasicBlock*> blocks) {
  std::vector<std::uint64_t> stored;
  for (BasicBlock* block : blocks) stored.push_back(toRunByteOrder64(reinterpret_cast<std::uint64_t>(block)));
  std::qsort(stored.data(), stored.size(), sizeof stored[0], &compareBlockHotness);
  std::vector<BasicBlock*> order;
  for (std::uint64_t word : stored) order.push_back(reinterpret_cast<BasicBlock*>(toRunByteOrder64(word)));
  return order;
}

TEST(BlockHotness, TheHottestComeFirstWhateverTheKeysDistance) {
  BasicBlock cool(0x1000), warm(0x2000), hot(0x3000), cold(0x4000);
  for (std::uint32_t mode : {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED}) {
    SCOPED_TRACE(mode);
    swapMode = mode;  // counters and the array in the run byte order
    executed(&cool, 0x10000000);
    executed(&warm, 0x7fffffff);
    executed(&hot, 0x90000000);  // more than 2^31 above cool: a signed difference turns round
    executed(&cold, 0);
    EXPECT_EQ(sorted({&cool, &hot, &cold, &warm}), (std::vector<BasicBlock*>{&hot, &warm, &cool, &cold}));
    EXPECT_EQ(sorted({&hot, &cool}), (std::vector<BasicBlock*>{&hot, &cool}));
    EXPECT_EQ(sorted({&cool, &hot}), (std::vector<BasicBlock*>{&hot, &cool}));
    const std::uint64_t a = toRunByteOrder64(reinterpret_cast<std::uint64_t>(&cool));
    const std::uint64_t b = toRunByteOrder64(reinterpret_cast<std::uint64_t>(&hot));
    EXPECT_EQ(compareBlockHotness(&a, &b), 1);
    EXPECT_EQ(compareBlockHotness(&b, &a), -1);
    EXPECT_EQ(compareBlockHotness(&a, &a), 0);
    swapMode = SWAP_MODE_NATURAL;
  }
}

ExitBorderGuardBlock* theGuard = nullptr;

TEST(BlockHotness, ABorderGuardIsAsHotAsItsLinksTargetAndColdUnlinked) {
  ExitBorderGuardBlock guard(0x5000);
  EntryBorderGuardBlock entry(0x5000);
  BasicBlock target(0x5000), other(0x6000);
  theGuard = &guard;
  ScopedLink<decltype(GenerationLinks::isExitBorderGuard)> link{
      GenerationLinks::isExitBorderGuard,
      [](const BasicBlock* block) { return block == reinterpret_cast<const BasicBlock*>(theGuard); }};
  executed(&guard.block, 900);  // the guard's own counter counts for nothing
  executed(&target, 50);
  executed(&other, 10);
  EXPECT_EQ(blockHotness(&guard.block), 0u);
  EXPECT_EQ(sorted({&guard.block, &other}), (std::vector<BasicBlock*>{&other, &guard.block}));
  entry.targetBlock = &target;
  guard.guardLink = &entry;
  EXPECT_EQ(blockHotness(&guard.block), 50u);
  EXPECT_EQ(sorted({&other, &guard.block}), (std::vector<BasicBlock*>{&guard.block, &other}));
}

}  // namespace
