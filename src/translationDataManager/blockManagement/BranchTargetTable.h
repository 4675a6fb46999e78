#pragma once

#include <cstdint>

#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/SetAssociativeBlockCache.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

class ThreadContext;

// The cache of recent successors of one computed exit: a block cache of 4 sets (its
// victim slots are the overflow entries), then the wanted tag of the exit. Entries are
// block pointers in the run byte order; empty ones hold the sentinel. Translated code
// probes the ways of a set inline and calls the lookups below when that fails.
class BranchTargetTable {
 public:
  using Entries = SetAssociativeBlockCache<4, RunOrderSlots>;
  static constexpr std::uint32_t SETS = Entries::SETS;
  static constexpr std::uint32_t WAYS = Entries::WAYS;
  static constexpr std::uint32_t OVERFLOW_BASE = Entries::VICTIM_BASE;
  static constexpr std::uint32_t ENTRIES = Entries::ENTRIES;

  // All entries empty, the default tag.
  BranchTargetTable();

  // The successor at the address, made through the thread's partition on a miss.
  static BasicBlock* lookup(BranchTargetTable* table, ThreadContext* context, std::uint32_t address);
  // As lookup, for an exit whose tag may carry a pending update: the block must serve the
  // tag as settled against the thread's registers.
  static BasicBlock* lookupWithUpdate(BranchTargetTable* table, ThreadContext* context, std::uint32_t address);

  BasicBlock* entry(std::uint32_t index) const { return entries.entry(index); }
  void setEntry(std::uint32_t index, BasicBlock* block) { entries.setEntry(index, block); }

  Entries entries;
  X86CompatibilityTag tag;

 private:
  // The cached successor at the address, or null.
  BasicBlock* probe(std::uint32_t address);
};

static_assert(sizeof(BranchTargetTable) == 168);

// Both entries below hand the block they reach to TranslationDataLinks::
// serviceInterruptAtBlock (code 13 for an ordinary indirect exit, 12 for the exit after a
// call that may change the tag).

// Called by the run glue when the inline probe of an indirect exit fails.
extern "C" BasicBlock* resolveIndirectExit(ThreadContext* context, std::uint32_t address, BranchTargetTable* table);
// Called by translated code for the branch after a call whose effect on the tag the
// translation left open.
extern "C" BasicBlock* translateAtSafePoint(ThreadContext* context, std::uint32_t address, BranchTargetTable* table);
