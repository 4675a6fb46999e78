/*
 * Builds the x87 instructions that act on the unit's state rather than on values: control and
 * status word, environment, TOP and the valid bits. That state is split between the register file,
 * written through the data manager, and the current tag, which holds what later translation
 * depends on, so a change often has to reach both. Each builder runs the common prologue first and
 * stops if it returns true. Those that change the rounding control then check that the host's mode
 * change can be generated, and store the control word before planting it.
 */
#include "irConstructor/Sx86/X87ControlBuilders.h"

#include <cstdio>
#include <cstdlib>

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/x87/X87BuilderSupport.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace irx87 {

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;
typedef X86DataManagement Data;

// All six exceptions masked, 64-bit significand precision and rounding to nearest.
constexpr std::int32_t INITIAL_CONTROL_WORD = 0x37F;
// Two bits for each of the eight registers, with 11 meaning empty.
constexpr std::int32_t EMPTY_TAG_WORD = 0xFFFF;
// The status word without its exception flags, SF, ES and B.
constexpr std::int32_t STATUS_WITHOUT_EXCEPTIONS = static_cast<std::int32_t>(0xFFFF7F00u);
// One shadow bit for each of the eight slots.
constexpr std::uint64_t SHADOW_BITS = 0xFFull << Tag::EXACT_INTEGER_SHIFT;
// The successor's refresh of the x87 part of the tag from the registers.
constexpr std::uint64_t REFRESH_X87 = std::uint64_t{1} << Tag::PENDING_UPDATE_SHIFT;
// Substitute rows: FRSTOR's registers (its address in temp1), FNSAVE (second table), FNSTENV.
constexpr std::uint32_t RESTORE_ROW = 75, SAVE_ROW = 29, STORE_ENVIRONMENT_ROW = 30;

Expression* constant(Delegate* delegate, std::int32_t value) { return MkI::constant32(delegate->ir(), value); }

// Clearing both stops the constructor from taking further instructions, so the one just built is
// the last of its block.
void endAfter(Delegate* delegate) {
  delegate->constructorContext->decoding = 0;
  delegate->constructorContext->extension = 0;
}

// The builders that change the rounding control plant the host's rounding-mode change,
// which the back end may not generate yet: then the interpreter answers.
bool roundingModeChangeGenerated(Delegate* delegate, Operands* handler) {
  if (generated({&typeid(X87SetRoundingModeExpr)})) return true;
  delegate->standIn(handler);
  return false;
}


// The value is zero-extended, so a 16-bit field arrives as 0 to 65535 and needs no mask. Offset 0
// uses the address as it is, without an add node.
Expression* field(Data* data, Expression* address, std::int32_t offset, std::uint32_t bits) {
  IR* const x = data->ir();
  return data->load(offset == 0 ? address : MkI::addImm32(x, address, offset), 0, bits, Data::ZERO_EXTEND);
}

}  // namespace

void initialise(Delegate* delegate, Operands* handler) {
  if (delegate->x87Prologue(handler) || !roundingModeChangeGenerated(delegate, handler)) return;
  Data* const data = delegate->dataManagement;
  data->storeRegister(REG_FPCW, constant(delegate, INITIAL_CONTROL_WORD));
  // The zero covers the status word only. TOP, the valid bits and the shadow bits live on the tag
  // and are cleared there by the next statement, which leaves TOP at 0 and all eight slots empty.
  delegate->flagManagement->setX87StatusWord(constant(delegate, 0));
  *delegate->currentTag &= ~(Tag::X87_STACK_FAULT | Tag::TOP_MASK | Tag::IN_USE_MASK | SHADOW_BITS);
  for (std::uint32_t id : {REG_FPIE, REG_FP_OPTR_OFFSET, REG_FP_OPTR_SEL, REG_FP_IPTR_OFFSET, REG_FP_IPTR_SEL,
                           REG_FP_LASTOPCODE})
    data->storeRegister(id, constant(delegate, 0));
  data->storeRegister(REG_FPTAG, constant(delegate, EMPTY_TAG_WORD));
  // The call names the unit but is not handed the control word, so REG_FPCW has to be stored
  // before it.
  delegate->plantRoundingModeChange(X86_FP_UNIT_X87);
}

void clearExceptions(Delegate* delegate, Operands* handler) {
  if (delegate->x87Prologue(handler)) return;
  // The instruction is built only as the first of a block. Anywhere else the block is closed in
  // front of it and nothing is emitted for it here.
  if (delegate->instructionCount != 0) {
    delegate->endBlockBeforeInstruction(handler->instruction);
    return;
  }
  QuarnFlagManagement* const flags = delegate->flagManagement;
  // A deferred FNSTSW AX must still see the exception flags, so it is made concrete before they
  // are cleared.
  flags->commitLazyFstswAx();
  *delegate->currentTag &= ~Tag::X87_STACK_FAULT;
  IR* const x = delegate->ir();
  // A status of 0x3881 becomes 0x3800: TOP 7 stays, while the invalid flag and ES go.
  flags->setX87StatusWord(MkI::andImm32(x, flags->buildX87StatusWord(), STATUS_WITHOUT_EXCEPTIONS));
  // The invalid flag is also held in a register of its own, which masking the word does not reach.
  delegate->dataManagement->storeRegister(REG_FPIE, constant(delegate, 0));
  endAfter(delegate);
}

void loadControlWord(Delegate* delegate, Operands* handler) {
  if (delegate->x87Prologue(handler)) return;
  // Tested before the position in the block, because the interpreter can take the instruction
  // wherever it stands.
  if (!roundingModeChangeGenerated(delegate, handler)) return;
  if (delegate->instructionCount != 0) {
    handler->decode();
    delegate->endBlockBeforeInstruction(handler->instruction);
    return;
  }
  Data* const data = delegate->dataManagement;
  data->storeRegister(REG_FPCW, field(data, handler->getAddress(), 0, 16));
  delegate->plantRoundingModeChange(X86_FP_UNIT_X87);
  endAfter(delegate);
}

// Nothing in the unit changes, so the block goes on after it; the store writes just the low 16
// bits of the register.
void storeControlWord(Delegate* delegate, Operands* handler) {
  if (delegate->x87Prologue(handler)) return;
  Data* const data = delegate->dataManagement;
  data->store(handler->getAddress(), 0, data->loadRegister(REG_FPCW, Data::NO_EXTENSION), 16);
}

void storeStatusWord(Delegate* delegate, Operands* handler) {
  if (!X87_FAST_FSTSW) {
    std::fprintf(stderr, "%s: implement me!\n", "irFstsw");
    std::exit(1);
  }
  if (delegate->x87Prologue(handler)) return;
  // Any kind other than integer memory means the AX form.
  const bool toAx = handler->getKind() != Operands::X87_INTEGER_MEMORY;
  if (toAx && X87_LAZY_FSTSW_AX && delegate->x87Is80Bit == 0) {
    // AX gets a placeholder zero and the tag records that the real status is still owed. Code that
    // changes the status or TOP has to call commitLazyFstswAx first, as stepTop and
    // clearExceptions do; otherwise AX would receive the later state.
    delegate->dataManagement->storeRegister(REG_AX, constant(delegate, 0));
    *delegate->currentTag |= Tag::FSTSW_PENDING;
    return;
  }
  handler->setValue(delegate->flagManagement->buildX87StatusWord());
}

// Reads the 28-byte environment of 32-bit protected mode, field by field, and spreads it over the
// registers. For FRSTOR a substitute row then loads the data registers.
void loadEnvironment(Delegate* delegate, Operands* handler, bool restore) {
  if (delegate->x87Prologue(handler)) return;
  if (!roundingModeChangeGenerated(delegate, handler)) return;
  Data* const data = delegate->dataManagement;
  IR* const x = delegate->ir();
  Expression* const address = handler->getAddress();
  data->storeRegister(REG_FPCW, MkI::andImm32(x, field(data, address, 0, 32), 0xFFFF));
  // Besides being stored whole, the status is split into the registers that hold single fields:
  // 0x3041 gives invalid flag 1, stack fault 1 and TOP 6.
  Expression* const status = field(data, address, 4, 32);
  delegate->flagManagement->setX87StatusWord(status);
  data->storeRegister(REG_FPIE, MkI::andImm32(x, status, 1));
  data->storeRegister(REG_FPSF, MkI::andImm32(x, MkI::shiftRight32(x, 1, status, 6), 1));
  data->storeRegister(REG_FP_STACK_TOP, MkI::andImm32(x, MkI::shiftRight32(x, 1, status, 11), 7));
  // The field is 32 bits wide in memory, but only its low half is the tag word.
  data->storeRegister(REG_FPTAG, MkI::andImm32(x, field(data, address, 8, 32), 0xFFFF));
  data->storeRegister(REG_FP_IPTR_OFFSET, field(data, address, 12, 32));
  data->storeRegister(REG_FP_IPTR_SEL, field(data, address, 16, 16));
  data->storeRegister(REG_FP_LASTOPCODE, field(data, address, 18, 16));
  data->storeRegister(REG_FP_OPTR_OFFSET, field(data, address, 20, 32));
  data->storeRegister(REG_FP_OPTR_SEL, MkI::andImm32(x, field(data, address, 24, 32), 0xFFFF));
  delegate->plantRoundingModeChange(X86_FP_UNIT_X87);
  // TOP, the valid bits and SF are the environment's from here on.
  endThroughRefreshedStack(delegate, 0xFF);
  // The successor keeps the model, as the interpreter does: under 64BIT_PLUS the block's end
  // must not leave the 80-bit model on the valid bits it had before (an emptied stack is
  // left by the blocks that follow).
  if (delegate->x87Is80Bit != 0 && isX87Precision64BitPlus()) *delegate->currentTag |= Tag::IN_USE_MASK;
  if (restore) {
    // The row is given the start of the whole image, the same address the environment was read
    // from, not that of the register area.
    data->storeRegister(REG_TEMP1, address);
    delegate->plantX87Row(0, RESTORE_ROW, static_cast<int>(RESTORE_ROW), handler->instruction);
  }
  endAfter(delegate);
}

void storeEnvironment(Delegate* delegate, Operands* handler, bool save) {
  if (delegate->x87Prologue(handler)) return;
  const std::uint32_t row = save ? SAVE_ROW : STORE_ENVIRONMENT_ROW;
  delegate->setupForX87Substitute(delegate->dataManagement, handler->instruction, static_cast<std::uint8_t>(row),
                                  handler);
  // The two rows lie in different tables: FNSAVE's in table 1, FNSTENV's in table 0. The set-up
  // call above has to use the same row number.
  delegate->plantX87Row(save ? 1 : 0, row, static_cast<int>(row), handler->instruction);
}

// Moves TOP without touching the valid bits or the registers, so each value stays in its slot and
// only its ST number changes.
void stepTop(Delegate* delegate, Operands* handler, std::uint32_t step) {
  if (delegate->x87Prologue(handler)) return;
  // A deferred FNSTSW AX keeps the TOP from before.
  delegate->flagManagement->commitLazyFstswAx();
  // The sum wraps modulo 8: a step of 1 takes TOP from 7 to 0, and a step of 7 moves it back by
  // one, from 0 to 7.
  const std::uint64_t top = (delegate->x87Top() + step) & 7;
  *delegate->currentTag = (*delegate->currentTag & ~Tag::TOP_MASK) | top << Tag::TOP_SHIFT;
  // C1 is cleared as the x87 defines; C0, C2 and C3 as the processors do.
  delegate->flagManagement->setX87StatusWord(constant(delegate, 0));
}

void freeRegister(Delegate* delegate, Operands* handler, bool pop) {
  if (delegate->x87Prologue(handler)) return;
  // The shadow bit goes together with the valid bit, so a value written to the slot later does not
  // inherit an old exact integer.
  const auto free = [delegate](std::uint32_t slot) {
    *delegate->currentTag &= ~((std::uint64_t{1} << (Tag::IN_USE_SHIFT + slot)) |
                               (std::uint64_t{1} << (Tag::EXACT_INTEGER_SHIFT + slot)));
  };
  // With TOP 5, ST(2) is slot 7. The slot is only marked empty; its stored value is not
  // overwritten.
  free(delegate->x87Slot(stackIndex(handler)));
  if (!pop) return;
  // The pop changes TOP, which a deferred FNSTSW AX must report as it was before.
  delegate->flagManagement->commitLazyFstswAx();
  // The pop frees ST(0) too, without the stack-fault test of a pop that reads it.
  free(delegate->x87Top());
  // Computed after the slot is freed, because x87Top reads the tag that the next statement
  // changes.
  const std::uint64_t top = (delegate->x87Top() + 1) & 7;
  *delegate->currentTag = (*delegate->currentTag & ~Tag::TOP_MASK) | top << Tag::TOP_SHIFT;
}

// The prologue is still needed for its own work; its answer does not matter, as nothing follows.
void nothing(Delegate* delegate, Operands* handler) { delegate->x87Prologue(handler); }

// Each bit of dropped names a slot whose shadow is given up: 0xFF drops all eight, 0x01 slot 0
// alone. Higher bits are masked off so that they cannot reach other parts of the tag. Any update
// already pending is replaced by the x87 refresh.
void endThroughRefreshedStack(Delegate* delegate, std::uint32_t dropped) {
  delegate->dataManagement->exitTagFromThread = 1;
  const std::uint64_t shadows = std::uint64_t{dropped & 0xFF} << Tag::EXACT_INTEGER_SHIFT;
  *delegate->currentTag = (*delegate->currentTag & ~(Tag::PENDING_UPDATE_MASK | shadows)) | REFRESH_X87;
}

}  // namespace irx87
