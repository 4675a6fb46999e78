/*
 * Decides whether a stored header may drive a load, returning the first fault found as a short
 * text for the log. Identity is checked first, then the file name, the chunk layout and the block
 * store's position. The order matters, because later tests index and subtract with values that
 * earlier ones have bounded.
 */
#include "translationDataManager/sbc/StoredHeaderChecks.h"

#include <cstring>
#include <memory>

#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"
#include "utilities/Tlinux/HostPage.h"

namespace {

using Allocator = OnDemandMemorySourceChunkAllocator;

// The version is not compared here; namesItsKey ties it to the file name.
bool sameFileAndPlace(const CacheablePartitionInfo& stored, const CacheablePartitionInfo& partition) {
  return stored.device == partition.device && stored.inode == partition.inode &&
         stored.modificationSeconds == partition.modificationSeconds &&
         stored.modificationNanoseconds == partition.modificationNanoseconds &&
         stored.fileIdentityWord == partition.fileIdentityWord && stored.fileOffset == partition.fileOffset &&
         stored.loadAddr == partition.loadAddr && stored.size == partition.size && stored.flags == partition.flags;
}

bool namesItsKey(const CacheHeader& header, CacheablePartitionInfo identity) {
  // A name without a terminator would let strcmp read past the field, so this comes first. The
  // identity is a by-value copy, so setting its version leaves the caller's record alone.
  if (std::memchr(header.cacheFileName, 0, sizeof header.cacheFileName) == nullptr) return false;
  identity.version = header.version;
  std::unique_ptr<char[]> key(makeCacheKey(&identity));
  return std::strcmp(key.get(), header.cacheFileName) == 0;
}

bool wholePages(std::uint64_t value) { return value % HostPage::size() == 0; }

const char* faultOfChunks(const CacheHeader& header) {
  // Bounds the count before the loop uses it to index the fixed chunk array.
  if (header.chunkCount == 0 || header.chunkCount > CACHE_HEADER_MAX_CHUNKS) return "chunk count";
  const std::uint64_t windowEnd = Allocator::chunkAreaStart + Allocator::sharedCacheWindow;
  std::uint64_t stored = 0;
  for (std::uint32_t i = 0; i < header.chunkCount; ++i) {
    const CacheChunkRecord& chunk = header.chunks[i];
    if (!wholePages(chunk.start) || !wholePages(chunk.size) || !wholePages(chunk.storedLength))
      return "chunk not in whole pages";
    // Subtracting from the window's end avoids start + size, which could wrap for a huge size.
    // With 0x3000 bytes left in the window, a size of 0x3000 passes and 0x4000 fails.
    if (chunk.start < Allocator::chunkAreaStart || chunk.start >= windowEnd || chunk.size == 0 ||
        chunk.size > windowEnd - chunk.start)
      return "chunk outside the cache window";
    if (chunk.storedLength < HostPage::size() || chunk.storedLength > chunk.size) return "chunk's stored length";
    for (std::uint32_t j = 0; j < i; ++j) {
      const CacheChunkRecord& earlier = header.chunks[j];
      // Neighbours may touch: a chunk ending at 0x3000 and another starting there do not overlap.
      // The sums cannot wrap, as both chunks have passed the window test.
      if (chunk.start < earlier.start + earlier.size && earlier.start < chunk.start + chunk.size)
        return "chunks overlap";
    }
    stored += chunk.storedLength;
  }
  // loadCache finds the block store from startOfCache, while its offset is checked against the
  // first chunk, so the two must agree.
  if (header.chunks[0].start != header.startOfCache) return "first chunk not at startOfCache";
  if (stored != header.sizeOfCacheData) return "sizeOfCacheData";
  return nullptr;
}

}  // namespace

const char* faultOfStoredHeader(const CacheHeader& header, const CacheablePartitionInfo& partition,
                                std::size_t storeSize) {
  CacheablePartitionInfo stored;
  header.getResourcesId(&stored);
  if (!sameFileAndPlace(stored, partition)) return "resources id";
  if (!namesItsKey(header, stored)) return "cacheFileName";
  if (const char* fault = faultOfChunks(header)) return fault;
  const std::uint64_t firstStored = header.chunks[0].storedLength;
  // The offset is tested first so that the subtraction cannot wrap. With 0x3000 bytes stored and a
  // store of 0x200, the highest accepted offset is 0x2E00.
  if (header.blockStoreOffset > firstStored || storeSize > firstStored - header.blockStoreOffset)
    return "blockStoreOffset";
  return nullptr;
}
