#pragma once

#include <cstdint>
#include <functional>

#include "jxDaemon/common/CacheIdentity.h"

// One memory-source chunk that holds a block store.
struct CacheableChunk {
  std::uint64_t start;
  std::uint64_t size;
  std::uint64_t used;  // bytes in use
};

// What a cache save needs of a block store.
class CacheableBlockStore {
 public:
  virtual ~CacheableBlockStore() = default;
  // Where the block store itself lies.
  virtual std::uint64_t address() const = 0;
  // The two block counters that make the goodness of a cache.
  virtual std::uint32_t firstBlockCounter() const = 0;
  virtual std::uint32_t secondBlockCounter() const = 0;
  // Calls `visit` for the chunks that hold the store, the first chunk first, until it
  // returns false.
  virtual void walkChunks(const std::function<bool(const CacheableChunk&)>& visit) const = 0;
};

// The code mode word of the installed settings: partition-manager mode × 2 + the dynamic
// precise flag.
std::int32_t currentPreciseCodeWord();
// Stores that word into a shared cache's header, so that caches made under another
// precision are not used.
void setCacheModeWord(CacheHeader* header);

// Sets the code-kind words of an identity from the installed settings: preciseCode
// (partition-manager mode × 2 + the dynamic precise flag), memoryConsistentCode,
// hybridFpCode, threadSafeBorderCrossing and the run-mode word.
void fillCacheCompatibilityFields(CacheablePartitionInfo* identity);

// Fills a header for comparison or for saving: build stamp, compatibility words, the
// chunk records of the block store (when given) and the resources of the identity (when
// given); other fields stay as the caller set them. False when the store lies in more
// chunks than a header can describe: the first CACHE_HEADER_MAX_CHUNKS are recorded.
bool fillCacheHeader(CacheHeader* header, const CacheableBlockStore* blockStore,
                     const CacheablePartitionInfo* identity);
