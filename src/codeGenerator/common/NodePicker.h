#pragma once

#include <cstdint>

#include "utilities/common/LiteList.h"

class AbstractOperation;

// The dispatch group being filled: at most four members, two integer, two floating-point
// and two load/store units, never across a 32-byte code line and never with one member
// reading another.
struct DispatchGroup {
  std::uint32_t integerCapacity;
  std::uint32_t floatCapacity;
  std::uint32_t memoryCapacity;
  // Byte offset of the group's first instruction within its 32-byte line (a running sum).
  std::uint32_t codeOffset;
  std::uint32_t integerLeft;
  std::uint32_t floatLeft;
  std::uint32_t memoryLeft;
  AbstractOperation* members[6];
  std::uint32_t maxMembers;
  std::int32_t memberCount;

  bool canAccept(AbstractOperation* node) const;
  void add(AbstractOperation* node);
  // The latest ready cycle of the members that can delay the group (all but plain
  // floating-point operations).
  std::int32_t latestReadyCycle() const;
  // Makes every user among the members' successors ready no earlier than cycle plus the
  // member's latency.
  void releaseSuccessors(std::uint32_t cycle);
  bool dependsOnMember(AbstractOperation* node) const;
};

// The picker's model of the processor for one block.
struct PickerState {
  std::uint16_t cycle;
  std::uint16_t groupCount;
  DispatchGroup group;
  // Registers still free in the model; they may go below zero.
  std::int16_t gprBudget;
  std::int16_t fprBudget;
  // Bit s set while split-load slot s is in use.
  std::uint32_t scratchSlotMask;

  // The values a fresh ordering gives the state, and those of the start of a block's
  // scheduling whose first instruction lies at codePosition.
  void construct();
  void startBlock(std::uint64_t codePosition);
};


// Fills the node's gprNeed and fprNeed: registers it frees minus registers it takes.
void computeRegisterNeed(AbstractOperation* node);
// The better of two candidates (either may be null).
AbstractOperation* preferNode(PickerState* state, AbstractOperation* best, AbstractOperation* candidate);
// Chooses, removes and returns the next node of a ready list that is not empty.
AbstractOperation* pickNextNode(PickerState* state, LiteList<AbstractOperation*>* ready);
