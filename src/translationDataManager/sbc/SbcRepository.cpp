#include "translationDataManager/sbc/SbcRepository.h"

#include "errorManager/jx/common/Report.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/sbc/SharedCacheBuildPermission.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

SbcRepository::SbcRepository() : cacheBuildingAllowed(sharedCacheBuildsPermitted) {}

SbcRepository::~SbcRepository() = default;

namespace {

constexpr std::uint32_t NO_SHARED_CACHES = 0;
constexpr std::uint32_t DAEMON_SHARED_CACHES = 3;

}  // namespace

SbcRepository* SbcRepository::make() {
  switch (SBC_CACHE_METHOD) {
    case NO_SHARED_CACHES:
    case DAEMON_SHARED_CACHES:
      return new SbcRepository();
    default:
      reportInternalError("Unsupported SBC Method specified");
      return nullptr;
  }
}

void SbcRepository::prepareCaches(ThreadContext* /*context*/) {}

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
