#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "utilities/common/StaticLock.h"

class BasicBlock;
class ThreadContext;

// Number of buckets of a block map.
extern std::uint32_t BLOCK_CACHE_SIZE;

// The complete index of a partition's blocks by subject address: each address leads to
// the chain of its blocks (one per tag, linked through nextWithSameAddress). Nothing is
// ever removed.
class BlockMap {
 public:
  struct ItemList {
    std::uint32_t key;
    BasicBlock* value;
    ItemList* next;
    std::uint32_t bucket;
  };

  BlockMap();
  BlockMap(const BlockMap&) = delete;
  BlockMap& operator=(const BlockMap&) = delete;

  // The place of the chain head for the address; an absent address gets a new item with
  // a null head at the end of its bucket. Called under the map's lock.
  BasicBlock*& chainHead(std::uint32_t address);
  // The first block of the address's chain, or null.
  BasicBlock* find(std::uint32_t address) const;
  std::uint32_t itemCount() const { return count; }

  // A walk over every block: buckets in index order, items in chain order, then along
  // each item's chain. Only one walk at a time.
  BasicBlock* firstBlock();
  BasicBlock* nextBlock();
  bool hasCurrentBlock() const { return currentBlock != nullptr; }

  quenlarkStaticLock_t lock = 0;

 private:
  std::uint32_t bucketOf(std::uint32_t address) const {
    return (address >> 2) % static_cast<std::uint32_t>(buckets.size());
  }
  // The item that follows in walk order (the first one for null).
  ItemList* itemAfter(const ItemList* item) const;
  BasicBlock* settleFrom(ItemList* item);

  std::vector<ItemList*> buckets;
  std::deque<ItemList> items;
  std::uint32_t count = 0;
  BasicBlock* currentBlock = nullptr;
  ItemList* currentItem = nullptr;
};
