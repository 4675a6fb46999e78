#pragma once

#include <cstddef>
#include <cstdint>

#include "translationDataManager/blockManagement/BBExtraInfo.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockMap.h"
#include "translationDataManager/memory/MemorySourceSizing.h"
#include "translationDataManager/memory/TaggedMemoryPool.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/common/StaticLock.h"

class AbstractTargetCodeStore;
class BranchTargetTable;
class MemorySource;
class SubjectCodeBackupStore;
class ThreadContext;
struct SubjectCodeBackupRecord;

// Set while partition entries synchronise with the threads of the target partition;
// false until the precise-exception escalation or a persistent hint sets it.
extern bool partitionSyncMode;

// The home of everything translated code of one partition may point at: basic blocks,
// exit and entry border guards, branch-target tables, extra records of group-block
// members and copies of subject code, and the partition's block map. The store lives in
// a memory source of its own, with all it holds, so that the partition's translation data
// goes at once; blocks, guards, tables and extra records come from pools whose pages are
// tagged with the store, so the store of any of them is found from its address alone.
//
// Pools are used under the store's lock, taken without a thread context; the block map's
// lock, when needed, is taken first.
class BlockStore {
 public:
  // A store in a new memory source of the given kind, at fixedAddress when it is not 0.
  static BlockStore* create(MemorySourceKind kind, std::uintptr_t fixedAddress = 0);
  // The storage of a store: a new memory source of the kind, the store placed in its first
  // chunk. The plain form makes a small source.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, MemorySourceKind kind, std::uintptr_t fixedAddress);
  // The deleting destructor ends here: the whole memory source goes, the store with it.
  static void operator delete(void* store);
  static void operator delete(void* store, MemorySourceKind kind, std::uintptr_t fixedAddress);

  // Makes the four pools that every store has. Only in storage from operator new.
  BlockStore();
  // Destroys the block map; the memory stays with the source.
  virtual ~BlockStore();
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  // Drops everything the store holds: the memory source keeps only its first chunk (the
  // store itself), the pools are made again, and the block map, the cache-flush block, the
  // extra-record pool, the backup area and the code stores are made again on first use.
  virtual void clear();

  // The store an item of one of its pools belongs to.
  static BlockStore* ownerOf(const void* item);
  MemorySource* memorySource() const;

  // A new block for the address, serving exactly the wanted tag.
  BasicBlock* allocateBasicBlock(std::uint32_t address, const X86CompatibilityTag& wanted, ThreadContext* context);
  // An ExitBorderGuardBlock for an address outside the partition; its code enters the
  // other partition.
  BasicBlock* allocateBorderGuardBlock(std::uint32_t address, const X86CompatibilityTag& wanted,
                                       ThreadContext* context);
  // The entry guard of partition (which holds this store) for exitGuard.
  EntryBorderGuardBlock* allocateEntryGuard(ExitBorderGuardBlock* exitGuard, Partition* partition,
                                            ThreadContext* context);
  // Unlinks the entry guard and puts it back on the pool's free list; null is ignored.
  void releaseEntryGuard(EntryBorderGuardBlock* guard);
  // An extra record with entry 0; the pool is made on first use.
  BBExtraInfo* allocateExtraInfo(ThreadContext* context);
  // Extra records and branch-target tables are not reused: giving one back only passes
  // through the store's lock.
  void releaseExtraInfo(BBExtraInfo* info);
  void releaseBranchTargetTable(BranchTargetTable* table);
  // A copy of subject code of size payload bytes from the backup area (made on first use).
  SubjectCodeBackupRecord* allocateBackupRecord(std::size_t size, ThreadContext* context);

  // The block map, made on first call.
  BlockMap* getBlockMap();
  // The block map, or null when none has been made.
  BlockMap* blockMapIfMade() const { return blockMap; }

  // Cuts the border links of every live entry guard, then of every live exit guard.
  void forEachGuard(ThreadContext* context);

  // Readies the store to be written to a shared translation cache, which another process
  // maps at the same addresses: the chunks' mapped lengths become their used lengths (when
  // chunks are mapped on demand), and every pointer that leads outside the store's own
  // chunks and the translator's image is cut: the border links into other partitions go,
  // and the entry guards, which name other partitions, are released. Always true.
  bool prepareForCacheWrite();
  // A store just read from a shared translation cache takes up its place in this process:
  // its locks start free, its code buffers unused, and its code stores list their regions
  // with the target-code store mapper again.
  void settleAfterCacheLoad();
  // Whether one of the store's two code stores holds the host address (a store not made
  // yet holds nothing).
  bool holdsCode(std::uintptr_t address) const;

  std::uint32_t borderGuardBlockCount = 0;
  std::uint32_t basicBlockCount = 0;
  quenlarkStaticLock_t lock = 0;
  TaggedMemoryPool* basicBlockPool = nullptr;
  TaggedMemoryPool* entryGuardPool = nullptr;
  TaggedMemoryPool* exitGuardPool = nullptr;
  TaggedMemoryPool* branchTablePool = nullptr;
  TaggedMemoryPool* extraInfoPool = nullptr;
  SubjectCodeBackupStore* backupArea = nullptr;
  AbstractTargetCodeStore* bbCodeStore = nullptr;
  AbstractTargetCodeStore* gbCodeStore = nullptr;
  BlockMap* blockMap = nullptr;
  BasicBlock* cacheFlushBlock = nullptr;
  std::uint32_t translatedBlockCount = 0;
  std::uint32_t groupMembersTranslated = 0;

 private:
  void makeConstructionPools();
  // Takes the ranges of both code stores out of the target-code store mapper.
  void forgetCodeRanges();
};

// A branch-target table from the store: every entry empty, the default tag.
BranchTargetTable* allocateBranchTargetTable(BlockStore* store);
// The store's block that leads to the cache-flush stub; the same one until the store is
// cleared.
BasicBlock* getCacheFlushBlock(BlockStore* store);
