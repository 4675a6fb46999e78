#include "translationDataManager/blockManagement/BranchTargetTable.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/common/RunModeWords.h"

void (*serviceInterruptAtBlock)(ThreadContext*, BasicBlock*, std::uint32_t) = nullptr;

BranchTargetTable::BranchTargetTable() : tag() {
  std::uint64_t empty = sentinelTableEntry();
  for (std::uint64_t& slot : entries) slot = empty;
}

BasicBlock* BranchTargetTable::entry(std::uint32_t index) const {
  std::uint64_t bits = __atomic_load_n(&entries[index], __ATOMIC_RELAXED);
  return reinterpret_cast<BasicBlock*>(swapMode == SWAP_MODE_SWAPPED ? __builtin_bswap64(bits) : bits);
}

void BranchTargetTable::setEntry(std::uint32_t index, BasicBlock* block) {
  TCAccessedVariable<BasicBlock*> value(block);
  __atomic_store_n(&entries[index], value.raw(), __ATOMIC_RELAXED);
}

BasicBlock* BranchTargetTable::probe(std::uint32_t address) {
  std::uint32_t set = (address >> 2) & (SETS - 1);
  for (std::uint32_t way = 0; way < WAYS; ++way) {
    BasicBlock* block = entry(set * WAYS + way);
    if (block->subjectAddress.get() == address) return block;
  }
  for (std::uint32_t slot = 0; slot < WAYS; ++slot) {
    BasicBlock* block = entry(OVERFLOW_BASE + slot);
    if (block->subjectAddress.get() == address) {
      std::uint32_t way = nextReplacementWay();
      setEntry(OVERFLOW_BASE + slot, entry(set * WAYS + way));
      setEntry(set * WAYS + way, block);
      return block;
    }
  }
  return getSentinelBlock();
}

void BranchTargetTable::enter(BasicBlock* block, std::uint32_t address) {
  BasicBlock* sentinel = getSentinelBlock();
  std::uint32_t base = ((address >> 2) & (SETS - 1)) * WAYS;
  if (entry(base + WAYS - 1) == sentinel) {
    for (std::uint32_t way = 0; way < WAYS; ++way) {
      if (entry(base + way) == sentinel) {
        setEntry(base + way, block);
        return;
      }
    }
  }
  std::uint32_t way = nextReplacementWay();
  setEntry(OVERFLOW_BASE + way, entry(base + way));
  setEntry(base + way, block);
}

BasicBlock* BranchTargetTable::lookup(BranchTargetTable* table, ThreadContext* context, std::uint32_t address) {
  BasicBlock* block = table->probe(address);
  if (block != getSentinelBlock()) return block;
  block = context->currentPartition->findOrCreateBlock(context, address, table->tag);
  table->enter(block, address);
  return block;
}

BasicBlock* BranchTargetTable::lookupWithUpdate(BranchTargetTable* table, ThreadContext* context,
                                                std::uint32_t address) {
  BasicBlock* block = table->probe(address);
  X86CompatibilityTag wanted;
  X86CompatibilityTag::applyPendingUpdate(&wanted, table->tag, context);
  if (block != getSentinelBlock() && block->compatibilityTag.serves(block->tagMask, wanted)) return block;
  block = context->currentPartition->findOrCreateBlock(context, address, wanted);
  table->enter(block, address);
  return block;
}

extern "C" BasicBlock* resolveIndirectExit(ThreadContext* context, std::uint32_t address, BranchTargetTable* table) {
  context->inTranslator = 1;
  BasicBlock* block = BranchTargetTable::lookup(table, context, address);
  if (serviceInterruptAtBlock != nullptr) {
    serviceInterruptAtBlock(context, block, INDIRECT_EXIT_INTERRUPT_CODE);
  } else {
    // Nothing to service: the thread goes back into translated code.
    context->inTranslator = 0;
  }
  return block;
}

extern "C" BasicBlock* translateAtSafePoint(ThreadContext* context, std::uint32_t address, BranchTargetTable* table) {
  context->inTranslator = 1;
  BasicBlock* block = BranchTargetTable::lookupWithUpdate(table, context, address);
  if (serviceInterruptAtBlock != nullptr) {
    serviceInterruptAtBlock(context, block, SAFE_POINT_INTERRUPT_CODE);
  } else {
    // Nothing to service: the thread goes back into translated code.
    context->inTranslator = 0;
  }
  return block;
}
