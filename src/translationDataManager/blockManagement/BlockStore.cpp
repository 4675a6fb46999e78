/*
 * Provides one partition's storage for blocks, guards and tables, carved from the memory source
 * that also holds the store itself. Items are taken from their pool under the store's lock and
 * built after it is released. clear drops everything and remakes the four construction pools,
 * while the other parts wait for first use. forEachGuard cuts the links to other partitions;
 * prepareForCacheWrite starts with it before the store is saved, and settleAfterCacheLoad restores
 * the state that belongs to the running process.
 */
#include "translationDataManager/blockManagement/BlockStore.h"

#include <initializer_list>
#include <new>

#include "errorManager/jx/common/Report.h"
#include "translationDataManager/blockManagement/BlockCode.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"
#include "translationDataManager/blockManagement/PartitionEntryCode.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/memory/SubjectCodeBackupStore.h"
#include "translationDataManager/targetCodeStore/AbstractTargetCodeStore.h"

// The partition-entry codes of the current run; the translation controller fills them in.
PartitionEntryCode plainPartitionEntry = nullptr;
PartitionEntryCode synchronisedPartitionEntry = nullptr;

bool partitionSyncMode = false;

namespace {

TargetCode codeAt(const unsigned int* address) { return reinterpret_cast<TargetCode>(address); }

// The variables are read at each call, so the entry code in use must be filled in before the first
// border guard is made.
TargetCode partitionEntryCode() {
  PartitionEntryCode chosen = partitionSyncMode ? synchronisedPartitionEntry : plainPartitionEntry;
  return reinterpret_cast<TargetCode>(chosen);
}

// The free marker of a guard pool: the first 32 bits of the named field.
constexpr std::uint64_t exitGuardFreeMarker = offsetof(ExitBorderGuardBlock, guardLink);
constexpr std::uint64_t entryGuardFreeMarker = offsetof(EntryBorderGuardBlock, partition);

// Holds the store's lock until the end of the enclosing scope; the inner braces in the allocators
// below exist to end that scope before the item is built.
class StoreLock {
 public:
  explicit StoreLock(BlockStore* store) : lock(&store->lock) { acquireStaticLockNoContext(lock); }
  ~StoreLock() { releaseStaticLockNoContext(lock); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  quenlarkStaticLock_t* lock;
};

}  // namespace

// The arguments in parentheses select the operator new that makes the memory source, so the
// constructor already finds a source around the store.
BlockStore* BlockStore::create(MemorySourceKind kind, std::uintptr_t fixedAddress) {
  return new (kind, fixedAddress) BlockStore();
}

void* BlockStore::operator new(std::size_t size) { return newInOwnMemorySource(size, MSK_SMALL, 0); }

void* BlockStore::operator new(std::size_t size, MemorySourceKind kind, std::uintptr_t fixedAddress) {
  return newInOwnMemorySource(size, kind, fixedAddress);
}

void BlockStore::operator delete(void* store) {
  // The store is gone already; nothing of it may be touched once the source is released.
  deleteInOwnMemorySource(store);
}

// The language calls this form only when the constructor throws after the matching operator new;
// an ordinary delete uses the form above.
void BlockStore::operator delete(void* store, MemorySourceKind, std::uintptr_t) { deleteInOwnMemorySource(store); }

BlockStore::BlockStore() {
  initialiseStaticLock(&lock);
  makeConstructionPools();
}

BlockStore::~BlockStore() {
  forgetCodeRanges();
  // The map was built by placement new inside the source, so it is destroyed by hand and its
  // memory is not freed separately.
  if (blockMap != nullptr) blockMap->~BlockMap();
}

void BlockStore::forgetCodeRanges() {
  // The code regions go with the memory source: the mapper must not list them as code after.
  if (bbCodeStore != nullptr) bbCodeStore->unregisterRegions();
  // Both pointers may name the same code store, whose regions are then taken out only once.
  if (gbCodeStore != nullptr && gbCodeStore != bbCodeStore) gbCodeStore->unregisterRegions();
}

bool BlockStore::holdsCode(std::uintptr_t address) const {
  return (bbCodeStore != nullptr && bbCodeStore->containsAddress(address)) ||
         (gbCodeStore != nullptr && gbCodeStore->containsAddress(address));
}

// Runs in the constructor and again in clear. Passing this as the owner is what lets ownerOf lead
// from an item back to its store.
void BlockStore::makeConstructionPools() {
  MemorySource* source = memorySource();
  basicBlockPool = TaggedMemoryPool::create(source, this, MR_BASICBLOCK, sizeof(BasicBlock),
                                            TaggedMemoryPool::noFreeMarker, MSS_BASIC_BLOCK_POOL);
  entryGuardPool = TaggedMemoryPool::create(source, this, MR_ENTRY, sizeof(EntryBorderGuardBlock), entryGuardFreeMarker,
                                            MSS_ENTRY_GUARD_POOL);
  exitGuardPool = TaggedMemoryPool::create(source, this, MR_EXIT, sizeof(ExitBorderGuardBlock), exitGuardFreeMarker,
                                           MSS_BORDER_GUARD_POOL);
  branchTablePool = TaggedMemoryPool::create(source, this, MR_SUCC_INFO, sizeof(BranchTargetTable),
                                             TaggedMemoryPool::noFreeMarker, MSS_BRANCH_TARGET_POOL);
}

// The order matters: the code ranges and the map are dealt with while their memory still exists,
// then the source is cleared, then the stale pointers are reset. The lock can be held throughout
// because the store's own chunk survives.
void BlockStore::clear() {
  StoreLock held(this);
  forgetCodeRanges();
  if (blockMap != nullptr) blockMap->~BlockMap();
  memorySource()->clear();
  // Everything below pointed into the released memory: made again on first use.
  blockMap = nullptr;
  cacheFlushBlock = nullptr;
  extraInfoPool = nullptr;
  backupArea = nullptr;
  bbCodeStore = nullptr;
  gbCodeStore = nullptr;
  makeConstructionPools();
}

BlockStore* BlockStore::ownerOf(const void* item) {
  return static_cast<BlockStore*>(TaggedMemoryPool::ownerOf(item, TAG_RELATIVE));
}

MemorySource* BlockStore::memorySource() const { return memorySourceOf(const_cast<BlockStore*>(this)); }

BasicBlock* BlockStore::allocateBasicBlock(std::uint32_t address, const X86CompatibilityTag& wanted,
                                           ThreadContext* /*context*/) {
  void* item;
  {
    // Only the pool and the counter need the lock; the item is unknown to other threads until it
    // is returned.
    StoreLock held(this);
    item = basicBlockPool->allocate();
    ++basicBlockCount;
  }
  BasicBlock* block = new (item) BasicBlock(address);
  block->compatibilityTag = wanted;
  block->tagMask = 0;
  return block;
}

// The caller receives the block embedded in the guard, not the guard itself. The block's code
// pointer does not lead to a translation of the address but to a stub that crosses into the other
// partition.
BasicBlock* BlockStore::allocateBorderGuardBlock(std::uint32_t address, const X86CompatibilityTag& wanted,
                                                 ThreadContext* /*context*/) {
  void* item;
  {
    StoreLock held(this);
    item = exitGuardPool->allocate();
    ++borderGuardBlockCount;
  }
  ExitBorderGuardBlock* guard = new (item) ExitBorderGuardBlock(address);
  BasicBlock* block = &guard->block;
  block->compatibilityTag = wanted;
  block->tagMask = 0;
  // The choice is made once, at creation: setting partitionSyncMode later does not by itself
  // change the code of a guard already made.
  block->setTargetCodePtr(LOCKED_BORDER_CROSSING ? codeAt(TranslationDataLinks::blockCode.partitionSwitch)
                                                 : partitionEntryCode());
  block->flags &= static_cast<std::uint8_t>(~BasicBlockCommon::GROUP_CANDIDATE);
  return block;
}

EntryBorderGuardBlock* BlockStore::allocateEntryGuard(ExitBorderGuardBlock* exitGuard, Partition* partition,
                                                      ThreadContext* context) {
  void* item;
  {
    StoreLock held(this);
    item = entryGuardPool->allocate();
  }
  // Built outside the lock: finding the target block takes the map's lock and this one.
  return new (item) EntryBorderGuardBlock(exitGuard, partition, context);
}

void BlockStore::releaseEntryGuard(EntryBorderGuardBlock* guard) {
  if (guard == nullptr) return;
  // The exit guard must stop naming this entry guard before the pool can hand the same memory out
  // again.
  unlinkEntryGuard(guard);
  if (entryGuardPool == nullptr) return;
  StoreLock held(this);
  entryGuardPool->release(guard);
}

BBExtraInfo* BlockStore::allocateExtraInfo(ThreadContext* /*context*/) {
  void* item;
  {
    StoreLock held(this);
    // Tested and made under the lock, so two threads cannot both create the pool.
    if (extraInfoPool == nullptr) {
      extraInfoPool = TaggedMemoryPool::create(memorySource(), this, MR_BBEXTRAINFO, sizeof(BBExtraInfo),
                                               TaggedMemoryPool::noFreeMarker, MSS_EXTRA_RECORD_POOL);
    }
    item = extraInfoPool->allocate();
  }
  BBExtraInfo* info = static_cast<BBExtraInfo*>(item);
  info->entry = 0;
  return info;
}

void BlockStore::releaseExtraInfo(BBExtraInfo* /*info*/) { StoreLock held(this); }

void BlockStore::releaseBranchTargetTable(BranchTargetTable* /*table*/) { StoreLock held(this); }

SubjectCodeBackupRecord* BlockStore::allocateBackupRecord(std::size_t size, ThreadContext* context) {
  // The lock is passed on rather than taken here, and the area goes by address so that the callee
  // can fill in backupArea.
  return SubjectCodeBackupStore::allocate(&backupArea, memorySource(), &lock, size, context);
}

// Takes no lock of its own, so the caller has to keep other threads out during the first call.
BlockMap* BlockStore::getBlockMap() {
  if (blockMap == nullptr) {
    MemorySource* source = memorySource();
    MemoryRegion* region = source->getRegion(sizeof(BlockMap), MR_BLOCKDIRECTORY, false, 0, nullptr);
    void* storage = region != nullptr ? region->carve(sizeof(BlockMap)) : nullptr;
    if (storage == nullptr) reportInternalError("Failed to allocate memory");
    blockMap = new (storage) BlockMap(source);
  }
  return blockMap;
}

// The first pass clears the links that exit guards elsewhere hold into this partition, leaving the
// entry guards allocated. The second follows this store's own exit guards and gives their entry
// guards back to the target partitions' stores. Both need the live items, so this has to run
// before clear replaces the pools.
void BlockStore::forEachGuard(ThreadContext* /*context*/) {
  {
    StoreLock held(this);
    entryGuardPool->forEachLiveItem([](void* item) { unlinkEntryGuard(static_cast<EntryBorderGuardBlock*>(item)); });
  }
  StoreLock held(this);
  exitGuardPool->forEachLiveItem([](void* item) { unlinkExitGuard(static_cast<ExitBorderGuardBlock*>(item)); });
}

bool BlockStore::prepareForCacheWrite() {
  forEachGuard(nullptr);
  {
    StoreLock held(this);
    // unlinkExitGuard skips a guard with only one of its two fields set, and resolveBorderCrossing
    // sets targetPartition before guardLink, so both are nulled here unconditionally.
    exitGuardPool->forEachLiveItem([](void* item) {
      auto* guard = static_cast<ExitBorderGuardBlock*>(item);
      guard->guardLink = nullptr;
      guard->targetPartition = nullptr;
    });
    TaggedMemoryPool* entries = entryGuardPool;
    entries->forEachLiveItem([entries](void* item) {
      auto* guard = static_cast<EntryBorderGuardBlock*>(item);
      guard->exitGuard = nullptr;
      guard->partition = nullptr;
      // Released directly to the pool: the lock is already held here, and forEachGuard has done
      // the unlinking that releaseEntryGuard would repeat.
      entries->release(guard);
    });
  }
  if (MAP_MSC_REGIONS_ON_DEMAND) {
    for (MemorySourceChunk* chunk = memorySource()->firstChunk();; chunk = chunk->next) {
      // A chunk with 0x10000 bytes mapped and 0x3000 used is recorded as 0x3000. The end test
      // follows the assignment so that the last chunk is adjusted too.
      chunk->mapping()->mapped = chunk->used;
      if (chunk->isLast()) break;
    }
  }
  // Live blocks go into the cache with a full counter, so executions counted in this process do
  // not carry over.
  if (SBC_RESET_COUNTDOWN) {
    basicBlockPool->forEachLiveItem(
        [](void* item) { static_cast<BasicBlock*>(item)->executionCounter = TRIGGER_THRESHOLD; });
  }
  return true;
}

void BlockStore::settleAfterCacheLoad() {
  // The lock words were read in with the rest of the store and say nothing about threads of this
  // process. They are reset unconditionally, so no other thread may be using the store yet.
  initialiseStaticLock(&lock);
  initialiseStaticLock(&memorySource()->lock);
  if (blockMap != nullptr) initialiseStaticLock(&blockMap->lock);
  for (AbstractTargetCodeStore* store : {bbCodeStore, gbCodeStore}) {
    // With one code store serving both roles, the second turn is skipped so its regions are not
    // registered twice.
    if (store == nullptr || (store == gbCodeStore && gbCodeStore == bbCodeStore)) continue;
    store->releaseTargetCodeBuffer();
    store->registerRegions();
  }
}

BranchTargetTable* allocateBranchTargetTable(BlockStore* store) {
  void* item;
  {
    StoreLock held(store);
    item = store->branchTablePool->allocate();
  }
  return new (item) BranchTargetTable();
}

BasicBlock* getCacheFlushBlock(BlockStore* store) {
  if (store->cacheFlushBlock == nullptr) {
    void* item;
    {
      StoreLock held(store);
      item = store->basicBlockPool->allocate();
      ++store->basicBlockCount;
    }
    // Built from a code pointer instead of a subject address and not entered in the block map
    // here. The pointer is set only once the block is constructed.
    store->cacheFlushBlock = new (item) BasicBlock(codeAt(TranslationDataLinks::blockCode.cacheFlush));
  }
  return store->cacheFlushBlock;
}
