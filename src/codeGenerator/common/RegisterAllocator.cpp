/*
 * Gives host registers to the nodes of a block's generation order, one node at a time, inserting
 * copies, spill stores and reloads ahead of the node that needs them. startBlock must reset the
 * state first, and computeResultHints must run before allocateNode for its hints to count.
 * allocateNode places operands, then results, then temporaries, and finally empties clobbered
 * registers. These steps share holder, the map from register to value, and the nodes' liveUses
 * counts: a register is free when it holds nothing or a value with no uses left.
 * removeUnusedSpills belongs after the last node, once the reloads are known.
 */
#include "codeGenerator/common/RegisterAllocator.h"

#include <cstdlib>

#include "codeGenerator/Sx86-Tppc/RegisterMaps.h"
#include "codeGenerator/Tppc/AllocatorNodes.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/jx/common/Report.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/IR.h"
#include "irManager/common/IRNodeCatalogue.h"
#include "irManager/common/PossibleBits.h"

namespace RegisterAllocatorLinks {
// The allocator asks for constraints through this pointer, so another function can be put in its
// place without touching the node classes.
void (*fillRegisterConstraints)(AbstractOperation* node, RegisterConstraints* record) =
    [](AbstractOperation* node, RegisterConstraints* record) { node->fillRegisterConstraints(record); };
}  // namespace RegisterAllocatorLinks

// The node must be a read or a write of a subject register: whatever lacks the REGISTER_READ flag
// is cast to ResultDestination unchecked.
std::uint32_t subjectRegisterOf(AbstractOperation* node) {
  if (node->hasFlag(NodeFlag::REGISTER_READ)) return static_cast<Expression*>(node)->getRegID();
  return static_cast<ResultDestination*>(node)->getRegID();
}

namespace RegisterSets {

// Relies on the numbering running general, floating-point, vector, then condition registers,
// without gaps. A kind that is neither floating nor vector gets the general range.
PPCRegisterSet ofKind(std::uint32_t registerKind) {
  switch (registerKind) {
    case REGISTER_KIND_FLOAT:
      return registerRange(FIRST_FPR, FIRST_VR - 1);
    case REGISTER_KIND_VECTOR:
      return registerRange(FIRST_VR, FIRST_CR - 1);
    default:
      return registerRange(0, FIRST_FPR - 1);
  }
}

}  // namespace RegisterSets

using namespace RegisterSets;

namespace {

constexpr std::uint32_t SAVE_POINT = 331;
constexpr std::uint32_t RESTORE_POINT = 332;
constexpr std::uint32_t RESULT_OF = 139;
constexpr std::uint32_t REGISTER_MOVE = 190;
constexpr std::uint32_t REGISTER_READ = 366;
constexpr std::uint32_t REGISTER_WRITE = 363;
constexpr std::uint32_t CONSTANT = 83;
constexpr std::uint32_t ADD_IMMEDIATE = 2;
constexpr std::uint32_t SUBTRACT_IMMEDIATE = 181;

PPCRegisterSet fromConstraint(const RegisterSet& set) { return PPCRegisterSet{{set.words[0], set.words[1]}}; }

// The class of registers a register belongs to.
PPCRegisterSet classOf(TRegID r) { return ofKind(registerKindOf(r)); }

const char* classNameOf(const AbstractOperation* node) {
  const IRNodeClassRow* row = findNodeClassRow(node);
  return row != nullptr ? row->name : "a node class outside the catalogue";
}

// Walks the members of a set from the highest register down, visiting only the members: a
// walk runs for every node the allocator places, and most sets it walks are small.
template <class Visit>
bool walkDown(const PPCRegisterSet& set, Visit visit) {
  // The visitor returns true to stop, and the walk's result tells whether it was stopped. Bits
  // past the last host register are masked off, and each bit is cleared in a local copy before its
  // visit: a low word of binary 1010 visits register 3, then 1.
  constexpr std::uint32_t HIGH_WORD_REGISTERS = RegisterAllocator::HOST_REGISTERS - 64;
  static_assert(HIGH_WORD_REGISTERS > 0 && HIGH_WORD_REGISTERS < 64, "the registers end in the second word");
  std::uint64_t high = set.words[1] & ((std::uint64_t{1} << HIGH_WORD_REGISTERS) - 1);
  while (high != 0) {
    const int bit = 63 - __builtin_clzll(high);
    high &= ~(std::uint64_t{1} << bit);
    if (visit(static_cast<TRegID>(64 + bit))) return true;
  }
  std::uint64_t low = set.words[0];
  while (low != 0) {
    const int bit = 63 - __builtin_clzll(low);
    low &= ~(std::uint64_t{1} << bit);
    if (visit(static_cast<TRegID>(bit))) return true;
  }
  return false;
}

}  // namespace

// A blockStamp of -1 makes the first startBlock clear the stamp arrays and begin at 1, so that a
// zero stamp means "not in this block".
RegisterAllocator::RegisterAllocator()
    : ir(nullptr),
      nodeList(nullptr),
      spillPolicy(0),
      holder{},
      savedHolder{},
      reservedRegisters{{0, 0}},
      pinnedRegisters{{0, 0}},
      allocationCounter(0),
      lastUse{},
      subjectWriteStamp{},
      firstSpillSlot(FIRST_SPILL_SLOT),
      nextSpillSlot(FIRST_SPILL_SLOT),
      blockStamp(-1),
      spillSlotStamp{},
      spillStoreCount(0),
      current(nullptr) {}

void RegisterAllocator::startBlock(IR* block, GenerationOrder* list, std::int32_t policy,
                                   const MemberLiveness* liveness) {
  ir = block;
  nodeList = list;
  spillPolicy = policy;
  reservedRegisters = callOutPreservedRegisters();
  pinnedRegisters = getPinnedTargetRegisters();
  if (liveness != nullptr && block->owner->pendingSubstitute == nullptr &&
      generationOptions.deadCodeEliminationLevel != 0 && liveness->firstSuccessor != nullptr) {
    // Releases the host register of a pinned subject register that no known successor needs and
    // this block has no read recorded for, which leaves it open to ordinary values. Liveness is a
    // bit map: id 35 is bit 3 of word 1. Being live in either successor keeps the register pinned.
    for (std::uint32_t id = 0; id < REGISTER_FILE_WORDS; ++id) {
      std::uint32_t live = liveness->firstSuccessor[id / 32];
      if (liveness->secondSuccessor != nullptr) live |= liveness->secondSuccessor[id / 32];
      if ((live >> (id % 32) & 1) != 0) continue;
      const std::int32_t t = getTargetRegisterForSubjectRegister(id);
      if (t != -1 && block->registerReads[id] == nullptr)
        pinnedRegisters = without(pinnedRegisters, static_cast<TRegID>(t));
    }
  }
  firstSpillSlot = nextSpillSlot = FIRST_SPILL_SLOT;
  allocationCounter = 0;
  for (std::uint32_t r = 0; r < HOST_REGISTERS; ++r) {
    holder[r] = nullptr;
    lastUse[r] = 0;
  }
  // Advancing the stamp invalidates the marks of earlier blocks without clearing the arrays: an
  // entry counts only while it equals blockStamp.
  if (blockStamp == -1) {
    for (std::uint32_t& stamp : spillSlotStamp) stamp = 0;
    for (std::uint32_t& stamp : subjectWriteStamp) stamp = 0;
    blockStamp = 1;
  } else {
    ++blockStamp;
  }
  spillStoreCount = 0;
}

// Finds values that can be computed straight into the pinned register they are later written to,
// which saves the copy at the write. The first pass notes the last position at which each subject
// register's old value is read; the second compares that with the position of the written value.
void RegisterAllocator::computeResultHints(GenerationOrder* list) {
  std::uint32_t lastRead[REGISTER_FILE_WORDS] = {};
  std::uint32_t index = 0;
  auto noteReads = [&](AbstractOperation* user) {
    for (std::uint32_t i = 0; i < user->operandCount; ++i) {
      AbstractOperation* operand = user->operands[i];
      if (operand->hasFlag(NodeFlag::REGISTER_READ)) lastRead[subjectRegisterOf(operand)] = index;
    }
  };
  for (GenerationOrder::Cell* cell = list->first(); cell != nullptr; cell = list->after(cell), ++index) {
    AbstractOperation* node = cell->node;
    // A write also counts as a reader of whatever its defining expression reads, since a chained
    // hook's own operands are skipped below.
    if (node->hasFlag(NodeFlag::REGISTER_WRITE)) {
      AbstractOperation* value = static_cast<ResultDestination*>(node)->getDefinitionExpr();
      if (value != nullptr) noteReads(value);
    }
    if (!node->hasFlag(NodeFlag::CHAINED_HOOK)) noteReads(node);
  }
  const bool faultPointsBar = generationOptions.preciseCheckpointOrdering != 0;
  std::uint32_t barrier = 0;
  index = 0;
  for (GenerationOrder::Cell* cell = list->first(); cell != nullptr; cell = list->after(cell), ++index) {
    AbstractOperation* node = cell->node;
    AbstractOperation::getResultDestination(node)->position = index;
    // With precise ordering, a node that may fault between the value and its write rules the hint
    // out, because the pinned register would already show the new value at the fault. With the
    // value at 4, a faulting node at 5 and the write at 7, barrier is 5 and the test fails.
    if (faultPointsBar && node->hasFlag(NodeFlag::MAY_FAULT)) barrier = index;
    if (!node->hasFlag(NodeFlag::REGISTER_WRITE) || node->hasFlag(NodeFlag::CHAINED_HOOK) || node->operandCount != 1)
      continue;
    const std::uint32_t id = subjectRegisterOf(node);
    if (getTargetRegisterForSubjectRegister(id) == -1) continue;
    ResultDestinationRecord* value = AbstractOperation::getResultDestination(node->operands[0]);
    // Reads anywhere in the list count, even after the write. A value at position 4 gets the hint
    // if the last read is at 4 or earlier, but not if one is at 6. When a value is written to
    // several registers, the first hint stays.
    if (lastRead[id] <= value->position && barrier <= value->position &&
        value->resultHint == ResultDestinationRecord::NO_REGISTER)
      value->resultHint = id;
  }
}

// Nodes after a restore point are allocated against the register contents of the save point. There
// is one saved copy, so a second save point replaces the first and pairs cannot nest. Only holder
// is restored; use counts and spill slots keep their later values.
void RegisterAllocator::handleControlNode(AbstractOperation* node) {
  if (node->expressionType == SAVE_POINT) {
    for (std::uint32_t r = 0; r < HOST_REGISTERS; ++r) savedHolder[r] = holder[r];
  } else if (node->expressionType == RESTORE_POINT) {
    for (std::uint32_t r = 0; r < HOST_REGISTERS; ++r) holder[r] = savedHolder[r];
  } else {
    reportInternalError("Reached an invalid code path.");
  }
}

// Unlinks the spill stores whose slot no reload stamped in this block. It must wait until the
// whole list is allocated, since a later reload could still need the store. Stores below
// firstSpillSlot are left alone, as they do not address the spill area.
void RegisterAllocator::removeUnusedSpills(GenerationOrder* list) {
  if ((spillPolicy & DROP_UNREAD_SPILLS) == 0 || spillStoreCount == 0) return;
  for (GenerationOrder::Cell* cell = list->first(); cell != nullptr;) {
    GenerationOrder::Cell* next = list->after(cell);
    AbstractOperation* node = cell->node;
    if (node->expressionType == SaveStateDest::TYPE) {
      const auto slot = static_cast<std::int16_t>(node->immediates[0]);
      if (slot >= firstSpillSlot &&
          spillSlotStamp[(slot - firstSpillSlot) / 4] != static_cast<std::uint32_t>(blockStamp))
        list->unlink(cell);
    }
    cell = next;
  }
}

// Tries the register the node was given as its result, then scans upwards, and returns -1 if the
// value is in no register. skipOwnRegister omits just the shortcut: the scan may still return that
// same register. Dead values are found too, because liveUses is not consulted.
TRegID RegisterAllocator::findRegisterHolding(AbstractOperation* node, bool skipOwnRegister) const {
  if (!skipOwnRegister) {
    const TRegID own = node->registerSlots[0];
    if (own >= 0 && own < static_cast<TRegID>(HOST_REGISTERS) && holder[own] == node) return own;
  }
  for (TRegID r = 0; r < static_cast<TRegID>(HOST_REGISTERS); ++r)
    if (holder[r] == node) return r;
  return -1;
}

// Marks the slot as reloaded in this block, which is what makes removeUnusedSpills keep its store.
// The comparison keeps -1 and other low values from producing a negative index.
std::int16_t RegisterAllocator::touchSpillSlot(AbstractOperation* node) {
  const std::int16_t slot = node->spillSlot;
  if (slot >= firstSpillSlot) spillSlotStamp[(slot - firstSpillSlot) / 4] = static_cast<std::uint32_t>(blockStamp);
  return slot;
}

std::int16_t RegisterAllocator::takeSpillSlot(bool vector) {
  // A vector store drops the low four address bits, and the first slot starts 8 bytes into
  // a 16-byte line, so a vector there would overwrite the register-file words before it.
  if (vector && nextSpillSlot == firstSpillSlot) nextSpillSlot = static_cast<std::int16_t>(nextSpillSlot + 4);
  if (nextSpillSlot > LAST_SPILL_SLOT) {
    // More values than the spill area holds: the attempt fails as an overflowing code buffer
    // does, and the generation controller retries with fewer instructions. The code made
    // meanwhile is never run, so the last slot may be reused.
    if (theBackEnd != nullptr && theBackEnd->currentSection != nullptr) theBackEnd->currentSection->ok = false;
    return LAST_SPILL_SLOT;
  }
  // Slots go out in ascending steps of 4 and are not given back within a block, so a slot maps to
  // one stamp: firstSpillSlot + 8 has index 2.
  const std::int16_t slot = nextSpillSlot;
  nextSpillSlot = static_cast<std::int16_t>(nextSpillSlot + 4);
  return slot;
}

void RegisterAllocator::insert(GenerationOrder::Cell* before, AbstractOperation* made) {
  nodeList->insertBefore(before, made);
}

// Afterwards both registers hold the value. What the destination held is forgotten, so the caller
// must first make sure it is dead or can be recovered.
void RegisterAllocator::insertCopy(GenerationOrder::Cell* before, TRegID destination, TRegID source) {
  insert(before, constructNode<CopyRegDest>(ir->allocateNode(), destination, source));
  holder[destination] = holder[source];
}

// A value is stored at most once: with a slot already assigned, its stored copy is still good and
// nothing is inserted. The register stays recorded as holding the value until the caller
// overwrites holder.
void RegisterAllocator::spillRegister(GenerationOrder::Cell* before, TRegID r) {
  AbstractOperation* value = holder[r];
  if (value == nullptr || value->spillSlot != -1) return;
  value->spillSlot = takeSpillSlot(registerKindOf(r) == REGISTER_KIND_VECTOR);
  insert(before, constructNode<SaveStateDest>(ir->allocateNode(), r, value->spillSlot));
  ++spillStoreCount;
}

// Recomputing is tried first where the policy allows it, since it leaves the slot unstamped and
// its store may then be dropped. Otherwise the value must have been spilled earlier; a slot of -1
// ends in an internal error.
void RegisterAllocator::reloadValue(GenerationOrder::Cell* before, TRegID r, AbstractOperation* node) {
  if ((spillPolicy & REMATERIALISE) != 0 && rematerialise(before, r, node)) return;
  const std::int16_t slot = node->spillSlot;
  if (slot < firstSpillSlot) reportInternalError("A value of %s is reloaded but was never spilled.", classNameOf(node));
  touchSpillSlot(node);
  insert(before, constructNode<RestoreStateDest>(ir->allocateNode(), r, static_cast<std::uint32_t>(slot)));
  holder[r] = node;
}

// Rebuilds the value in r without its spill slot, or returns false with nothing inserted. The new
// nodes go in ahead of the node being allocated, so their register slots are filled here by hand.
// holder[r] names the original node and not its copy, so that later lookups for the value succeed.
bool RegisterAllocator::rematerialise(GenerationOrder::Cell* before, TRegID r, AbstractOperation* node) {
  switch (node->expressionType) {
    case REGISTER_READ: {
      const std::uint32_t id = subjectRegisterOf(node);
      // Once the block has written the subject register, its current content is no longer the
      // value this node read.
      if (subjectWriteStamp[id] == static_cast<std::uint32_t>(blockStamp)) return false;
      const std::int32_t pinned = getTargetRegisterForSubjectRegister(id);
      if (pinned != -1) {
        insertCopy(before, r, static_cast<TRegID>(pinned));
        // insertCopy has just recorded whatever holder lists for the pinned register, which may be
        // another node or none.
        holder[r] = node;
        return true;
      }
      if (node->registerKind() == REGISTER_KIND_GENERAL) return false;
      insert(before, constructNode<RestoreStateDest>(ir->allocateNode(), r, id));
      holder[r] = node;
      return true;
    }
    case CONSTANT: {
      const std::uint32_t value = node->immediates[0];
      auto* copy = constructNode<Const32Expr>(ir->allocateNode(), nullptr, &value);
      copy->resultCount = 1;
      copy->setRegisterKind(REGISTER_KIND_GENERAL);
      copy->possibleBits = possibleBitsOf(copy);
      copy->registerSlots[0] = r;
      insert(before, copy);
      holder[r] = node;
      return true;
    }
    case ADD_IMMEDIATE:
    case SUBTRACT_IMMEDIATE: {
      if (node->sizeType != 2) return false;
      Expression* operand = node->operands[0];
      // The operand must still sit in some register, though it may have no uses left. This extra
      // read is not counted in liveUses; the register need only keep its content up to the
      // inserted instruction.
      const TRegID source = findRegisterHolding(operand, false);
      if (source == -1) return false;
      const std::uint32_t value = node->immediates[0];
      AbstractOperation* copy;
      if (node->expressionType == ADD_IMMEDIATE) {
        copy = constructNode<Add32ImmExpr>(ir->allocateNode(), &operand, &value);
        copy->possibleBits = possibleBitsOf(copy);
      } else {
        copy = constructNode<Sub32ImmExpr>(ir->allocateNode(), &operand, &value);
      }
      copy->resultCount = 1;
      copy->registerSlots[1] = source;
      copy->registerSlots[0] = r;
      insert(before, copy);
      holder[r] = node;
      return true;
    }
    default:
      return false;
  }
}

// Inline (used in this file only): the walks for a free register ask it of every candidate.
inline bool RegisterAllocator::isFree(TRegID r) const { return holder[r] == nullptr || holder[r]->liveUses == 0; }

// Picks pseudo-randomly among the free candidates: with three free and chosen equal to 1, the
// second from the top. If none is free it settles for a register whose live value also exists
// elsewhere, so the caller may overwrite the result without a store. It returns -1 when a spill is
// unavoidable or the set is empty.
TRegID RegisterAllocator::chooseFreeRegister(PPCRegisterSet candidates) {
  int free = 0;
  walkDown(candidates, [&](TRegID r) {
    free += isFree(r) ? 1 : 0;
    return false;
  });
  if (free > 0) {
    const int chosen = static_cast<int>(random() % free);
    int seen = 0;
    TRegID found = -1;
    walkDown(candidates, [&](TRegID r) {
      if (!isFree(r)) return false;
      if (seen++ != chosen) return false;
      found = r;
      return true;
    });
    return found;
  }
  TRegID remembered = -1;
  TRegID found = -1;
  walkDown(candidates, [&](TRegID r) {
    AbstractOperation* value = holder[r];
    if ((spillPolicy & DROP_UNREAD_SPILLS) == 0) {
      if (value->spillSlot == -1) return false;
      found = r;
      return true;
    }
    // While unread spill stores can still be dropped, a value duplicated in another register of
    // its class is the better one to give up: losing a spilled value may force a reload, which
    // makes its store necessary. The highest spilled one is remembered as second choice.
    const bool heldTwice = walkDown(without(classOf(r), r), [&](TRegID other) { return holder[other] == value; });
    if (heldTwice) {
      found = r;
      return true;
    }
    if (remembered == -1 && value->spillSlot != -1) remembered = r;
    return false;
  });
  return found != -1 ? found : remembered;
}

// Picks the register to give up when every candidate holds a needed value. Least-recently-used
// wins if both policy bits are set; its strict comparison leaves ties with the highest register.
TRegID RegisterAllocator::chooseVictim(GenerationOrder::Cell* before, const PPCRegisterSet& candidates) const {
  if ((spillPolicy & LEAST_RECENTLY_USED) != 0) {
    TRegID victim = -1;
    walkDown(candidates, [&](TRegID r) {
      if (victim == -1 || lastUse[r] < lastUse[victim]) victim = r;
      return false;
    });
    return victim;
  }
  if ((spillPolicy & FURTHEST_NEXT_USE) != 0) {
    PPCRegisterSet remaining = candidates;
    if (count(remaining) > 1 && nodeList->count > 0 && before != &nodeList->tail) {
      // Strikes out registers in the order in which coming nodes read their values, starting with
      // the current node. If candidates hold a, b and c and the next reads are b, then a, the
      // register of c remains and is chosen.
      for (GenerationOrder::Cell* cell = before; cell != nullptr && count(remaining) > 1; cell = nodeList->after(cell))
        for (std::uint32_t i = 0; i < cell->node->operandCount && count(remaining) > 1; ++i)
          remaining = without(remaining, findRegisterHolding(cell->node->operands[i], true));
    }
    return highest(remaining);
  }
  return highest(candidates);
}

// The returned register may be overwritten: its old value is dead, held elsewhere or stored by the
// spill inserted here. The caller must then update holder.
TRegID RegisterAllocator::obtainRegister(GenerationOrder::Cell* before, PPCRegisterSet candidates) {
  if (isEmpty(candidates))
    reportInternalError("The register constraints of %s leave no candidate register.", classNameOf(current));
  const TRegID free = chooseFreeRegister(candidates);
  if (free != -1) return free;
  // A constant is given up before other values because rematerialise can rebuild it without a
  // memory read. holder[r] cannot be null here, since an empty candidate would have been returned
  // as free.
  TRegID constant = -1;
  walkDown(candidates, [&](TRegID r) {
    if (holder[r]->expressionType != CONSTANT) return false;
    constant = r;
    return true;
  });
  const TRegID victim = constant != -1 ? constant : chooseVictim(before, candidates);
  spillRegister(before, victim);
  return victim;
}

// Called before r is overwritten. Nothing is needed when the value is dead, spilled or also in
// another register. Otherwise a copy to a register of the same class is preferred to a store;
// inUse keeps that copy out of registers the current node relies on.
void RegisterAllocator::keepValue(GenerationOrder::Cell* before, TRegID r, const PPCRegisterSet& inUse) {
  AbstractOperation* value = holder[r];
  if (value == nullptr || value->liveUses == 0 || value->spillSlot != -1) return;
  for (TRegID other = 0; other < static_cast<TRegID>(HOST_REGISTERS); ++other)
    if (other != r && holder[other] == value) return;
  const TRegID free = chooseFreeRegister(minus(minus(without(classOf(r), r), inUse), reservedRegisters));
  if (free != -1)
    insertCopy(before, free, r);
  else
    spillRegister(before, r);
}

// Must be called in list order, because each call uses up operand uses and relies on the register
// contents left by the previous one. What it inserts goes before cell, so saved values are stored
// before the node can destroy them.
void RegisterAllocator::allocateNode(AbstractOperation* node, GenerationOrder*, GenerationOrder::Cell* cell) {
  const std::uint32_t type = node->expressionType;
  if (type == SAVE_POINT || type == RESTORE_POINT) {
    handleControlNode(node);
    return;
  }
  // The node with several results has already placed this one through getResult, so only the use
  // of the operand is counted off.
  if (type == RESULT_OF) {
    --node->operands[0]->liveUses;
    return;
  }
  if (node->hasFlag(NodeFlag::REGISTER_WRITE)) {
    AbstractOperation* value = static_cast<ResultDestination*>(node)->getDefinitionExpr();
    // A chained hook returns below without registers of its own, so the uses of its operands are
    // counted off at the write that consumes it.
    if (value != nullptr && value->hasFlag(NodeFlag::CHAINED_HOOK))
      for (std::uint32_t i = 0; i < value->operandCount; ++i) --value->operands[i]->liveUses;
  }
  if (node->hasFlag(NodeFlag::CHAINED_HOOK) || type == REGISTER_MOVE) return;
  current = node;
  ++allocationCounter;
  // The root's hold on a node is not a read: a rooted node with useCount 3 expects two readers.
  // Counting it would keep the register occupied to the end of the block.
  node->liveUses = static_cast<std::uint16_t>(node->useCount - (node->hasFlag(NodeFlag::ROOTED) ? 1 : 0));

  // As allocateResults reads pairing, 1 forbids a result to share the operand's register, 2
  // demands it, and 0 leaves it open. Results after the first therefore stay apart from the
  // operands unless the node's constraints say otherwise.
  RegisterConstraints record{};
  for (std::uint32_t k = 1; k < RegisterConstraints::MAX_RESULTS; ++k)
    for (std::uint32_t j = 0; j < AbstractOperation::MAX_OPERANDS; ++j) record.pairing[k][j] = 1;
  RegisterAllocatorLinks::fillRegisterConstraints(node, &record);

  PPCRegisterSet inUse = pinnedRegisters;
  const std::uint32_t operandCount = node->operandCount;
  if (operandCount > 0) {
    PPCRegisterSet allowed[AbstractOperation::MAX_OPERANDS];
    PPCRegisterSet operandRegs{{0, 0}};
    for (std::uint32_t j = 0; j < operandCount; ++j) {
      allowed[j] = minus(fromConstraint(record.operands[j]), reservedRegisters);
      const TRegID r = findRegisterHolding(node->operands[j], false);
      if (r != -1) operandRegs = operandRegs.with(r);
    }
    // The most constrained operand first.
    std::uint32_t order[AbstractOperation::MAX_OPERANDS] = {0, 1, 2, 3};
    if (operandCount == 2) {
      if (count(allowed[0]) > count(allowed[1])) {
        order[0] = 1;
        order[1] = 0;
      }
    } else if (operandCount > 2) {
      // Selection sort on the number of allowed registers: sizes 32, 1 and 8 give the order 1, 2,
      // 0. Otherwise a flexible operand could occupy the single register a narrow one must have.
      for (std::uint32_t position = 0; position < operandCount; ++position) {
        std::uint32_t smallest = position;
        for (std::uint32_t other = position + 1; other < operandCount; ++other)
          if (count(allowed[order[other]]) < count(allowed[order[smallest]])) smallest = other;
        std::swap(order[position], order[smallest]);
      }
    }
    for (std::uint32_t position = 0; position < operandCount; ++position) {
      const std::uint32_t j = order[position];
      AbstractOperation* operand = node->operands[j];
      const PPCRegisterSet candidates = minus(allowed[j], inUse);
      const TRegID held = findRegisterHolding(operand, false);
      TRegID used;
      // Tested against allowed and not candidates, so an operand may be read where it already is,
      // even in a pinned register or one used by an earlier operand.
      if (held != -1 && allowed[j].has(held)) {
        used = held;
      } else if (held != -1) {
        used = obtainRegister(cell, candidates);
        insertCopy(cell, used, held);
      } else {
        // The value is in no register and must come back. Registers holding this node's other
        // operands are avoided if others remain, so that one reload does not evict what the next
        // operand needs.
        PPCRegisterSet spare = minus(minus(ofKind(operand->registerKind()), inUse), reservedRegisters);
        if (!isEmpty(minus(spare, operandRegs))) spare = minus(spare, operandRegs);
        const TRegID x = obtainRegister(cell, spare);
        if (candidates.has(x)) {
          reloadValue(cell, x, operand);
          used = x;
        } else {
          used = highest(candidates);
          if (used == -1)
            reportInternalError("The register constraints of %s leave no candidate register.", classNameOf(node));
          // The value the candidate holds moves to x when it is still needed.
          if (!isFree(used)) insertCopy(cell, x, used);
          reloadValue(cell, used, operand);
        }
      }
      node->registerSlots[1 + j] = used;
      inUse = inUse.with(used);
      lastUse[used] = allocationCounter;
      // At zero the operand's register counts as free, but inUse still protects it while the
      // remaining operands are placed.
      --operand->liveUses;
    }
  }

  if (node->resultCount == 0) {
    node->liveUses = 0;
    if (node->hasFlag(NodeFlag::REGISTER_WRITE)) {
      const std::uint32_t id = subjectRegisterOf(node);
      // Stamped for unpinned registers too: from here on rematerialise must not reread the subject
      // register for an older value.
      subjectWriteStamp[id] = static_cast<std::uint32_t>(blockStamp);
      const std::int32_t pinned = getTargetRegisterForSubjectRegister(id);
      if (pinned != -1) {
        const auto t = static_cast<TRegID>(pinned);
        AbstractOperation* written = type == REGISTER_WRITE ? node->operands[0] : nullptr;
        // The register's old value (a read of the subject register, or any other value the
        // register was given) is kept when it is still needed.
        if (holder[t] != nullptr && holder[t] != written) keepValue(cell, t, inUse);
        // Later users of the written value can now read it from the pinned register. For other
        // kinds of write the content is unknown, and null is recorded.
        holder[t] = written;
      }
    }
  } else {
    allocateResults(node, cell, record, inUse);
  }

  const std::uint32_t temporaries = record.counts[0] + record.counts[1] + record.counts[2];
  if (temporaries > 0) {
    const PPCRegisterSet free = minus(registerRange(0, HOST_REGISTERS - 1), inUse);
    // Slot 0 is the result and slots 1 to 4 are operands, so temporaries begin at 5. Each is taken
    // out of spare so that two never coincide, and its holder is cleared because the node leaves
    // no known value there.
    std::uint32_t slot = 5;
    for (std::uint32_t kind = 0; kind < 3; ++kind) {
      PPCRegisterSet spare = minus(both(ofKind(kind), free), reservedRegisters);
      for (std::uint32_t n = 0; n < record.counts[kind]; ++n) {
        const TRegID x = obtainRegister(cell, spare);
        spare = without(spare, x);
        node->registerSlots[slot++] = x;
        holder[x] = nullptr;
      }
    }
  }

  PPCRegisterSet taken{{0, 0}};
  for (std::uint32_t k = 0; k < node->resultCount && k < RegisterConstraints::MAX_RESULTS; ++k) {
    AbstractOperation* result = node->resultCount > 1 ? node->getResult(k) : node;
    taken = taken.with(result->registerSlots[0]);
  }
  // A clobbered register holds nothing afterwards, not even a dead value a rematerialisation
  // could otherwise take from it.
  walkDown(minus(minus(fromConstraint(record.clobbered), reservedRegisters), taken), [&](TRegID r) {
    if (holder[r] != nullptr && holder[r]->liveUses > 0) spillRegister(cell, r);
    holder[r] = nullptr;
    return false;
  });
}

// Tries the cheapest place first: the pinned register being read, the hinted one, that of an
// operand that dies here, a free one, and last one whose value must move or be spilled. inUse is
// updated for the caller, so temporaries avoid the results.
void RegisterAllocator::allocateResults(AbstractOperation* node, GenerationOrder::Cell* cell,
                                        const RegisterConstraints& record, PPCRegisterSet& inUse) {
  PPCRegisterSet taken{{0, 0}};
  const PPCRegisterSet nodeClass = ofKind(node->registerKind());
  for (std::uint32_t k = 0; k < node->resultCount && k < RegisterConstraints::MAX_RESULTS; ++k) {
    AbstractOperation* result = node;
    if (node->resultCount > 1) {
      result = node->getResult(k);
      result->liveUses = static_cast<std::uint16_t>(result->useCount);
    }
    TRegID hint = -1;
    PPCRegisterSet pinned = pinnedRegisters;
    if (node->resultDestination != nullptr) {
      const std::int32_t t = getTargetRegisterForSubjectRegister(node->resultDestination->resultHint);
      if (t != -1) {
        hint = static_cast<TRegID>(t);
        // The hint lifts the ban on this one pinned register, letting the result be computed where
        // the later write wants it.
        pinned = without(pinned, hint);
      }
    }
    PPCRegisterSet candidates =
        minus(minus(minus(fromConstraint(record.results[k]), reservedRegisters), taken), pinned);
    PPCRegisterSet dying{{0, 0}};
    std::int32_t tie = -1;
    for (std::uint32_t j = 0; j < node->operandCount; ++j) {
      const TRegID operandRegister = node->registerSlots[1 + j];
      if (node->operands[j]->liveUses == 0) dying = dying.with(operandRegister);
      const std::uint32_t sharing = record.pairing[k][j];
      if (sharing == 1) candidates = without(candidates, operandRegister);
      if (sharing == 2) {
        // If the operand's register is acceptable it becomes the sole candidate; otherwise the tie
        // is settled by a copy below. Either way later operands need no look, as the choice is
        // fixed or their registers are removed next.
        if (candidates.has(operandRegister))
          candidates = PPCRegisterSet{{0, 0}}.with(operandRegister);
        else
          tie = static_cast<std::int32_t>(j);
        break;
      }
    }

    // A tied operand is copied into the result register before the node reads its other
    // operands: that register must hold none of them.
    if (tie != -1)
      for (std::uint32_t j = 0; j < node->operandCount; ++j)
        if (static_cast<std::int32_t>(j) != tie) candidates = without(candidates, node->registerSlots[1 + j]);

    TRegID chosen = -1;
    const std::int32_t pinnedRead =
        node->hasFlag(NodeFlag::REGISTER_READ) ? getTargetRegisterForSubjectRegister(subjectRegisterOf(node)) : -1;
    if (pinnedRead != -1) {
      chosen = static_cast<TRegID>(pinnedRead);
    } else if (hint != -1 && candidates.has(hint)) {
      chosen = hint;
    } else if (!isEmpty(both(candidates, dying))) {
      chosen = highest(both(candidates, dying));
    } else if ((chosen = chooseFreeRegister(minus(candidates, inUse))) == -1) {
      const TRegID spare =
          chooseFreeRegister(minus(minus(minus(nodeClass, inUse), reservedRegisters), candidates));
      if (spare == -1) {
        chosen = obtainRegister(cell, candidates);
      } else {
        // Typical for a tied operand with uses left: if it sits in register 5, the result must go
        // there, so the operand is copied to a spare register, say 9, and 5 may be overwritten.
        chosen = highest(minus(candidates, inUse));
        if (chosen == -1) chosen = highest(candidates);
        if (chosen == -1)
          reportInternalError("The register constraints of %s leave no candidate register.", classNameOf(node));
        if (!isFree(chosen)) insertCopy(cell, spare, chosen);
      }
    }
    // A value the chosen register still holds for later users is kept first.
    if (holder[chosen] != result) keepValue(cell, chosen, inUse);
    if (tie != -1) {
      insertCopy(cell, chosen, node->registerSlots[1 + tie]);
      // The node now reads the tied operand from the register it writes. insertCopy recorded the
      // operand as holder, which is replaced by the result below.
      node->registerSlots[1 + tie] = chosen;
    }
    taken = taken.with(chosen);
    inUse = inUse.with(chosen);
    result->registerSlots[0] = chosen;
    // A result nobody uses leaves the register empty, so it is free for the next node.
    holder[chosen] = result->useCount > 0 ? result : nullptr;
    lastUse[chosen] = allocationCounter;
  }
}
