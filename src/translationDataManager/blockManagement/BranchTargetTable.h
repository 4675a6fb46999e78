#pragma once

#include <cstdint>

#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

class ThreadContext;

// The cache of recent successors of one computed exit: 4 sets of 4 ways (set s holds
// entries 4s to 4s+3 and serves target addresses with (address >> 2) & 3 == s), then 4
// overflow entries shared by the sets, then the wanted tag of the exit. Entries are
// block pointers in the run byte order; empty ones hold the sentinel. Translated code
// probes the ways of a set inline and calls the lookups below when that fails.
class BranchTargetTable {
 public:
  static constexpr std::uint32_t SETS = 4;
  static constexpr std::uint32_t WAYS = 4;
  static constexpr std::uint32_t OVERFLOW_BASE = SETS * WAYS;
  static constexpr std::uint32_t ENTRIES = OVERFLOW_BASE + WAYS;

  // All entries empty, the default tag.
  BranchTargetTable();

  // The successor at the address, made through the thread's partition on a miss.
  static BasicBlock* lookup(BranchTargetTable* table, ThreadContext* context, std::uint32_t address);
  // As lookup, for an exit whose tag may carry a pending update: the block must serve the
  // tag as settled against the thread's registers.
  static BasicBlock* lookupWithUpdate(BranchTargetTable* table, ThreadContext* context, std::uint32_t address);

  BasicBlock* entry(std::uint32_t index) const;
  void setEntry(std::uint32_t index, BasicBlock* block);

  std::uint64_t entries[ENTRIES];
  X86CompatibilityTag tag;

 private:
  BasicBlock* probe(std::uint32_t address);
  void enter(BasicBlock* block, std::uint32_t address);
};

static_assert(sizeof(BranchTargetTable) == 168);

// What the interrupt service does with a block reached at a safe point; code 13 for an
// ordinary indirect exit, 12 for the exit after a call that may change the tag. Null:
// nothing is pending under the classic mechanism. The fully precise mechanism installs
// its service here.
extern void (*serviceInterruptAtBlock)(ThreadContext* context, BasicBlock* block, std::uint32_t code);

constexpr std::uint32_t INDIRECT_EXIT_INTERRUPT_CODE = 13;
constexpr std::uint32_t SAFE_POINT_INTERRUPT_CODE = 12;

// Called by the run glue when the inline probe of an indirect exit fails.
extern "C" BasicBlock* resolveIndirectExit(ThreadContext* context, std::uint32_t address, BranchTargetTable* table);
// Called by translated code for the branch after a call whose effect on the tag the
// translation left open.
extern "C" BasicBlock* translateAtSafePoint(ThreadContext* context, std::uint32_t address, BranchTargetTable* table);
