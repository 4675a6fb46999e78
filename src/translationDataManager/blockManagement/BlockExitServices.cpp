/*
 * Thin services that turn raw arguments, such as a tag passed as a pointer to 64 bits, into the
 * block classes' own types. Lookups go to the context's current partition, while a branch target
 * table comes from the store of the block it is for.
 */
#include "translationDataManager/blockManagement/BlockExitServices.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"
#include "translationDataManager/blockManagement/Partition.h"

namespace blockExitServices {

BasicBlock* findOrCreateBlock(ThreadContext* context, std::uint32_t address, const std::uint64_t* tag) {
  return context->currentPartition->findOrCreateBlock(context, address, X86CompatibilityTag(*tag));
}

BasicBlock* cacheFlushBlock(ThreadContext* context) { return getCacheFlushBlock(context->currentPartition->blockStore); }

BranchTargetTable* allocateBranchTargetTable(ThreadContext*, BasicBlockCommon* block) {
  // The block must really be a BasicBlock, since owningStore is found through that type.
  return ::allocateBranchTargetTable(static_cast<BasicBlock*>(block)->owningStore());
}

void storeBranchTargetTag(BranchTargetTable* table, const std::uint64_t* tag) { table->tag = X86CompatibilityTag(*tag); }

}  // namespace blockExitServices
