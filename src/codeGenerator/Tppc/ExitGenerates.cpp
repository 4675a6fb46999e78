// The code of the block exits the IR builds: a jump to a known block, a choice between two
// known blocks by a value, and the exit to a computed subject address.
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/IR.h"
#include "irManager/common/NodeGenerateLinks.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

void generateGoto(AbstractOperation* node) { theBackEnd->plantJumpToBlock(static_cast<GotoBranch*>(node)->targetBlock); }

// Tests its value against 0: the pending call first (keeping the value), then the false
// successor when it is 0 and the true one otherwise.
void generateNonZero(AbstractOperation* node) {
  auto* branch = static_cast<NonZeroBranch*>(node);
  const TRegID value = node->registerSlots[1];
  BackEnd* backEnd = theBackEnd;
  const std::uint16_t taken = backEnd->newLabel();
  backEnd->flushPendingCall(callOutPreservedRegisters().with(value));
  backEnd->emit(ppcCmpwi(0, field5(value), 0));
  backEnd->addConditionalBranchRelocation(backEnd->getCurrentPosition(), taken);
  backEnd->emit(ppcBc(BRANCH_IF_FALSE, CR0_EQ, 0));
  backEnd->plantJumpToBlock(branch->falseSuccessor);
  backEnd->bindLabel(taken);
  backEnd->plantJumpToBlock(branch->trueSuccessor);
}

// A compare-and-branch: its label version (the comparison and a branch to L when the
// condition holds) on the branch's operand registers, the pending call first (keeping them),
// then the false successor and, at L, the true one.
void generateCompareBranch(AbstractOperation* node) {
  auto* branch = static_cast<ConditionalBranch*>(node);
  BackEnd* backEnd = theBackEnd;
  PPCRegisterSet kept = callOutPreservedRegisters();
  for (std::uint32_t i = 0; i < node->operandCount; ++i) kept = kept.with(node->registerSlots[1 + i]);
  backEnd->flushPendingCall(kept);
  const std::uint16_t taken = backEnd->newLabel();
  AbstractOperation* test = GenericExpressionInterfaceIRMkI::createLabelVersionOfBranch(node->ir(), node, taken, false);
  for (std::uint32_t i = 0; i < node->operandCount; ++i) test->registerSlots[1 + i] = node->registerSlots[1 + i];
  test->generate();
  backEnd->plantJumpToBlock(branch->falseSuccessor);
  backEnd->bindLabel(taken);
  backEnd->plantJumpToBlock(branch->trueSuccessor);
}

// Leaves for the block at the computed address, found through the exiting block's
// branch-target table, or made by the safe-point translation.
void generateCallHelper(AbstractOperation* node) {
  auto* branch = static_cast<CallHelperBranch*>(node);
  const TRegID address = node->registerSlots[1];
  const auto table = static_cast<TargetAddress>(reinterpret_cast<std::uintptr_t>(branch->exitingBlock->branchTargetTable));
  BackEnd* backEnd = theBackEnd;
  if ((branch->exitFlags & EXIT_SAFE_POINT) != 0) {
    backEnd->flushPendingCallKeeping(address);
    backEnd->plantCallWithRegisterAndImmediate(GenerationLinks::translateAtSafePoint, address, table);
  } else {
    backEnd->plantJumpToExitLookup(address, table);
  }
  if ((branch->exitFlags & EXIT_NO_JUMP) == 0) backEnd->plantJumpToBlock(nullptr);
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/ExitGeneratesTable.inc"
