#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "codeGenerator/Tppc/BackEnd.h"

class BasicBlock;

// What the group-block generator keeps of a group while its members are generated, as far
// as the block drivers and the exit sequences read it. The group-block generator fills the
// records; the drivers read them and set the bits noted below.

// One member of a group, or a successor of one (a successor outside the group has a record
// too, without bit 30).
struct GroupMemberRecord {
  // Bits of flags.
  // The member's fall-through path goes back to the group's body label.
  static constexpr std::uint64_t RETURNS_TO_BODY = 1ull << 23;
  // A loop of the group may close at the member's entry: a pending interrupt leaves there.
  static constexpr std::uint64_t CHECKS_INTERRUPTS = 1ull << 24;
  // The successors' register writes at level 1 come from the only-writes lists.
  static constexpr std::uint64_t ONLY_WRITES_LEVEL_1 = 1ull << 27;
  // Clear for the members still to be generated.
  static constexpr std::uint64_t GENERATED = 1ull << 28;
  // The record belongs to the group.
  static constexpr std::uint64_t IN_GROUP = 1ull << 30;
  // Generated code branches to the member's entry label.
  static constexpr std::uint64_t BRANCHED_TO = 1ull << 31;

  BasicBlock* block = nullptr;
  // Taken when the final branch's condition holds, the other one (or null), and the
  // successor the member falls through to.
  GroupMemberRecord* firstSuccessor = nullptr;
  GroupMemberRecord* secondSuccessor = nullptr;
  GroupMemberRecord* fallThrough = nullptr;
  // The RegisterIDs live on entry: bit i of word w is RegisterID 32w + i.
  std::uint32_t liveOnEntry[10] = {};
  // The known successors of a computed jump; the exit sequence frees the list.
  std::vector<GroupMemberRecord*>* knownSuccessors = nullptr;
  std::uint16_t entryLabel = 0;
  std::uint64_t flags = 0;

  bool inGroup() const { return (flags & IN_GROUP) != 0; }
};

// The code of an exit moved out of a member, placed after the group by the group-block
// generator, which binds label there.
struct Epilogue {
  static constexpr std::uint8_t CONDITIONAL_EXIT = 0;
  static constexpr std::uint8_t COMPUTED_EXIT = 1;

  std::uint16_t label = 0;
  BasicBlock* source = nullptr;
  std::uint8_t kind = 0;
  BasicBlock* target = nullptr;
  std::uint64_t reserved = 0;
  // First the start of the marked code, then the buffer it was moved into.
  std::uint64_t position = 0;
  std::uint64_t length = 0;
};

// The group being generated.
struct GroupGenerationRecord {
  // Where linking records a branch out of reach.
  GenerationStatus status{0, 0};
  // The members in the group's order.
  std::vector<GroupMemberRecord*> members;
  // Bound before the scheduled code of a member that lost nodes to a closed scope.
  std::uint16_t bodyLabel = 0;
  GroupMemberRecord* current = nullptr;
  // The Epilogues of the group: their storage, and the list in the order they were made.
  std::deque<Epilogue> epiloguePool;
  std::vector<Epilogue*> epilogues;

  Epilogue* newEpilogue() {
    epiloguePool.emplace_back();
    epilogues.push_back(&epiloguePool.back());
    return epilogues.back();
  }
  // The first member still to be generated, or null.
  GroupMemberRecord* nextMember() const {
    for (GroupMemberRecord* member : members)
      if ((member->flags & GroupMemberRecord::GENERATED) == 0) return member;
    return nullptr;
  }
};
