// The exits whose target is decided at run time, executed with real branch-target tables,
// the run glue's lookups and the run-time lookup routines, and the code-generator nodes.
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedOracle.h"
#include "codeGenerator/Tppc/CodeGeneratorNodes.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/glueLayout/GlueOffsets.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

namespace codegentest {
namespace blockExitTest {
namespace {

constexpr std::uint32_t EAX = 0, UNPINNED = 12;
constexpr TRegID R3 = 3, R5 = 5, R9 = 9;

// How often the run-time lookups reached a block, and with which code.
std::vector<std::uint32_t> serviceCodes;
void recordService(ThreadContext*, BasicBlock*, std::uint32_t code) { serviceCodes.push_back(code); }

int pendingCalls = 0;
extern "C" void pendingRoutine(ThreadContext*) { ++pendingCalls; }

ThreadContext* runningContext = nullptr;

class BlockExitTest : public ExecutedOracleTest {
 protected:
  BlockExitTest()
      : service(TranslationDataLinks::serviceInterruptAtBlock, recordService),
        caller(MemoryManagementLinks::callerContext, [] { return static_cast<BaseThreadContext*>(runningContext); }),
        running((runningContext = context, context)) {
    context->currentPartition = &partition;
    serviceCodes.clear();
  }
  ~BlockExitTest() override { context->currentPartition = nullptr; }

  // The partition's block for an address and the table's tag, leading back to the run glue.
  BasicBlock* partitionBlock(std::uint32_t address) {
    BasicBlock* block = partition.findOrCreateBlock(context, address, table()->tag);
    block->setTargetCodePtr(returnBlock()->getTargetCodePtr());
    return block;
  }
  // The inline probe of address (loaded into r) and the jump into the block it finds.
  std::uint32_t probe(TRegID r, std::uint32_t address) {
    restartBuffer();
    backEnd.loadImmediate64(r, address);
    backEnd.plantIndirectExitLookup(r, reinterpret_cast<TargetAddress>(table()));
    backEnd.plantJumpToBlock(nullptr);
    backEnd.endBlock(nullptr);
    return ExecutedOracleTest::BackEndTest::run()->subjectAddress.get();
  }

  ScopedLink<decltype(TranslationDataLinks::serviceInterruptAtBlock)> service;
  // The partition's blocks come from the memory of the running thread: the test's context.
  ScopedLink<decltype(MemoryManagementLinks::callerContext)> caller;
  ThreadContext* running;
  Partition partition;
};

constexpr std::uint32_t INDIRECT = 13, SAFE_POINT = 12;

TEST_F(BlockExitTest, TheInlineProbeEntersACachedBlockWithNoCall) {
  const std::uint32_t address = 0x4008;  // set 2
  table()->setEntry(2 * BranchTargetTable::WAYS + 3, exitBlock(address));
  EXPECT_EQ(probe(R9, address), address);
  EXPECT_TRUE(serviceCodes.empty());
}

TEST_F(BlockExitTest, AMissReachesTheRunTimeLookupWhichFillsTheTableForTheNextRun) {
  const std::uint32_t address = 0x5004;
  partitionBlock(address);
  EXPECT_EQ(probe(R9, address), address);
  EXPECT_EQ(serviceCodes, std::vector<std::uint32_t>{INDIRECT});
  EXPECT_EQ(probe(R9, address), address);
  EXPECT_EQ(serviceCodes.size(), 1u) << "the second run hit";
}

TEST_F(BlockExitTest, ABlockInAnOverflowEntryIsFoundByTheRunTimeLookup) {
  const std::uint32_t address = 0x600C;
  table()->setEntry(17, exitBlock(address));
  EXPECT_EQ(probe(R9, address), address);
  EXPECT_EQ(serviceCodes, std::vector<std::uint32_t>{INDIRECT});
}

TEST_F(BlockExitTest, AnAddressInR3IsCopiedToR5BeforeTheProbeLoadsEntriesThere) {
  const std::uint32_t address = 0x7000;
  table()->setEntry(0, exitBlock(address));
  EXPECT_EQ(probe(R3, address), address);
  const std::vector<std::uint32_t> words = emitted();
  EXPECT_NE(std::find(words.begin(), words.end(), ppcMr(R5, R3)), words.end());
}

// Empty entries hold the sentinel block, whose subject address is 0xFFFFFFFF: a jump to
// that address must not take it.
TEST_F(BlockExitTest, AJumpTo0xFFFFFFFFThroughAnEmptyTableReachesTheRunTimeLookup) {
  partitionBlock(0xFFFFFFFFu);
  EXPECT_EQ(probe(R9, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(serviceCodes, std::vector<std::uint32_t>{INDIRECT});
}

// A computed exit of a basic block leaves through the run glue's out-of-line probe; with
// the safe-point flag it calls the safe-point translation.
TEST_F(BlockExitTest, AComputedExitFindsItsBlockThroughTheTableOrTheSafePointTranslation) {
  struct Case {
    std::uint8_t flags;
    bool cached;
    std::vector<std::uint32_t> services;
  };
  for (const Case& c : {Case{0, true, {}}, Case{0, false, {INDIRECT}}, Case{EXIT_SAFE_POINT, false, {SAFE_POINT}}}) {
    SCOPED_TRACE(c.flags * 2 + c.cached);
    serviceCodes.clear();
    const std::uint32_t address = c.cached ? 0x9000 : 0xA000 + 4 * c.flags;
    if (c.cached)
      table()->setEntry(0, exitBlock(address));
    else if (c.flags == EXIT_SAFE_POINT)
      // The safe-point translation asks for the block of the tag the thread's state settles.
      BranchTargetTable::lookupWithUpdate(table(), context, address)->setTargetCodePtr(returnBlock()->getTargetCodePtr());
    else
      partitionBlock(address);
    OracleState state;
    state.registers[UNPINNED] = address;
    writeRegister(EAX, readRegister(UNPINNED));
    computedExit(readRegister(UNPINNED));
    static_cast<CallHelperBranch*>(ir()->exitNode)->exitFlags = c.flags;
    EXPECT_TRUE(agree(run(Driver::ALTERNATIVE, state)));
    EXPECT_EQ(serviceCodes, c.services);
  }
}

// The run glue's out-of-line probe, hit or missed, leaves for the run glue with the block
// it found instead of entering it while the thread has an interrupt pending.
TEST_F(BlockExitTest, AComputedExitLeavesForTheRunGlueWhileAnInterruptIsPending) {
  for (const bool cached : {true, false}) {
    for (const bool pending : {false, true}) {
      SCOPED_TRACE(cached * 2 + pending);
      const std::uint32_t address = cached ? 0xB000 : 0xC000 + 4 * pending;
      BasicBlock* block = cached ? exitBlock(address) : partitionBlock(address);
      if (cached) table()->setEntry(0, block);
      block->setTargetCodePtr(countingCode());
      restartBuffer();
      backEnd.loadImmediate64(R9, address);
      backEnd.plantJumpToExitLookup(R9, reinterpret_cast<TargetAddress>(table()));
      backEnd.endBlock(nullptr);
      context->interruptPending = pending ? 1 : 0;
      const std::uint32_t entered = countedRuns(context);
      EXPECT_EQ(ExecutedOracleTest::BackEndTest::run(), block);
      EXPECT_EQ(countedRuns(context) - entered, pending ? 0u : 1u);
      context->interruptPending = 0;
    }
  }
}

TEST_F(BlockExitTest, WithTheNoJumpFlagNothingFollowsTheLookup) {
  std::vector<std::uint32_t> words[2];
  for (std::uint8_t flags : {std::uint8_t{0}, EXIT_NO_JUMP}) {
    restartBuffer();
    computedExit(readRegister(UNPINNED));
    auto* exit = static_cast<CallHelperBranch*>(ir()->exitNode);
    exit->exitFlags = flags | EXIT_SAFE_POINT;
    exit->registerSlots[1] = R9;
    exit->generate();
    words[flags != 0] = emitted();
    ir()->reset();
    ir()->releaseNodeChunks();
  }
  ASSERT_EQ(words[0].size(), words[1].size() + 3);
  EXPECT_TRUE(std::equal(words[1].begin(), words[1].end(), words[0].begin()));
  EXPECT_EQ(words[0].back(), ppcBctr());
}

// The pending call runs before the test of the value, which survives it.
TEST_F(BlockExitTest, ANonZeroTestAfterThePendingCallKeepsItsValue) {
  for (std::uint32_t value : {0u, 7u}) {
    SCOPED_TRACE(value);
    pendingCalls = 0;
    OracleState state;
    state.registers[UNPINNED] = value;
    branchExit(readRegister(UNPINNED), 0x0804A000, 0x0804B000);
    EXPECT_TRUE(agree(run(Driver::ALTERNATIVE, state, nullptr, reinterpret_cast<TargetAddress>(&pendingRoutine))));
    EXPECT_EQ(pendingCalls, 1);
  }
}

}  // namespace
}  // namespace blockExitTest
}  // namespace codegentest

namespace codegentest {
namespace blockExitTest {
namespace {

// In little-endian run a miss of the inline probe leaves through the glue's miss path: the
// context in r3, the target in r4, the table in r5; nothing is called from the block.
TEST_F(BlockExitTest, InLittleEndianRunAMissLeavesThroughTheGluesMissPath) {
  ScopedLink<decltype(GenerationLinks::dynamicLittleEndian)> dynamic(GenerationLinks::dynamicLittleEndian,
                                                                      [] { return true; });
  const std::uint32_t selectorBefore = glueSelector;
  glueSelector = 1;
  restartBuffer();
  backEnd.plantIndirectExitLookup(R9, 0x12345678);
  glueSelector = selectorBefore;
  const std::vector<std::uint32_t> words = emitted();
  const auto miss = std::find(words.begin(), words.end(), ppcMr(R3, 4));
  ASSERT_NE(miss, words.end());
  const std::vector<std::uint32_t> missPath(miss, words.end());
  std::vector<std::uint32_t> expected = {ppcMr(R3, 4), ppcClrldi(4, R9, 32)};
  for (const auto& [r, value] : {std::pair<TRegID, TargetAddress>{R5, 0x12345678},
                                  {7, GenerationLinks::lookupIndirectExitInPartitionLittleEndian}}) {
    restartBuffer();
    backEnd.loadImmediate64(r, value);
    const std::vector<std::uint32_t> load = emitted();
    expected.insert(expected.end(), load.begin(), load.end());
  }
  expected.push_back(ppcMtctr(7));
  expected.push_back(ppcBctr());
  EXPECT_EQ(missPath, expected);
}

}  // namespace
}  // namespace blockExitTest
}  // namespace codegentest
