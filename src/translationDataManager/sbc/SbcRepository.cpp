/*
 * Implements the repository that keeps no caches and selects the one the process uses. The cache
 * hooks here do nothing or answer false, while the block store factory, the library table and the
 * load and build flags are working code that the server variant inherits. The library table is a
 * fixed array filled from the front, with libraryCount marking the end of the records in use.
 */
#include "translationDataManager/sbc/SbcRepository.h"

#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/memory/TaggedMemoryPool.h"
#include "translationDataManager/sbc-olvet/SbcDeploymentSpecificsOlvet.h"
#include "translationDataManager/sbc/CacheHeaderFill.h"
#include "translationDataManager/sbc/CacheSettings.h"
#include "translationDataManager/sbc/PtcLog.h"
#include "translationDataManager/sbc/SbcDeploymentSpecifics.h"
#include "translationDataManager/sbc/SbcRepositoryServer.h"
#include "translationDataManager/sbc/SharedCacheBuildPermission.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

namespace {

constexpr std::uint32_t NO_SHARED_CACHES = 0;
constexpr std::uint32_t DAEMON_SHARED_CACHES = 3;

// The part of a library record that is copied: the identity up to its flags.
constexpr std::size_t LIBRARY_RECORD_BYTES = 92;

}  // namespace

// Members are initialised in the order the class declares them: the deployment first, because the
// limit and the address are read from it, then the limit, because it sizes the record array.
// Changing the declaration order would read members before they are set.
SbcRepository::SbcRepository(SbcDeploymentSpecifics* deployment)
    : deploymentSpecifics(deployment != nullptr ? deployment : new SbcDeploymentSpecifics()),
      libraryLimit(deploymentSpecifics->libraryLimit()),
      libraryRecords(new CacheablePartitionInfo[libraryLimit]),
      preferredAddress(deploymentSpecifics->preferredAddress()),
      cacheLoadingAllowed(ALLOW_SHARED_CACHE_USAGE),
      cacheBuildingAllowed(sharedCacheBuildsPermitted) {
  if (!cacheSettingsInstalled()) return;
  for (std::uint32_t i = 0; i < libraryLimit; ++i) fillCacheCompatibilityFields(&libraryRecords[i]);
}

SbcRepository::~SbcRepository() {
  delete[] libraryRecords;
  delete deploymentSpecifics;
}

SbcRepository* SbcRepository::make() {
  switch (SBC_CACHE_METHOD) {
    case NO_SHARED_CACHES:
      return new SbcRepository();
    case DAEMON_SHARED_CACHES:
      return new SbcRepositoryServer(new SbcDeploymentSpecificsOlvet(false, nullptr));
    default:
      reportInternalError("Unsupported SBC Method specified");
      return nullptr;
  }
}

void SbcRepository::prepareCaches(ThreadContext* /*context*/) {}

bool SbcRepository::saveCacheIfEnabled(ThreadContext* /*context*/) {
  // Saving each partition's store is all there is; the process-level step has no work.
  if (!enabled || !cacheBuildingAllowed || !deploymentSpecifics->cachesEnabled())
    reportLogRecord("Cache saving is globally disabled\n");
  return false;
}

TaggedMemoryPool* SbcRepository::getBackupStorePool() {
  if (backupStorePool == nullptr) {
    MemorySource* source = MemorySource::create(deploymentSpecifics->backupChunkKind(), 0);
    backupStorePool = TaggedMemoryPool::create(source, this, MR_SUBJECTCODE_BACKUP, sizeof(std::uint64_t),
                                               TaggedMemoryPool::noFreeMarker, MSS_SUBJECT_CODE_BACKUP);
  }
  return backupStorePool;
}

bool SbcRepository::getPreferredAddress(ThreadContext* /*context*/, CacheablePartitionInfo* /*info*/,
                                        std::uint64_t* /*address*/) {
  return false;
}

BlockStore* SbcRepository::getProcessBlockStore() {
  // The upper bound is inclusive, so 0 to 0xFFFFFFFF spans the full 4 GiB of a 32-bit address
  // space.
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

// Compares addresses, not contents: a copy filled by findLibraryForRange is not a library record,
// nor is a slot at or beyond libraryCount.
bool SbcRepository::isLibraryRecord(const CacheablePartitionInfo* record) const {
  return record >= libraryRecords && record < libraryRecords + libraryCount;
}

bool SbcRepository::findLibraryForRange(CacheablePartitionInfo* out, std::uint64_t start,
                                        std::uint64_t length) const {
  for (std::uint32_t i = 0; i < libraryCount; ++i) {
    const CacheablePartitionInfo& record = libraryRecords[i];
    // Both ranges are half-open, so touching is not meeting. For a record at 0x1000 of size
    // 0x1000, a request starting at 0x1FFF matches, but one starting at 0x2000 does not, since
    // 0x2000 < 0x2000 is false.
    if (record.loadAddr < start + length && start < record.loadAddr + record.size) {
      // Whatever *out holds beyond the copied bytes stays as the caller left it.
      std::memcpy(static_cast<void*>(out), &record, LIBRARY_RECORD_BYTES);
      return true;
    }
  }
  return false;
}

void SbcRepository::addLibraryToSharedCache(const CacheablePartitionInfo* record) {
  // A full table drops the new record and keeps the old ones. Duplicates are not looked for, and a
  // lookup returns the earliest match.
  if (libraryCount >= libraryLimit) {
    ptcLog("Cannot add any more libraries\n");
    return;
  }
  std::memcpy(static_cast<void*>(&libraryRecords[libraryCount]), record, LIBRARY_RECORD_BYTES);
  ++libraryCount;
}

SbcRepository& sbcRepository() {
  // Built on the first call even when theSbcRepository is already set. The global is read again on
  // every call, so a reference obtained before start-up keeps naming the plain repository; callers
  // should ask again instead of storing it.
  static SbcRepository plain;
  SbcRepository* repository = theSbcRepository;
  return repository != nullptr ? *repository : plain;
}
