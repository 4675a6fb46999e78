#pragma once

#include <cstdint>

class BaseThreadContext;
class Partition;
class BlockStore;
struct CacheablePartitionInfo;

// Called with each active partition by CodeManager::forEachPartition.
class PartitionFunctor {
 public:
  virtual void operator()(Partition* partition) = 0;
  virtual ~PartitionFunctor() = default;
};

// The keeper of the subject's code ranges and their partitions. The memory mappers tell
// it, under the code-manager lock, which subject ranges now hold new memory and which no
// longer hold what they held.
class CodeManager {
 public:
  virtual ~CodeManager() = default;
  // [start, lastByte] now holds new subject memory, writable by the subject when
  // isVolatile is set.
  virtual void addCodeRange(BaseThreadContext* context, std::uint32_t start, std::uint32_t lastByte,
                            bool isVolatile, bool exact, CacheablePartitionInfo* info,
                            BlockStore* blockStore) = 0;
  // [start, lastByte] no longer holds the memory it held; its translations go.
  virtual void removeCodeRange(BaseThreadContext* context, std::uint32_t start, std::uint32_t lastByte) = 0;
  // Calls the functor with each active partition, in list order.
  virtual void forEachPartition(PartitionFunctor& functor) = 0;
};

// The process's code manager; null until the translator has made one.
inline CodeManager* theCodeManager = nullptr;
