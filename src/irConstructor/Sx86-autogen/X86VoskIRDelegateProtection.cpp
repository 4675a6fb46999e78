/*
 * Builds IR for far-pointer loads, bounds checks, access-rights and segment-verification queries,
 * and the requested-privilege adjustment. Far-pointer loads and bounds checks first pass through
 * one helper that decodes the operand and rejects the register form. Bounds checks and segment
 * queries build no comparison here: they put their arguments in the temporaries from REG_TEMP1 up
 * and then plant a call to a runtime substitute, so the temporaries must be filled before the
 * call. Far-pointer loads and the privilege adjustment are built inline and write their result
 * back through the operand handler.
 */
#include "irConstructor/Sx86-autogen/X86VoskIRDelegateProtection.h"

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86-autogen/X86VoskIRDelegateSystem.h"
#include "irConstructor/Sx86/SegmentRegisterLoad.h"
#include "irConstructor/Sx86/X86IntegerBuilderSupport.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace irprotection {

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

// The privilege level the subject runs at, as the segment queries see it.
constexpr std::uint32_t SUBJECT_PRIVILEGE = 3;
constexpr std::uint32_t SELECTOR_BITS = 16;

// The segment-based address of the memory operand in descriptor `index`, or null (after
// planting the illegal instruction) for a register operand.
Expression* memoryOperand(Delegate* delegate, Operands* handler, std::uint32_t index) {
  // Decoding comes first because the form and the operand's address expression are read from the
  // handler right after it.
  handler->decode();
  if (handler->form != Operands::MEMORY_FORM) {
    delegate->irIllegal(handler->instruction);
    // Callers must return on null without building anything more, since the illegal instruction is
    // already planted.
    return nullptr;
  }
  return delegate->dataManagement->operandSegmentBase(handler->instruction, handler->operands[index].expression);
}

}  // namespace

void loadFarPointer(Delegate* delegate, Operands* handler, std::uint32_t segment, std::uint32_t bits) {
  Expression* address = memoryOperand(delegate, handler, 1);
  if (address == nullptr) return;
  X86DataManagement* data = delegate->dataManagement;
  Expression* offset = data->load(address, 0, bits, X86DataManagement::NO_EXTENSION);
  // The selector follows the offset directly: at address + 4 for a 32-bit offset, at address + 2
  // for a 16-bit one.
  Expression* selector = data->load(MkI::addImm32(delegate->ir(), address, static_cast<std::int32_t>(bits / 8)), 0,
                                    SELECTOR_BITS, X86DataManagement::ZERO_EXTEND);
  delegate->noteSegmentLoad(segment, selector);
  // The G register's old value is read before the segment register is written, because the final
  // write needs both it and the new offset to choose from.
  Expression* before = data->loadRegister(Operands::generalRegister(handler->operands[0].reg, bits),
                                          X86DataManagement::NO_EXTENSION);
  storeSegmentRegister(delegate->operandContext, segment, selector);
  handler->setValue(keptIfRefused(delegate->operandContext, before, offset));
}

void checkBounds(Delegate* delegate, Operands* handler, std::uint32_t bits) {
  Expression* address = memoryOperand(delegate, handler, 0);
  if (address == nullptr) return;
  X86DataManagement* data = delegate->dataManagement;
  // Word operands are widened with their sign so that 32-bit values keep their order: an index of
  // 0xFFFF becomes 0xFFFFFFFF, still -1.
  const std::uint32_t extension = bits == 16 ? X86DataManagement::SIGN_EXTEND : X86DataManagement::NO_EXTENSION;
  // Adding the register number relies on the register IDs running in x86 encoding order from
  // REG_AX and from REG_EAX.
  Expression* index = bits == 16 ? data->loadRegister(REG_AX + handler->operands[1].reg, extension)
                                 : data->loadRegister(REG_EAX + handler->operands[1].reg, extension);
  Expression* lower = data->load(address, 0, bits, extension);
  // The bounds are adjacent, so the upper one lies 2 bytes after the lower in the word form and 4
  // in the doubleword form.
  Expression* upper =
      data->load(MkI::addImm32(delegate->ir(), address, static_cast<std::int32_t>(bits / 8)), 0, bits, extension);
  data->storeRegister(REG_TEMP1, index);
  data->storeRegister(REG_TEMP2, lower);
  data->storeRegister(REG_TEMP3, upper);
  data->storeRegister(REG_TEMP4, irsystem::constant(delegate, handler->instruction->start));
  handler->instruction->segmentUse = 1;
  data->plantSubstituteCall(&subst_Bound, handler->instruction);
}

void loadAccessRights(Delegate* delegate, Operands* handler, std::uint32_t sizeCode) {
  X86DataManagement* data = delegate->dataManagement;
  data->storeRegister(REG_TEMP1, irsystem::constant(delegate, SUBJECT_PRIVILEGE));
  data->storeRegister(REG_TEMP2, irsystem::selectorOperand(delegate, handler, 1));
  data->storeRegister(REG_TEMP3, irsystem::constant(delegate, handler->operands[0].reg));
  data->storeRegister(REG_TEMP4, irsystem::constant(delegate, sizeCode));
  handler->instruction->segmentUse = 1;
  data->plantSubstituteCall(&subst_loadSegmentAccessRights, handler->instruction);
  delegate->flagManagement->recordOperandlessEntry(lazykind::RECTIFIED);
}

void verifySegment(Delegate* delegate, Operands* handler, std::uint32_t write) {
  // The selector is operand 0 here but operand 1 in LAR, whose operand 0 is the destination
  // register.
  plantVerifySegmentAccess(delegate, handler->instruction, irsystem::selectorOperand(delegate, handler, 0), write);
}

void plantVerifySegmentAccess(Delegate* delegate, Operands::Record* record, Expression* selector, std::uint32_t write) {
  X86DataManagement* data = delegate->dataManagement;
  data->storeRegister(REG_TEMP1, irsystem::constant(delegate, SUBJECT_PRIVILEGE));
  data->storeRegister(REG_TEMP2, selector);
  data->storeRegister(REG_TEMP3, irsystem::constant(delegate, write));
  record->segmentUse = 1;
  data->plantSubstituteCall(&subst_verifySegmentAccess, record);
  delegate->flagManagement->recordOperandlessEntry(lazykind::RECTIFIED);
}

void adjustRequestedPrivilege(Delegate* delegate, Operands* handler) {
  Expression* source = handler->getValue();
  Expression* destination = irsystem::selectorOperand(delegate, handler, 0);
  // With a destination RPL of 1 and a source RPL of 3 the selector written back has RPL 3; with 3
  // and 1 it is written back unchanged.
  handler->setValue(delegate->arplResult(source, destination));
  // The entry compares the destination's RPL (operand A) with the source's (B).
  integerbuilders::recordLazyFlags(delegate, handler, source, destination, lazykind::ARPL);
}

}  // namespace irprotection
