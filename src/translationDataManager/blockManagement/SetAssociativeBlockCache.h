#pragma once

#include <cstdint>

#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/common/RunModeWords.h"

// How a cache's slots hold block pointers: as the host writes them, or in the run byte
// order, which translated code of either byte order reads.
struct HostOrderSlots {
  static std::uint64_t empty() { return encode(getSentinelBlock()); }
  static std::uint64_t encode(BasicBlock* block) { return reinterpret_cast<std::uint64_t>(block); }
  static BasicBlock* decode(std::uint64_t bits) { return reinterpret_cast<BasicBlock*>(bits); }
};
struct RunOrderSlots {
  static std::uint64_t empty() { return sentinelTableEntry(); }
  static std::uint64_t encode(BasicBlock* block) { return TCAccessedVariable<BasicBlock*>(block).raw(); }
  static BasicBlock* decode(std::uint64_t bits) { return TCAccessedVariable<BasicBlock*>::fromRaw(bits); }
};

// A set-associative cache of blocks by subject address: Sets sets of four ways (set s
// holds slots 4s to 4s+3 and serves the addresses with (address >> 2) % Sets == s), then
// four victim slots shared by the sets. Empty slots hold the sentinel block, which never
// matches. The slots are read and written singly and atomically, so translated code and
// the run glue may probe them while a thread enters a block; the layout is theirs too.
template <std::uint32_t Sets, class Slots>
class SetAssociativeBlockCache {
 public:
  static constexpr std::uint32_t SETS = Sets;
  static constexpr std::uint32_t WAYS = 4;  // nextReplacementWay chooses among four
  static constexpr std::uint32_t VICTIM_BASE = SETS * WAYS;
  static constexpr std::uint32_t ENTRIES = VICTIM_BASE + WAYS;
  static_assert((SETS & (SETS - 1)) == 0, "the set is a mask of the address");

  static std::uint32_t setBase(std::uint32_t address) { return ((address >> 2) & (SETS - 1)) * WAYS; }

  // Every slot empty.
  void clear() {
    const std::uint64_t empty = Slots::empty();
    for (std::uint64_t& slot : slots) __atomic_store_n(&slot, empty, __ATOMIC_RELAXED);
  }

  BasicBlock* entry(std::uint32_t index) const {
    return Slots::decode(__atomic_load_n(&slots[index], __ATOMIC_RELAXED));
  }
  void setEntry(std::uint32_t index, BasicBlock* block) {
    __atomic_store_n(&slots[index], Slots::encode(block), __ATOMIC_RELAXED);
  }
  // The raw slot, as translated code reads it.
  std::uint64_t& operator[](std::uint32_t index) { return slots[index]; }
  const std::uint64_t& operator[](std::uint32_t index) const { return slots[index]; }

  // The block of the address's set or of the victim slots for which matches(block) holds;
  // a victim hit changes places with a way of the set chosen by the replacement seed.
  // Null on a miss.
  template <typename Matches>
  BasicBlock* probe(std::uint32_t address, Matches matches) {
    BasicBlock* sentinel = getSentinelBlock();
    std::uint32_t base = setBase(address);
    for (std::uint32_t way = 0; way < WAYS; ++way) {
      BasicBlock* block = entry(base + way);
      if (block != sentinel && matches(block)) return block;
    }
    for (std::uint32_t victim = 0; victim < WAYS; ++victim) {
      BasicBlock* block = entry(VICTIM_BASE + victim);
      if (block != sentinel && matches(block)) {
        std::uint32_t way = nextReplacementWay();
        setEntry(VICTIM_BASE + victim, entry(base + way));
        setEntry(base + way, block);
        return block;
      }
    }
    return nullptr;
  }

  // Puts the block in the address's set: into the first empty way while the last way is
  // empty, otherwise over a way chosen by the replacement seed, whose block moves to the
  // victim slot of the same number.
  void enter(BasicBlock* block, std::uint32_t address) {
    BasicBlock* sentinel = getSentinelBlock();
    std::uint32_t base = setBase(address);
    if (entry(base + WAYS - 1) == sentinel) {
      for (std::uint32_t way = 0; way < WAYS; ++way) {
        if (entry(base + way) == sentinel) {
          setEntry(base + way, block);
          return;
        }
      }
    }
    std::uint32_t way = nextReplacementWay();
    setEntry(VICTIM_BASE + way, entry(base + way));
    setEntry(base + way, block);
  }

 private:
  std::uint64_t slots[ENTRIES];
};
