/*
 * Stands in for the code manager while the memory mappers are tested. Each add or remove notice is
 * appended to one list in the order it arrives, together with the state of the code manager lock
 * at that moment, so a test can check order and locking afterwards. Partition walks visit only
 * what the test has put in the partition list.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/CodeRangeNotices.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/MemoryManagerLinks.h"

// Records what the mappers tell the code manager, and whether the lock was held.
class RecordingCodeManager : public CodeManager {
 public:
  struct Call {
    char kind;
    BaseThreadContext* context;
    std::uint32_t first, last;
    // extrasNull is true only when both the info and the block store of an add were null. lockHeld
    // says that the lock word was non-zero, not who held it.
    bool writable, exact, extrasNull, lockHeld;
  };
  void addCodeRange(BaseThreadContext* context, std::uint32_t start, std::uint32_t lastByte, bool isVolatile,
                    bool exact, CacheablePartitionInfo* info, BlockStore* blockStore) override {
    calls.push_back({'+', context, start, lastByte, isVolatile, exact, info == nullptr && blockStore == nullptr,
                     codeManagerLock != 0});
  }
  void removeCodeRange(BaseThreadContext* context, std::uint32_t start, std::uint32_t lastByte) override {
    // A removal carries no such arguments, so writable, exact and extrasNull are fixed fillers
    // here and say nothing about the caller.
    calls.push_back({'-', context, start, lastByte, false, false, true, codeManagerLock != 0});
  }
  void forEachPartition(PartitionFunctor& functor) override {
    for (Partition* partition : partitions) functor(partition);
  }
  std::vector<Call> calls;
  // Borrowed pointers: they are never deleted here, so the test keeps them alive for as long as
  // walks may run.
  std::vector<Partition*> partitions;

 private:
  // The code manager's side of the memory manager's links, as the translator links it.
  ScopedLink<decltype(MemoryManagerLinks::codeRangeMapped)> mapped{MemoryManagerLinks::codeRangeMapped,
                                                                   &codeRangeMapped};
  ScopedLink<decltype(MemoryManagerLinks::codeRangeGone)> gone{MemoryManagerLinks::codeRangeGone, &codeRangeGone};
  ScopedLink<decltype(MemoryManagerLinks::closeVolatileWindows)> windows{MemoryManagerLinks::closeVolatileWindows,
                                                                         &closeVolatileWindows};
};
