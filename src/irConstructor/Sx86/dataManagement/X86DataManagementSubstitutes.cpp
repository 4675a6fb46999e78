// The data manager's planting of substitute routines and the write-back of the block's
// state at its end.
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

// The tag's description of the lazy state (flags and x87 codes) that the block saves.
constexpr std::uint64_t LAZY_STATE_BITS =
    lazytag::SOURCES_MASK | lazytag::FIELD_MASK | lazytag::FSTSW_PENDING | lazytag::X87_COMPARE_PENDING;

void writeTagWords(IR* ir, std::uint64_t tag) {
  MkI::writeRegister(ir, REG_COMPTAG1, MkI::constant32(ir, static_cast<std::int32_t>(tag >> 32)));
  MkI::writeRegister(ir, REG_COMPTAG2, MkI::constant32(ir, static_cast<std::int32_t>(tag)));
}

}  // namespace

void X86DataManagement::plantSubstituteCall(SubstituteRoutine routine, Record*) {
  if (FE_OPT_REGS) flushRegisterCache();
  joinSplitXMMRegisters();
  constructorContext->stopForSubstitute(routine);
}

void X86DataManagement::flushState(Record* instruction) {
  if (flagManager != nullptr) flagManager->saveLazyState(0);
  // The block's exits, and the tag words it writes, carry the segment and size bits it was
  // made under whether it relied on them or not: entered under other ones, it would hand
  // them on to the next block. So it serves only threads whose bits equal its own.
  block->tagMask = tagMask & ~Tag::INITIAL_TRANSLATION_MASK;
  IR* const x = ir();
  GenerationContext* const context = generationContext != nullptr ? generationContext : *contextCell;
  const bool substitute = context->pendingSubstitute != nullptr;
  if (substitute) {
    const bool atStart = instruction->segmentUse != 0;
    MkI::writeRegister(x, REG_EIP, MkI::constant32(x, static_cast<std::int32_t>(atStart ? instruction->start
                                                                                        : instruction->cursor)));
    // At the instruction's start: its tag there, with the lazy state as saved just now,
    // which no flag of the instruction has joined yet.
    writeTagWords(x, atStart ? (leaveTag & ~LAZY_STATE_BITS) | (currentTag & LAZY_STATE_BITS) : currentTag);
  }
  if (FE_OPT_REGS) flushRegisterCache();
  if (!substitute && (block->flags & BasicBlockCommon::STORES_TAG) != 0) writeTagWords(x, currentTag);
}
