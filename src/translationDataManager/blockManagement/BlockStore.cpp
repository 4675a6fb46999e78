#include "translationDataManager/blockManagement/BlockStore.h"

#include "translationDataManager/blockManagement/BlockCode.h"

bool partitionSyncMode = false;
bool LOCKED_BORDER_CROSSING = false;
TargetCode plainPartitionEntryCode = nullptr;
TargetCode synchronisedPartitionEntryCode = nullptr;

BlockStore::BlockStore() { initialiseStaticLock(&lock); }

BlockStore::~BlockStore() = default;

BasicBlock* BlockStore::allocateBasicBlock(std::uint32_t address, const X86CompatibilityTag& wanted,
                                           ThreadContext* /*context*/) {
  acquireStaticLockNoContext(&lock);
  BasicBlock* block = &basicBlocks.emplace_back(address);
  ++basicBlockCount;
  releaseStaticLockNoContext(&lock);
  block->compatibilityTag = wanted;
  block->tagMask = 0;
  return block;
}

BasicBlock* BlockStore::allocateBorderGuardBlock(std::uint32_t address, const X86CompatibilityTag& wanted,
                                                 ThreadContext* /*context*/) {
  acquireStaticLockNoContext(&lock);
  ExitBorderGuardBlock* guard = &exitGuards.emplace_back(address);
  ++borderGuardBlockCount;
  releaseStaticLockNoContext(&lock);
  BasicBlock* block = &guard->block;
  block->compatibilityTag = wanted;
  block->tagMask = 0;
  TargetCode code = LOCKED_BORDER_CROSSING ? reinterpret_cast<TargetCode>(execPartitionSwitch)
                    : partitionSyncMode    ? synchronisedPartitionEntryCode
                                           : plainPartitionEntryCode;
  block->setTargetCodePtr(code);
  block->flags &= static_cast<std::uint8_t>(~BasicBlockCommon::GROUP_CANDIDATE);
  return block;
}

BlockMap* BlockStore::getBlockMap() {
  if (!blockMap) blockMap = std::make_unique<BlockMap>();
  return blockMap.get();
}
