#pragma once

#include <cstdint>

#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/InactivePartition.h"
#include "utilities/common/LiteList.h"

// The code manager of a process whose subject code is divided into partitions. A range
// that holds code is an inactive partition until something in it runs; then it becomes an
// active Partition with a block store of its own (from a shared cache when one matches),
// and its pages are write-protected so that writes to translated code are noticed. The
// manager follows the subject's mappings, finds and activates partitions, demotes
// partitions whose code is written, flushes all of them on request and saves them to the
// shared caches at exit.
//
// Every operation runs with the code-manager lock held (flushIfRequested takes it
// itself). An operation that destroys a partition first makes the calling thread leave
// its current partition, since the destruction waits until no thread is inside.
class SubjectCodeManager : public CodeManager {
 public:
  static constexpr std::uint32_t RECENT_PARTITION_COUNT = 20;

  SubjectCodeManager();
  // Frees the inactive partitions and destroys the active ones.
  ~SubjectCodeManager() override;

  void addCodeRange(BaseThreadContext* context, std::uint32_t start, std::uint32_t lastByte, bool isVolatile,
                    bool exact, CacheablePartitionInfo* info, BlockStore* blockStore) override;
  // Subject code of [start, end] changed by other means than a faulting store: with
  // self-checking code, volatile partitions check their code again and the others are put
  // back as inactive volatile pieces (inactive records dropped on dropSource); otherwise
  // the range is made inactive page by page. Nothing calls it: writes by system calls
  // take the write-fault path.
  void invalidateModifiedCode(ThreadContext* context, std::uint32_t start, std::uint32_t end, bool dropSource) override;
  void removeCodeRange(BaseThreadContext* context, std::uint32_t start, std::uint32_t lastByte) override;
  void flushAllPartitions(ThreadContext* context) override;
  void setFlushRequested() override;
  bool isFlushRequested() override;
  bool flushIfRequested(ThreadContext* context) override;
  // A write fault at the address: the active partition holding it (false when there is
  // none) opens its write window when it checks its code, else is demoted (true); false
  // too when the address lies in the open window already.
  bool handleCodeWriteFault(ThreadContext* context, std::uint32_t address, std::uint32_t* lower,
                            std::uint32_t* upper) override;
  // Closes the open window of the thread's volatile partition when [start, end) meets it
  // ([block address, +1) when start is 0), under memoryMapLock and the code-manager lock;
  // a thread asked to restart restarts its run loop at the block.
  void closeWriteWindow(ThreadContext* context, BasicBlock* block, std::uint32_t start, std::uint32_t end) override;
  void loadInitialPartitions(ThreadContext* context, std::uint32_t startAddress) override;
  Partition* findPartition(std::uint32_t address) override;
  Partition* acquirePartition(ThreadContext* context, std::uint32_t address) override;
  InactivePartition* findInactivePartition(std::uint32_t address) override;
  void saveAllPartitionCaches(ThreadContext* context) override;
  void noteFork() override;
  void forEachPartition(PartitionFunctor& functor) override;
  void forEachInactivePartition(InactivePartitionFunctor& functor) override;
  void refreshPartitionModeWords() override;
  void refreshConsistencyModes() override;

  // Unlinks the partition from the inactive list when it is there and frees it with its
  // record; the merge candidates that name it are cleared.
  virtual void removeInactivePartition(InactivePartition* partition);
  // Makes the inactive partition active with the block store: the Partition takes the
  // store and a copy of the record, the inactive partition is freed, and the pages become
  // read and execute only.
  virtual Partition* promotePartition(ThreadContext* context, InactivePartition* inactive, BlockStore* blockStore);
  // Promotes the inactive partition with a block store from a shared cache when one
  // matches, else with a new one.
  virtual Partition* activatePartition(ThreadContext* context, InactivePartition* inactive);

  // Whether the partition's block store has taken more than MAX_VOLATILE_BLOCKSTORE_SIZE
  // (0: no limit) for the partition to go on checking its code.
  bool isTooBigForSelfChecking(const Partition* partition) const;

  // Throws the partition's translations away and puts an inactive partition over its range
  // at the end of the inactive list.
  void demotePartition(ThreadContext* context, Partition* partition);

  // The active partitions, in the order they were made.
  LiteListPool<Partition*> activePool;
  LiteList<Partition*> activePartitions{&activePool};
  // The inactive partitions, in no order; new pieces are appended.
  LiteListPool<InactivePartition*> inactivePool;
  LiteList<InactivePartition*> inactivePartitions{&inactivePool};
  std::uint8_t flushRequested = 0;
  // The active partitions most recently found or made, filled round-robin.
  Partition* recentPartitions[RECENT_PARTITION_COUNT] = {};
  std::uint32_t nextRecentIndex = 0;
  // Merge candidates: the piece the previous page of a code change made, and the
  // partition the previous addCodeRange made or changed.
  InactivePartition* lastReopenedInactive = nullptr;
  InactivePartition* lastAddedInactive = nullptr;
  // In a forked child, the blocks its partitions had made and translated at the fork.
  static constexpr std::uint64_t NOT_FORKED = ~std::uint64_t{0};
  std::uint64_t blocksAtFork = NOT_FORKED;

 private:
  // The blocks the active partitions have made and translated.
  std::uint64_t blocksMade() const;
  void rememberRecent(Partition* partition);
  void forgetRecent(Partition* partition);
  InactivePartition* appendInactive(std::uint32_t lower, std::uint32_t upper, CacheablePartitionInfo* info,
                                    bool isVolatile);
  // Appends a piece and gives its pages read, write as its volatility, and execute.
  InactivePartition* appendOpenPiece(std::uint32_t lower, std::uint32_t upper, CacheablePartitionInfo* info,
                                     bool isVolatile);
  // Takes the partition out of the lists, empties it and deletes it.
  void destroyPartition(ThreadContext* context, Partition* partition);
  // Keeps the parts of an active partition outside [rangeStart, rangeEnd] as inactive
  // pieces and destroys the rest.
  void trimPartition(ThreadContext* context, std::uint32_t rangeStart, std::uint32_t rangeEnd, Partition* partition);
  // With LOAD_BLOCKSTORES_IN_ADVANCE, promotes a new piece at once when a shared cache
  // matches it.
  void preloadPartition(ThreadContext* context, InactivePartition* inactive);
  // Has the interpreter hand every translated block of a loaded store to its translation.
  void markCachedBlocksForTranslation(ThreadContext* context, BlockStore* blockStore);
  // Promotes the inactive partition holding the address when a shared cache matches it.
  void loadCachedPartition(ThreadContext* context, std::uint32_t address);
  // invalidateModifiedCode without self-checking code: each page step of [start, end]
  // becomes an inactive piece of the volatility of what held it, consecutive steps of one
  // volatility one piece (lastReopenedInactive the last).
  void reopenPageByPage(ThreadContext* context, std::uint32_t start, std::uint32_t end);
};
