#pragma once

#include <cstdint>

class ThreadContext;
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

// Sets the partition-manager mode (the persistent hint at start-up, memory-consistency
// control, the ptrace exec stop); then, under the code-manager lock, every partition's
// record takes the new mode word.
void setPartitionManagerMode(ThreadContext* context, std::uint32_t mode);

// After the fully precise mechanism raised the partition-manager mode: a flush of the
// code made under the lower precision is requested and, under the code-manager lock,
// every partition's record takes the new mode word.
void partitionManagerModeRaised(ThreadContext* context);

// Stores the current code mode word (partition-manager mode × 2 + the dynamic precise
// flag) into a partition's record.
void initialiseBlockModeWord(CacheablePartitionInfo* info);
