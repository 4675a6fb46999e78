#include "translationDataManager/sbc/SbcRepository.h"

#include "errorManager/jx/common/Report.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/sbc/SharedCacheBuildPermission.h"

SbcRepository::SbcRepository() : cacheBuildingAllowed(sharedCacheBuildsPermitted) {}

SbcRepository::~SbcRepository() = default;

bool SbcRepository::saveCacheIfEnabled(ThreadContext* /*context*/) {
  if (!cacheBuildingAllowed) reportLogRecord("Cache saving is globally disabled\n");
  return false;
}

BlockStore* SbcRepository::getProcessBlockStore() {
  if (processBlockStore == nullptr) processBlockStore = createBlockStore(0, 0xFFFFFFFFu);
  return processBlockStore;
}

void SbcRepository::forgetProcessBlockStore() { processBlockStore = nullptr; }

void SbcRepository::findAndLoadCache(ThreadContext* /*context*/, CacheablePartitionInfo* /*info*/,
                                     std::uint32_t /*lower*/, BlockStore** /*store*/) {}

void SbcRepository::saveCache(ThreadContext* /*context*/, CacheablePartitionInfo* /*info*/, std::uint32_t /*lower*/,
                              BlockStore* /*store*/) {}

BlockStore* SbcRepository::createBlockStore(std::uint32_t lower, std::uint32_t upper) {
  return BlockStore::create(MemorySource::kindForRange(lower, upper));
}

SbcRepository& sbcRepository() {
  static SbcRepository plain;
  SbcRepository* repository = theSbcRepository;
  return repository != nullptr ? *repository : plain;
}
