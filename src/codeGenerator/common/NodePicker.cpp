/*
 * Picks the next node from the ready list by comparing candidates pairwise, while modelling the
 * dispatch group being filled and the registers still free. A picked node that does not fit closes
 * the group: the cycle moves on, and the users of its members learn when their operands are ready.
 * Those ready cycles, the register budgets and the scratch slot mask carry over from pick to pick
 * and steer the later choices. construct() must run first, since startBlock() refills the units
 * from the capacities set there.
 */
#include "codeGenerator/common/NodePicker.h"

#include "codeGenerator/Sx86-Tppc/RegisterMaps.h"
#include "codeGenerator/common/OperandLatency.h"
#include "irManager/common/IR.h"

void PickerState::construct() {
  group.integerCapacity = group.floatCapacity = group.memoryCapacity = 2;
  group.integerLeft = group.floatLeft = group.memoryLeft = 2;
  group.codeOffset = 0;
  group.maxMembers = 4;
  group.memberCount = 0;
  cycle = 0;
  groupCount = 0;
  gprBudget = 30;
  fprBudget = 32;
  scratchSlotMask = 0;
}

void PickerState::startBlock(std::uint64_t codePosition) {
  cycle = 0;
  // Only the place within a 32-byte stretch of code matters. Example: position 4660 gives offset
  // 20.
  group.codeOffset = static_cast<std::uint32_t>(codePosition % 32);
  group.integerLeft = group.integerCapacity;
  group.floatLeft = group.floatCapacity;
  group.memoryLeft = group.memoryCapacity;
  group.memberCount = 0;
  gprBudget = 30;
  fprBudget = 32;
  scratchSlotMask = 0;
}

namespace {

constexpr std::uint32_t REGISTER_READ = 366;
constexpr std::uint32_t FLOAT_LOAD_PARK = 368;
constexpr std::uint32_t FLOAT_LOAD_FINISH = 370;
constexpr std::uint32_t NO_SPLIT_LOAD_SLOT = 32;

ResultDestinationRecord* recordOf(AbstractOperation* node) { return AbstractOperation::getResultDestination(node); }

bool isFloating(const AbstractOperation* node) { return node->registerKind() == REGISTER_KIND_FLOAT; }

// A register read of a subject register that lives in a host register of its own.
bool readsPinnedRegister(AbstractOperation* node) {
  return node->expressionType == REGISTER_READ &&
         getTargetRegisterForSubjectRegister(static_cast<Expression*>(node)->getRegID()) >= 0;
}

// The units a node takes: integer, floating-point, load/store.
struct Units {
  std::uint32_t integer, floating, memory;
};

// A store is tested first and takes a memory unit, plus a floating-point unit if its value is
// floating. A load takes just the memory unit, whatever its kind.
Units unitsOf(const AbstractOperation* node) {
  const bool store = node->hasFlag(NodeFlag::STORE);
  if (store) return {0, isFloating(node) ? 1u : 0u, 1};
  if (node->hasFlag(NodeFlag::LOAD)) return {0, 0, 1};
  return isFloating(node) ? Units{0, 1, 0} : Units{1, 0, 0};
}

}  // namespace

// Register reads never become members, so a node using one can still share its group.
bool DispatchGroup::dependsOnMember(AbstractOperation* node) const {
  for (std::uint32_t i = 0; i < node->operandCount; ++i)
    for (std::int32_t m = 0; m < memberCount; ++m)
      if (static_cast<AbstractOperation*>(node->operands[i]) == members[m]) return true;
  return false;
}

bool DispatchGroup::canAccept(AbstractOperation* node) const {
  if (node->expressionType == REGISTER_READ) return true;
  // An empty group takes any node. Without this, a group starting at offset 0 would fail the
  // boundary test below and accept nothing.
  if (memberCount == 0) return true;
  if (static_cast<std::uint32_t>(memberCount) >= maxMembers) return false;
  // A group ends at a 32-byte boundary, counting 4 bytes a member. Example: from offset 20, three
  // members reach 32, so a fourth is refused.
  if ((codeOffset + 4 * static_cast<std::uint32_t>(memberCount)) % 32 == 0) return false;
  if (dependsOnMember(node)) return false;
  const Units units = unitsOf(node);
  return (units.integer == 0 || integerLeft > 0) && (units.floating == 0 || floatLeft > 0) &&
         (units.memory == 0 || memoryLeft > 0);
}

void DispatchGroup::add(AbstractOperation* node) {
  if (node->expressionType == REGISTER_READ) return;
  members[memberCount++] = node;
  const Units units = unitsOf(node);
  integerLeft -= units.integer;
  floatLeft -= units.floating;
  memoryLeft -= units.memory;
}

std::int32_t DispatchGroup::latestReadyCycle() const {
  std::int32_t latest = 0;
  for (std::int32_t m = 0; m < memberCount; ++m) {
    const AbstractOperation* member = members[m];
    // Floating-point arithmetic is passed over, so its ready cycle does not hold back the closing
    // of the group.
    if (!member->hasFlag(NodeFlag::LOAD | NodeFlag::STORE) && isFloating(member)) continue;
    const auto ready = static_cast<std::int32_t>(member->resultDestination->readyCycle);
    if (ready > latest) latest = ready;
  }
  return latest;
}

// Raises the ready cycle of the nodes that read a member's result; successors that merely have to
// come later are skipped. Example: at cycle 5 with latency 3, a user ready at 6 moves to 8, while
// one already at 9 stays.
void DispatchGroup::releaseSuccessors(std::uint32_t cycle) {
  for (std::int32_t m = 0; m < memberCount; ++m) {
    AbstractOperation* member = members[m];
    const LiteList<AbstractOperation*>* successors = member->resultDestination->successors;
    if (successors == nullptr) continue;
    for (const LiteListNode<AbstractOperation*>* cell = successors->head; cell != nullptr; cell = cell->next) {
      AbstractOperation* user = cell->item;
      bool reads = false;
      for (std::uint32_t i = 0; i < user->operandCount; ++i)
        reads = reads || static_cast<AbstractOperation*>(user->operands[i]) == member;
      if (!reads) continue;
      const std::uint32_t ready = cycle + getOperandLatency(member, user);
      ResultDestinationRecord* record = recordOf(user);
      if (ready > record->readyCycle) record->readyCycle = ready;
    }
  }
}

// The need is the node's net effect on the budgets: minus one for the value it leaves, plus one
// for an operand whose last use this is. Example: an integer node reading two values for the last
// time gets gprNeed -1 + 2 = 1, so picking it frees a register. It depends on remainingUses, so it
// is worked out anew at each pick.
void computeRegisterNeed(AbstractOperation* node) {
  ResultDestinationRecord* record = recordOf(node);
  record->gprNeed = record->fprNeed = 0;
  const std::uint32_t type = node->expressionType;
  const bool leavesNoValue = type == 157 || type == 166 || type == 168 || type == 363 || type == FLOAT_LOAD_PARK;
  if (!readsPinnedRegister(node) && !leavesNoValue) {
    if (isFloating(node))
      --record->fprNeed;
    else
      --record->gprNeed;
  }
  for (std::uint32_t i = 0; i < node->operandCount; ++i) {
    AbstractOperation* operand = node->operands[i];
    if (readsPinnedRegister(operand)) continue;
    if (recordOf(operand)->remainingUses != 1 || operand->expressionType == FLOAT_LOAD_FINISH) continue;
    if (isFloating(operand))
      ++record->fprNeed;
    else
      ++record->gprNeed;
  }
}

AbstractOperation* preferNode(PickerState* state, AbstractOperation* a, AbstractOperation* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  const ResultDestinationRecord* ra = recordOf(a);
  const ResultDestinationRecord* rb = recordOf(b);
  const bool gprLow = state->gprBudget <= 0;
  const bool fprLow = state->fprBudget <= 0;
  // Once a budget is used up, a node that takes no register on balance beats one that does. Only
  // the kinds that ran out are summed, and if both nodes fall on the same side of zero the tests
  // below decide.
  if (gprLow || fprLow) {
    const auto sa = static_cast<std::int16_t>((gprLow ? ra->gprNeed : 0) + (fprLow ? ra->fprNeed : 0));
    const auto sb = static_cast<std::int16_t>((gprLow ? rb->gprNeed : 0) + (fprLow ? rb->fprNeed : 0));
    if (sa < 0 && sb >= 0) return b;
    if (sa >= 0 && sb < 0) return a;
  }
  // Ready cycles already past count as the current one. Example: at cycle 10, nodes ready at 7 and
  // 10 tie and go on to the group test.
  const std::uint32_t readyA = ra->readyCycle > state->cycle ? ra->readyCycle : state->cycle;
  const std::uint32_t readyB = rb->readyCycle > state->cycle ? rb->readyCycle : state->cycle;
  if (readyA != readyB) return readyA < readyB ? a : b;
  const bool fitsA = state->group.canAccept(a);
  if (fitsA != state->group.canAccept(b)) return fitsA ? a : b;
  const std::uint32_t criticalA = ra->priority + getOperandLatency(a, nullptr);
  const std::uint32_t criticalB = rb->priority + getOperandLatency(b, nullptr);
  if (criticalA != criticalB) return criticalA > criticalB ? a : b;
  // The lower serial settles a full tie, so the choice does not hang on the order of the ready
  // list.
  return a->serial < b->serial ? a : b;
}

// The list must not be empty. The scan begins with the head compared to itself, so that its
// register need is computed before another node is measured against it.
AbstractOperation* pickNextNode(PickerState* state, LiteList<AbstractOperation*>* ready) {
  AbstractOperation* best = ready->head->item;
  LiteListNode<AbstractOperation*>* bestCell = ready->head;
  for (LiteListNode<AbstractOperation*>* cell = ready->head; cell != nullptr; cell = cell->next) {
    computeRegisterNeed(cell->item);
    AbstractOperation* preferred = preferNode(state, best, cell->item);
    if (preferred != best) {
      best = preferred;
      bestCell = cell;
    }
  }
  ready->remove(bestCell);

  DispatchGroup& group = state->group;
  if (!group.canAccept(best)) {
    // The members are still needed for the latest cycle and for releasing their users, so the
    // group is emptied last. Example: at cycle 4 with a member ready at 6, users count from 6 and
    // the next group starts at 7.
    const std::int32_t latest = group.latestReadyCycle();
    if (static_cast<std::int32_t>(state->cycle) < latest) state->cycle = static_cast<std::uint16_t>(latest);
    group.releaseSuccessors(state->cycle);
    ++state->cycle;
    group.integerLeft = group.integerCapacity;
    group.floatLeft = group.floatCapacity;
    group.memoryLeft = group.memoryCapacity;
    group.codeOffset += 4 * static_cast<std::uint32_t>(group.memberCount);
    group.memberCount = 0;
    ++state->groupCount;
  }
  group.add(best);

  if (best->expressionType == FLOAT_LOAD_PARK) {
    auto* park = static_cast<SpillStoreExpr*>(static_cast<Expression*>(best));
    // The lowest free bit of the mask becomes the slot, held until the matching finish is picked.
    // Example: with slots 0, 1 and 3 taken it gets 2. If all 32 are taken, the value 32 stays and
    // marks that there is none.
    park->stackSlotWord = NO_SPLIT_LOAD_SLOT;
    for (std::uint32_t slot = 0; slot < NO_SPLIT_LOAD_SLOT; ++slot)
      if ((state->scratchSlotMask >> slot & 1) == 0) {
        park->stackSlotWord = slot;
        state->scratchSlotMask |= 1u << slot;
        break;
      }
  } else if (best->expressionType == FLOAT_LOAD_FINISH && best->operands[0]->expressionType == FLOAT_LOAD_PARK) {
    const std::uint32_t slot = static_cast<SpillStoreExpr*>(best->operands[0])->stackSlotWord;
    // A park without a slot holds 32, which has no bit in the mask to clear.
    if (slot < NO_SPLIT_LOAD_SLOT) state->scratchSlotMask &= ~(1u << slot);
  }

  // The uses are counted down only after the scan, because the needs added to the budgets below
  // were computed from the counts before this pick.
  for (std::uint32_t i = 0; i < best->operandCount; ++i) --recordOf(best->operands[i])->remainingUses;
  const ResultDestinationRecord* record = recordOf(best);
  state->gprBudget = static_cast<std::int16_t>(state->gprBudget + record->gprNeed);
  state->fprBudget = static_cast<std::int16_t>(state->fprBudget + record->fprNeed);
  return best;
}
