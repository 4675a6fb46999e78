#pragma once

#include <stddef.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "translationDataManager/memory/MemoryRegion.h"
#include "translationDataManager/memory/MemorySourceChunk.h"
#include "translationDataManager/memory/MemorySourceSizing.h"
#include "utilities/common/StaticLock.h"

class ThreadContext;

// A growing set of mapped chunks from which typed regions are cut and never freed singly;
// the whole source is released at once. The source object lives in a region of its own
// first chunk, behind two words: its kind and its first chunk.
class MemorySource {
 public:
  // A new source whose first chunk has the kind's chunk size, at fixedAddress when it is
  // not 0. The source survives clear.
  static MemorySource* create(MemorySourceKind kind, std::uintptr_t fixedAddress);

  // The kind for a partition over [start, end]: Small up to 32 KB, Medium up to 1 MB,
  // Large above (a 32-bit difference).
  static MemorySourceKind kindForRange(std::uint32_t start, std::uint32_t end);

  // A region with at least size usable bytes. When aligned, the data area minus prefix
  // bytes starts on a page boundary. A null context means the caller's own.
  MemoryRegion* getRegion(size_t size, MemoryRegionType type, bool aligned, size_t prefix, ThreadContext* context);

  // Releases every chunk but the first and empties the first back to its header size,
  // zeroing the bytes between.
  void clear();
  // Releases every chunk, the one holding the source last.
  void releaseAll();
  // The chunks in the list.
  std::uint32_t chunkCount() const;

  // Lists the source, its regions and its byte counts on stream.
  void dump(std::FILE* stream) const;

  MemorySourceKind kind() const {
    return static_cast<MemorySourceKind>(
        *reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(this) - 2 * sizeof(std::uint64_t)));
  }
  MemorySourceChunk* firstChunk() const {
    return *reinterpret_cast<MemorySourceChunk* const*>(reinterpret_cast<const char*>(this) - sizeof(std::uint64_t));
  }

  quenlarkStaticLock_t lock;
  MemorySourceChunk* currentChunk;  // regions are cut from it
  MemorySourceChunk* lastChunk;     // the end of the list
  std::uint64_t totalReserved;      // reserved bytes of all chunks

 private:
  explicit MemorySource(MemorySourceChunk* first);
  MemorySourceChunk* appendChunk(std::size_t chunkSize, std::size_t size, bool aligned, std::size_t prefix);
};

// An object that owns a memory source (a block store), placed in a region of the source's
// first chunk with the source pointer in the word just before it; it survives clear.
void* newInOwnMemorySource(std::size_t objectSize, MemorySourceKind kind, std::uintptr_t fixedAddress);
// Releases the whole source of such an object.
void deleteInOwnMemorySource(void* object);
// The source of such an object.
MemorySource* memorySourceOf(void* object);
