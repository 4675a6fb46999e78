/*
 * Hands out items of one size from pages that each begin with a tag word leading to the pool's
 * owner. makeChunk gets page-aligned space and tags its first page, cutItem cuts items and tags
 * the following pages as it reaches them, and ownerOf finds the owner from an item's address
 * alone. Released items are chained through their first word and reused before new ones are cut.
 * allocate and release take no lock, so calls on one pool must not overlap.
 */
#include "translationDataManager/memory/TaggedMemoryPool.h"

#include <new>

#include "errorManager/jx/common/Report.h"
#include "translationDataManager/memory/MemorySource.h"
#include "utilities/Tlinux/HostPage.h"

std::uint64_t TaggedMemoryPool::pageSize() { return HostPage::size(); }

// The relative form stores the distance to the owner in wrapping unsigned arithmetic: for owner
// 0x7000 and page 0x9000 the tag is -0x2000, and ownerOf adds the page back to get 0x7000.
void TaggedMemoryPool::Chunk::placeTag(TargetAddress address) {
  std::uint64_t* tag = reinterpret_cast<std::uint64_t*>(static_cast<std::uintptr_t>(address));
  switch (tagStyle) {
    case TAG_ABSOLUTE:
      *tag = tagValue;
      break;
    case TAG_RELATIVE:
      *tag = tagValue - address;
      break;
    default:
      reportInternalError("Unknown TagStyle");
  }
}

TaggedMemoryPool* TaggedMemoryPool::create(MemorySource* source, void* owner, MemoryRegionType itemType,
                                           std::uint64_t itemSize, std::uint64_t freeMarkerOffset,
                                           MemorySourceSizingRow row) {
  MemoryRegion* region = source->getRegion(sizeof(TaggedMemoryPool), itemType, false, 0, nullptr);
  void* storage = region->carve(sizeof(TaggedMemoryPool));
  if (storage == nullptr) reportInternalError("Failed to allocate memory");
  return new (storage) TaggedMemoryPool(source, owner, itemType, itemSize, freeMarkerOffset, row);
}

TaggedMemoryPool::TaggedMemoryPool(MemorySource* source, void* owner, MemoryRegionType itemType, std::uint64_t itemSize,
                                   std::uint64_t freeMarkerOffset, MemorySourceSizingRow row)
    : initialItems(static_cast<std::uint32_t>(memorySourceSizing(row, source->kind()).first)),
      growItems(static_cast<std::uint32_t>(memorySourceSizing(row, source->kind()).second)),
      itemSize(itemSize),
      pagesPerUnit(1),
      tagValue(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(owner))),
      tagStyle(TAG_RELATIVE),
      currentChunk(nullptr),
      firstChunk(nullptr),
      freeList(nullptr),
      memorySource(source),
      freeMarkerOffset(freeMarkerOffset),
      tagSize(sizeof(std::uint64_t)) {
  // Runs after currentChunk was set to null, so the first chunk ends the chain of previous links.
  makeChunk(initialItems, itemType);
  firstChunk = currentChunk;
}

// The tag word is taken off first: a 4 KB page holds 20 items of 200 bytes (4088 / 200). Zero
// means an item does not fit beside the tag, which makeChunk reports.
std::uint64_t TaggedMemoryPool::itemsPerUnit() const {
  return (pageSize() - sizeof(std::uint64_t)) / (itemSize * pagesPerUnit);
}

void TaggedMemoryPool::makeChunk(std::uint32_t count, MemoryRegionType type) {
  const std::uint64_t perUnit = itemsPerUnit();
  if (perUnit == 0) reportInternalError("Failed to allocate memory");
  // Rounded up to whole pages: 256 items at 20 per page take 13 pages.
  std::uint64_t pages = (count + perUnit - 1) / perUnit;
  if (pages == 0) pages = 1;
  pages = (pages + pagesPerUnit - 1) / pagesPerUnit * pagesPerUnit;

  // Passing the header size as the prefix puts the page boundary right behind the header, so
  // firstUnit starts a page, as ownerOf needs.
  MemoryRegion* region =
      memorySource->getRegion(chunkHeaderBytes + pages * pageSize(), type, true, chunkHeaderBytes, nullptr);
  char* data = static_cast<char*>(region->carve(chunkHeaderBytes));
  if (data == nullptr) reportInternalError("Failed to allocate memory");

  ChunkInfo* info = reinterpret_cast<ChunkInfo*>(data);
  info->region = region;
  // The requested count, not a limit: 13 pages of 20 items have room for 260, and cutItem goes by
  // the region's room.
  info->itemCount = count;
  info->itemSize = itemSize;
  info->pagesPerUnit = pagesPerUnit;

  Chunk* chunk = reinterpret_cast<Chunk*>(info + 1);
  chunk->tagValue = tagValue;
  chunk->tagStyle = tagStyle;
  chunk->previous = currentChunk;
  chunk->flags = 0;
  chunk->firstUnit = data + chunkHeaderBytes;
  chunk->lastItem = nullptr;
  chunk->tagSize = tagSize;

  // Moves the region past the tag word, so that the first item does not overwrite it.
  region->carve(tagSize);
  chunk->placeTag(reinterpret_cast<std::uintptr_t>(chunk->firstUnit));
  currentChunk = chunk;
}

void* TaggedMemoryPool::cutItem() {
  Chunk* chunk = currentChunk;
  MemoryRegion* region = chunk->info()->region;
  const std::uint64_t room = region->room();
  if (room < (pagesPerUnit - 1) * pageSize() + itemSize || room < itemSize) return nullptr;

  char* item = static_cast<char*>(region->carve(itemSize));
  chunk->lastItem = item;
  // When no further item fits in this page, move on to the next unit and tag it.
  const std::uintptr_t itemEnd = reinterpret_cast<std::uintptr_t>(item) + itemSize;
  const std::uintptr_t pageEnd = HostPage::roundDown(reinterpret_cast<std::uintptr_t>(item)) + pageSize();
  // With 200-byte items in a 4 KB page, the 20th ends at 4008 and leaves 88 bytes, so used jumps
  // to 8 bytes into the next page. On the last page there is no next unit, and the short rest
  // makes the next call answer null.
  if (itemSize > pageEnd - itemEnd) {
    char* nextUnit = reinterpret_cast<char*>(pageEnd);
    if (nextUnit + tagSize <= region->end()) {
      region->used = static_cast<std::uint64_t>(nextUnit + tagSize - region->start());
      chunk->placeTag(reinterpret_cast<std::uintptr_t>(nextUnit));
    }
  }
  return item;
}

void* TaggedMemoryPool::allocate() {
  // Nothing is cleared here: a reused item still carries what release wrote into it, so the caller
  // has to initialize it.
  if (freeList != nullptr) {
    void* item = freeList;
    freeList = *static_cast<void**>(item);
    return item;
  }
  void* item = cutItem();
  if (item != nullptr) return item;
  // The new chunk takes its type from the current chunk's region, which keeps the type given to
  // the constructor.
  makeChunk(growItems, static_cast<MemoryRegionType>(currentChunk->info()->region->type));
  item = cutItem();
  if (item == nullptr) reportInternalError("Failed to allocate memory");
  return item;
}

// An item must be released just once: a second release in a row would link it to itself, and
// allocate would keep returning it. The marker offset has to lie beyond the link word, because the
// marker is written after it.
void TaggedMemoryPool::release(void* item) {
  *static_cast<void**>(item) = freeList;
  freeList = item;
  *reinterpret_cast<std::uint32_t*>(static_cast<char*>(item) + freeMarkerOffset) = freeMarkerValue;
}

// The style must match the one the page was tagged with; the constructor here sets TAG_RELATIVE.
// The item must lie in a tagged page, since the page's first word is used unchecked.
void* TaggedMemoryPool::ownerOf(const void* item, TagStyle style) {
  const std::uintptr_t page = HostPage::roundDown(reinterpret_cast<std::uintptr_t>(item));
  const std::uint64_t tag = *reinterpret_cast<const std::uint64_t*>(page);
  return reinterpret_cast<void*>(style == TAG_ABSOLUTE ? tag : page + tag);
}
