/*
 * Presents a block store to the cache header code by reading its counters and walking its memory
 * source's chunks, without copying or owning the store.
 */
#include "translationDataManager/sbc/BlockStoreCacheView.h"

#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/memory/MemorySource.h"

std::uint64_t BlockStoreCacheView::address() const { return reinterpret_cast<std::uintptr_t>(store); }

std::uint32_t BlockStoreCacheView::firstBlockCounter() const { return store->translatedBlockCount; }

std::uint32_t BlockStoreCacheView::secondBlockCounter() const { return store->groupMembersTranslated; }

void BlockStoreCacheView::walkChunks(const std::function<bool(const CacheableChunk&)>& visit) const {
  // There is no null test: the source must have a first chunk, and the walk ends after the chunk
  // that reports itself last or when the visitor returns false.
  for (MemorySourceChunk* chunk = store->memorySource()->firstChunk();; chunk = chunk->next) {
    const CacheableChunk described{reinterpret_cast<std::uintptr_t>(chunk->mappingStart()), chunk->mapping()->reserved,
                                   chunk->used};
    if (!visit(described) || chunk->isLast()) return;
  }
}
