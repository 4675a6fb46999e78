#pragma once

#include <cstdint>

struct CacheablePartitionInfo;

// The bits with which the promotion of a partition for self-modifying code raises the
// partition-manager mode.
constexpr std::uint32_t PROMOTION_MODE_BITS = 4;

// Called by the code manager, with its lock held, when it promotes a volatile partition.
// The first call turns partitionSyncMode on. When the fully precise mechanism is active
// and the bits are new, the partition-manager mode rises (to 1 when only bit 1 was ever
// asked for, else to 63), a flush is requested and the inactive records take the new
// mode word; otherwise a flush is requested only by the call that turned
// partitionSyncMode on.
void raisePartitionManagerModeOnPromotion(std::uint32_t bits);

// Stores the current code mode word (partition-manager mode × 2 + the dynamic precise
// flag) into a partition's record.
void initialiseBlockModeWord(CacheablePartitionInfo* info);
