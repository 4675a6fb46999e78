#pragma once

#include "translationDataManager/sbc/CacheHeaderFill.h"

class BlockStore;

// A block store as a cache header describes it: the chunks of its memory source (each its
// whole reservation, with the bytes in use), where the store lies, and its two block
// counters, the blocks translated into it and the group-block members among them.
class BlockStoreCacheView : public CacheableBlockStore {
 public:
  explicit BlockStoreCacheView(const BlockStore* store) : store(store) {}
  std::uint64_t address() const override;
  std::uint32_t firstBlockCounter() const override;
  std::uint32_t secondBlockCounter() const override;
  void walkChunks(const std::function<bool(const CacheableChunk&)>& visit) const override;

 private:
  const BlockStore* store;
};
