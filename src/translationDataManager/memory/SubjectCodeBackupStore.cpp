/*
 * Keeps backup records in chunks cut from a memory source. allocate creates the store on first
 * use, then tries the current chunk and, if that has no room, adds a chunk and tries once more.
 * The owner's lock covers all of this, so addChunk and cut rely on it being held.
 */
#include "translationDataManager/memory/SubjectCodeBackupStore.h"

#include "errorManager/jx/common/Report.h"
#include "translationDataManager/memory/MemorySource.h"

void SubjectCodeBackupStore::addChunk(std::uint64_t chunkSize, ThreadContext* context) {
  MemoryRegion* region =
      memorySource->getRegion(sizeof(BackupChunk) + chunkSize, MR_SUBJECTCODE_BACKUP, true, 0, context);
  // The chunk head is carved first, so records start right behind it. If this fails, currentChunk
  // is unchanged and the next cut finds no more room than before.
  BackupChunk* chunk = static_cast<BackupChunk*>(region->carve(sizeof(BackupChunk)));
  if (chunk == nullptr) return;
  chunk->region = region;
  chunk->self = chunk;
  chunk->chunkSize = chunkSize;
  chunk->previous = currentChunk;
  currentChunk = chunk;
}

// Takes 8 bytes more than the payload for the size word. Only the current chunk is tried, so room
// left in earlier chunks is not used again.
SubjectCodeBackupRecord* SubjectCodeBackupStore::cut(std::uint64_t rounded) {
  if (currentChunk == nullptr) return nullptr;
  SubjectCodeBackupRecord* record =
      static_cast<SubjectCodeBackupRecord*>(currentChunk->region->carve(rounded + sizeof(std::uint64_t)));
  if (record != nullptr) record->size = rounded;
  return record;
}

SubjectCodeBackupRecord* SubjectCodeBackupStore::allocate(SubjectCodeBackupStore** area, MemorySource* source,
                                                          quenlarkStaticLock_t* ownerLock, std::size_t size,
                                                          ThreadContext* context) {
  acquireStaticLockNoContext(ownerLock);
  SubjectCodeBackupStore* store = *area;
  if (store == nullptr) {
    MemoryRegion* region = source->getRegion(sizeof(SubjectCodeBackupStore), MR_SUBJECTCODE_BACKUP, false, 0, context);
    store = static_cast<SubjectCodeBackupStore*>(region->carve(sizeof(SubjectCodeBackupStore)));
    if (store != nullptr) {
      const MemorySourceSizing& sizing = memorySourceSizing(MSS_SUBJECT_CODE_BACKUP, source->kind());
      store->memorySource = source;
      store->laterChunkSize = sizing.second;
      store->alignment = recordAlignment;
      // The storage is raw and no constructor runs. This must be null before addChunk, which links
      // the old value as the new chunk's predecessor.
      store->currentChunk = nullptr;
      store->addChunk(sizing.first, context);
      *area = store;
    }
  }

  SubjectCodeBackupRecord* record = nullptr;
  if (store != nullptr) {
    // A size of 13 becomes 16, and the record then takes 24 bytes with its size word.
    const std::uint64_t rounded = (size + store->alignment - 1) & ~(store->alignment - 1);
    record = store->cut(rounded);
    if (record == nullptr) {
      // A record larger than the later chunks gets a chunk of its own size.
      const std::uint64_t need = rounded + sizeof(std::uint64_t);
      // With a later size of 0x8000, a rounded payload of 0x9000 gets a chunk of 0x9008 bytes.
      store->addChunk(need > store->laterChunkSize ? need : store->laterChunkSize, context);
      record = store->cut(rounded);
    }
  }
  // Released before a failure is reported, so the report runs without the owner's lock.
  releaseStaticLockNoContext(ownerLock);
  if (record == nullptr)
    reportFromSite(ReportSite{REPORT_INTERNAL_ERROR, __FILE__,
                              "SubjectCodeBackupRecord* SubjectCodeBackupStore::allocate(size_t)", __LINE__},
                   "Failed to allocate memory");
  return record;
}
