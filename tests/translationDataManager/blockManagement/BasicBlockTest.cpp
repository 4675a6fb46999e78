/*
 * Checks what a BasicBlock holds right after it is built, the shared sentinel block, and the
 * stepping of the replacement seed. The code pointer expected in a new block depends on the run
 * words in force, so a test sets those before it builds the block. The fixture empties the
 * execution count cache around each of its tests, since building a block at address 0 leaves a
 * count there. The seed test stands outside the fixture and puts the global seed back itself.
 */
#include "BlockTestSupport.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "interpreter/common/TranslationThreshold.h"
#include "translationController/common/ExecStubs.h"
#include "translationDataManager/blockManagement/BlockCode.h"

using namespace blocktest;

namespace {

TargetCode codeAt(const unsigned int* address) { return reinterpret_cast<TargetCode>(address); }

class BasicBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ExecutionCountCache::resetForTesting(); }
  void TearDown() override { ExecutionCountCache::resetForTesting(); }
  // A block marked for translation stands in the count cache above the threshold.
  static bool markedForTranslation(std::uint32_t address) {
    // The comparison is exact: a count of TRANSLATION_THRESHOLD + 1 or + 3 is not taken as marked.
    return ExecutionCountCache::getCount(address) == TRANSLATION_THRESHOLD + 2;
  }
};

TEST_F(BasicBlockTest, NewBlockCountsThroughTheTrampolineOfTheGlue) {
  struct Case {
    std::uint32_t glue;
    const unsigned int* code;
  };
  for (const Case& c : {Case{2, countTrampoline}, Case{1, countTrampolineLittleEndian}}) {
    RunWords words(1, c.glue, 2);
    BasicBlock block(0x8048000u);
    EXPECT_EQ(block.subjectAddress.get(), 0x8048000u);
    EXPECT_EQ(block.getTargetCodePtr(), codeAt(c.code)) << "glue " << c.glue;
    EXPECT_EQ(block.executionCounter.get(), TRIGGER_THRESHOLD);
    EXPECT_EQ(block.flags, 0x22);
    EXPECT_EQ(block.stateFlags, 0x02);
    EXPECT_EQ(block.branchTargetTable, nullptr);
    EXPECT_EQ(block.nextWithSameAddress, nullptr);
    EXPECT_EQ(block.extraInfo, nullptr);
  }
  EXPECT_FALSE(markedForTranslation(0x8048000u));
}

TEST_F(BasicBlockTest, BlockAtZeroLeavesTheRunLoopAndIsMarkedForTranslation) {
  BasicBlock block(0u);
  // Unlike the blocks of the test above, this one does not start on a counting trampoline, and bit
  // 0x20 is clear in its flags.
  EXPECT_EQ(block.getTargetCodePtr(), codeAt(execLeaveRunLoop));
  EXPECT_EQ(block.flags, 0x02);
  EXPECT_EQ(block.stateFlags, 0x00);
  EXPECT_TRUE(markedForTranslation(0u));
}

TEST_F(BasicBlockTest, SentinelFillsEmptySlots) {
  BasicBlock* sentinel = getSentinelBlock();
  EXPECT_EQ(sentinel, getSentinelBlock());
  EXPECT_EQ(sentinel->getTargetCodePtr(), codeAt(execNullTargetCodeError));
  EXPECT_EQ(sentinel->subjectAddress.get(), 0xFFFFFFFFu);
  EXPECT_EQ(sentinel->compatibilityTag, X86CompatibilityTag());
  EXPECT_EQ(sentinel->tagMask, 0u);
  EXPECT_EQ(sentinel->flags, 0x02);
  EXPECT_EQ(sentinel->stateFlags, 0x00);
  EXPECT_EQ(sentinelTableEntry(), reinterpret_cast<std::uint64_t>(sentinel));
  RunWords words(2, 1, 1);
  // The same block now gives its pointer with the eight bytes reversed, so the entry has to follow
  // the run words at the time of the call.
  EXPECT_EQ(sentinelTableEntry(), __builtin_bswap64(reinterpret_cast<std::uint64_t>(sentinel)));
}

TEST(ReplacementSeed, StepsFromTheInitialSeed) {
  std::uint32_t saved = replacementSeed;
  replacementSeed = 0x51F6C929u;
  // In both steps the way equals the low two bits of the new seed: 0xED9252D2 ends in binary 10
  // and gives 2, 0x4B4BB678 ends in 00 and gives 0.
  EXPECT_EQ(nextReplacementWay(), 2u);
  EXPECT_EQ(replacementSeed, 0xED9252D2u);
  EXPECT_EQ(nextReplacementWay(), 0u);
  EXPECT_EQ(replacementSeed, 0x4B4BB678u);
  replacementSeed = 0x40u;  // rotation by 0
  nextReplacementWay();
  EXPECT_EQ(replacementSeed, 0x6Fu);
  replacementSeed = saved;
}

}  // namespace
