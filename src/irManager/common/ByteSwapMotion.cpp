/*
 * Queues the register definitions that can leave a block's body once the IR's exit is known to
 * lead to the given block.
 */
#include "irManager/common/ByteSwapMotion.h"

#include "irManager/common/GenerationOptions.h"
#include "irManager/common/IR.h"
#include "irManager/common/ScopeManager.h"

void collectMovableByteSwaps(Scope* scope, std::uint32_t* memberFlags) {
  IR* ir = scope->owner;
  for (std::uint32_t r = 0; r < IR::REGISTER_COUNT; ++r) {
    ResultDestination* definition = ir->registerDefinitions[r];
    if (definition == nullptr || !ir->isMovableByteSwapDefinition(definition)) continue;
    // Candidates are stored in pairs, the value and then its definition, so the two appends belong
    // together.
    ir->byteSwapCandidates.append(definition->getDefinitionExpr());
    ir->byteSwapCandidates.append(definition);
    *memberFlags |= MOVABLE_BYTE_SWAPS;
  }
}

void closeScopeIfCurrent(Scope* scope, BasicBlock* block, std::uint32_t* memberFlags) {
  if (memberFlags == nullptr || generationOptions.byteswapCodeMotion == 0) return;
  AbstractOperation* exit = scope->owner->exitNode;
  // With no exit node there are no successors to compare, so nothing is collected.
  if (exit == nullptr || (block != exit->getTrueDest() && block != exit->getFalseDest())) return;
  collectMovableByteSwaps(scope, memberFlags);
}
