#pragma once

#include <cstdint>

class BlockStore;
class ThreadContext;
struct CacheablePartitionInfo;

// The shared translation cache repository: where partitions' block stores are offered
// for writing out as shared caches and found again. One instance per process.
class SbcRepository {
 public:
  virtual ~SbcRepository() = default;
  // Offered a partition's block store at process exit: writes the store's memory source
  // to a shared cache file when that improves the stored one.
  virtual void saveCache(ThreadContext* context, CacheablePartitionInfo* info, std::uint32_t lower,
                         BlockStore* store) = 0;
};

// The process's repository; null until start-up makes one.
inline SbcRepository* theSbcRepository = nullptr;
