#include "translationDataManager/blockManagement/BranchTargetTable.h"

#include "subjectMachineStateManager/Sx86/X86CompatibilityTagUpdate.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "translationDataManager/common/RunModeWords.h"

BranchTargetTable::BranchTargetTable() : tag() { entries.clear(); }

BasicBlock* BranchTargetTable::probe(std::uint32_t address) {
  return entries.probe(address, [address](BasicBlock* block) { return block->subjectAddress.get() == address; });
}

BasicBlock* BranchTargetTable::lookup(BranchTargetTable* table, ThreadContext* context, std::uint32_t address) {
  BasicBlock* block = table->probe(address);
  if (block != nullptr) return block;
  block = context->currentPartition->findOrCreateBlock(context, address, table->tag);
  table->entries.enter(block, address);
  return block;
}

BasicBlock* BranchTargetTable::lookupWithUpdate(BranchTargetTable* table, ThreadContext* context,
                                                std::uint32_t address) {
  BasicBlock* block = table->probe(address);
  X86CompatibilityTag wanted;
  applyPendingTagUpdate(&wanted, table->tag, context);
  if (block != nullptr && block->compatibilityTag.serves(block->tagMask, wanted)) return block;
  block = context->currentPartition->findOrCreateBlock(context, address, wanted);
  table->entries.enter(block, address);
  return block;
}

extern "C" BasicBlock* resolveIndirectExit(ThreadContext* context, std::uint32_t address, BranchTargetTable* table) {
  context->inTranslator = 1;
  BasicBlock* block = BranchTargetTable::lookup(table, context, address);
  TranslationDataLinks::serviceInterruptAtBlock(context, block, INDIRECT_EXIT_INTERRUPT_CODE);
  return block;
}

extern "C" BasicBlock* translateAtSafePoint(ThreadContext* context, std::uint32_t address, BranchTargetTable* table) {
  context->inTranslator = 1;
  BasicBlock* block = BranchTargetTable::lookupWithUpdate(table, context, address);
  TranslationDataLinks::serviceInterruptAtBlock(context, block, SAFE_POINT_INTERRUPT_CODE);
  return block;
}
