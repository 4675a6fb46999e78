/*
 * Looks up or makes the blocks of a range of subject code and controls when that code may be
 * written. A lookup tries the lock-free table, then the store's block map under its lock. Flushing
 * sends threads out before blocks are deleted, and opening the window may do so before the pages
 * become writable. Write faults and budgeted checks feed counters that double or halve the check
 * budget.
 */
#include "translationDataManager/blockManagement/Partition.h"

#include <sched.h>

#include "jxDaemon/common/CacheIdentity.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationDataManager/blockManagement/PartitionPageProtection.h"
#include "translationDataManager/blockManagement/PartitionThreads.h"
#include "translationDataManager/common/CodeRetention.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/sbc/SbcRepository.h"
#include "utilities/Tlinux/HostCpu.h"
#include "utilities/common/LockBackoff.h"

namespace {

// Waits with the back-off of the static locks until done says so.
template <typename Done>
void waitUntil(Done done) {
  LockBackoff backoff;
  while (!done()) backoff.pause();
}

}  // namespace

Partition::Partition(std::uint32_t lower, std::uint32_t upper, bool isVolatile, BlockStore* store,
                     const CacheablePartitionInfo* info)
    : blockStore(store != nullptr ? store : new BlockStore()),
      lower(lower),
      upper(upper),
      cacheInfo(info != nullptr ? new CacheablePartitionInfo(*info) : nullptr),
      isVolatile(isVolatile) {
  clearTable();
  // Not in the initialiser list, because blockMap is declared before blockStore and would be set
  // from a pointer not yet initialised.
  blockMap = blockStore->getBlockMap();
}

Partition::~Partition() {
  delete cacheInfo;
  delete blockStore;
}

BasicBlock* Partition::findOrCreateBlock(ThreadContext* context, std::uint32_t address,
                                         const X86CompatibilityTag& wanted) {
  BasicBlock* result = table.probe(address, [&](BasicBlock* block) { return blockMatches(block, address, wanted); });
  if (result != nullptr) return result;

  // A table miss does not prove the block absent, since entries get displaced. With search and
  // append under one lock, the second of two threads that miss together finds the first one's
  // block.
  acquireStaticLock(&blockMap->lock, context);
  // Points at the link, not the block: after a failed search it rests on the null link ending the
  // chain, where storing the new block appends it.
  BasicBlock** place = &blockMap->chainHead(address);
  for (; *place != nullptr; place = &(*place)->nextWithSameAddress) {
    if (blockMatches(*place, address, wanted)) {
      result = *place;
      break;
    }
  }
  if (result == nullptr) {
    if (address >= lower && address <= upper) {
      ++blocksCreated;
      result = blockStore->allocateBasicBlock(address, wanted, context);
    } else {
      result = blockStore->allocateBorderGuardBlock(address, wanted, context);
    }
    *place = result;
  }
  releaseStaticLock(&blockMap->lock, context);

  table.enter(result, address);
  return result;
}

// With partitionSyncMode only this partition has to empty; otherwise all threads must be outside
// every partition. A caller still counted inside would make the wait endless.
bool Partition::stopThreadsForFlush(ThreadContext* context) {
  if (blockStore != nullptr) blockStore->forEachGuard(context);
  hostFullBarrier();
  PartitionThreads& threads = partitionThreads();
  if (partitionSyncMode) {
    if (threads.countThreadsInPartition(this) == 0) return false;
    threads.evacuatePartition(context, INTERP_ONLY_SIGNAL, this, nullptr, true);
    waitUntil([&] { return threads.countThreadsInPartition(this) == 0; });
    return true;
  }
  threads.evacuateAllFromPartition(context, INTERP_ONLY_SIGNAL);
  // The caller counts among the threads outside every partition.
  waitUntil([&] { return threads.countThreadsInPartition(nullptr) == threads.numberOfThreads(); });
  return true;
}

namespace {

// Gives the void pointer its type back, so that a deferred deletion runs the store's destructor.
void deleteBlockStore(void* store) { delete static_cast<BlockStore*>(store); }

}  // namespace

// Threads leave first, because one still inside could probe the table or use a block being
// deleted. The store pointer is cleared even when deletion is deferred, so the destructor does not
// delete it again.
void Partition::flush(ThreadContext* context) {
  bool stopped = stopThreadsForFlush(context);
  clearTable();
  // A running subject handler may return into this store's code: it goes once they all have.
  if (blockStore == nullptr || !keepWhileHandlersRun(&deleteBlockStore, blockStore)) delete blockStore;
  blockStore = nullptr;
  blockMap = nullptr;
  blocksCreated = 0;
  if (stopped) endTranslationSuspension();
}

void Partition::protectWindow(bool read, bool write, bool execute) {
  // The end is 0 for a partition that reaches the top of the subject space.
  std::uint64_t end = windowEnd == 0 ? std::uint64_t{1} << 32 : windowEnd;
  // A start of 0xF0000000 with an end word of 0 gives a length of 0x10000000.
  protectPartitionPages(windowStart, end - windowStart, read, write, execute);
}

void Partition::openForWrites(ThreadContext* context, std::uint32_t /*address*/) {
  bool wasOpen = !windowIsEmpty();
  windowStart = lower;
  windowEnd = upper + 1;
  hostWriteBarrier();
  // Keeps the generation odd while open: from 4, opening gives 5, and opening again before a close
  // gives 7.
  protectionGeneration += wasOpen ? 2 : 1;

  // Group and extended blocks check their code only where they are entered, so threads
  // inside one must leave before the code may change.
  bool evacuate = SELF_CHECKING_CODE_ALLOWS_GB || SELF_CHECKING_CODE_ALLOWS_EB;
  if (evacuate) {
    hostFullBarrier();
    PartitionThreads& threads = partitionThreads();
    LiteListPool<std::uint32_t> pool;
    LiteList<std::uint32_t> waiting(&pool);
    threads.evacuatePartition(context, INTERP_ONLY_SIGNAL, this, &waiting, true);
    // An id is dropped once its thread is out of the partition or has no context any more, so a
    // thread that ends cannot hold up the wait.
    while (!waiting.isEmpty()) {
      sched_yield();
      LiteListNode<std::uint32_t>* node = waiting.head;
      while (node != nullptr) {
        LiteListNode<std::uint32_t>* next = node->next;
        if (!threads.isThreadInPartition(node->item, this)) waiting.remove(node);
        node = next;
      }
    }
  }

  protectWindow(true, true, true);
  if (evacuate) endTranslationSuspension();
}

void Partition::closeWindow() {
  if (windowIsEmpty()) return;
  // Comes before the window is emptied, because protectWindow reads its bounds.
  protectWindow(true, false, true);
  protectionGeneration += 1;
  hostWriteBarrier();
  windowStart = EMPTY_WINDOW_START;
  windowEnd = EMPTY_WINDOW_END;
}

void Partition::restartPolicyCounts() {
  budgetedChecks = 0;
  writeFaults = 1;
  repeatedWrites = 0;
  checkRuns = 1;
}

void Partition::recordWrite(std::uint32_t address) {
  writeFaults += 1;
  if (lastWriteAddress != address) {
    lastWriteAddress = address;
    return;
  }
  // The old count is compared, so the 2002nd repeat is the first to go on. If fresh counts began
  // with one write to a new address, the ratio is 2002 / 2004; with no budgeted checks that
  // exceeds 0 and a budget of 1000 becomes 2000.
  if (repeatedWrites++ <= REPEATED_WRITES_BEFORE_RAISE) return;
  float writesPerFault = static_cast<float>(repeatedWrites) / static_cast<float>(writeFaults);
  float checksPerRun = static_cast<float>(budgetedChecks) / static_cast<float>(checkRuns);
  if (!(writesPerFault > checksPerRun)) return;
  // writeFaults is only 0 after it wrapped around; the quotient is then taken as too big.
  if (writeFaults == 0 || budgetedChecks / writeFaults > CHECKS_PER_FAULT_LIMIT_FOR_RAISE) return;
  // Halving can bring the budget to 0, which doubling alone could not leave.
  checkBudget = checkBudget == 0 ? 1 : checkBudget * 2;
  restartPolicyCounts();
}

void Partition::recordBudgetedCheck() {
  budgetedChecks += 1;
  // From fresh counts the 200001st check is the first to go on: 0 / 1 is below 200001 / 1, so a
  // budget of 1000 drops to 500.
  if (budgetedChecks <= BUDGETED_CHECKS_BEFORE_LOWER) return;
  float writesPerFault = static_cast<float>(repeatedWrites) / static_cast<float>(writeFaults);
  float checksPerRun = static_cast<float>(budgetedChecks) / static_cast<float>(checkRuns);
  if (writesPerFault < checksPerRun || writeFaults == 0 ||
      budgetedChecks / writeFaults > CHECKS_PER_FAULT_LIMIT_FOR_LOWER) {
    restartPolicyCounts();
    checkBudget >>= 1;
  }
}

void Partition::saveToSharedCache(ThreadContext* context) {
  if (cacheInfo == nullptr || cacheInfo->cacheable == 0) return;
  if (!mayUseSharedCache(true, isVolatile != 0)) return;
  if (theSbcRepository == nullptr || blockStore == nullptr) return;
  theSbcRepository->saveCache(context, cacheInfo, lower, blockStore);
}

// Holding the lock across the fork keeps other threads from being halfway through a chain update
// when the child's copy is made. BETWEEN_PARTITIONS is a marker and must not be dereferenced.
void lockPartitionBeforeFork(BaseThreadContext* context) {
  Partition* partition = context->currentPartition;
  if (partition != nullptr && partition != BETWEEN_PARTITIONS)
    acquireStaticLock(&partition->getBlockMap()->lock, context);
}

// Relies on the current partition being the same as when the lock was taken.
void unlockPartitionAfterFork(BaseThreadContext* context) {
  Partition* partition = context->currentPartition;
  if (partition != nullptr && partition != BETWEEN_PARTITIONS)
    releaseStaticLock(&partition->getBlockMap()->lock, context);
}
