#include "translationDataManager/blockManagement/BlockMap.h"

#include "translationDataManager/blockManagement/BasicBlock.h"

std::uint32_t BLOCK_CACHE_SIZE = 4999;

BlockMap::BlockMap() : buckets(BLOCK_CACHE_SIZE == 0 ? 1 : BLOCK_CACHE_SIZE, nullptr) {
  initialiseStaticLock(&lock);
}

BasicBlock*& BlockMap::chainHead(std::uint32_t address) {
  std::uint32_t bucket = bucketOf(address);
  ItemList** place = &buckets[bucket];
  for (; *place != nullptr; place = &(*place)->next) {
    if ((*place)->key == address) return (*place)->value;
  }
  items.push_back(ItemList{address, nullptr, nullptr, bucket});
  *place = &items.back();
  ++count;
  return (*place)->value;
}

BasicBlock* BlockMap::find(std::uint32_t address) const {
  for (ItemList* item = buckets[bucketOf(address)]; item != nullptr; item = item->next) {
    if (item->key == address) return item->value;
  }
  return nullptr;
}

BlockMap::ItemList* BlockMap::itemAfter(const ItemList* item) const {
  if (item != nullptr && item->next != nullptr) return item->next;
  std::size_t bucket = item == nullptr ? 0 : item->bucket + 1;
  for (; bucket < buckets.size(); ++bucket) {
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
  if (currentBlock == nullptr) return nullptr;
  if (currentBlock->nextWithSameAddress != nullptr) {
    currentBlock = currentBlock->nextWithSameAddress;
    return currentBlock;
  }
  return settleFrom(itemAfter(currentItem));
}
