/*
 * Checks how a BlockStore hands out blocks, border guards, branch target tables and extra and
 * backup records from its own memory source, and what clearing it, deleting it or preparing it for
 * a cache write does to them. The fixture holds two neighbouring partitions with a store each. The
 * guard tests link an exit guard of the left store to an entry guard of the right one, then
 * release or cut that link from either side. Some parts of a store are made on first use, so tests
 * that need them ask for them first. The switches the tests change are global, and TearDown puts
 * them back.
 */
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "translationController/common/ExecStubs.h"
#include "translationDataManager/blockManagement/BlockCode.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationController/common/RunGlue.h"
#include "translationDataManager/blockManagement/PartitionEntryCode.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/memory/SubjectCodeBackupStore.h"
#include "translationDataManager/targetCodeStore/AbstractTargetCodeStore.h"
#include "utilities/common/ScopedLink.h"

namespace blockStoreTest {

using namespace blocktest;

namespace {

TargetCode codeAt(const unsigned int* address) { return reinterpret_cast<TargetCode>(address); }
TargetCode codeOf(PartitionEntryCode code) { return reinterpret_cast<TargetCode>(code); }

// The permission text of the mapping holding address, or "" when none does.
bool isMapped(const void* pointer) {
  // True when a line of the process's map has a range holding the address, the end being
  // exclusive. The file is read afresh at each call, so a mapping removed between two calls is
  // noticed.
  const auto address = reinterpret_cast<std::uintptr_t>(pointer);
  FILE* maps = std::fopen("/proc/self/maps", "r");
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long start, end;
    if (std::sscanf(line, "%llx-%llx", &start, &end) == 2 && start <= address && address < end) found = true;
  }
  std::fclose(maps);
  return found;
}

// Makes the store's memory source take a further chunk: a region larger than its chunks.
void addChunk(BlockStore* store) {
  MemorySource* source = store->memorySource();
  const std::size_t size = memorySourceSizing(MSS_CHUNK, source->kind()).first + 0x1000;
  // A failed ASSERT returns from this function only, not from the test that called it, so the
  // callers check chunkCount or the number of chunks themselves.
  ASSERT_NE(source->getRegion(size, MR_UNNAMED, false, 0, nullptr), nullptr);
}

// Two partitions side by side, each with a store of its own.
class BlockStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = newBlockContext();
    left = new Partition(0x1000u, 0x1FFFu, false, BlockStore::create(MSK_SMALL));
    right = new Partition(0x2000u, 0x2FFFu, false, BlockStore::create(MSK_SMALL));
  }
  void TearDown() override {
    delete left;
    delete right;
    delete context;
    // These are globals: a test that stopped halfway would otherwise pass its settings on to the
    // next one.
    LOCKED_BORDER_CROSSING = false;
    partitionSyncMode = false;
    MAP_MSC_REGIONS_ON_DEMAND = false;
    SBC_RESET_COUNTDOWN = true;
  }

  BlockStore* store() { return left->blockStore; }
  ExitBorderGuardBlock* exitGuard(std::uint32_t address) {
    // The store returns the guard as a BasicBlock pointer. The cast back relies on that block
    // standing at the start of the guard.
    return reinterpret_cast<ExitBorderGuardBlock*>(
        store()->allocateBorderGuardBlock(address, X86CompatibilityTag(), context));
  }
  // An exit guard of the left partition linked to an entry guard of the right one.
  ExitBorderGuardBlock* linkedExitGuard(std::uint32_t address) {
    ExitBorderGuardBlock* guard = exitGuard(address);
    // allocateEntryGuard fills in the entry guard's side, its exitGuard and partition. The exit
    // guard's side, guardLink and targetPartition, is set here by hand, and these are the two
    // fields the tests below expect to be cleared when a link is cut.
    guard->guardLink = right->blockStore->allocateEntryGuard(guard, right, context);
    guard->targetPartition = right;
    return guard;
  }

  ThreadContext* context = nullptr;
  Partition* left = nullptr;
  Partition* right = nullptr;
};

TEST_F(BlockStoreTest, PoolsAreSizedByTheKindOfTheSource) {
  for (MemorySourceKind kind : {MSK_XSMALL, MSK_SMALL, MSK_MEDIUM, MSK_LARGE}) {
    BlockStore* made = BlockStore::create(kind);
    // The pool of extra records does not exist until the first record is asked for; without this
    // call its pointer in the table below would be null.
    made->allocateExtraInfo(context);
    struct Pool {
      TaggedMemoryPool* pool;
      MemorySourceSizingRow row;
    };
    for (const Pool& p :
         {Pool{made->basicBlockPool, MSS_BASIC_BLOCK_POOL}, Pool{made->branchTablePool, MSS_BRANCH_TARGET_POOL},
          Pool{made->extraInfoPool, MSS_EXTRA_RECORD_POOL}, Pool{made->entryGuardPool, MSS_ENTRY_GUARD_POOL},
          Pool{made->exitGuardPool, MSS_BORDER_GUARD_POOL}}) {
      // A sizing row gives a pair: first is the number of items a pool starts with, second the
      // number it grows by.
      EXPECT_EQ(p.pool->initialItems, memorySourceSizing(p.row, kind).first) << "kind " << kind << " row " << p.row;
      EXPECT_EQ(p.pool->growItems, memorySourceSizing(p.row, kind).second) << "kind " << kind << " row " << p.row;
      EXPECT_EQ(p.pool->memorySource, made->memorySource());
    }
    EXPECT_EQ(made->memorySource()->kind(), kind);
    delete made;
  }
}

TEST_F(BlockStoreTest, EveryItemLeadsBackToItsStore) {
  // Enough blocks for several chunks and pages of the pool.
  std::set<BasicBlock*> blocks;
  for (std::uint32_t i = 0; i < 600; ++i) {
    BasicBlock* block = store()->allocateBasicBlock(0x1000u + 4 * i, X86CompatibilityTag(0x10), context);
    EXPECT_EQ(block->owningStore(), store());
    blocks.insert(block);
  }
  // A set holds each pointer once, so 600 entries mean that no block was handed out twice.
  EXPECT_EQ(blocks.size(), 600u);
  EXPECT_EQ(store()->basicBlockCount, 600u);

  ExitBorderGuardBlock* guard = linkedExitGuard(0x2000u);
  void* items[] = {guard, allocateBranchTargetTable(store()), store()->allocateExtraInfo(context),
                   getCacheFlushBlock(store())};
  // ownerOf gets a bare pointer with no word on the kind of item, so guards, tables, records and
  // the flush block must all lead back to the store in the same way.
  for (void* item : items) EXPECT_EQ(BlockStore::ownerOf(item), store());
  // The link crosses stores: the exit guard is the left store's, the entry guard it points to
  // belongs to the right one.
  EXPECT_EQ(BlockStore::ownerOf(guard->guardLink.get()), right->blockStore);
  EXPECT_EQ(BlockStore::ownerOf(right->blockStore->allocateBasicBlock(0x2000u, X86CompatibilityTag(), context)),
            right->blockStore);
}

TEST_F(BlockStoreTest, NewBlocksServeExactlyTheWantedTag) {
  // The tag has a bit set above the low 32, so a tag cut to 32 bits on its way into the block
  // would fail the comparison.
  const X86CompatibilityTag wanted(0x0000800000000010ull);
  BasicBlock* block = store()->allocateBasicBlock(0x1234u, wanted, context);
  EXPECT_EQ(block->subjectAddress.get(), 0x1234u);
  EXPECT_EQ(block->compatibilityTag, wanted);
  EXPECT_EQ(block->tagMask, 0u);
  EXPECT_EQ(block->flags, 0x22);
  EXPECT_EQ(block->getTargetCodePtr(), codeAt(countTrampoline));
}

TEST_F(BlockStoreTest, BorderGuardCodeFollowsTheCrossingSwitches) {
  struct Case {
    bool locked;
    bool sync;
    TargetCode code;
  };
  // The translation controller's words, as it starts.
  const ScopedLink<PartitionEntryCode> plain(plainPartitionEntry, enterPartition);
  const ScopedLink<PartitionEntryCode> synchronised(synchronisedPartitionEntry, enterPartitionSynchronised);
  // Locked crossing decides first: with it set, the code is execPartitionSwitch whatever the sync
  // mode. Only without it does the sync mode choose between the two entry words.
  const Case cases[] = {
      {true, false, codeAt(execPartitionSwitch)},
      {true, true, codeAt(execPartitionSwitch)},
      {false, true, codeOf(synchronisedPartitionEntry)},
      {false, false, codeOf(plainPartitionEntry)},
  };
  // Were the two words equal, the last two cases could not be told apart.
  ASSERT_NE(plainPartitionEntry, synchronisedPartitionEntry);
  const X86CompatibilityTag wanted(0x10);
  for (const Case& c : cases) {
    // The code pointer is chosen when the guard is allocated, so both switches are set before each
    // allocation.
    LOCKED_BORDER_CROSSING = c.locked;
    partitionSyncMode = c.sync;
    const std::uint32_t before = store()->borderGuardBlockCount;
    BasicBlock* block = store()->allocateBorderGuardBlock(0x9000u, wanted, context);
    auto* guard = reinterpret_cast<ExitBorderGuardBlock*>(block);
    EXPECT_EQ(block->getTargetCodePtr(), c.code) << "locked " << c.locked << " sync " << c.sync;
    EXPECT_EQ(store()->borderGuardBlockCount, before + 1);
    EXPECT_EQ(block->subjectAddress.get(), 0x9000u);
    EXPECT_EQ(block->compatibilityTag, wanted);
    EXPECT_EQ(block->tagMask, 0u);
    EXPECT_EQ(block->flags & BasicBlockCommon::GROUP_CANDIDATE, 0);
    EXPECT_EQ(guard->guardLink.get(), nullptr);
    EXPECT_EQ(guard->targetPartition, nullptr);
  }
  // Four guards were made and none counted as a basic block: the store counts the two kinds apart.
  EXPECT_EQ(store()->basicBlockCount, 0u);
}

TEST_F(BlockStoreTest, EntryGuardLeadsToTheTargetBlockAndIsReusedOnceFreed) {
  ExitBorderGuardBlock* guard = exitGuard(0x2468u);
  // The guard was allocated with the default tag. Changing it here shows that the target block is
  // looked up by the tag the guard has when the entry guard is made.
  guard->block.compatibilityTag = X86CompatibilityTag(0x10);
  EntryBorderGuardBlock* entry = right->blockStore->allocateEntryGuard(guard, right, context);
  // Called after the entry guard was made, so it must find the block that the allocation already
  // entered in the right partition. A block first made here would not be the entry's target.
  BasicBlock* target = right->findOrCreateBlock(context, 0x2468u, X86CompatibilityTag(0x10));
  EXPECT_EQ(entry->targetBlock.get(), target);
  EXPECT_EQ(entry->exitGuard, guard);
  EXPECT_EQ(entry->partition, right);
  // A new entry guard starts on an error stub, with no flags and the default tag; the address and
  // tag of the exit guard went into its target block.
  EXPECT_EQ(entry->block.getTargetCodePtr(), codeAt(execNullTargetCodeBorderGuardEntryBlockError));
  EXPECT_EQ(entry->block.flags, 0);
  EXPECT_EQ(entry->block.executionCounter.get(), TRIGGER_THRESHOLD);
  EXPECT_EQ(entry->block.compatibilityTag, X86CompatibilityTag());

  // The exit guard's side is filled in by hand, so that the release has both fields to clear.
  guard->guardLink = entry;
  guard->targetPartition = right;
  right->blockStore->releaseEntryGuard(entry);
  EXPECT_EQ(guard->guardLink.get(), nullptr);
  EXPECT_EQ(guard->targetPartition, nullptr);
  right->blockStore->releaseEntryGuard(nullptr);  // ignored
  // Getting the same pointer back shows that the released guard was kept for reuse.
  EXPECT_EQ(right->blockStore->allocateEntryGuard(guard, right, context), entry);
}

TEST_F(BlockStoreTest, CuttingTheLinksSkipsFreeGuards) {
  // Two exit guards of the left store, linked to entry guards of the right one.
  ExitBorderGuardBlock* kept = linkedExitGuard(0x2100u);
  ExitBorderGuardBlock* cut = linkedExitGuard(0x2200u);
  EntryBorderGuardBlock* freed = kept->guardLink.get();
  right->blockStore->releaseEntryGuard(freed);
  // The freed entry guard still names its exit guard; linked again elsewhere, that exit
  // guard must survive the right store's pass over its entry guards.
  kept->guardLink = cut->guardLink.get();
  kept->targetPartition = right;
  // The right store has two entry guards. The freed one still names kept but is skipped. The live
  // one names cut, so cut loses both fields. kept points to that same live guard, yet is not named
  // by it, and so keeps its link.
  right->blockStore->forEachGuard(context);
  EXPECT_EQ(cut->guardLink.get(), nullptr);
  EXPECT_EQ(cut->targetPartition, nullptr);
  EXPECT_NE(kept->guardLink.get(), nullptr);
  EXPECT_EQ(kept->targetPartition, right);
}

TEST_F(BlockStoreTest, CuttingExitLinksFreesTheEntryGuardsOfTheTarget) {
  ExitBorderGuardBlock* linked = linkedExitGuard(0x2100u);
  // This guard was never linked: the pass over the left store must step past its null link and
  // still deal with the other guard.
  ExitBorderGuardBlock* unresolved = exitGuard(0x2300u);
  EntryBorderGuardBlock* entry = linked->guardLink.get();
  store()->forEachGuard(context);
  EXPECT_EQ(linked->guardLink.get(), nullptr);
  EXPECT_EQ(linked->targetPartition, nullptr);
  EXPECT_EQ(unresolved->guardLink.get(), nullptr);
  // The entry guard went back to the right store's free list.
  EXPECT_EQ(right->blockStore->allocateEntryGuard(unresolved, right, context), entry);
  // A store with no guards: nothing changes.
  BlockStore* empty = BlockStore::create(MSK_XSMALL);
  empty->forEachGuard(context);
  delete empty;
}

TEST_F(BlockStoreTest, BranchTargetTablesStartEmpty) {
  BranchTargetTable* table = allocateBranchTargetTable(store());
  // An empty slot holds the sentinel block and not null, so code that follows it still reaches a
  // block.
  for (std::uint32_t i = 0; i < BranchTargetTable::ENTRIES; ++i) EXPECT_EQ(table->entry(i), getSentinelBlock());
  EXPECT_EQ(table->tag, X86CompatibilityTag());
  EXPECT_NE(allocateBranchTargetTable(store()), table);
  store()->releaseBranchTargetTable(table);  // passes through the lock, frees nothing
  EXPECT_NE(allocateBranchTargetTable(store()), table);
}

TEST_F(BlockStoreTest, ExtraRecordsComeFromTheBlocksOwnStore) {
  EXPECT_EQ(store()->extraInfoPool, nullptr);
  BasicBlock* block = store()->allocateBasicBlock(0x1100u, X86CompatibilityTag(), context);
  // No store is passed in: the block finds its own, and the first record brings that store's pool
  // into being.
  BBExtraInfo* info = block->attachExtraInfo(context);
  EXPECT_NE(store()->extraInfoPool, nullptr);
  EXPECT_EQ(block->extraInfo, info);
  EXPECT_EQ(info->entry, 0u);
  EXPECT_EQ(BlockStore::ownerOf(info), store());
  block->releaseExtraInfo();
  EXPECT_EQ(block->extraInfo, nullptr);
  block->releaseExtraInfo();  // none: nothing
}

TEST_F(BlockStoreTest, CacheFlushBlockIsTheSameUntilTheStoreIsCleared) {
  BasicBlock* flush = getCacheFlushBlock(store());
  EXPECT_EQ(getCacheFlushBlock(store()), flush);
  EXPECT_EQ(flush->getTargetCodePtr(), codeAt(execCacheFlush));
  // Address 0 and flags 0x02 are those of a block built at address 0, but the code pointer is
  // execCacheFlush in place of execLeaveRunLoop.
  EXPECT_EQ(flush->subjectAddress.get(), 0u);
  EXPECT_EQ(flush->flags, 0x02);
  store()->clear();
  // The old pointer must not be followed after clear. The two pointers are not compared either, as
  // the new block may well lie where the old one did.
  BasicBlock* again = getCacheFlushBlock(store());
  EXPECT_EQ(again->getTargetCodePtr(), codeAt(execCacheFlush));
  EXPECT_EQ(getCacheFlushBlock(store()), again);
}

// A code store placed in the block store's memory source, as the real ones are.
class SourceCodeStore : public AbstractTargetCodeStore {
 public:
  bool containsAddress(TargetAddress) override { return false; }
};

TEST_F(BlockStoreTest, ClearingForgetsEverythingInTheReleasedMemory) {
  BlockStore* s = store();
  // This and the next lines bring into being the parts made on first use, the map, the extra
  // record pool and the backup area, so that clear has something to forget.
  s->getBlockMap()->chainHead(0x1000u) = s->allocateBasicBlock(0x1000u, X86CompatibilityTag(), context);
  s->allocateExtraInfo(context);
  s->allocateBackupRecord(40, context);
  MemoryRegion* region =
      s->memorySource()->getRegion(sizeof(SourceCodeStore), MR_BBTARGETCODE_DATASTRUCT, false, 0, context);
  // Built by placement in the source's own memory, so it goes when that memory is released and is
  // not deleted separately.
  s->bbCodeStore = new (region->carve(sizeof(SourceCodeStore))) SourceCodeStore;
  s->gbCodeStore = s->bbCodeStore;
  // Enough blocks to make the pool grow past what it started with, so that clear also meets memory
  // added later.
  for (int i = 0; i < 3000; ++i) s->allocateBasicBlock(0x1000u, X86CompatibilityTag(), context);
  addChunk(s);
  EXPECT_GT(s->memorySource()->chunkCount(), 1u);

  s->clear();
  EXPECT_EQ(s->memorySource()->chunkCount(), 1u);
  // blockMapIfMade only looks; getBlockMap would make a new map here and hide whether the old one
  // was forgotten.
  EXPECT_EQ(s->blockMapIfMade(), nullptr);
  EXPECT_EQ(s->extraInfoPool, nullptr);
  EXPECT_EQ(s->backupArea, nullptr);
  EXPECT_EQ(s->bbCodeStore, nullptr);
  EXPECT_EQ(s->gbCodeStore, nullptr);

  // Everything is made again on first use, in the store's memory.
  BBExtraInfo* info = s->allocateExtraInfo(context);
  // Writing to the record, as the memset below does for the backup payload, shows that the new
  // memory can be used.
  info->revision = 7;
  EXPECT_EQ(BlockStore::ownerOf(info), s);
  SubjectCodeBackupRecord* record = s->allocateBackupRecord(13, context);
  // A request for 13 bytes is recorded as 16, and the payload must hold that rounded size, since
  // all 16 bytes are filled next.
  EXPECT_EQ(record->size, 16u);
  std::memset(record->payload(), 0x5A, 16);
  BlockMap* fresh = s->getBlockMap();
  EXPECT_EQ(fresh->itemCount(), 0u);
  EXPECT_EQ(fresh->find(0x1000u), nullptr);
  BasicBlock* block = s->allocateBasicBlock(0x1000u, X86CompatibilityTag(), context);
  EXPECT_EQ(block->owningStore(), s);
}

TEST_F(BlockStoreTest, PreparingForACacheWriteFollowsTheSwitches) {
  struct Case {
    bool onDemand;
    bool resetCountdown;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    // Each case gets a new store, so that counters and mapped sizes changed by one case do not
    // reach the next.
    BlockStore* s = BlockStore::create(MSK_XSMALL);
    std::vector<BasicBlock*> blocks;
    for (std::uint32_t i = 0; i < 300; ++i) {
      blocks.push_back(s->allocateBasicBlock(0x1000u + 4 * i, X86CompatibilityTag(), context));
      // A value set by hand, to tell a counter that was reset from one left alone.
      blocks.back()->executionCounter = 17;
    }
    addChunk(s);
    ASSERT_GT(s->memorySource()->chunkCount(), 1u);
    // Set only after the chunks exist: they were mapped with the switch off, and the call under
    // test is the first to see it on.
    MAP_MSC_REGIONS_ON_DEMAND = c.onDemand;
    SBC_RESET_COUNTDOWN = c.resetCountdown;
    std::vector<std::uint64_t> mappedBefore;
    for (MemorySourceChunk* chunk = s->memorySource()->firstChunk();; chunk = chunk->next) {
      mappedBefore.push_back(chunk->mapping()->mapped);
      if (chunk->isLast()) break;
    }

    EXPECT_TRUE(s->prepareForCacheWrite());

    std::size_t index = 0;
    for (MemorySourceChunk* chunk = s->memorySource()->firstChunk();; chunk = chunk->next, ++index) {
      // With the switch on, the mapped size of each chunk becomes exactly its used size; with it
      // off, the size noted before the call stays. The index keeps the two walks over the chunks
      // in step.
      EXPECT_EQ(chunk->mapping()->mapped, c.onDemand ? chunk->used : mappedBefore[index]) << "chunk " << index;
      if (chunk->isLast()) break;
    }
    for (BasicBlock* block : blocks) {
      EXPECT_EQ(block->executionCounter.get(), c.resetCountdown ? TRIGGER_THRESHOLD : 17);
    }
    MAP_MSC_REGIONS_ON_DEMAND = false;  // the chunks are released as mapped by creation
    delete s;
  }
}

TEST_F(BlockStoreTest, DeletingTheStoreReleasesItsWholeMemorySource) {
  BlockStore* s = BlockStore::create(MSK_SMALL);
  BlockMap* map = s->getBlockMap();
  for (std::uint32_t i = 0; i < 3000; ++i) {
    map->chainHead(0x1000u + 4 * i) = s->allocateBasicBlock(0x1000u + 4 * i, X86CompatibilityTag(), context);
  }
  addChunk(s);
  // The addresses are copied out because the chunk list lies in the memory about to be released
  // and cannot be walked after the delete.
  std::vector<const void*> chunks;
  for (MemorySourceChunk* chunk = s->memorySource()->firstChunk();; chunk = chunk->next) {
    chunks.push_back(chunk);
    if (chunk->isLast()) break;
  }
  ASSERT_GT(chunks.size(), 1u);
  // Checked before the delete as well: otherwise a chunk that isMapped could not find at all would
  // pass as released.
  for (const void* chunk : chunks) EXPECT_TRUE(isMapped(chunk));
  delete s;
  for (const void* chunk : chunks) EXPECT_FALSE(isMapped(chunk));
}

}  // namespace

}  // namespace blockStoreTest
