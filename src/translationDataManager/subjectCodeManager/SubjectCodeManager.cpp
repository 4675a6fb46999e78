/*
 * Keeps the subject's code ranges in two lists, inactive pieces that have not run and active
 * partitions with a block store, and moves ranges between them. acquirePartition promotes a piece
 * on first use and write-protects its pages; a store into it then faults, and the handler either
 * opens a write window or demotes the partition. Mapping changes split, trim or remove whatever
 * they meet in both lists. Callers hold the code-manager lock, except that flushIfRequested and
 * closeWriteWindow take it themselves. Ranges are inclusive and are not meant to overlap, within a
 * list or between the two.
 */
#include "translationDataManager/subjectCodeManager/SubjectCodeManager.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>

#include "errorManager/jx/common/Report.h"
#include "jxDaemon/common/CacheIdentity.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockCode.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/blockManagement/PartitionPageProtection.h"
#include "translationDataManager/blockManagement/PartitionThreads.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/sbc/CacheSettings.h"
#include "translationDataManager/sbc/SbcRepository.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLinks.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "translationDataManager/subjectCodeManager/PartitionManagerMode.h"
#include "utilities/Tlinux/HostCpu.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

// For 4 KiB pages: clearing these bits rounds 0x12345 down to 0x12000, setting them gives the
// page's last byte, 0x12FFF.
constexpr std::uint32_t PAGE_OFFSET_MASK = 0xFFF;

// The contexts the mappers pass are the subject threads' own.
ThreadContext* threadContextOf(BaseThreadContext* context) { return static_cast<ThreadContext*>(context); }

// Sets the rights of the subject pages of [lower, upper].
void protectRange(std::uint32_t lower, std::uint32_t upper, bool read, bool write, bool execute) {
  // The length is computed in pointer width: on a 64-bit host, [0, 0xFFFFFFFF] gives 0x100000000,
  // where 32-bit arithmetic would wrap to 0.
  protectPartitionPages(lower, std::uintptr_t{upper} - lower + 1, read, write, execute);
}

void dropExecutionCounts(std::uint32_t low, std::uint32_t high) {
  CodeManagerLinks::invalidateExecutionCounts(low, high);
}

bool holds(const Partition* partition, std::uint32_t address) {
  return partition->lower <= address && address <= partition->upper;
}

// Whether [lower, upper] lies inside [start, lastByte] without reaching either end.
bool strictlyInside(std::uint32_t lower, std::uint32_t upper, std::uint32_t start, std::uint32_t lastByte) {
  // A range that shares an end with [start, lastByte] is not inside: it holds that end, and
  // addCodeRange handles it as a neighbour.
  return start < lower && upper < lastByte;
}

// Whether [start, end) meets the partition's open window.
bool meetsWindow(const Partition* partition, std::uint32_t start, std::uint32_t end) {
  // Both ends are exclusive: with a window of 0x2000 to 0x3000, a start of 0x3000 does not meet
  // it.
  return start < partition->windowEnd && end > partition->windowStart;
}

bool overlaps(std::uint32_t lower, std::uint32_t upper, std::uint32_t start, std::uint32_t lastByte) {
  // Both ends are inclusive here, so sharing a single byte counts.
  return lower <= lastByte && start <= upper;
}

// A record cut down to the first size bytes of its range, copied for a piece.
CacheablePartitionInfo* shortenedCopy(CacheablePartitionInfo* info, std::uint32_t size) {
  if (info == nullptr) return nullptr;
  // The original record is shortened too, so this is only for an owner about to be discarded, as
  // the callers do right after. A piece from 0x10000 cut at 0x14000 gets size 0x4000.
  info->size = size;
  return cacheableCopy(info);
}

}  // namespace

SubjectCodeManager::SubjectCodeManager() = default;

SubjectCodeManager::~SubjectCodeManager() {
  while (!inactivePartitions.isEmpty()) removeInactivePartition(inactivePartitions.head->item);
  while (!activePartitions.isEmpty()) {
    Partition* partition = activePartitions.head->item;
    activePartitions.remove(activePartitions.head);
    delete partition;
  }
}

// Finding.

void SubjectCodeManager::rememberRecent(Partition* partition) {
  // Slots are reused in turn, so the entry written longest ago is the one replaced.
  recentPartitions[nextRecentIndex] = partition;
  nextRecentIndex = (nextRecentIndex + 1) % RECENT_PARTITION_COUNT;
}

// One match is enough: a partition is entered when it is promoted or after the recent slots missed
// it, so it has at most one slot.
void SubjectCodeManager::forgetRecent(Partition* partition) {
  for (Partition*& entry : recentPartitions) {
    if (entry == partition) {
      entry = nullptr;
      return;
    }
  }
}

Partition* SubjectCodeManager::findPartition(std::uint32_t address) {
  // Recent hits are tried before the list walk. Slots may be null, either unused or cleared by
  // forgetRecent.
  for (Partition* partition : recentPartitions) {
    if (partition != nullptr && holds(partition, address)) return partition;
  }
  for (LiteListNode<Partition*>* node = activePartitions.head; node != nullptr; node = node->next) {
    if (holds(node->item, address)) {
      rememberRecent(node->item);
      return node->item;
    }
  }
  return nullptr;
}

InactivePartition* SubjectCodeManager::findInactivePartition(std::uint32_t address) {
  for (LiteListNode<InactivePartition*>* node = inactivePartitions.head; node != nullptr; node = node->next) {
    if (node->item->holds(address)) return node->item;
  }
  return nullptr;
}

Partition* SubjectCodeManager::acquirePartition(ThreadContext* context, std::uint32_t address) {
  Partition* partition = findPartition(address);
  if (partition != nullptr) return partition;
  InactivePartition* inactive = findInactivePartition(address);
  if (inactive == nullptr) {
    reportInternalError("No active or inactive partition exists for SubjectAddress 0x%lx.",
                        static_cast<unsigned long>(address));
    return nullptr;
  }
  // Activation deletes the inactive piece, so the pointer must not be used after this call.
  partition = activatePartition(context, inactive);
  if (partition == nullptr) {
    reportInternalError("No active partition could be acquired for SubjectAddress 0x%lx",
                        static_cast<unsigned long>(address));
  }
  return partition;
}

// Activation.

Partition* SubjectCodeManager::activatePartition(ThreadContext* context, InactivePartition* inactive) {
  SbcRepository& repository = sbcRepository();
  if (inactive->mayUseSharedCache()) {
    // If this is still null after the lookup, no cache was loaded and the partition starts on a
    // new block store instead.
    BlockStore* loaded = nullptr;
    repository.findAndLoadCache(context, inactive->info, inactive->lower, &loaded);
    if (loaded != nullptr) return promotePartition(context, inactive, loaded);
  }
  return promotePartition(context, inactive, repository.createBlockStore(inactive->lower, inactive->upper));
}

Partition* SubjectCodeManager::promotePartition(ThreadContext* context, InactivePartition* inactive,
                                                BlockStore* blockStore) {
  // Turns an inactive piece into an active partition on the given store. The mode is raised before
  // the partition exists, so code made in it is already made under the new mode.
  const bool isVolatile = inactive->effectiveVolatility();
  if (isVolatile) {
    raisePartitionManagerModeOnPromotion(PROMOTION_MODE_BITS);
    // The signal waits while this thread holds the lock; its handler then leaves
    // translated code and runs the flush.
    if (isFlushRequested()) {
      const int threadId = getThreadId();
      if (tkillWithRetries(threadId, INTERP_ONLY_SIGNAL) != 0) {
        reportInternalError("Failed to send signal to %d, errno was %d", threadId, errno);
      }
    }
  }
  // The bounds are copied because removeInactivePartition deletes the piece before protectRange
  // needs them.
  const std::uint32_t lower = inactive->lower;
  const std::uint32_t upper = inactive->upper;
  Partition* partition = new Partition(lower, upper, isVolatile, blockStore, inactive->info);
  activePartitions.append(partition);
  rememberRecent(partition);
  // Must follow the construction above: it deletes the piece and the record the constructor was
  // given.
  removeInactivePartition(inactive);
  // Taking the write right away is what makes a subject store into this code fault and reach
  // handleCodeWriteFault.
  protectRange(lower, upper, true, false, true);
  if (LOAD_BLOCKSTORES_IN_ADVANCE) markCachedBlocksForTranslation(context, blockStore);
  return partition;
}

void SubjectCodeManager::markCachedBlocksForTranslation(ThreadContext* /*context*/, BlockStore* blockStore) {
  // A block whose code pointer still is this trampoline has no translation; one pointing elsewhere
  // came with cached code and is marked.
  const void* untranslated = runCountTrampoline();
  // Held over the whole walk so the pool's live blocks stay put while they are read.
  acquireStaticLockNoContext(&blockStore->lock);
  blockStore->basicBlockPool->forEachLiveItem([untranslated](void* item) {
    const BasicBlock* block = static_cast<const BasicBlock*>(item);
    if (reinterpret_cast<const void*>(block->getTargetCodePtr()) != untranslated) {
      CodeManagerLinks::markForTranslation(block->subjectAddress.get());
    }
  });
  releaseStaticLockNoContext(&blockStore->lock);
}

void SubjectCodeManager::preloadPartition(ThreadContext* context, InactivePartition* inactive) {
  // Only a piece with a record that does not count as volatile gets past this.
  if (!LOAD_BLOCKSTORES_IN_ADVANCE || !inactive->mayUseSharedCache()) return;
  BlockStore* loaded = nullptr;
  sbcRepository().findAndLoadCache(context, inactive->info, inactive->lower, &loaded);
  // On success the piece is gone and an active partition has replaced it, so callers must not keep
  // the pointer.
  if (loaded != nullptr) promotePartition(context, inactive, loaded);
}

// The lists.

InactivePartition* SubjectCodeManager::appendInactive(std::uint32_t lower, std::uint32_t upper,
                                                      CacheablePartitionInfo* info, bool isVolatile) {
  // Page rights stay as they are; appendOpenPiece is the variant that sets them.
  InactivePartition* partition = new InactivePartition(lower, upper, info, isVolatile);
  inactivePartitions.append(partition);
  return partition;
}

InactivePartition* SubjectCodeManager::appendOpenPiece(std::uint32_t lower, std::uint32_t upper,
                                                       CacheablePartitionInfo* info, bool isVolatile) {
  InactivePartition* piece = appendInactive(lower, upper, info, isVolatile);
  // Undoes the write protection of the partition a piece may come from, but only a volatile piece
  // gets the write right.
  protectRange(lower, upper, true, isVolatile, true);
  return piece;
}

void SubjectCodeManager::removeInactivePartition(InactivePartition* partition) {
  for (LiteListNode<InactivePartition*>* node = inactivePartitions.head; node != nullptr; node = node->next) {
    if (node->item == partition) {
      inactivePartitions.remove(node);
      break;
    }
  }
  // Both merge candidates are raw pointers into the list. Left set, they would make the next
  // addCodeRange or reopenPageByPage read a deleted piece.
  if (lastReopenedInactive == partition) lastReopenedInactive = nullptr;
  if (lastAddedInactive == partition) lastAddedInactive = nullptr;
  delete partition;
}

void SubjectCodeManager::destroyPartition(ThreadContext* context, Partition* partition) {
  // The caller has to leave first: the flush waits until no thread is inside the partition, and
  // that includes this one.
  leaveCurrentPartition(context);
  // Otherwise findPartition could answer with the deleted partition from a recent slot.
  forgetRecent(partition);
  for (LiteListNode<Partition*>* node = activePartitions.head; node != nullptr; node = node->next) {
    if (node->item == partition) {
      activePartitions.remove(node);
      break;
    }
  }
  // Runs after the partition is out of both lookups, so it can't be found again while the threads
  // leave it.
  partition->flush(context);
  delete partition;
}

// Demotion and trimming.

void SubjectCodeManager::demotePartition(ThreadContext* context, Partition* partition) {
  // Bounds, record and volatility are all taken before destroyPartition, which deletes the
  // partition. The range comes back as one inactive piece with the same bounds.
  const std::uint32_t lower = partition->lower;
  const std::uint32_t upper = partition->upper;
  dropExecutionCounts(lower, upper);
  CacheablePartitionInfo* record = nullptr;
  if (partition->cacheInfo != nullptr) {
    // The record takes the current modes before it is copied, because the copy is what a later
    // cache lookup receives.
    initialiseBlockModeWord(partition->cacheInfo);
    partition->cacheInfo->memoryConsistentCode = cacheSettings().memoryConsistencyMode();
    record = cacheableCopy(partition->cacheInfo);
  }
  const bool isVolatile = partition->effectiveVolatility();
  destroyPartition(context, partition);
  // The subject's own writable mapping comes back.
  if (isVolatile) protectRange(lower, upper, true, true, true);
  appendInactive(lower, upper, record, isVolatile);
}

void SubjectCodeManager::trimPartition(ThreadContext* context, std::uint32_t rangeStart, std::uint32_t rangeEnd,
                                       Partition* partition) {
  // Destroys the partition and keeps what lies outside the range. With a partition of 0x10000 to
  // 0x1FFFF and a range of 0x14000 to 0x15FFF, the pieces left are 0x10000 to 0x13FFF and 0x16000
  // to 0x1FFFF. The cut range itself gets no piece here; the caller makes it.
  const std::uint32_t lower = partition->lower;
  const std::uint32_t upper = partition->upper;
  const bool isVolatile = partition->effectiveVolatility();
  // These tests also guard the arithmetic below: rangeStart - 1 can't wrap when something lies
  // below it, nor rangeEnd + 1 when something lies above.
  const bool keepsBelow = lower < rangeStart;
  const bool keepsAbove = rangeEnd < upper;
  // Copied now because the partition's record may not outlive destroyPartition.
  CacheablePartitionInfo* belowRecord = keepsBelow ? shortenedCopy(partition->cacheInfo, rangeStart - lower) : nullptr;
  destroyPartition(context, partition);
  // Only the lower piece can be preloaded: the upper one has no record, and without one no shared
  // cache may be used.
  if (keepsBelow) preloadPartition(context, appendOpenPiece(lower, rangeStart - 1, belowRecord, isVolatile));
  if (keepsAbove) appendOpenPiece(rangeEnd + 1, upper, nullptr, isVolatile);
}

// Following the subject's mappings.

void SubjectCodeManager::addCodeRange(BaseThreadContext* baseContext, std::uint32_t start, std::uint32_t lastByte,
                                      bool isVolatile, bool exact, CacheablePartitionInfo* info,
                                      BlockStore* blockStore) {
  ThreadContext* context = threadContextOf(baseContext);
  if (!exact) {
    start &= ~PAGE_OFFSET_MASK;
    lastByte |= PAGE_OFFSET_MASK;
  }

  InactivePartition* result = nullptr;
  InactivePartition* lowerNeighbour = nullptr;
  InactivePartition* upperNeighbour = nullptr;
  // Set when one inactive piece holds both ends. As ranges don't overlap, no active partition can
  // then lie in the range, and the active list need not be searched.
  bool coveredWhole = false;
  for (LiteListNode<InactivePartition*>* node = inactivePartitions.head; node != nullptr;) {
    InactivePartition* piece = node->item;
    // Advanced before the body, which may delete the current node.
    node = node->next;
    if (strictlyInside(piece->lower, piece->upper, start, lastByte)) {
      removeInactivePartition(piece);
    } else if (piece->holds(start)) {
      // Neither split nor trim is needed for an exact match; the piece is reused in place.
      if (piece->lower == start && piece->upper == lastByte) {
        result = piece;
        break;
      }
      lowerNeighbour = piece;
      if (piece->holds(lastByte)) {
        upperNeighbour = piece;
        coveredWhole = true;
        break;
      }
    } else if (piece->holds(lastByte)) {
      upperNeighbour = piece;
    }
  }

  if (result != nullptr) {
    // The same range again: it takes the new record and volatility.
    delete result->info;
    // The old record is already deleted here, so info must not point to it.
    result->info = cacheableCopy(info);
    result->isVolatile = isVolatile ? 1 : 0;
  } else {
    // For a neighbour of 0x10000 to 0x1FFFF and a new range of 0x14000 to 0x15FFF, this makes
    // 0x10000 to 0x13FFF and the next step 0x16000 to 0x1FFFF. The neighbour is still listed,
    // since its record and volatility are read here.
    if (lowerNeighbour != nullptr && lowerNeighbour->lower < start) {
      CacheablePartitionInfo* record = shortenedCopy(lowerNeighbour->info, start - lowerNeighbour->lower);
      InactivePartition* below =
          appendOpenPiece(lowerNeighbour->lower, start - 1, record, lowerNeighbour->effectiveVolatility());
      preloadPartition(context, below);
    }
    if (upperNeighbour != nullptr && lastByte < upperNeighbour->upper) {
      appendOpenPiece(lastByte + 1, upperNeighbour->upper, nullptr, upperNeighbour->effectiveVolatility());
    }
    // Removed only after both outer pieces are made. One piece may be both neighbours and must be
    // deleted once.
    if (lowerNeighbour != nullptr) removeInactivePartition(lowerNeighbour);
    if (upperNeighbour != nullptr && upperNeighbour != lowerNeighbour) removeInactivePartition(upperNeighbour);

    if (!coveredWhole) {
      // Active partitions over the range go; those reaching out of it keep their outer parts.
      Partition* coversStart = nullptr;
      // The trims wait until the walk is over, since both ends may turn out to lie in one
      // partition.
      Partition* coversEnd = nullptr;
      for (LiteListNode<Partition*>* node = activePartitions.head; node != nullptr;) {
        Partition* partition = node->item;
        node = node->next;
        if (strictlyInside(partition->lower, partition->upper, start, lastByte)) {
          dropExecutionCounts(partition->lower, partition->upper);
          destroyPartition(context, partition);
          continue;
        }
        const bool atStart = holds(partition, start);
        const bool atEnd = holds(partition, lastByte);
        if (!atStart && !atEnd) continue;
        // Only counts within the new range go. For a partition of 0x10000 to 0x1FFFF and a range
        // of 0x14000 to 0x23FFF, that is 0x14000 to 0x1FFFF.
        dropExecutionCounts(atStart ? start : partition->lower, atEnd ? lastByte : partition->upper);
        if (atStart) coversStart = partition;
        if (atEnd) coversEnd = partition;
      }
      // One partition may cover both ends; one trim makes both of its pieces.
      if (coversStart != nullptr) trimPartition(context, start, lastByte, coversStart);
      if (coversEnd != nullptr && coversEnd != coversStart) trimPartition(context, start, lastByte, coversEnd);
    }

    InactivePartition* previous = lastAddedInactive;
    // Ranges added back to back grow one piece: 0x10000 to 0x10FFF followed by 0x11000 to 0x11FFF
    // becomes 0x10000 to 0x11FFF. The test for 0 keeps start - 1 from wrapping to 0xFFFFFFFF.
    if (previous != nullptr && start != 0 && previous->upper == start - 1 &&
        previous->effectiveVolatility() == isVolatile) {
      previous->upper = lastByte;
      // The record describes only the first part of the grown piece, so it no longer stands for
      // the whole.
      if (previous->info != nullptr) previous->info->cacheable = 0;
      result = previous;
    } else {
      result = appendInactive(start, lastByte, cacheableCopy(info), isVolatile);
    }
  }

  // Set before a promotion, so that removing the piece clears it again.
  lastAddedInactive = result;
  lastReopenedInactive = nullptr;
  // Promotion frees the inactive partition and clears the candidate with it.
  if (blockStore != nullptr) promotePartition(context, result, blockStore);
}

void SubjectCodeManager::removeCodeRange(BaseThreadContext* baseContext, std::uint32_t start, std::uint32_t lastByte) {
  ThreadContext* context = threadContextOf(baseContext);
  // Widening an empty range at 0x5000, whose last byte is 0x4FFF, changes neither bound, which the
  // test below relies on.
  start &= ~PAGE_OFFSET_MASK;
  lastByte |= PAGE_OFFSET_MASK;
  // An empty range that starts on a page boundary.
  if (lastByte == start - 1) return;

  for (LiteListNode<InactivePartition*>* node = inactivePartitions.head; node != nullptr;) {
    InactivePartition* piece = node->item;
    node = node->next;
    // Pieces appended during this walk lie wholly outside the range, so meeting one later does
    // nothing.
    if (!overlaps(piece->lower, piece->upper, start, lastByte)) continue;
    const bool isVolatile = piece->effectiveVolatility();
    if (piece->lower < start) {
      preloadPartition(context, appendInactive(piece->lower, start - 1, cacheableCopy(piece->info), isVolatile));
    }
    if (lastByte < piece->upper) appendInactive(lastByte + 1, piece->upper, nullptr, isVolatile);
    removeInactivePartition(piece);
  }

  for (LiteListNode<Partition*>* node = activePartitions.head; node != nullptr;) {
    Partition* partition = node->item;
    node = node->next;
    if (!overlaps(partition->lower, partition->upper, start, lastByte)) continue;
    // Copied first: the kept parts are built after destroyPartition has deleted the partition.
    const std::uint32_t lower = partition->lower;
    const std::uint32_t upper = partition->upper;
    const bool isVolatile = partition->effectiveVolatility();
    dropExecutionCounts(lower, upper);
    destroyPartition(context, partition);
    // The kept parts are writable again when the subject may write them, as after a trim.
    if (lower < start) appendOpenPiece(lower, start - 1, nullptr, isVolatile);
    if (lastByte < upper) appendOpenPiece(lastByte + 1, upper, nullptr, isVolatile);
  }

  // Clearing both makes the next added range start its own piece instead of growing one from
  // before the removal.
  lastReopenedInactive = nullptr;
  lastAddedInactive = nullptr;
}

void SubjectCodeManager::invalidateModifiedCode(ThreadContext* context, std::uint32_t start, std::uint32_t end,
                                                bool dropSource) {
  // Execution counts belong to the old code, so they go whichever path follows.
  dropExecutionCounts(start, end);
  // Without self-checking translations nothing would notice the change, so the pages' partitions
  // are taken apart instead.
  if (!CodeManagerLinks::selfCheckingCode()) {
    reopenPageByPage(context, start, end);
    return;
  }
  for (LiteListNode<Partition*>* node = activePartitions.head; node != nullptr;) {
    Partition* partition = node->item;
    node = node->next;
    if (!overlaps(partition->lower, partition->upper, start, end)) continue;
    if (partition->effectiveVolatility() && !isTooBigForSelfChecking(partition)) {
      // Every self-checking block compares its code again; open or closed stays.
      partition->protectionGeneration += 2;
      // With both switches off, the new generation is all that is done for this partition.
      if (!SELF_CHECKING_CODE_ALLOWS_GB && !SELF_CHECKING_CODE_ALLOWS_EB) continue;
      LiteListPool<std::uint32_t> pool;
      LiteList<std::uint32_t> signalled(&pool);
      // Signals the threads inside the partition and collects their ids; the yield below is
      // pointless when there were none.
      partitionThreads().evacuatePartition(context, INTERP_ONLY_SIGNAL, partition, &signalled, false);
      if (SELF_CHECKING_CODE_MODIFYING_THREAD_YIELDS && !signalled.isEmpty()) sched_yield();
      continue;
    }
    // Not volatile, or too big to check itself: the whole partition goes, not just the changed
    // bytes, and returns as a volatile piece without a record.
    const std::uint32_t lower = partition->lower;
    const std::uint32_t upper = partition->upper;
    destroyPartition(context, partition);
    appendInactive(lower, upper, nullptr, true);
  }
  if (!dropSource) return;
  for (LiteListNode<InactivePartition*>* node = inactivePartitions.head; node != nullptr; node = node->next) {
    InactivePartition* piece = node->item;
    if (!overlaps(piece->lower, piece->upper, start, end)) continue;
    // Without its record the piece can't load a shared cache made from the unchanged file.
    delete piece->info;
    piece->info = nullptr;
  }
}

void SubjectCodeManager::reopenPageByPage(ThreadContext* context, std::uint32_t start, std::uint32_t end) {
  // The same change reported again.
  const InactivePartition* last = lastReopenedInactive;
  // The remembered piece may start lower than this change because it was grown over several pages,
  // hence the looser test on the lower bound.
  if (last != nullptr && last->lower <= start && last->upper == end) return;
  InactivePartition* piece = nullptr;
  // 64 bits let the loop end when end is 0xFFFFFFFF: the next step is then 0x100000000, not 0.
  std::uint64_t step = start;
  while (step <= end) {
    const auto stepStart = static_cast<std::uint32_t>(step);
    // For 0x10010 to 0x11020 the steps are 0x10010 to 0x10FFF and 0x11000 to 0x11020.
    const std::uint32_t stepEnd = std::min(end, stepStart | PAGE_OFFSET_MASK);
    // Stays false for a page that no partition holds, and such a page gets no piece. If several
    // hold it, the last one visited decides the volatility.
    bool held = false;
    bool isVolatile = false;
    for (LiteListNode<InactivePartition*>* node = inactivePartitions.head; node != nullptr;) {
      InactivePartition* inactive = node->item;
      node = node->next;
      if (inactive == piece || !overlaps(inactive->lower, inactive->upper, stepStart, stepEnd)) continue;
      held = true;
      isVolatile = inactive->effectiveVolatility();
      // What lies outside the step is kept as separate pieces, and only the lower one keeps a
      // shortened record.
      if (inactive->lower < stepStart) {
        appendOpenPiece(inactive->lower, stepStart - 1, shortenedCopy(inactive->info, stepStart - inactive->lower),
                        isVolatile);
      }
      if (stepEnd < inactive->upper) appendOpenPiece(stepEnd + 1, inactive->upper, nullptr, isVolatile);
      removeInactivePartition(inactive);
    }
    for (LiteListNode<Partition*>* node = activePartitions.head; node != nullptr;) {
      Partition* partition = node->item;
      node = node->next;
      if (!overlaps(partition->lower, partition->upper, stepStart, stepEnd)) continue;
      held = true;
      isVolatile = partition->effectiveVolatility();
      trimPartition(context, stepStart, stepEnd, partition);
    }
    // trimPartition and the splits above left pieces beside the step, none over it.
    if (held) {
      // Neighbouring steps with equal volatility end up in one piece; a gap or a change of
      // volatility starts another.
      if (piece != nullptr && piece->upper + 1 == stepStart && piece->effectiveVolatility() == isVolatile) {
        piece->upper = stepEnd;
        if (piece->info != nullptr) piece->info->cacheable = 0;
      } else {
        piece = appendInactive(stepStart, stepEnd, nullptr, isVolatile);
      }
    }
    step = std::uint64_t{stepEnd} + 1;
  }
  // Null when no page of the range was held, so the next report is worked through again.
  lastReopenedInactive = piece;
}

// Flushing.

void SubjectCodeManager::flushAllPartitions(ThreadContext* context) {
  while (!activePartitions.isEmpty()) demotePartition(context, activePartitions.head->item);
  // Neither candidate may grow across a flush.
  lastReopenedInactive = nullptr;
  lastAddedInactive = nullptr;
}

// Relaxed order is enough: the flag only says that a flush is wanted, and the partitions
// themselves are guarded by the lock.
void SubjectCodeManager::setFlushRequested() { __atomic_store_n(&flushRequested, 1, __ATOMIC_RELAXED); }

bool SubjectCodeManager::isFlushRequested() { return __atomic_load_n(&flushRequested, __ATOMIC_RELAXED) != 0; }

bool SubjectCodeManager::flushIfRequested(ThreadContext* context) {
  // Checked without the lock first, so a flush point with nothing to do costs one load.
  if (!isFlushRequested()) return false;
  CodeManagerLinks::acquireLock(context);
  // Threads that saw the request at once are served one at a time: the first one's flush
  // clears it, and the others find none once they hold the lock.
  if (!isFlushRequested()) {
    releaseStaticLock(&codeManagerLock, context);
    return false;
  }
  // Cleared before the flush, so a request made while it runs survives to the next flush point.
  __atomic_store_n(&flushRequested, 0, __ATOMIC_RELAXED);
  // Cleared directly, so the flush finds no partition to leave and sets no restart request; the
  // true answer tells the caller instead.
  context->currentPartition = nullptr;
  flushAllPartitions(context);
  releaseStaticLock(&codeManagerLock, context);
  return true;
}

// Writes to translated code.

bool SubjectCodeManager::isTooBigForSelfChecking(const Partition* partition) const {
  if (MAX_VOLATILE_BLOCKSTORE_SIZE == 0 || partition->blockStore == nullptr) return false;
  // Measures what the store's memory source has reserved; a size equal to the limit is still
  // accepted.
  return MAX_VOLATILE_BLOCKSTORE_SIZE < partition->blockStore->memorySource()->totalReserved;
}

bool SubjectCodeManager::handleCodeWriteFault(ThreadContext* context, std::uint32_t address, std::uint32_t* lower,
                                              std::uint32_t* upper) {
  Partition* partition = findPartition(address);
  // No active partition holds the address, so the protection was not put there by a promotion and
  // the fault is left to the caller.
  if (partition == nullptr) return false;
  // Written before the demotion below, which deletes the partition.
  if (lower != nullptr) *lower = partition->lower;
  if (upper != nullptr) *upper = partition->upper;
  if (!CodeManagerLinks::selfCheckingCode() || !partition->effectiveVolatility() ||
      isTooBigForSelfChecking(partition)) {
    // The fallback when blocks can't check themselves: the translations go, and demotePartition
    // gives the write right back if the partition counts as volatile.
    demotePartition(context, partition);
    lastReopenedInactive = nullptr;
    return true;
  }
  // Recorded before the window test, so a fault inside the open window is noted as well.
  partition->recordWrite(address);
  // A fault inside the open window has another cause: the page is writable already.
  if (partition->windowStart <= address && address < partition->windowEnd) return false;
  // Keeps the partition active with its pages near the address writable; answering true lets the
  // store run again.
  partition->openForWrites(context, address);
  return true;
}

void SubjectCodeManager::closeWriteWindow(ThreadContext* context, BasicBlock* block, std::uint32_t start,
                                          std::uint32_t end) {
  if (!CodeManagerLinks::selfCheckingCode()) return;
  // A start of 0 stands for the block's own first byte: a block at 0x10400 gives 0x10400 to
  // 0x10401, with the end exclusive.
  if (start == 0) {
    start = block->subjectAddress.get();
    end = start + 1;
  }
  Partition* partition = context->currentPartition;
  // A first look without the locks, to avoid them when there is nothing to close; it is repeated
  // once they are held.
  if (partition == nullptr || !partition->effectiveVolatility() || !meetsWindow(partition, start, end)) return;
  // The block is read while the thread is still inside its partition: a thread that waits
  // for a lock below leaves it, and another thread's flush may then release the block.
  const X86CompatibilityTag resumeTag = block->compatibilityTag;
  const std::uint32_t resumeAddress = block->subjectAddress.get();
  // memoryMapLock comes first, as the code-manager lock is to be taken after it; swapping the two
  // could deadlock with a thread that holds the first.
  acquireMemoryManagerLock(context);
  CodeManagerLinks::lockStep("memoryMapLock", true);
  acquireCodeManagerLock(context);
  CodeManagerLinks::lockStep("codeManagerLock", true);
  // Null when the thread had to wait and left its partition; the partition now holding start may
  // be a different one.
  if (context->currentPartition == nullptr) context->currentPartition = acquirePartition(context, start);
  partition = context->currentPartition;
  // Another thread may have closed or moved the window during the wait, so the test runs again on
  // the current partition.
  if (meetsWindow(partition, start, end)) partition->closeWindow();
  releaseStaticLock(&codeManagerLock, context);
  CodeManagerLinks::lockStep("codeManagerLock", false);
  releaseStaticLock(&memoryMapLock, context);
  CodeManagerLinks::lockStep("memoryMapLock", false);
  // Uses the copied address and tag, as the block may be gone by now.
  restartRunLoopIfRequested(context, resumeAddress, &resumeTag);
}

// Start and exit.

void SubjectCodeManager::loadCachedPartition(ThreadContext* context, std::uint32_t address) {
  InactivePartition* inactive = findInactivePartition(address);
  // An address in no mapping (an ELF entry outside its segments): the start fails later.
  if (inactive == nullptr || !inactive->mayUseSharedCache()) return;
  // Unlike activatePartition, a miss creates no block store: the piece stays inactive until
  // something runs in it.
  BlockStore* loaded = nullptr;
  sbcRepository().findAndLoadCache(context, inactive->info, inactive->lower, &loaded);
  if (loaded != nullptr) promotePartition(context, inactive, loaded);
}

void SubjectCodeManager::loadInitialPartitions(ThreadContext* context, std::uint32_t startAddress) {
  // A program without an ELF interpreter has one address for both, which is then loaded only once.
  if (startAddress != programEntryAddress) loadCachedPartition(context, programEntryAddress);
  loadCachedPartition(context, startAddress);
}

std::uint64_t SubjectCodeManager::blocksMade() const {
  std::uint64_t made = 0;
  for (LiteListNode<Partition*>* node = activePartitions.head; node != nullptr; node = node->next) {
    const Partition* partition = node->item;
    // The first operand is widened, so the whole sum is made in 64 bits. Only partitions active
    // now are counted.
    made += std::uint64_t{partition->blocksCreated} + partition->blocksTranslated + partition->groupMembersTranslated;
  }
  return made;
}

void SubjectCodeManager::noteFork() { blocksAtFork = blocksMade(); }

void SubjectCodeManager::saveAllPartitionCaches(ThreadContext* context) {
  // An unchanged total since noteFork is taken to mean that nothing new was made, and the save is
  // skipped.
  if (blocksAtFork == blocksMade()) return;
  // Guards are handled for the stores of the whole list first, so that one barrier serves them
  // together before the first save.
  for (LiteListNode<Partition*>* node = activePartitions.head; node != nullptr; node = node->next) {
    if (node->item->blockStore != nullptr) node->item->blockStore->forEachGuard(context);
  }
  hostFullBarrier();
  for (LiteListNode<Partition*>* node = activePartitions.head; node != nullptr; node = node->next) {
    if (CodeManagerLinks::partitionAtExit != nullptr) CodeManagerLinks::partitionAtExit(node->item);
    node->item->saveToSharedCache(context);
  }
  // Runs last, after the partitions have offered their own stores.
  sbcRepository().saveCacheIfEnabled(context);
}

// Walks and refreshes.

void SubjectCodeManager::forEachPartition(PartitionFunctor& functor) {
  // The next node is read after the call, so a functor must not destroy the partition it is given.
  for (LiteListNode<Partition*>* node = activePartitions.head; node != nullptr; node = node->next) {
    functor(node->item);
  }
}

void SubjectCodeManager::forEachInactivePartition(InactivePartitionFunctor& functor) {
  // The same rule holds here: activating or removing the piece from inside the functor would free
  // the node being walked.
  for (LiteListNode<InactivePartition*>* node = inactivePartitions.head; node != nullptr; node = node->next) {
    functor(node->item);
  }
}

void SubjectCodeManager::refreshPartitionModeWords() {
  // Active partitions are left out: demotePartition gives their records the current words when
  // they become inactive.
  for (LiteListNode<InactivePartition*>* node = inactivePartitions.head; node != nullptr; node = node->next) {
    if (node->item->info != nullptr) initialiseBlockModeWord(node->item->info);
  }
}

void SubjectCodeManager::refreshConsistencyModes() {
  // Read once, so the records changed in this walk agree with each other.
  const std::int32_t mode = cacheSettings().memoryConsistencyMode();
  for (LiteListNode<InactivePartition*>* node = inactivePartitions.head; node != nullptr; node = node->next) {
    if (node->item->info != nullptr) node->item->info->memoryConsistentCode = mode;
  }
}
