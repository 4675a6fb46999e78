#pragma once

#include <cstdint>

#include "codeGenerator/Tppc/PPCRegisterSet.h"
#include "codeGenerator/common/GenerationOrder.h"
#include "irManager/common/AbstractOperation.h"

class IR;

// What the generation controller knows of a group-block member's successors: the subject
// registers each reads on entry, 306 bits in ten words (bit i of word w for RegisterID
// 32w + i); secondSuccessor is null when there is one.
struct MemberLiveness {
  const std::uint32_t* firstSuccessor;
  const std::uint32_t* secondSuccessor;
};

// Where the allocator asks a node for its register constraints; tests replace it to give
// nodes of catalogue classes the constraints of the classes they stand for.
namespace RegisterAllocatorLinks {
extern void (*fillRegisterConstraints)(AbstractOperation* node, RegisterConstraints* record);
}

// The subject register a register read reads or a register write writes.
std::uint32_t subjectRegisterOf(AbstractOperation* node);

// The set operations of the allocator; walks go from the highest register down. They run
// several times for every node the allocator places, so they are inline.
namespace RegisterSets {
inline PPCRegisterSet minus(const PPCRegisterSet& a, const PPCRegisterSet& b) {
  return PPCRegisterSet{{a.words[0] & ~b.words[0], a.words[1] & ~b.words[1]}};
}
inline PPCRegisterSet both(const PPCRegisterSet& a, const PPCRegisterSet& b) {
  return PPCRegisterSet{{a.words[0] & b.words[0], a.words[1] & b.words[1]}};
}
inline PPCRegisterSet unite(const PPCRegisterSet& a, const PPCRegisterSet& b) {
  return PPCRegisterSet{{a.words[0] | b.words[0], a.words[1] | b.words[1]}};
}
inline PPCRegisterSet without(const PPCRegisterSet& a, TRegID r) {
  PPCRegisterSet set = a;
  if (r >= 0 && r < 128) set.words[r / 64] &= ~(std::uint64_t{1} << (r % 64));
  return set;
}
inline int count(const PPCRegisterSet& a) {
  return __builtin_popcountll(a.words[0]) + __builtin_popcountll(a.words[1]);
}
// The highest member, or -1 for the empty set.
inline TRegID highest(const PPCRegisterSet& a) {
  if (a.words[1] != 0) return static_cast<TRegID>(64 + 63 - __builtin_clzll(a.words[1]));
  if (a.words[0] != 0) return static_cast<TRegID>(63 - __builtin_clzll(a.words[0]));
  return -1;
}
inline bool isEmpty(const PPCRegisterSet& a) { return a.words[0] == 0 && a.words[1] == 0; }
// The registers of a register kind: general, floating-point or vector.
PPCRegisterSet ofKind(std::uint32_t registerKind);
}  // namespace RegisterSets

// Gives every value of one block a host register in one pass over the generation order,
// inserting copies, spill stores and reloads before the node being allocated. The holder
// map names, after every allocateNode, the node whose value each register holds.
class RegisterAllocator {
 public:
  static constexpr std::uint32_t HOST_REGISTERS = 104;
  static constexpr std::uint32_t REGISTER_FILE_WORDS = 306;
  static constexpr std::uint32_t SPILL_SLOTS = 450;
  static constexpr std::int16_t FIRST_SPILL_SLOT = 306;
  static constexpr std::int16_t LAST_SPILL_SLOT = FIRST_SPILL_SLOT + 4 * (SPILL_SLOTS - 1);
  // Spill policy flags.
  static constexpr std::int32_t DROP_UNREAD_SPILLS = 1;
  static constexpr std::int32_t REMATERIALISE = 2;
  static constexpr std::int32_t LEAST_RECENTLY_USED = 4;
  static constexpr std::int32_t FURTHEST_NEXT_USE = 8;

  RegisterAllocator();

  void startBlock(IR* ir, GenerationOrder* nodeList, std::int32_t spillPolicy, const MemberLiveness* liveness);
  // Gives the value a pinned subject register receives at the end the hint to be computed
  // in that register.
  void computeResultHints(GenerationOrder* nodeList);
  void allocateNode(AbstractOperation* node, GenerationOrder* list, GenerationOrder::Cell* cell);
  // The save point before a block's first exit path and the restore point before its second.
  void handleControlNode(AbstractOperation* node);
  void removeUnusedSpills(GenerationOrder* nodeList);
  void finishBlock() { nodeList = nullptr; }
  TRegID findRegisterHolding(AbstractOperation* node, bool skipOwnRegister) const;
  // The node's spill slot, marked as read in this block.
  std::int16_t touchSpillSlot(AbstractOperation* node);
  std::int16_t takeSpillSlot(bool vector);

  void insertCopy(GenerationOrder::Cell* before, TRegID destination, TRegID source);
  void spillRegister(GenerationOrder::Cell* before, TRegID r);
  void reloadValue(GenerationOrder::Cell* before, TRegID r, AbstractOperation* node);
  bool rematerialise(GenerationOrder::Cell* before, TRegID r, AbstractOperation* node);
  // A candidate that can be taken without saving anything, or -1.
  TRegID chooseFreeRegister(PPCRegisterSet candidates);
  // A candidate, saving its value first when it is still needed.
  TRegID obtainRegister(GenerationOrder::Cell* before, PPCRegisterSet candidates);

  IR* ir;
  GenerationOrder* nodeList;
  std::int32_t spillPolicy;
  AbstractOperation* holder[HOST_REGISTERS];
  AbstractOperation* savedHolder[HOST_REGISTERS];
  PPCRegisterSet reservedRegisters;
  PPCRegisterSet pinnedRegisters;
  std::uint32_t allocationCounter;
  std::uint32_t lastUse[HOST_REGISTERS];
  std::uint32_t subjectWriteStamp[REGISTER_FILE_WORDS];
  std::int16_t firstSpillSlot;
  std::int16_t nextSpillSlot;
  std::int32_t blockStamp;
  std::uint32_t spillSlotStamp[SPILL_SLOTS];
  std::uint32_t spillStoreCount;

 private:
  void insert(GenerationOrder::Cell* before, AbstractOperation* made);
  bool isFree(TRegID r) const;
  // Keeps the value of r, when it is still needed and nowhere else, before r is overwritten:
  // a copy into a free register outside inUse, or a spill.
  void keepValue(GenerationOrder::Cell* before, TRegID r, const PPCRegisterSet& inUse);
  TRegID chooseVictim(GenerationOrder::Cell* before, const PPCRegisterSet& candidates) const;
  void allocateResults(AbstractOperation* node, GenerationOrder::Cell* cell, const RegisterConstraints& record,
                       PPCRegisterSet& inUse);
  AbstractOperation* current;
};
