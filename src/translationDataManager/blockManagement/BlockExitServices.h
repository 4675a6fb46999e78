#pragma once

#include <cstdint>

class BasicBlock;
class BasicBlockCommon;
class BranchTargetTable;
class ThreadContext;

// The block store's side of the block-exit builders of the IR construction, which reach
// these through its links (wired by the translator).
namespace blockExitServices {
// The block of the address and tag in the thread's current partition, found or made.
BasicBlock* findOrCreateBlock(ThreadContext* context, std::uint32_t address, const std::uint64_t* tag);
// The cache-flush block of the current partition's block store.
BasicBlock* cacheFlushBlock(ThreadContext* context);
// A new branch target table from the store that owns the block.
BranchTargetTable* allocateBranchTargetTable(ThreadContext* context, BasicBlockCommon* block);
void storeBranchTargetTag(BranchTargetTable* table, const std::uint64_t* tag);
}  // namespace blockExitServices
