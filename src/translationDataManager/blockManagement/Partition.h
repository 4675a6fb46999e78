#pragma once

#include <cstdint>

#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockMap.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

class ThreadContext;

// An active range of subject code: a set-associative table of its recent blocks in front
// of the store's complete block map, its bounds and its self-modifying-code policy.
class Partition {
 public:
  static constexpr std::uint32_t SET_COUNT = 8192;
  static constexpr std::uint32_t WAYS = 4;
  static constexpr std::uint32_t VICTIM_BASE = SET_COUNT * WAYS;
  static constexpr std::uint32_t TABLE_ENTRIES = VICTIM_BASE + WAYS;

  // Takes ownership of the store; a null store gets a new one.
  explicit Partition(std::uint32_t lower = 0, std::uint32_t upper = 0xFFFFFFFFu, bool isVolatile = false,
                     BlockStore* store = nullptr);
  ~Partition();
  Partition(const Partition&) = delete;
  Partition& operator=(const Partition&) = delete;

  BlockMap* getBlockMap() { return blockMap; }

  // 1 when the subject may write this partition's code, by the switches or the flag.
  bool effectiveVolatility() const {
    if (FORCE_PARTITIONS_ALWAYS_VOLATILE_SW) return true;
    if (FORCE_PARTITIONS_NEVER_VOLATILE_SW) return false;
    return isVolatile != 0;
  }

  // Makes the window of pages opened for writes readable and executable again, without
  // write, and empties it.
  void closeWindow() {
    if (windowStart == windowEnd) return;
    MultiRangePosixMemoryMapper::setPageProtection(windowStart, windowEnd - windowStart, true, false, true);
    protectionGeneration += 1;
    __asm__ volatile("lwsync" : : : "memory");
    windowStart = windowEnd = 0;
  }

  // The block for the address that serves the wanted tag, made when there is none: a
  // border guard for an address outside the partition. Never the sentinel.
  BasicBlock* findOrCreateBlock(ThreadContext* context, std::uint32_t address, const X86CompatibilityTag& wanted);

  BasicBlock* tableEntry(std::uint32_t index) const {
    return reinterpret_cast<BasicBlock*>(__atomic_load_n(&table[index], __ATOMIC_RELAXED));
  }
  void setTableEntry(std::uint32_t index, BasicBlock* block) {
    __atomic_store_n(&table[index], reinterpret_cast<std::uint64_t>(block), __ATOMIC_RELAXED);
  }

  std::uint64_t table[TABLE_ENTRIES];
  BlockMap* blockMap;
  BlockStore* blockStore;
  std::uint32_t lower;
  std::uint32_t upper;
  std::uint32_t blocksCreated = 0;
  std::uint32_t blocksTranslated = 0;
  std::uint32_t groupMembersTranslated = 0;
  std::uint8_t isVolatile;
  // Pages opened for writes, [windowStart, windowEnd); empty when equal.
  std::uint32_t windowStart = 0;
  std::uint32_t windowEnd = 0;
  std::uint32_t protectionGeneration = 0;

 private:
  BasicBlock* probe(std::uint32_t address, const X86CompatibilityTag& wanted);
  void enter(BasicBlock* block, std::uint32_t address);
};

// The value of a thread's currentPartition between partitions.
inline Partition* const BETWEEN_PARTITIONS = reinterpret_cast<Partition*>(~std::uintptr_t{0});

// Whether the block is for the address and serves the wanted tag.
inline bool blockMatches(const BasicBlock* block, std::uint32_t address, const X86CompatibilityTag& wanted) {
  return block->subjectAddress.get() == address && block->compatibilityTag.serves(block->tagMask, wanted);
}
