#include "translationDataManager/blockManagement/BranchTargetTable.h"

#include "subjectMachineStateManager/Sx86/X86CompatibilityTagUpdate.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "translationDataManager/common/CodeRetention.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

// A thread that gave up its partition while it ran translated code (a demotion of the
// partition it wrote into, a wait for the code manager) finds its partition again in its
// run loop: it restarts there at the exit's target, whose state is exact here. Code a
// demotion kept while it ran goes now (the table with it: the tag is a copy), since the
// thread will not return into it.
void restartWithoutPartition(ThreadContext* context, std::uint32_t address, X86CompatibilityTag tag) {
  if (context->currentPartition != nullptr) return;
  context->restartRequested = 0;
  releaseKeptCode();
  restartRunLoop(&context->restartRecord, SubjectExecutionState(tag, address), context);
}

}  // namespace

BranchTargetTable::BranchTargetTable() : tag() { entries.clear(); }

BasicBlock* BranchTargetTable::probe(std::uint32_t address) {
  return entries.probe(address, [address](BasicBlock* block) { return block->subjectAddress.get() == address; });
}

BasicBlock* BranchTargetTable::lookup(BranchTargetTable* table, ThreadContext* context, std::uint32_t address) {
  BasicBlock* block = table->probe(address);
  if (block != nullptr) return block;
  restartWithoutPartition(context, address, table->tag);
  block = context->currentPartition->findOrCreateBlock(context, address, table->tag);
  table->entries.enter(block, address);
  return block;
}

BasicBlock* BranchTargetTable::lookupWithUpdate(BranchTargetTable* table, ThreadContext* context,
                                                std::uint32_t address) {
  X86CompatibilityTag wanted;
  applyPendingTagUpdate(&wanted, table->tag, context);
  // A store before this exit may have demoted the partition: its blocks, the table's among
  // them, are not entered again.
  restartWithoutPartition(context, address, wanted);
  BasicBlock* block = table->probe(address);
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
