#include "translationDataManager/blockManagement/Partition.h"

#include "subjectMachineStateManager/common/ThreadContext.h"

Partition::Partition(std::uint32_t lower, std::uint32_t upper, bool isVolatile, BlockStore* store)
    : blockStore(store != nullptr ? store : new BlockStore()), lower(lower), upper(upper), isVolatile(isVolatile) {
  BasicBlock* sentinel = getSentinelBlock();
  for (std::uint32_t i = 0; i < TABLE_ENTRIES; ++i) setTableEntry(i, sentinel);
  blockMap = blockStore->getBlockMap();
}

Partition::~Partition() { delete blockStore; }

BasicBlock* Partition::probe(std::uint32_t address, const X86CompatibilityTag& wanted) {
  BasicBlock* sentinel = getSentinelBlock();
  std::uint32_t set = (address >> 2) & (SET_COUNT - 1);
  for (std::uint32_t way = 0; way < WAYS; ++way) {
    BasicBlock* block = tableEntry(set * WAYS + way);
    // The sentinel only marks an empty slot, even for its own address.
    if (block != sentinel && blockMatches(block, address, wanted)) return block;
  }
  for (std::uint32_t victim = 0; victim < WAYS; ++victim) {
    BasicBlock* block = tableEntry(VICTIM_BASE + victim);
    if (block != sentinel && blockMatches(block, address, wanted)) {
      std::uint32_t way = nextReplacementWay();
      setTableEntry(VICTIM_BASE + victim, tableEntry(set * WAYS + way));
      setTableEntry(set * WAYS + way, block);
      return block;
    }
  }
  return nullptr;
}

void Partition::enter(BasicBlock* block, std::uint32_t address) {
  BasicBlock* sentinel = getSentinelBlock();
  std::uint32_t base = ((address >> 2) & (SET_COUNT - 1)) * WAYS;
  if (tableEntry(base + WAYS - 1) == sentinel) {
    for (std::uint32_t way = 0; way < WAYS; ++way) {
      if (tableEntry(base + way) == sentinel) {
        setTableEntry(base + way, block);
        return;
      }
    }
  }
  std::uint32_t way = nextReplacementWay();
  setTableEntry(VICTIM_BASE + way, tableEntry(base + way));
  setTableEntry(base + way, block);
}

BasicBlock* Partition::findOrCreateBlock(ThreadContext* context, std::uint32_t address,
                                         const X86CompatibilityTag& wanted) {
  BasicBlock* result = probe(address, wanted);
  if (result != nullptr) return result;

  acquireStaticLock(&blockMap->lock, context);
  BasicBlock** place = &blockMap->chainHead(address);
  for (; *place != nullptr; place = &(*place)->nextWithSameAddress) {
    if (blockMatches(*place, address, wanted)) {
      result = *place;
      break;
    }
  }
  if (result == nullptr) {
    if (address >= lower && address <= upper) {
      ++blocksCreated;
      result = blockStore->allocateBasicBlock(address, wanted, context);
    } else {
      result = blockStore->allocateBorderGuardBlock(address, wanted, context);
    }
    *place = result;
  }
  releaseStaticLock(&blockMap->lock, context);

  enter(result, address);
  return result;
}
