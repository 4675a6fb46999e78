#pragma once

#include <cstdint>

class BasicBlock;
class BasicBlockCommon;
class BranchTargetTable;
class ThreadContext;

// What the block-exit builders ask of the block store of the thread's current partition, a
// floor above: the translator's wiring fills these in (TranslatorWiring.cpp); a builder
// run before that is an internal error. Tests replace them (ScopedLink).
namespace BlockExitLinks {
// The block of the subject address and tag, found or made.
extern BasicBlock* (*findOrCreateBlock)(ThreadContext* context, std::uint32_t address, const std::uint64_t* tag);
// The store's block that leads to the cache-flush exit.
extern BasicBlock* (*cacheFlushBlock)(ThreadContext* context);
// A new branch target table from the store that owns the block.
extern BranchTargetTable* (*allocateBranchTargetTable)(ThreadContext* context, BasicBlockCommon* block);
// Stores the tag of a computed exit into its table.
extern void (*storeBranchTargetTag)(BranchTargetTable* table, const std::uint64_t* tag);
}  // namespace BlockExitLinks
