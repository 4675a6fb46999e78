#pragma once

#include <cstddef>

#include "jxDaemon/common/CacheIdentity.h"

// What a stored header must be before its cache is mapped for a partition: the header is
// written by another process, so nothing of it is taken on trust. Null when the header may
// be used, else why not:
// - its resources id names the partition's file, offset, address and size, and its
//   cacheFileName is the key of that identity at the header's version;
// - 1 to CACHE_HEADER_MAX_CHUNKS chunks, whole pages inside the chunk area's cache window,
//   none overlapping another, each storing at least its first page and at most its size,
//   the first at startOfCache;
// - the block store (storeSize bytes at blockStoreOffset) inside the first chunk's stored
//   bytes, and sizeOfCacheData the sum of the stored lengths.
const char* faultOfStoredHeader(const CacheHeader& header, const CacheablePartitionInfo& partition,
                                std::size_t storeSize);
