#pragma once

#include <cstdint>

#include "translationDataManager/memory/MemoryPoolFromSource.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/common/StaticLock.h"

class BasicBlock;
class MemorySource;
class ThreadContext;

// The complete index of a partition's blocks by subject address: each address leads to
// the chain of its blocks (one per tag, linked through nextWithSameAddress). The map, its
// buckets and its items live in the memory source of the block store; nothing is ever
// removed, and the memory goes with the source.
class BlockMap {
 public:
  struct ItemList {
    std::uint32_t key;
    BasicBlock* value;
    ItemList* next;
    std::uint32_t bucket;
  };
  static_assert(sizeof(ItemList) == 32, "2000 items fill one 64000-byte array");

  static constexpr unsigned ITEMS_PER_ARRAY = 2000;
  static constexpr unsigned CELLS_PER_REGION = 2000;
  using ItemPool = MemoryPoolFromSource<ItemList, ITEMS_PER_ARRAY, CELLS_PER_REGION>;

  // An empty map with BLOCK_CACHE_SIZE buckets (at least one), whose bucket array and
  // items are taken from source.
  explicit BlockMap(MemorySource* source);
  // The memory goes with the source.
  ~BlockMap() = default;
  BlockMap(const BlockMap&) = delete;
  BlockMap& operator=(const BlockMap&) = delete;

  // The place of the chain head for the address; an absent address gets a new item with
  // a null head at the end of its bucket. Called under the map's lock.
  BasicBlock*& chainHead(std::uint32_t address);
  // The first block of the address's chain, or null.
  BasicBlock* find(std::uint32_t address) const;
  std::uint32_t itemCount() const { return count; }
  std::uint32_t getBucketCount() const { return bucketCount; }

  // A walk over every block: buckets in index order, items in chain order, then along
  // each item's chain. Only one walk at a time.
  BasicBlock* firstBlock();
  BasicBlock* nextBlock();
  bool hasCurrentBlock() const { return currentBlock != nullptr; }

 private:
  std::uint32_t bucketOf(std::uint32_t address) const { return (address >> 2) % bucketCount; }
  // The item that follows in walk order (the first one for null).
  ItemList* itemAfter(const ItemList* item) const;
  BasicBlock* settleFrom(ItemList* item);

  ItemList** buckets;
  std::uint32_t bucketCount;
  std::uint32_t count = 0;
  ItemPool pool;

 public:
  // Taken with the thread context around chainHead and the creation of blocks.
  quenlarkStaticLock_t lock = 0;

 private:
  // The walk position: the block it stands on and the item that block's chain hangs from.
  BasicBlock* currentBlock = nullptr;
  ItemList* currentItem = nullptr;
};

// The block of the thread's current partition whose code pointer is the greatest one not
// above the host code address, when the address lies in one of the partition's code
// stores; otherwise null. For crash reports: it walks the map without its lock.
BasicBlock* findNearestBlockAtOrBelow(std::uintptr_t address, ThreadContext* context);
