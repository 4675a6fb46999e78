/*
 * Hashes subject addresses to chains of blocks and walks them through one cursor kept in the map.
 * chainHead adds items while find only reads, and both pick the bucket with bucketOf. firstBlock
 * and nextBlock move currentItem and currentBlock along, so a walk has to begin with firstBlock.
 * The nearest-block search at the end uses that walk to turn a host code address into a block.
 */
#include "translationDataManager/blockManagement/BlockMap.h"

#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/targetCodeStore/AbstractTargetCodeStore.h"

namespace {

std::uint32_t bucketCountFromSwitch() { return BLOCK_CACHE_SIZE == 0 ? 1 : BLOCK_CACHE_SIZE; }

BlockMap::ItemList** newBucketArray(MemorySource* source, std::uint32_t bucketCount) {
  const std::size_t bytes = sizeof(BlockMap::ItemList*) * bucketCount;
  MemoryRegion* region = source->getRegion(bytes, MR_BLOCKDIRECTORY, false, 0, nullptr);
  void* array = region != nullptr ? region->carve(bytes) : nullptr;
  if (array == nullptr) reportInternalError("Failed to allocate memory");
  // Null marks the end of a bucket's chain, so the array must be zeroed before the first lookup.
  std::memset(array, 0, bytes);
  return static_cast<BlockMap::ItemList**>(array);
}

}  // namespace

BlockMap::BlockMap(MemorySource* source)
    : buckets(newBucketArray(source, bucketCountFromSwitch())),
      bucketCount(bucketCountFromSwitch()),
      pool(source, bucketCountFromSwitch()) {
  initialiseStaticLock(&lock);
}

// place points at the link under test, so for an absent address it stops on a null link, either
// the bucket head or the last item's next, and the new item is hung there. With 1000 buckets,
// address 0x1000 gives 1024 % 1000, bucket 24.
BasicBlock*& BlockMap::chainHead(std::uint32_t address) {
  const std::uint32_t bucket = bucketOf(address);
  ItemList** place = &buckets[bucket];
  for (; *place != nullptr; place = &(*place)->next) {
    if ((*place)->key == address) return (*place)->value;
  }
  ItemList* item = pool.allocate();
  item->key = address;
  item->value = nullptr;
  item->next = nullptr;
  // itemAfter needs the bucket to go on from the last item of a chain.
  item->bucket = bucket;
  *place = item;
  ++count;
  return item->value;
}

BasicBlock* BlockMap::find(std::uint32_t address) const {
  for (ItemList* item = buckets[bucketOf(address)]; item != nullptr; item = item->next) {
    if (item->key == address) return item->value;
  }
  return nullptr;
}

BlockMap::ItemList* BlockMap::itemAfter(const ItemList* item) const {
  if (item != nullptr && item->next != nullptr) return item->next;
  std::uint32_t bucket = item == nullptr ? 0 : item->bucket + 1;
  for (; bucket < bucketCount; ++bucket) {
    if (buckets[bucket] != nullptr) return buckets[bucket];
  }
  return nullptr;
}

BasicBlock* BlockMap::settleFrom(ItemList* item) {
  // An item's head is null only while its first block is being made.
  while (item != nullptr && item->value == nullptr) item = itemAfter(item);
  currentItem = item;
  currentBlock = item == nullptr ? nullptr : item->value;
  return currentBlock;
}

BasicBlock* BlockMap::firstBlock() { return settleFrom(itemAfter(nullptr)); }

BasicBlock* BlockMap::nextBlock() {
  // After the last block currentItem is null too, and itemAfter(nullptr) would start the walk
  // over.
  if (currentBlock == nullptr) return nullptr;
  if (currentBlock->nextWithSameAddress != nullptr) {
    currentBlock = currentBlock->nextWithSameAddress;
    return currentBlock;
  }
  return settleFrom(itemAfter(currentItem));
}

// The walk is not ordered by code address, so every block is compared: with code at 0x1000, 0x1400
// and 0x1800, address 0x1500 yields the block at 0x1400. The search moves the map's only cursor,
// so a walk in progress loses its place.
BasicBlock* findNearestBlockAtOrBelow(std::uintptr_t address, ThreadContext* context) {
  if (context == nullptr) return nullptr;
  Partition* partition = context->currentPartition;
  if (partition == nullptr || partition == BETWEEN_PARTITIONS) return nullptr;
  BlockStore* store = partition->blockStore;
  if (store == nullptr) return nullptr;
  BlockMap* map = store->blockMapIfMade();
  if (map == nullptr) return nullptr;
  // Without this test an address far beyond the code would be credited to the highest block below
  // it.
  if (!store->holdsCode(address)) return nullptr;

  BasicBlock* nearest = nullptr;
  std::uintptr_t nearestCode = 0;
  for (BasicBlock* block = map->firstBlock(); block != nullptr; block = map->nextBlock()) {
    const auto code = reinterpret_cast<std::uintptr_t>(block->getTargetCodePtr());
    if (code > address) continue;
    if (nearest == nullptr || code > nearestCode) {
      nearest = block;
      nearestCode = code;
    }
  }
  return nearest;
}
