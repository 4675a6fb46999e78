#pragma once

#include <cstddef>
#include <cstdint>

#include "translationDataManager/memory/MemoryRegion.h"
#include "translationDataManager/memory/MemorySourceSizing.h"
#include "utilities/common/TargetAddress.h"

class MemorySource;

// How a page tag leads back to the owner.
enum TagStyle : std::uint32_t {
  TAG_ABSOLUTE = 0,  // the tag holds the owner's address
  TAG_RELATIVE = 1,  // the tag holds the owner's address minus the tag's own address
};

// Fixed-size items for one kind of translator record, handed out from page-aligned chunks
// cut from the owner's memory source. Every page of a chunk starts with a tag leading back
// to the owner, and no item crosses a page, so the owner of any item is found by masking
// its address to the page and reading the tag; relative tags still hold when the whole
// source is mapped at another address. Items are never given back to the source singly;
// pools whose items carry a free marker keep a free list.
//
// A pool is not locked itself: its callers hold the owner's lock.
class TaggedMemoryPool {
 public:
  static constexpr std::uint64_t noFreeMarker = 0xFFFFFFFF;
  static constexpr std::uint32_t freeMarkerValue = 0xFFFFFFFF;

  // The head of a chunk's region data: the chunk info, then the chunk. It ends exactly at a
  // page boundary, where the first unit begins.
  struct ChunkInfo {
    MemoryRegion* region;
    std::uint32_t itemCount;  // the items the chunk was sized for
    std::uint64_t itemSize;
    std::uint64_t pagesPerUnit;
  };
  struct Chunk {
    std::uint64_t tagValue;
    std::uint32_t tagStyle;
    Chunk* previous;
    std::uint8_t flags;  // always 0
    char* firstUnit;
    char* lastItem;  // the last item handed out from this chunk, null before the first
    std::uint64_t tagSize;

    // Writes the tag of the unit at address.
    void placeTag(TargetAddress address);
    ChunkInfo* info() { return reinterpret_cast<ChunkInfo*>(this) - 1; }
  };
  static constexpr std::size_t chunkHeaderBytes = sizeof(ChunkInfo) + sizeof(Chunk);

  // A pool in a region of itemType cut from source, owned by owner, whose items of
  // itemSize bytes carry a 32-bit free marker at freeMarkerOffset (noFreeMarker: none);
  // its chunks are sized by the sizing row for the source's kind. The first chunk is made
  // at once.
  static TaggedMemoryPool* create(MemorySource* source, void* owner, MemoryRegionType itemType, std::uint64_t itemSize,
                                  std::uint64_t freeMarkerOffset, MemorySourceSizingRow row);

  TaggedMemoryPool(MemorySource* source, void* owner, MemoryRegionType itemType, std::uint64_t itemSize,
                   std::uint64_t freeMarkerOffset, MemorySourceSizingRow row);

  // One item (not constructed).
  void* allocate();
  // Puts an item on the free list and marks it free. Only for pools with a free marker.
  void release(void* item);

  // Calls visit(item) for every live item: from the newest chunk back to the first, each
  // in the order handed out; an item marked free is skipped.
  template <class Visit>
  void forEachLiveItem(Visit visit) const;

  // Items in one unit of pages.
  std::uint64_t itemsPerUnit() const;

  // The owner recorded in the page tag in front of an item.
  static void* ownerOf(const void* item, TagStyle style = TAG_RELATIVE);

  std::uint32_t initialItems;
  std::uint32_t growItems;
  std::uint64_t itemSize;
  std::uint64_t pagesPerUnit;
  std::uint64_t tagValue;
  std::uint32_t tagStyle;
  Chunk* currentChunk;
  Chunk* firstChunk;
  void* freeList;  // linked through the items' first words
  MemorySource* memorySource;
  std::uint64_t freeMarkerOffset;
  std::uint64_t tagSize;

 private:
  // Makes a chunk for count items in a region of type, links it behind the current one
  // and makes it current; its first unit's tag is placed.
  void makeChunk(std::uint32_t count, MemoryRegionType type);
  // Cuts one item from the current chunk, or null when it has no room.
  void* cutItem();
  bool isFree(const char* item) const {
    return freeMarkerOffset != noFreeMarker &&
           *reinterpret_cast<const std::uint32_t*>(item + freeMarkerOffset) == freeMarkerValue;
  }
  static std::uint64_t pageSize();
};

template <class Visit>
void TaggedMemoryPool::forEachLiveItem(Visit visit) const {
  const std::uint64_t page = pageSize();
  for (Chunk* chunk = currentChunk; chunk != nullptr; chunk = chunk->previous) {
    if (chunk->lastItem == nullptr) continue;
    for (char* item = chunk->firstUnit + tagSize; item <= chunk->lastItem;) {
      if (!isFree(item)) visit(static_cast<void*>(item));
      char* following = item + itemSize;
      const std::uint64_t unitEnd = (reinterpret_cast<std::uintptr_t>(item) & ~(page - 1)) + page;
      if (reinterpret_cast<std::uintptr_t>(following) + itemSize > unitEnd)
        following = reinterpret_cast<char*>(unitEnd) + tagSize;
      item = following;
    }
  }
}
