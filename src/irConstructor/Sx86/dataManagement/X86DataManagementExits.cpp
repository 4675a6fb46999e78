// How a block ends: the exits the builders record in the constructor context, after the
// block's state has been written back, and the extension of a block across a jump to a
// known address.
#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "translationDataManager/common/PartitionGenerationModes.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86IRConstructorContext Context;

// Loop kinds of endBlockWithLoop.
constexpr std::uint32_t LOOP_WHILE_EQUAL = 2;
constexpr std::uint32_t LOOP_WHILE_NOT_EQUAL = 3;
// The zero flag's X86FlagId.
constexpr std::uint32_t ZERO_FLAG = 2;
// Conditional-exit kinds 0 and 1 leave the repeated-string entry behind on the fall-through.
constexpr std::uint32_t KEEPS_STRING_ENTRY = 2;
// Tag bit 5: the block begins with a repeated compare or scan whose count is not zero.
constexpr std::uint64_t REPEATED_STRING_ENTRY = 1ull << 5;

void setStoresTag(BasicBlockCommon* block, bool stores) {
  block->flags = static_cast<std::uint8_t>(stores ? block->flags | BasicBlockCommon::STORES_TAG
                                                  : block->flags & ~BasicBlockCommon::STORES_TAG);
}

}  // namespace

void X86DataManagement::finishBlock(Record* instruction) {
  Context* context = constructorContext;
  flushState(instruction);
  if (exitTagFromThread != 0) {
    context->exitMode = Context::EXIT_COMPUTED;
    context->target = MkI::constant32(ir(), static_cast<std::int32_t>(context->currentAddress));
    block->flags = static_cast<std::uint8_t>((block->flags | BasicBlockCommon::STORES_TAG) &
                                             ~BasicBlockCommon::GROUP_CANDIDATE);
  }
  context->exitTag = currentTag;
}

void X86DataManagement::endBlockWithJump(Record* instruction, Expression* target) {
  Context* context = constructorContext;
  if (partition.modes.extensionAllowed != 0 && folding::isConstant(target) && noExtension == 0) {
    context->decoding = 0;
    context->continuationAddress = folding::immediate(target);
    context->exitMode = Context::EXIT_AT_RECORDED;
    return;
  }
  exitPlanted = 1;
  context->decoding = 0;
  context->extension = 0;
  flushState(instruction);
  context->setUnconditionalExit(block, target, currentTag);
  setStoresTag(block, exitTagFromThread != 0);
}

void X86DataManagement::endBlockWithConditionalJump(Record* instruction, Expression* taken, Expression* fallThrough,
                                                    Expression* condition, std::uint32_t kind) {
  Context* context = constructorContext;
  if (!folding::isConstant(taken) || !folding::isConstant(fallThrough)) {
    // A target computed at run time (a 16-bit target beside a CS base): one exit to the
    // address the condition picks.
    endBlockWithJump(instruction, MkI::select32(ir(), condition, taken, fallThrough));
    return;
  }
  if (partition.modes.extensionAllowed != 0 && folding::isConstant(condition)) {
    // Whether the choice may be made now depends on the code segment's base.
    tagMask &= ~X86CompatibilityTag::CS_BASE;
    if ((currentTag & X86CompatibilityTag::CS_BASE) == 0) {
      endBlockWithJump(instruction, folding::immediate(condition) != 0 ? taken : fallThrough);
      return;
    }
  }
  exitPlanted = 1;
  context->decoding = 0;
  context->extension = 0;
  flushState(instruction);
  std::uint64_t fallThroughTag = currentTag;
  if (kind < KEEPS_STRING_ENTRY) fallThroughTag &= ~REPEATED_STRING_ENTRY;
  context->setConditionalExit(block, condition, folding::immediate(taken), folding::immediate(fallThrough), currentTag,
                              fallThroughTag);
}

void X86DataManagement::endBlockWithLoop(Record* instruction, Expression* taken, Expression* fallThrough,
                                         std::uint32_t loopKind, std::uint32_t countSize, bool decrement,
                                         std::uint32_t kind) {
  const RegisterID counter = static_cast<RegisterID>((countSize & 24) | 1);
  const std::uint32_t zeroExtended = 2;
  Expression* count = loadRegister(counter, zeroExtended);
  if (decrement) {
    storeRegister(counter, MkI::subImm32(ir(), count, 1));
    count = loadRegister(counter, zeroExtended);
  }
  Expression* condition = MkI::neImm32(ir(), count, 0);
  if (loopKind == LOOP_WHILE_EQUAL) {
    condition = MkI::and32(ir(), condition, flagManager->readFlag(ZERO_FLAG));
  } else if (loopKind == LOOP_WHILE_NOT_EQUAL) {
    condition = MkI::and32(ir(), condition, MkI::boolNot32(ir(), flagManager->readFlag(ZERO_FLAG)));
  }
  endBlockWithConditionalJump(instruction, taken, fallThrough, condition, kind);
}
