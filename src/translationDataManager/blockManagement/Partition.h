#pragma once

#include <cstdint>

#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockMap.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/SetAssociativeBlockCache.h"
#include "translationDataManager/common/PartitionGenerationModes.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

class ThreadContext;
struct CacheablePartitionInfo;

// An active range of subject code: a set-associative table of its recent blocks in front
// of the store's complete block map, its bounds, its write window and its
// self-modifying-code policy.
class Partition {
 public:
  using Table = SetAssociativeBlockCache<8192, HostOrderSlots>;
  static constexpr std::uint32_t SET_COUNT = Table::SETS;
  static constexpr std::uint32_t WAYS = Table::WAYS;
  static constexpr std::uint32_t VICTIM_BASE = Table::VICTIM_BASE;
  static constexpr std::uint32_t TABLE_ENTRIES = Table::ENTRIES;

  // The start and end of the empty write window.
  static constexpr std::uint32_t EMPTY_WINDOW_START = 0xFFFFFFFFu;
  static constexpr std::uint32_t EMPTY_WINDOW_END = 0;

  // Thresholds of the check-budget policy.
  static constexpr std::uint32_t REPEATED_WRITES_BEFORE_RAISE = 2000;
  static constexpr std::uint32_t CHECKS_PER_FAULT_LIMIT_FOR_RAISE = 99;
  static constexpr std::uint32_t BUDGETED_CHECKS_BEFORE_LOWER = 200000;
  static constexpr std::uint32_t CHECKS_PER_FAULT_LIMIT_FOR_LOWER = 100;

  // Takes ownership of the store (a null store gets a new one); the info, when given,
  // is copied.
  explicit Partition(std::uint32_t lower = 0, std::uint32_t upper = 0xFFFFFFFFu, bool isVolatile = false,
                     BlockStore* store = nullptr, const CacheablePartitionInfo* info = nullptr);
  ~Partition();
  Partition(const Partition&) = delete;
  Partition& operator=(const Partition&) = delete;

  BlockMap* getBlockMap() { return blockMap; }

  // 1 when the subject may write this partition's code, by the switches or the flag.
  bool effectiveVolatility() const { return ::effectiveVolatility(isVolatile != 0); }

  // The block for the address that serves the wanted tag, made when there is none: a
  // border guard for an address outside the partition. Never the sentinel.
  BasicBlock* findOrCreateBlock(ThreadContext* context, std::uint32_t address, const X86CompatibilityTag& wanted);
  BasicBlock* allocateBorderGuardBlock(std::uint32_t address, const X86CompatibilityTag& wanted,
                                       ThreadContext* context) {
    return blockStore->allocateBorderGuardBlock(address, wanted, context);
  }
  // The entry guard in this partition for an exit guard of another.
  EntryBorderGuardBlock* allocateEntryGuard(ExitBorderGuardBlock* exitGuard, ThreadContext* context) {
    return blockStore->allocateEntryGuard(exitGuard, this, context);
  }
  // Null is ignored.
  void releaseEntryGuard(EntryBorderGuardBlock* guard) { blockStore->releaseEntryGuard(guard); }

  // Unlinks the border guards and gets the threads out of the partition; whether
  // threads had to be stopped. The caller's own current partition must already be null.
  bool stopThreadsForFlush(ThreadContext* context);
  // Empties the table and deletes the block store; the partition is only destroyed
  // afterwards.
  void flush(ThreadContext* context);

  // Makes the whole partition writable: the window becomes [lower, upper + 1).
  void openForWrites(ThreadContext* context, std::uint32_t address);
  // Makes the window readable and executable again, without write, and empties it.
  void closeWindow();
  bool windowIsEmpty() const { return windowStart == EMPTY_WINDOW_START && windowEnd == EMPTY_WINDOW_END; }

  // A write fault on the partition: raises the check budget when repeated writes to one
  // address dominate the checks.
  void recordWrite(std::uint32_t address);
  // A check that stayed within the budget: lowers the budget when checks dominate.
  void recordBudgetedCheck();

  // Offers the block store to the shared-cache repository at exit, when the partition
  // may be cached.
  void saveToSharedCache(ThreadContext* context);

  BasicBlock* tableEntry(std::uint32_t index) const { return table.entry(index); }
  void setTableEntry(std::uint32_t index, BasicBlock* block) { table.setEntry(index, block); }

  Table table;
  BlockMap* blockMap;
  BlockStore* blockStore;
  std::uint32_t lower;
  std::uint32_t upper;
  CacheablePartitionInfo* cacheInfo;
  std::uint32_t blocksCreated = 0;
  std::uint32_t blocksTranslated = 0;
  std::uint32_t groupMembersTranslated = 0;
  std::uint8_t isVolatile;
  // How its blocks are generated.
  PartitionGenerationModes generationModes;
  // Odd exactly while the window is open.
  std::uint32_t protectionGeneration = 0;
  // Subject range opened for writes, [windowStart, windowEnd).
  std::uint32_t windowStart = EMPTY_WINDOW_START;
  std::uint32_t windowEnd = EMPTY_WINDOW_END;
  // The self-modifying-code policy words.
  std::uint32_t checkBudget = 1000;
  std::uint32_t checkCost = 0;
  std::uint32_t lastWriteAddress = 0;
  std::uint32_t checkRuns = 1;
  std::uint32_t repeatedWrites = 0;
  std::uint32_t budgetedChecks = 0;
  std::uint32_t writeFaults = 1;

 private:
  void clearTable() { table.clear(); }
  // Sets the protection of the window's pages.
  void protectWindow(bool read, bool write, bool execute);
  // The policy words back to their start, keeping the budget.
  void restartPolicyCounts();
};

// BETWEEN_PARTITIONS, the value of a thread's currentPartition between partitions, is the
// thread context's.

// The block-map lock of the thread's current partition around a fork (the thread manager
// reaches these through its links).
void lockPartitionBeforeFork(BaseThreadContext* context);
void unlockPartitionAfterFork(BaseThreadContext* context);

// Whether the block is for the address and serves the wanted tag.
inline bool blockMatches(const BasicBlock* block, std::uint32_t address, const X86CompatibilityTag& wanted) {
  return block->subjectAddress.get() == address && block->compatibilityTag.serves(block->tagMask, wanted);
}
