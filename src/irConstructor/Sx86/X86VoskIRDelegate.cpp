/*
 * Carries the state shared by the x86 instruction builders through each block and decides when a
 * block stops. beginBlock hands the job's generation context to the parts and resetForBlock then
 * loads the block's tag, both before any builder runs; justDecoded follows each instruction, and
 * justConstructed closes the block. The parts communicate through the data management's tag word,
 * which currentTag points at. Builders see instructionCount before their own instruction is
 * counted, so zero means the block is still empty.
 */
#include "irConstructor/Sx86/X86VoskIRDelegate.h"

#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86BlockJob.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/operands/ModRMIRDecoders.h"
#include "irConstructor/Sx86/operands/X86OperandContext.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/BasicBlockCommon.h"

namespace {

typedef X86CompatibilityTag Tag;

constexpr std::uint64_t X87_VALID_BITS = Tag::IN_USE_MASK;
// Tag bit 5: the block begins with a repeated compare or scan and holds only it.
constexpr std::uint64_t REPEATED_STRING_ENTRY = 1ull << 5;

}  // namespace

// Creation order matters: the data management takes the context cell, and the flag management
// takes the data management, which is then linked back to it. The operand context borrows all of
// these and owns none.
X86VoskIRDelegate::X86VoskIRDelegate(X86IRConstructorContext* context) : constructorContext(context) {
  generationContextCell = new GenerationContext*(nullptr);
  dataManagement = new X86DataManagement(context, generationContextCell);
  flagManagement = new QuarnFlagManagement(this, dataManagement);
  dataManagement->flagManager = flagManagement;
  context->delegatePointer = this;
  operandContext = new X86OperandContext();
  operandContext->dataManagement = dataManagement;
  operandContext->constructor = context;
  operandContext->flags = flagManagement;
  currentTag = &dataManagement->currentTag;
}

X86VoskIRDelegate::~X86VoskIRDelegate() {
  delete operandContext;
  delete flagManagement;
  delete dataManagement;
  delete generationContextCell;
}

// Needs a prior beginBlock, since generationContext starts out null.
IR* X86VoskIRDelegate::ir() const { return generationContext->ir; }

// Four holders keep the generation context: this object, the operand context, the shared cell and
// the data management. They must change together, or one part would build into the previous
// block's IR.
void X86VoskIRDelegate::beginBlock(X86BlockJob* job) {
  blockJob = job;
  generationContext = job->generationContext;
  operandContext->generation = job->generationContext;
  *generationContextCell = job->generationContext;
  dataManagement->blockJob = job;
  dataManagement->generationContext = job->generationContext;
}

void X86VoskIRDelegate::resetForBlock(std::uint32_t, BasicBlockCommon* block) {
  instructionCount = 0;
  // Fixed for the whole block: justDecoded may clear F80 in the current tag, but this copy stays
  // as it was.
  x87Is80Bit = (block->compatibilityTag.value() & Tag::F80) != 0;
  operandContext->x87Extended = x87Is80Bit;
  dataManagement->startBlock(block);
  flagManagement->resetForBlock();
}

bool X86VoskIRDelegate::isAddressInCodeRange(const std::uint32_t* address) {
  const TranslationPartitionFacts& facts = dataManagement->partition;
  // Both ends are inclusive: with codeLow 0x1000 and codeHigh 0x1FFF, 0x1FFF is inside and 0x2000
  // is not.
  return facts.codeLow <= *address && *address <= facts.codeHigh;
}

void X86VoskIRDelegate::justDecoded(std::uint32_t) {
  ++instructionCount;
  // With no x87 slot in use, no register value has to change format, so the 80-bit model can be
  // dropped here. Decoding stops because the model is fixed per block; the successor starts with
  // F80 clear.
  if (x87Is80Bit && isX87Precision64BitPlus() && (*currentTag & X87_VALID_BITS) == 0) {
    *currentTag &= ~Tag::F80;
    flagManagement->commitX87ConditionCodes();
    constructorContext->decoding = 0;
    constructorContext->extension = 0;
  }
  // The count already includes this instruction, so a maximum of 1 stops after the first.
  if (instructionCount >= constructorContext->maximumInstructions || (*currentTag & REPEATED_STRING_ENTRY) != 0) {
    constructorContext->decoding = 0;
    constructorContext->extension = 0;
  }
  // Unless lazy flags may stay batched over the accesses that follow (full precision turns
  // that off), the next instruction starts with the flags of this one in its tag and lazy
  // words: a fault point there is mapped to that tag.
  if (generationOptions.preciseCodeOptions[GenerationOptions::LAZY_FLAGS_OVER_MEMORY] == 0 &&
      flagManagement->entryCount != 0)
    flagManagement->flushLazyEntries();
  // Copied last, so that it includes the F80 change and any flags flushed above.
  if (FE_ENABLE_LEAVE_STATE_FALLBACK) dataManagement->boundaryTag = *currentTag;
}

void X86VoskIRDelegate::justConstructed() {
  if ((constructorContext->block->compatibilityTag.value() & Tag::SINGLE_STEP_TRAP) != 0) {
    reportInternalError("Function not implemented.");
  }
  if (dataManagement->exitPlanted == 0) dataManagement->finishBlock(instruction);
}

// Switching takes up to two blocks. If two instructions are already built, the block just ends at
// address; the block starting there has a count of 0, plants the mode change, records the new
// owner in the tag and ends at the same address again. The instruction is then met under the
// matching tag.
void X86VoskIRDelegate::fpPrologue(std::uint32_t unit, std::uint32_t address) {
  if (instructionCount == 0) {
    if (unit == X86_FP_UNIT_SSE) flagManagement->commitX87ConditionCodes();
    plantRoundingModeChange(unit);
    *currentTag = (*currentTag & ~Tag::SSE) | (unit == X86_FP_UNIT_SSE ? Tag::SSE : 0);
  }
  constructorContext->stopAndContinueAt(address);
}

// Plants only the host's mode change, from the control register's value at run time; the caller
// updates the SSE tag bit.
void X86VoskIRDelegate::plantRoundingModeChange(std::uint32_t unit) {
  if (unit == X86_FP_UNIT_X87) {
    GenericExpressionInterface::createX87SetRoundingModeExpr(ir(), dataManagement->loadRegister(REG_FPCW, 0));
  } else if (unit == X86_FP_UNIT_SSE) {
    GenericExpressionInterface::createX86SetRoundingModeExpr(ir(), dataManagement->loadRegister(REG_MXCSR, 0));
  } else {
    reportInternalError("cannot change rounding mode of unknown function unit %i", static_cast<int>(unit));
  }
}

void X86VoskIRDelegate::standIn(OH_BaseClass32* handler) {
  constructorContext->stopAndContinueAt(handler->instruction->start);
  // As third instruction, the count is 2 and the block keeps its first two; the next block starts
  // here with count 0 and is marked.
  if (instructionCount == 0) constructorContext->notTranslatable = 1;
}

void X86VoskIRDelegate::extensionStandIn(OH_BaseClass32* handler, bool enabled) {
  if (enabled) {
    standIn(handler);
  } else {
    irIllegal(handler->instruction);
  }
}

void X86VoskIRDelegate::decodeBeforeBuilder(OH_BaseClass32* handler, int rm, int reg) {
  handler->form = static_cast<std::uint32_t>(decodeModRMOperand(handler->instruction, &handler->operands[rm],
                                                                operandContext,
                                                                reg < 0 ? nullptr : &handler->operands[reg]));
  // Sizes go to descriptors 0 and 1 whatever rm and reg are, and after the decode so that the
  // class's sizes stand.
  handler->operands[0].size = static_cast<std::uint8_t>(handler->getDestinationSize());
  handler->operands[1].size = static_cast<std::uint8_t>(handler->getSourceSize());
}
