#pragma once

#include <cstdint>

#include "translationDataManager/blockManagement/BlockMap.h"

// An active range of subject code with its blocks.
class Partition {
 public:
  BlockMap* getBlockMap() { return &blockMap; }

  BlockMap blockMap;
};

// The value of a thread's currentPartition between partitions.
inline Partition* const BETWEEN_PARTITIONS = reinterpret_cast<Partition*>(~std::uintptr_t{0});
