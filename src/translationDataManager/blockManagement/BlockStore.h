#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockMap.h"
#include "utilities/common/StaticLock.h"

class ThreadContext;

// Set while partition entries synchronise with the threads of the target partition.
extern bool partitionSyncMode;
// On: border crossings go through the locked partition-switch stub.
extern bool LOCKED_BORDER_CROSSING;
// The partition-entry code border guards lead to when crossings are not locked: the
// plain and the synchronising variant of the current run. Set by the configuration.
extern TargetCode plainPartitionEntryCode;
extern TargetCode synchronisedPartitionEntryCode;

// The home of a partition's blocks, border guards and block map. Items are kept until
// the store goes.
class BlockStore {
 public:
  BlockStore();
  virtual ~BlockStore();
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  BasicBlock* allocateBasicBlock(std::uint32_t address, const X86CompatibilityTag& wanted, ThreadContext* context);
  // An ExitBorderGuardBlock for an address outside the partition.
  BasicBlock* allocateBorderGuardBlock(std::uint32_t address, const X86CompatibilityTag& wanted,
                                       ThreadContext* context);
  BlockMap* getBlockMap();

  std::uint32_t borderGuardBlockCount = 0;
  std::uint32_t basicBlockCount = 0;
  quenlarkStaticLock_t lock = 0;

 private:
  std::deque<BasicBlock> basicBlocks;
  std::deque<ExitBorderGuardBlock> exitGuards;
  std::unique_ptr<BlockMap> blockMap;
};
