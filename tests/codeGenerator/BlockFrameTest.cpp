/*
 * Checks the code the back end plants at a block's entry and end, then two exec stub cores. The
 * frame tests set the global generation options and a BlockFrameRequest, call beginBlock, and
 * either compare the emitted words or run them. A run tells its path by the block it returns:
 * returnBlock() means the body was reached, the tested block itself means the entry code went back
 * to the run loop. Options and request must be set before beginBlock. The stub core tests call the
 * cores directly and watch them through a recording service or code manager.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "CallTestSupport.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/BlockGeneration.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/GenerationOptions.h"
#include "translationController/common/ExecStubs.h"
#include "translationController/common/RunGlue.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

using namespace codegentest;
using namespace calltest;

// The four-word counter code of a group candidate. Its first three words must also be the whole
// code of a block that is no candidate, because the test below cuts this one listing to length.
DECLARE_GOLDEN(counterDecrement);

namespace {

// The fake self-check routine: counts its calls and answers 0 (code unchanged) or the block.
int selfChecks;
bool codeChanged;
std::uint32_t* recordSeen;
// A null answer lets the block's body run, and a non-null one makes the entry code leave with that
// block. The record is not updated here, so a generation mismatch lasts from one run to the next.
BasicBlock* fakeSelfCheck(ThreadContext*, BasicBlock* block, std::uint32_t* record) {
  ++selfChecks;
  recordSeen = record;
  return codeChanged ? block : nullptr;
}

class BlockFrameTest : public BackEndTest {
 protected:
  // Both options start at 0, so a test switches on just what it needs. The fake's variables are
  // file-level and outlive a fixture, hence the reset for each test.
  BlockFrameTest()
      : groupBlocks(generationOptions.groupBlocks, 0), selfChecking(generationOptions.selfChecking, 0) {
    selfChecks = 0;
    codeChanged = false;
    recordSeen = nullptr;
  }

  // Enters the emitted code with r3 = block, whose code it is.
  BasicBlock* runAs(BasicBlock* block) {
    EXPECT_TRUE(buffer.ok);
    // The words were written as data, and PowerPC does not keep the instruction cache in step with
    // such writes. Without the flush the processor could run stale words from an earlier buffer.
    flushInstructionCache(buffer.startAddress(), buffer.position() - buffer.startAddress());
    block->setTargetCodePtr(reinterpret_cast<TargetCode>(buffer.start));
    return runGlue(block, context);
  }

  BlockFrameRequest request{};
  ScopedLink<std::uint8_t> groupBlocks;
  ScopedLink<std::uint8_t> selfChecking;
};

TEST_F(BlockFrameTest, OnlyGroupBlockTranslationsCountExecutions) {
  struct Case {
    std::uint8_t groupBlocks;
    bool insideGroupBlock;
    bool candidate;
    std::size_t words;
  };
  // With the option off, or inside a group block, nothing is planted even for a candidate.
  // Otherwise a plain block gets 3 words and a candidate 4.
  const Case cases[] = {{0, false, true, 0}, {1, false, false, 3}, {1, false, true, 4}, {1, true, true, 0}};
  generationOptions.selfChecking = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "group blocks " << int{c.groupBlocks} << (c.insideGroupBlock ? ", inside" : "")
                                    << (c.candidate ? ", candidate" : ""));
    restartBuffer();
    generationOptions.groupBlocks = c.groupBlocks;
    request.groupBlock = c.insideGroupBlock;
    request.groupCandidate = c.candidate;
    backEnd.beginBlock(request);
    std::vector<std::uint32_t> expected = GOLDEN(counterDecrement);
    // Cutting the listing to 0, 3 or 4 words gives the expected code for each case, so 0 means an
    // empty buffer.
    expected.resize(c.words);
    EXPECT_EQ(emitted(), expected);
    // The start must be recorded even when beginBlock emits no word.
    EXPECT_EQ(backEnd.blockStart, buffer.startAddress());
  }
  // Inside a group block not even a self-checking translation plants its check.
  restartBuffer();
  generationOptions.selfChecking = 1;
  request.groupBlock = true;
  backEnd.beginBlock(request);
  EXPECT_TRUE(emitted().empty());
}

TEST_F(BlockFrameTest, TheCounterReturnsTheBlockToTheRunLoopWhenItReachesZero) {
  generationOptions.groupBlocks = 1;
  request.groupCandidate = true;
  backEnd.beginBlock(request);
  backEnd.plantJumpToBlock(returnBlock());
  BasicBlock block(0x1000);
  // Starting at 2, the first run counts down to 1 and goes on into the body, which leaves for
  // returnBlock(). The second run reaches 0 and returns the block itself without running the body.
  block.executionCounter = 2;
  EXPECT_EQ(runAs(&block), returnBlock()) << "counted, then the body";
  EXPECT_EQ(block.executionCounter.get(), 1);
  EXPECT_EQ(runAs(&block), &block) << "back to the run loop at 0";
  EXPECT_EQ(block.executionCounter.get(), 0);
}

TEST_F(BlockFrameTest, TheSelfCheckRunsOnlyAfterACodeWriteAndLeavesWhenTheCodeChanged) {
  generationOptions.selfChecking = 1;
  std::uint32_t partitionGeneration = 7;
  // The second word is the generation the block was last checked at. It equals partitionGeneration
  // at first, 7 against 7, so the first run makes no call.
  alignas(8) std::uint32_t record[2] = {0, 7};
  BasicBlock block(0x1000);
  request.selfCheckRoutine = descriptorOf(&fakeSelfCheck);
  request.block = reinterpret_cast<TargetAddress>(&block);
  request.selfCheckRecord = reinterpret_cast<TargetAddress>(record);
  request.partitionGeneration = reinterpret_cast<TargetAddress>(&partitionGeneration);
  backEnd.beginBlock(request);
  backEnd.plantJumpToBlock(returnBlock());
  backEnd.endBlock(nullptr);

  EXPECT_EQ(runAs(&block), returnBlock());
  EXPECT_EQ(selfChecks, 0) << "equal generations skip the call";

  // Now 8 differs from the recorded 7 and the routine is called. It answers null, so the body
  // still runs.
  partitionGeneration = 8;
  EXPECT_EQ(runAs(&block), returnBlock()) << "unchanged code runs the body";
  EXPECT_EQ(selfChecks, 1);
  EXPECT_EQ(recordSeen, record);

  // The record still says 7, so the third run calls the routine again, and this time its non-null
  // answer ends the run before the body.
  codeChanged = true;
  EXPECT_EQ(runAs(&block), &block) << "changed code goes back to the run loop";
  EXPECT_EQ(selfChecks, 2);
}

// The observer that keeps where the block began.
struct BlockObserver : GenerationObserver {
  void beginBlock(std::uint64_t at, BasicBlock* began, bool group) override {
    position = at;
    block = began;
    groupBlock = group;
  }
  std::uint64_t position = 0;
  BasicBlock* block = nullptr;
  // Starts as true so that the test's EXPECT_FALSE can pass only if beginBlock really reported
  // false.
  bool groupBlock = true;
};

TEST_F(BlockFrameTest, TheControllersEntryPointsOpenAndEndTheBlock) {
  GenerationContext generation;
  GenerationObserver* plain = generation.observer;
  BlockObserver observer;
  generation.observer = &observer;
  BasicBlock block(0x1000);
  generationOptions.groupBlocks = 1;
  request.block = reinterpret_cast<TargetAddress>(&block);
  // With one word ahead of the block, a reported position of start + 4 shows that the observer
  // gets the block's own start and not the buffer's.
  backEnd.emit(ppcNop());  // the block starts one word into the buffer
  beginBlockGeneration(&generation, request);
  EXPECT_EQ(observer.position, buffer.startAddress() + 4);
  EXPECT_EQ(observer.block, &block);
  EXPECT_FALSE(observer.groupBlock);
  backEnd.plantJumpToBlock(returnBlock());
  // Measured from the block's start, so the leading nop is not counted. It is taken before the
  // block is ended, which means that ending it here must add no bytes to the size.
  const std::int32_t size = static_cast<std::int32_t>(backEnd.getCurrentPosition() - observer.position);
  EXPECT_EQ(endBlockGeneration(&generation, nullptr), size);
  // Word 0 is the nop, so word 1 is the block's first. It loads through r3, which holds the block
  // on entry.
  EXPECT_EQ(emitted()[1], ppcLwz(0, 0, 3)) << "the block opened with its counter";
  const TargetAddress before = backEnd.getCurrentPosition();
  generateBlock(&generation, &block, 0);
  EXPECT_EQ(backEnd.getCurrentPosition(), before) << "a block without nodes gives no code";
  // The observer is declared after the generation context and so is destroyed first. Putting the
  // old pointer back keeps the context from holding a dangling one.
  generation.observer = plain;
}

TEST_F(BlockFrameTest, TheRevisionNumberCheckIsNotProvided) {
  // The death test runs the call in a child process and matches the text against its error output,
  // so the test program itself survives.
  EXPECT_DEATH(backEnd.K_plantRevisionNumberCheck(), "Function not implemented\\.");
}

TEST_F(BlockFrameTest, AnOverflowedBlockStillGivesTheSizeItWouldHave) {
  generationOptions.groupBlocks = 1;
  request.groupCandidate = true;
  backEnd.beginBlock(request);
  backEnd.plantJumpToBlock(returnBlock());
  const std::int32_t fitting = backEnd.endBlock(nullptr);
  // Too little room for the same block, as the final check of buffer.ok shows. The size must still
  // count the words that did not fit, so it equals the one from the first, fitting pass.
  restartBuffer(8);
  backEnd.beginBlock(request);
  backEnd.plantJumpToBlock(returnBlock());
  EXPECT_EQ(backEnd.endBlock(nullptr), fitting);
  EXPECT_FALSE(buffer.ok);
}

// ------------------------------------------------------------------ exec stub cores

// The safe-point service's calls, in order: the block it was given.
std::vector<BasicBlock*> serviced;
void recordService(ThreadContext*, BasicBlock* block, std::uint32_t) { serviced.push_back(block); }

TEST_F(BlockFrameTest, BuildingABlockPutsItBackToItsUntranslatedState) {
  ScopedLink<void (*)(ThreadContext*, BasicBlock*, std::uint32_t)> service(
      TranslationDataLinks::serviceInterruptAtBlock, &recordService);
  // Address 0 is a case of its own: its untranslated code pointer must be execLeaveRunLoop, which
  // the last check tests. The ordinary address is compared only with a freshly reset block.
  for (std::uint32_t address : {0x1000u, 0u}) {
    SCOPED_TRACE(address);
    BasicBlock block(address);
    BasicBlock reset(address);
    // Each field is first given a value of a translated block, so that a core that left one
    // untouched would show up against the reset reference.
    block.executionCounter = 3;
    block.setTargetCodePtr(returnBlock()->getTargetCodePtr());
    block.flags = 0;
    block.stateFlags = 0;
    resetBlock(&reset);
    serviced.clear();
    EXPECT_EQ(execBuildBlockcore(&block, context), &block);
    EXPECT_EQ(serviced, std::vector<BasicBlock*>{&block}) << "it ends with the safe-point service";
    EXPECT_EQ(block.executionCounter.get(), reset.executionCounter.get());
    EXPECT_EQ(block.getTargetCodePtr(), reset.getTargetCodePtr());
    EXPECT_EQ(block.flags, reset.flags);
    EXPECT_EQ(block.stateFlags, reset.stateFlags);
    if (address == 0) {
      EXPECT_EQ(block.getTargetCodePtr(), reinterpret_cast<TargetCode>(execLeaveRunLoop));
    }
  }
}

// The hand-off asks the code manager to close the write window at the block's own byte.
TEST_F(BlockFrameTest, HandingABlockToTheCodeManagerClosesTheWriteWindowAtTheBlock) {
  // Only closeWriteWindow records anything. The other overrides are empty because the hand-off is
  // expected to need nothing else from the manager.
  struct ClosingCodeManager : CodeManager {
    void addCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t, bool, bool, CacheablePartitionInfo*,
                      BlockStore*) override {}
    void removeCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t) override {}
    void forEachPartition(PartitionFunctor&) override {}
    void closeWriteWindow(ThreadContext* thread, BasicBlock* block, std::uint32_t start, std::uint32_t end) override {
      calls.push_back({thread, block, start, end});
    }
    struct Call {
      ThreadContext* thread;
      BasicBlock* block;
      std::uint32_t start, end;
    };
    std::vector<Call> calls;
  } manager;
  CodeManager* before = theCodeManager;
  theCodeManager = &manager;
  BasicBlock block(0x1000);
  EXPECT_EQ(execCodeManagerHandOffcore(&block, context), &block);
  // Put back before the assertions, since a failing ASSERT returns at once and would leave the
  // global pointing at a destroyed local object.
  theCodeManager = before;
  ASSERT_EQ(manager.calls.size(), 1u);
  EXPECT_EQ(manager.calls[0].thread, context);
  EXPECT_EQ(manager.calls[0].block, &block);
  // Both ends of the range arrive as 0, so the block pointer alone carries the place.
  EXPECT_EQ(manager.calls[0].start, 0u);
  EXPECT_EQ(manager.calls[0].end, 0u);
}

}  // namespace
