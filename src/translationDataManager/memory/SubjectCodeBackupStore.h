#pragma once

#include <cstddef>
#include <cstdint>

#include "translationDataManager/memory/MemoryRegion.h"
#include "utilities/common/StaticLock.h"

class MemorySource;
class ThreadContext;

// A copy of subject code kept for a self-checking translation: its first word holds the
// payload's size rounded up to a multiple of 8, the payload follows (filled by the caller).
struct SubjectCodeBackupRecord {
  std::uint64_t size;
  unsigned char* payload() { return reinterpret_cast<unsigned char*>(this + 1); }
};

// Backup records of one owner (a block store), cut back to back from page-aligned backup
// chunks of its memory source and never freed singly. The store's state is made on first
// use in a region of its own.
class SubjectCodeBackupStore {
 public:
  static constexpr std::uint64_t recordAlignment = 8;

  // The head of a backup chunk's region data; the records follow it.
  struct BackupChunk {
    MemoryRegion* region;
    BackupChunk* self;
    std::uint64_t chunkSize;  // bytes for records
    BackupChunk* previous;    // null for the first
  };

  // A record with room for size payload bytes from the owner's store. *area is the owner's
  // state (null until the first record), source the owner's memory source, ownerLock the
  // owner's lock, taken here without a context and released on every way out. A record
  // larger than the later-chunk size gets a chunk of its own size.
  static SubjectCodeBackupRecord* allocate(SubjectCodeBackupStore** area, MemorySource* source,
                                           quenlarkStaticLock_t* ownerLock, std::size_t size, ThreadContext* context);

  MemorySource* memorySource;
  std::uint64_t laterChunkSize;
  std::uint64_t alignment;
  BackupChunk* currentChunk;

 private:
  void addChunk(std::uint64_t chunkSize, ThreadContext* context);
  SubjectCodeBackupRecord* cut(std::uint64_t rounded);
};
