/*
 * Exercises the branch target table: hits, misses, overflow entries, byte order and the two exit
 * entries that also service interrupts. The fixture gives each test a thread context, a partition
 * over the lower half of the address space and a fixed replacement seed, so the way chosen for a
 * displaced target is predictable. A lookup that misses asks the context's current partition for a
 * block with the table's tag and stores the result, so a later lookup of that address hits.
 * Without a partition a miss leaves through the context's restart record instead of returning.
 */
#include <memory>
#include <optional>
#include <csetjmp>

#include "BlockTestSupport.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "translationDataManager/common/CodeRetention.h"
#include "utilities/common/ScopedLink.h"

using namespace blocktest;

namespace {

// inTranslator is copied at the time of the call, because the context's own word may change before
// the test looks at it.
struct ServiceCall {
  ThreadContext* context;
  BasicBlock* block;
  std::uint32_t code;
  std::uint8_t inTranslator;
};
std::vector<ServiceCall> serviceCalls;
void recordService(ThreadContext* context, BasicBlock* block, std::uint32_t code) {
  serviceCalls.push_back({context, block, code, context->inTranslator});
}

class BranchTargetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed is global, so TearDown has to put the old value back.
    savedSeed = replacementSeed;
    replacementSeed = 0x51F6C929u;
    context = newBlockContext();
    partition = std::make_unique<Partition>(0u, 0x7FFFFFFFu);
    context->currentPartition = partition.get();
    serviceCalls.clear();
  }
  void TearDown() override {
    // Detached first, so the context does not hold a pointer to a destroyed partition.
    context->currentPartition = nullptr;
    partition.reset();
    delete context;
    replacementSeed = savedSeed;
  }

  std::uint32_t savedSeed = 0;
  ThreadContext* context = nullptr;
  std::unique_ptr<Partition> partition;
  BranchTargetTable table;
};

TEST_F(BranchTargetTableTest, NewTableIsEmptyWithTheDefaultTag) {
  for (std::uint32_t i = 0; i < BranchTargetTable::ENTRIES; ++i) EXPECT_EQ(table.entry(i), getSentinelBlock());
  EXPECT_EQ(table.tag, X86CompatibilityTag());
}

TEST_F(BranchTargetTableTest, MissResolvesThroughThePartitionWithTheTableTag) {
  table.tag = X86CompatibilityTag(0x80u);
  std::uint32_t address = 0x1008u;  // set 2
  BasicBlock* block = BranchTargetTable::lookup(&table, context, address);
  EXPECT_EQ(block->compatibilityTag.value(), 0x80u);
  EXPECT_EQ(block, partition->findOrCreateBlock(context, address, X86CompatibilityTag(0x80u)));
  // Set 2 starts at entry 2 * 4 = 8, and its first way was free.
  EXPECT_EQ(table.entry(8), block);
  EXPECT_EQ(BranchTargetTable::lookup(&table, context, address), block);
  EXPECT_EQ(partition->blocksCreated, 1u);
}

TEST_F(BranchTargetTableTest, FifthTargetOfASetGoesThroughTheOverflowEntries) {
  BasicBlock* blocks[5];
  // Steps of 0x10 stay in one set. The first four targets fill ways 0 to 3, so the fifth has to
  // displace one.
  for (std::uint32_t i = 0; i < 5; ++i) blocks[i] = BranchTargetTable::lookup(&table, context, 0x2000u + i * 0x10u);
  // All in set 0; the seed chose way 2 for the fifth.
  EXPECT_EQ(table.entry(2), blocks[4]);
  EXPECT_EQ(table.entry(BranchTargetTable::OVERFLOW_BASE + 2), blocks[2]);
  // The moved target is found in the overflow entries and swapped with way 0.
  replacementSeed = 0xED9252D2u;
  // The next step from this seed gives way 0, so blocks[0] takes the overflow entry that blocks[2]
  // leaves and neither is lost.
  EXPECT_EQ(BranchTargetTable::lookup(&table, context, 0x2020u), blocks[2]);
  EXPECT_EQ(table.entry(0), blocks[2]);
  EXPECT_EQ(table.entry(BranchTargetTable::OVERFLOW_BASE + 2), blocks[0]);
}

TEST_F(BranchTargetTableTest, EntriesFollowTheRunByteOrder) {
  RunWords words(2, 1, 1);
  // A table of its own, built after the words are set; the fixture's table filled its entries
  // under the default words.
  BranchTargetTable swapped;
  EXPECT_EQ(swapped.entries[0], __builtin_bswap64(reinterpret_cast<std::uint64_t>(getSentinelBlock())));
  BasicBlock block(0x3000u);
  swapped.setEntry(0, &block);
  EXPECT_EQ(swapped.entries[0], __builtin_bswap64(reinterpret_cast<std::uint64_t>(&block)));
  EXPECT_EQ(swapped.entry(0), &block);
}

TEST_F(BranchTargetTableTest, TargetAtAllOnesIsResolvedThroughThePartition) {
  // This address lies above the fixture's partition and equals the sentinel's own, so an empty
  // entry must not count as a hit.
  BasicBlock* block = BranchTargetTable::lookup(&table, context, 0xFFFFFFFFu);
  EXPECT_NE(block, getSentinelBlock());
  EXPECT_EQ(block->subjectAddress.get(), 0xFFFFFFFFu);
}

TEST_F(BranchTargetTableTest, PendingDirectionUpdateSelectsTheBlockForTheThreadsFlag) {
  std::uint64_t plain = X86CompatibilityTag().value();
  BasicBlock* clear = BranchTargetTable::lookup(&table, context, 0x4000u);
  EXPECT_EQ(clear->compatibilityTag.value() & X86CompatibilityTag::DIRECTION, 0u);
  // The 2 in the pending field makes lookupWithUpdate take the direction bit from the thread's DF.
  // The pending field itself does not end up in the block's tag.
  table.tag = X86CompatibilityTag(plain | (2ull << X86CompatibilityTag::PENDING_UPDATE_SHIFT));

  writeRegisterWord(context->registers, REG_DF, 1);
  BasicBlock* set = BranchTargetTable::lookupWithUpdate(&table, context, 0x4000u);
  EXPECT_NE(set, clear);
  EXPECT_EQ(set->compatibilityTag.value(), plain | X86CompatibilityTag::DIRECTION);

  writeRegisterWord(context->registers, REG_DF, 0);
  // With DF 0 the resolved tag is the plain one, so the block of the first lookup is found again.
  EXPECT_EQ(BranchTargetTable::lookupWithUpdate(&table, context, 0x4000u), clear);
}

TEST_F(BranchTargetTableTest, SafePointEntriesMarkTheThreadAndServiceInterrupts) {
  struct Case {
    BasicBlock* (*entry)(ThreadContext*, std::uint32_t, BranchTargetTable*);
    std::uint32_t code;
  };
  // Held in an optional so that reset() can undo the link halfway through the test.
  std::optional<ScopedLink<decltype(TranslationDataLinks::serviceInterruptAtBlock)>> recording;
  recording.emplace(TranslationDataLinks::serviceInterruptAtBlock, recordService);
  for (const Case& c : {Case{resolveIndirectExit, 13}, Case{translateAtSafePoint, 12}}) {
    context->inTranslator = 0;
    serviceCalls.clear();
    BasicBlock* block = c.entry(context, 0x5000u, &table);
    EXPECT_EQ(block->subjectAddress.get(), 0x5000u);
    // The recorder does not clear the mark, so it is still 1 after the entry returns.
    EXPECT_EQ(context->inTranslator, 1);
    ASSERT_EQ(serviceCalls.size(), 1u);
    EXPECT_EQ(serviceCalls[0].context, context);
    EXPECT_EQ(serviceCalls[0].block, block);
    EXPECT_EQ(serviceCalls[0].code, c.code);
    EXPECT_EQ(serviceCalls[0].inTranslator, 1);
  }
  // With the process's own service and nothing pending the thread leaves the translator
  // again.
  recording.reset();
  for (const Case& c : {Case{resolveIndirectExit, 13}, Case{translateAtSafePoint, 12}}) {
    context->inTranslator = 0;
    EXPECT_EQ(c.entry(context, 0x6000u, &table)->subjectAddress.get(), 0x6000u);
    EXPECT_EQ(context->inTranslator, 0);
  }
}

// A miss of a thread that gave up its partition in translated code (its write demoted the
// partition) restarts its run loop at the target with the exit's tag, releasing the code
// the demotion kept while it ran; a hit of the indirect exit goes on as before, while the
// safe-point exit (the one after a store into code that may change) restarts on a hit too.
int keptReleased = 0;
void countRelease(void*) { ++keptReleased; }

TEST_F(BranchTargetTableTest, AMissWithoutAPartitionRestartsTheRunLoopAtTheTarget) {
  table.tag = X86CompatibilityTag(0x80u);
  BasicBlock* known = BranchTargetTable::lookup(&table, context, 0x1008u);
  context->currentPartition = nullptr;
  EXPECT_EQ(BranchTargetTable::lookup(&table, context, 0x1008u), known) << "a hit needs no partition";
  struct Case {
    BasicBlock* (*entry)(ThreadContext*, std::uint32_t, BranchTargetTable*);
    std::uint32_t address;
  };
  // 0x2000 was not looked up before and misses; 0x1008 is in the table, so the last case restarts
  // on a hit.
  for (const Case& c : {Case{resolveIndirectExit, 0x2000u}, Case{translateAtSafePoint, 0x2000u},
                        Case{translateAtSafePoint, 0x1008u}}) {
    SCOPED_TRACE(c.address);
    keptReleased = 0;
    // Keeps one release while a handler counts as running, so that the restart below has something
    // to release.
    enterSubjectHandler();
    ASSERT_TRUE(keepWhileHandlersRun(&countRelease, nullptr));
    leaveSubjectHandler(false);
    // Both start values differ from the expected ones, so the checks after the jump show that the
    // restart wrote them.
    context->restartRequested = 1;
    context->restartRecord.restartAddress = 0;
    // The restart jumps back here with a nonzero value and skips the body; an ordinary return from
    // the entry is the failure. The 0 means that the signal mask is not saved.
    if (sigsetjmp(context->restartRecord.restartPoint, 0) == 0) {
      c.entry(context, c.address, &table);
      ADD_FAILURE() << "no restart";
    }
    EXPECT_EQ(context->restartRecord.restartAddress, c.address);
    EXPECT_EQ(context->restartRecord.restartTag.value() & 0x80u, 0x80u) << "the exit's tag";
    EXPECT_EQ(context->restartRequested, 0);
    EXPECT_EQ(keptReleased, 1) << "the kept code went";
  }
  // Still the one block made for 0x1008: the restarts created nothing.
  EXPECT_EQ(partition->blocksCreated, 1u);
}

}  // namespace
