/*
 * Turns the installed settings, a block store and an identity into the fields of a cache header.
 * The same small helpers compute the code words for headers and identities, so the two agree on
 * their encoding. Settings must be installed before any of the public functions here is called.
 */
#include "translationDataManager/sbc/CacheHeaderFill.h"

#include <unistd.h>

#include <cstring>

#include "translationDataManager/sbc/CacheSettings.h"
#include "utilities/Tlinux/HostPage.h"

namespace {

// The flag takes the lowest bit and the mode the bits above it: mode 2 with the flag set gives 5,
// without it 4.
std::int32_t preciseCodeWord(const CacheSettings& settings) {
  return static_cast<std::int32_t>(settings.partitionManagerMode() * 2 + (settings.dynamicPreciseExceptions() ? 1 : 0));
}

// Only bit 1 counts: types 2 and 3 give 1, types 0 and 1 give 0.
std::int32_t hybridFpCodeWord(const CacheSettings& settings) { return (settings.x87PrecisionType() & 2) != 0 ? 1 : 0; }

std::uint64_t roundUpToPage(std::uint64_t length) {
  const std::uint64_t page = HostPage::size();
  // With 4096-byte pages, 1 becomes 4096, 4096 stays as it is, 4097 becomes 8192 and 0 stays 0.
  return (length + page - 1) / page * page;
}

}  // namespace

std::int32_t currentPreciseCodeWord() { return preciseCodeWord(cacheSettings()); }

void setCacheModeWord(CacheHeader* header) { header->preciseCode = currentPreciseCodeWord(); }

void fillCacheCompatibilityFields(CacheablePartitionInfo* identity) {
  const CacheSettings& settings = cacheSettings();
  identity->preciseCode = preciseCodeWord(settings);
  identity->memoryConsistentCode = settings.memoryConsistencyMode();
  identity->hybridFpCode = hybridFpCodeWord(settings);
  identity->threadSafeBorderCrossing = settings.threadSafeBorderCrossing() ? 1 : 0;
  identity->runModeWord = settings.runModeWord();
}

bool fillCacheHeader(CacheHeader* header, const CacheableBlockStore* blockStore,
                     const CacheablePartitionInfo* identity) {
  const CacheSettings& settings = cacheSettings();
  std::memset(header->quenlarkVersionString, 0, sizeof header->quenlarkVersionString);
  const char* stamp = settings.buildStamp();
  // The field was zeroed first, so a short stamp leaves no old bytes behind it; a stamp that fills
  // the field is cut there and has no terminator.
  std::memcpy(header->quenlarkVersionString, stamp, strnlen(stamp, sizeof header->quenlarkVersionString));
  header->threadSafeBorderCrossing = settings.threadSafeBorderCrossing() ? 1 : 0;
  setCacheModeWord(header);
  // This may differ from the mode put in an identity, which takes memoryConsistencyMode()
  // directly.
  header->memoryConsistentCode = settings.cacheHeaderConsistencyMode();
  header->hybridFpCode = hybridFpCodeWord(settings);

  bool complete = true;
  if (blockStore != nullptr) {
    std::uint32_t count = 0;
    blockStore->walkChunks([&](const CacheableChunk& chunk) {
      // Tested before the record is written, so an extra chunk never lands past the array; it
      // stops the walk and makes the result false.
      if (count == CACHE_HEADER_MAX_CHUNKS) {
        complete = false;
        return false;
      }
      CacheChunkRecord& record = header->chunks[count];
      record.start = chunk.start;
      record.size = chunk.size;
      record.storedLength = roundUpToPage(chunk.used);
      if (count == 0) {
        header->startOfCache = chunk.start;
        header->sizeOfCache = chunk.size;
        // The offset is taken from the first chunk's start, so the store is expected to lie in
        // that chunk.
        header->blockStoreOffset = blockStore->address() - chunk.start;
        header->sizeOfCacheData = record.storedLength;
        // Blocks counted by the second counter weigh three more each: counters of 10 and 4 give 3
        // * 4 + 10 = 22.
        header->goodnessValue =
            static_cast<std::int32_t>(3 * blockStore->secondBlockCounter() + blockStore->firstBlockCounter());
      }
      ++count;
      return true;
    });
    header->chunkCount = count;
  }

  if (identity == nullptr) {
    header->resourcesType = CACHE_RESOURCES_NONE;
  } else {
    header->resourcesType = identity->requiresAllocation() ? CACHE_RESOURCES_ALLOCATED : CACHE_RESOURCES_FIXED;
    header->setResourcesId(*identity);
  }
  header->version = 0;
  return complete;
}
