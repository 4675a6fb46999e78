// The nodes that leave a group-block member: the label form of its final branch, the jumps
// or fall-throughs into its successors, Epilogues for exits whose code goes after the group,
// the register writes sunk into each path and the marks of the exit paths.
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "codeGenerator/Tppc/CodeGeneratorNodes.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/IR.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

constexpr std::uint32_t WORD_TARGETS = 2, DOUBLEWORD_TARGETS = 3;

// The successor's subject address as generated code reads it from a block.
std::uint32_t addressOf(const GroupMemberRecord* successor) {
  // The address comes from the successor's own block and is put into run byte order, the form in
  // which the compares receive it.
  return toRunByteOrder32(reinterpret_cast<const BasicBlockCommon*>(successor->block)->subjectAddress.get());
}

// A compare of the computed target with a successor's address that jumps to label.
template <class Compare>
AbstractOperation* compareTarget(IR* ir, Expression* target, std::uint16_t label, std::uint32_t address) {
  Expression* operands[AbstractOperation::MAX_OPERANDS] = {target};
  const std::uint32_t immediates[AbstractOperation::MAX_IMMEDIATES] = {label, address};
  Compare* node = constructNode<Compare>(ir->allocateNode(), operands, immediates);
  node->sizeType = GenerationLinks::wordTargetCompares() ? WORD_TARGETS : DOUBLEWORD_TARGETS;
  // Each compare built is one more reader of target, so the use is counted here.
  AbstractOperation::incrementUseCount(target);
  return node;
}

}  // namespace

// The member part of a successor: into a group member, maybe with a branch to its entry;
// out of the group, the jump to its block.
static void appendMemberPart(TraversalOrdering* ordering, IR* ir, GroupMemberRecord* successor, bool branch) {
  // A member of the group gets its MemberReachedDest even when its code comes next and no branch
  // is wanted. For a successor outside, the branch flag changes nothing.
  if (successor->inGroup()) {
    ordering->appendToGenerationOrder(makeCodeGeneratorNode<MemberReachedDest>(ir, successor));
    if (branch) ordering->appendToGenerationOrder(makeCodeGeneratorNode<CodeGenDest329B>(ir, successor->entryLabel));
    return;
  }
  ordering->appendToGenerationOrder(makeCodeGeneratorNode<CodeGenDest333>(ir));
  ordering->appendToGenerationOrder(makeCodeGeneratorNode<SuccessorExitDest>(ir, successor->block));
}

// Picks the successor that falls through and the one that is taken, then lays out the taken path
// first and the fall path behind it. The four cases differ in where the branch label lies: at an
// epilogue, at a member's entry, or between the two paths. Emptiness is tested up front because
// scheduleDeferred clears the lists those tests look at.
void TraversalOrdering::appendConditionalExit(IR* ir, AbstractOperation* finalNode) {
  GroupMemberRecord* member = generationRecord->current;
  GroupMemberRecord* next = generationRecord->nextMember();
  GroupMemberRecord* first = member->firstSuccessor;
  GroupMemberRecord* second = member->secondSuccessor;
  const bool returnsToBody = (member->flags & GroupMemberRecord::RETURNS_TO_BODY) != 0;
  // The next member is preferred as the fall path since it can be run into without a branch. A
  // member that returns to the body keeps its recorded fallThrough instead.
  GroupMemberRecord* fall =
      next != nullptr && (next == first || next == second) && !returnsToBody ? next : member->fallThrough;
  GroupMemberRecord* taken = fall == first ? second : first;
  auto pathOf = [&](const GroupMemberRecord* successor) -> std::uint8_t { return successor == first ? 1 : 0; };
  // An empty path has no code of its own, so a branch can go straight to the member's entry label.
  // A successor outside the group never counts as empty, because its jump must still be generated.
  auto emptyPath = [&](const GroupMemberRecord* successor) {
    return successor->inGroup() && (pathOf(successor) == 1 ? firstPathDeferred : secondPathDeferred).isEmpty();
  };
  const bool takenEmpty = emptyPath(taken);
  const bool fallEmpty = emptyPath(fall);
  const bool fallNext = fall == next;

  std::uint16_t label;
  const GroupMemberRecord* towards;
  bool branchAfterTaken = false, branchAfterFall = false, bind = false;
  Epilogue* epilogue = nullptr;
  if (fallNext && !takenEmpty) {
    // The fall path runs on into the next member, so the taken path's code becomes an epilogue.
    // Example: first is the next member and second lies outside the group, so fall is first,
    // towards is second, and the branch is built with towards != first, which is true.
    label = theBackEnd->newLabel();
    towards = taken;
    branchAfterTaken = true;
    epilogue = generationRecord->newEpilogue();
    *epilogue = Epilogue{label, member->block, Epilogue::CONDITIONAL_EXIT, taken->block, 0, 0, 0};
  } else if (fallEmpty && !fallNext) {
    // The fall path has no code, so the branch jumps straight to its member and the taken path
    // follows inline, closing with a branch unless its member is next.
    label = fall->entryLabel;
    towards = fall;
    branchAfterTaken = taken != next;
  } else if (takenEmpty) {
    label = taken->entryLabel;
    towards = taken;
    branchAfterFall = !fallNext;
  } else {
    // Both paths have code and the fall path is not next: the taken code comes first and leaves,
    // then the label is bound and the fall code follows.
    label = theBackEnd->newLabel();
    towards = fall;
    branchAfterTaken = branchAfterFall = bind = true;
  }

  appendToGenerationOrder(GenericExpressionInterfaceIRMkI::createLabelVersionOfBranch(ir, finalNode, label, towards != first));
  appendToGenerationOrder(makeCodeGeneratorNode<AllocatorSavePointDest>(ir));
  if (epilogue != nullptr) appendToGenerationOrder(makeCodeGeneratorNode<EpilogueStartDest>(ir, epilogue));
  // The scheduler appends at the current end of the generation order, so the place of this call is
  // what puts the taken path's writes behind the branch.
  scheduleDeferred(pathOf(taken));
  appendMemberPart(this, ir, taken, branchAfterTaken);
  if (epilogue != nullptr) appendToGenerationOrder(makeCodeGeneratorNode<EpilogueMoveDest>(ir, epilogue));
  appendToGenerationOrder(makeCodeGeneratorNode<AllocatorRestorePointDest>(ir));
  if (bind) appendToGenerationOrder(makeCodeGeneratorNode<CodeGenDest330B>(ir, label));
  scheduleDeferred(pathOf(fall));
  if (!fall->inGroup()) {
    appendMemberPart(this, ir, fall, false);
    return;
  }
  // A member that returns to the body branches to bodyLabel here even when this successor is next.
  appendToGenerationOrder(makeCodeGeneratorNode<MemberReachedDest>(ir, fall));
  if (branchAfterFall || returnsToBody)
    appendToGenerationOrder(
        makeCodeGeneratorNode<CodeGenDest329B>(ir, returnsToBody ? generationRecord->bodyLabel : fall->entryLabel));
}

void TraversalOrdering::appendSingleExit(IR* ir, AbstractOperation*) {
  GroupMemberRecord* successor = generationRecord->current->firstSuccessor;
  appendMemberPart(this, ir, successor, successor != generationRecord->nextMember());
}

// Tests the target against the known successors in turn and ends in a helper call for whatever
// matched none of them. Members marked BRANCHED_TO get a compare that skips a branch to their
// entry, other members a MemberTargetBranchDest, and successors outside the group an epilogue.
void TraversalOrdering::appendComputedExit(IR* ir, AbstractOperation* finalNode) {
  GroupMemberRecord* member = generationRecord->current;
  Expression* target = finalNode->operands[0];
  std::vector<GroupMemberRecord*>* known = member->knownSuccessors;
  std::uint32_t position = 0;
  if (known != nullptr) {
    for (GroupMemberRecord* successor : *known) {
      const std::uint32_t address = addressOf(successor);
      if (successor->inGroup() && (successor->flags & GroupMemberRecord::BRANCHED_TO) != 0) {
        const std::uint16_t skip = theBackEnd->newLabel();
        appendToGenerationOrder(compareTarget<Ne32ImmLabelBranch>(ir, target, skip, address));
        appendToGenerationOrder(makeCodeGeneratorNode<AllocatorSavePointDest>(ir));
        appendToGenerationOrder(makeCodeGeneratorNode<MemberReachedDest>(ir, successor));
        appendToGenerationOrder(makeCodeGeneratorNode<CodeGenDest329B>(ir, successor->entryLabel));
        appendToGenerationOrder(makeCodeGeneratorNode<AllocatorRestorePointDest>(ir));
        appendToGenerationOrder(makeCodeGeneratorNode<CodeGenDest330B>(ir, skip));
      } else if (successor->inGroup()) {
        const std::uint32_t kind = GenerationLinks::wordTargetCompares() ? WORD_TARGETS : DOUBLEWORD_TARGETS;
        appendToGenerationOrder(makeCodeGeneratorNode<MemberTargetBranchDest>(ir, target, address, kind, successor));
      } else if (position < static_cast<std::uint32_t>(MAX_GB_CJ_EPILOGUES)) {
        // position counts members of the group too, so the limit applies to a successor's place in
        // the list and not to the epilogues made. An outside successor past it gets no compare and
        // is left to the helper call.
        const std::uint16_t label = theBackEnd->newLabel();
        Epilogue* epilogue = generationRecord->newEpilogue();
        *epilogue = Epilogue{label, member->block, Epilogue::COMPUTED_EXIT, successor->block, 0, 0, 0};
        appendToGenerationOrder(compareTarget<Eq32ImmLabelBranch>(ir, target, label, address));
        appendToGenerationOrder(makeCodeGeneratorNode<AllocatorSavePointDest>(ir));
        appendToGenerationOrder(makeCodeGeneratorNode<EpilogueStartDest>(ir, epilogue));
        appendToGenerationOrder(makeCodeGeneratorNode<CodeGenDest333>(ir));
        appendToGenerationOrder(makeCodeGeneratorNode<SuccessorExitDest>(ir, successor->block));
        appendToGenerationOrder(makeCodeGeneratorNode<EpilogueMoveDest>(ir, epilogue));
        appendToGenerationOrder(makeCodeGeneratorNode<AllocatorRestorePointDest>(ir));
      }
      // The writes sunk into path 0 go behind the first successor's test, so that exit leaves
      // without them and the later tests and the helper call follow them.
      if (position == 0) scheduleDeferred(0);
      ++position;
    }
    // The list is used up here, and the cleared pointer keeps the member from reaching freed
    // storage.
    delete known;
    member->knownSuccessors = nullptr;
  }
  // Without a known successor nothing has placed the writes of path 0 yet, so they go before the
  // helper call.
  if (position == 0) scheduleDeferred(0);
  std::uint8_t flags = 0;
  TargetAddress table = 0;
  if (auto* computed = dynamic_cast<CallHelperBranch*>(finalNode)) {
    flags = computed->exitFlags;
    table = static_cast<TargetAddress>(reinterpret_cast<std::uintptr_t>(computed->exitingBlock->branchTargetTable));
  }
  appendToGenerationOrder(makeCodeGeneratorNode<CodeGenDest333>(ir));
  appendToGenerationOrder(makeCodeGeneratorNode<HelperCallDest>(ir, target, flags, table));
}
