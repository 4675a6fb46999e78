#pragma once

#include <cstddef>
#include <cstdint>

#include "translationDataManager/common/BasicBlockCommon.h"

class BlockStore;
class EntryBorderGuardBlock;
class Partition;
class ThreadContext;

// One block of subject code: found by subject address and wanted tag, entered through
// its code pointer. Blocks are never freed one by one.
class BasicBlock : public BasicBlockCommon {
 public:
  // A real block: leads to the counting trampoline until it is translated. The block at
  // address 0 leaves the run loop instead and is marked for translation at once.
  explicit BasicBlock(std::uint32_t address);
  // A block that only leads to the given code (the sentinel, the cache-flush block).
  explicit BasicBlock(TargetCode code);

  // The store the block was made in, found from the tag of the page it lies in.
  BlockStore* owningStore() const;
  // Gives the block an extra record from its own store.
  BBExtraInfo* attachExtraInfo(ThreadContext* context);
  // Gives the block's extra record back and clears the field; nothing without one.
  void releaseExtraInfo();
};

// A block standing for a successor outside its partition; the block comes first, so a
// guard and its block share one address.
struct ExitBorderGuardBlock {
  explicit ExitBorderGuardBlock(std::uint32_t address) : block(address) {}

  BasicBlock block;
  TCAccessedVariable<EntryBorderGuardBlock*> guardLink{nullptr};
  Partition* targetPartition = nullptr;
};

// The entry side of a link between two partitions: kept by the target partition for one
// exit guard of another partition, it leads to the target partition's block for the exit
// guard's address and tag. Executing it directly is an error.
struct EntryBorderGuardBlock {
  explicit EntryBorderGuardBlock(std::uint32_t address) : block(address) {}
  // The entry guard of partition for exitGuard; its target block is found or made in
  // partition.
  EntryBorderGuardBlock(ExitBorderGuardBlock* exitGuard, Partition* partition, ThreadContext* context);

  BasicBlock block;
  ExitBorderGuardBlock* exitGuard = nullptr;
  Partition* partition = nullptr;
  TCAccessedVariable<BasicBlock*> targetBlock{nullptr};
};

static_assert(offsetof(BasicBlock, executionCounter) == 0);
static_assert(offsetof(BasicBlock, targetCode) == 8);
static_assert(offsetof(BasicBlock, subjectAddress) == 16);
static_assert(offsetof(BasicBlock, flags) == 48);
static_assert(offsetof(BasicBlock, stateFlags) == 49);
static_assert(offsetof(BasicBlock, compatibilityTag) == 56);
static_assert(offsetof(BasicBlock, tagMask) == 64);
static_assert(sizeof(BasicBlock) == 72);
static_assert(offsetof(ExitBorderGuardBlock, guardLink) == 72);
static_assert(offsetof(EntryBorderGuardBlock, exitGuard) == 72);
static_assert(offsetof(EntryBorderGuardBlock, partition) == 80);
static_assert(offsetof(EntryBorderGuardBlock, targetBlock) == 88);

// The process-wide block that fills every empty table slot: its code ends the process
// with an internal error, its address is 0xFFFFFFFF.
BasicBlock* getSentinelBlock();
// The sentinel's address as it must stand in a table of the current run byte order.
std::uint64_t sentinelTableEntry();

// Clears the block's interpreter-counting bit and has the interpreter hand it to the
// translator on its next execution.
void resetBlockExecutionCounter(BasicBlock* block);

// The replacement seed shared by the partition tables, the exit caches and the run glue.
extern std::uint32_t replacementSeed;
// One seed step; returns the way it chooses (0 to 3).
unsigned nextReplacementWay();

// Cuts the link of an exit guard: when it is linked, the target partition's store frees
// the entry guard, which unresolves the exit guard.
void unlinkExitGuard(ExitBorderGuardBlock* exitGuard);
// Cuts the link of an entry guard: its exit guard (if any) becomes unresolved, and the
// guard's extra record is given back.
void unlinkEntryGuard(EntryBorderGuardBlock* entryGuard);
