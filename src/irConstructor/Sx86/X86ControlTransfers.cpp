// The delegate's control transfers: offsets and addresses beside the CS base, and the far
// jumps, calls and returns, which load CS and end the block.
#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/SegmentRegisterLoad.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

constexpr std::uint32_t CODE_SEGMENT = 1;
constexpr std::int32_t OFFSET16 = 0xFFFF;
// The bits of a selector beyond its requested privilege level: none set names no descriptor.
constexpr std::int32_t NULL_SELECTOR_BITS = 0xFFFC;

Expression* constant(IR* ir, std::uint32_t value) { return MkI::constant32(ir, static_cast<std::int32_t>(value)); }

}  // namespace

Expression* X86VoskIRDelegate::codeSegmentOffset(Expression* address) {
  dataManagement->tagMask &= ~Tag::CS_BASE;
  if ((*currentTag & Tag::CS_BASE) == 0) return address;
  return MkI::sub32(ir(), address, dataManagement->loadRegister(REG_CS_BASE, X86DataManagement::NO_EXTENSION));
}

Expression* X86VoskIRDelegate::codeSegmentAddress(Expression* offset) {
  return dataManagement->addSegmentBase(offset, REG_CS);
}

void X86VoskIRDelegate::farTransfer(Expression* selector, Expression* offset) {
  IR* const x = ir();
  X86DataManagement* const data = dataManagement;
  if (folding::isConstant(selector) && folding::immediate(selector) == FLAT_CODE_SELECTOR) {
    // The flat code segment: base 0, 32-bit code.
    *currentTag &= ~(Tag::CS_BASE | Tag::CODE16);
    data->storeRegister(REG_CS, selector);
    data->storeRegister(REG_CS_BASE, constant(x, 0));
    data->endBlockWithJump(instruction, offset);
    return;
  }
  data->noExtension = 1;
  storeSegmentRegister(operandContext, CODE_SEGMENT, selector);
  data->endBlockWithJump(instruction,
                         MkI::add32(x, offset, data->loadRegister(REG_CS_BASE, X86DataManagement::NO_EXTENSION)));
}

bool X86VoskIRDelegate::checkFarTarget(Expression* selector) {
  IR* const x = ir();
  X86DataManagement* const data = dataManagement;
  const bool known = folding::isConstant(selector);
  if (known && (folding::immediate(selector) & NULL_SELECTOR_BITS) != 0) return true;
  Expression* refused = known ? constant(x, 1) : MkI::eqImm32(x, MkI::andImm32(x, selector, NULL_SELECTOR_BITS), 0);
  if (!known) operandContext->segmentLoadRefused = refused;
  data->storeRegister(REG_TEMP3, known ? refused : MkI::select32(x, refused, constant(x, 1), constant(x, 0)));
  data->storeRegister(REG_TEMP4, constant(x, instruction->start));
  data->plantSubstituteCall(&subst_FarTransferCheck, instruction);
  return !known;
}

void X86VoskIRDelegate::farJump(Expression* selector, Expression* offset) {
  if (checkFarTarget(selector)) farTransfer(selector, offset);
}

namespace {

// A far CALL's item at the slot below `pointer`; where the call is refused the slot keeps
// what it held.
Expression* pushItem(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, std::uint32_t bits,
                     Expression* pointer, Expression* value) {
  X86DataManagement* const data = delegate->dataManagement;
  if (delegate->operandContext->segmentLoadRefused != nullptr) {
    Expression* slot = data->wrapStackPointer(MkI::addImm32(delegate->ir(), pointer, -static_cast<std::int32_t>(bits / 8)));
    Expression* after = nullptr;
    value = keptIfRefused(delegate->operandContext, data->loadStackValue(bits, slot, &after), value);
  }
  return delegate->pushAt(handler, bits, pointer, value);
}

}  // namespace

// Both items are stored before the stack pointer is written, once.
void X86VoskIRDelegate::farCall32(OH_BaseClass32* handler, Expression* selector, Expression* offset) {
  if (!checkFarTarget(selector)) return;
  Expression* code = dataManagement->loadRegister(REG_CS, X86DataManagement::NO_EXTENSION);
  Expression* before = stackPointer();
  Expression* pointer = pushItem(this, handler, 32, before, code);
  pointer = pushItem(this, handler, 32, pointer, codeSegmentOffset(constant(ir(), handler->instruction->cursor)));
  writeStackPointer(keptIfRefused(operandContext, before, pointer));
  farTransfer(selector, offset);
}

void X86VoskIRDelegate::farCall16(OH_BaseClass32* handler, Expression* selector, Expression* offset) {
  if (!checkFarTarget(selector)) return;
  IR* const x = ir();
  Expression* code = dataManagement->loadRegister(REG_CS, X86DataManagement::NO_EXTENSION);
  Expression* before = stackPointer();
  Expression* pointer = pushItem(this, handler, 16, before, code);
  Expression* back = MkI::andImm32(x, codeSegmentOffset(constant(x, handler->instruction->cursor)), OFFSET16);
  pointer = pushItem(this, handler, 16, pointer, back);
  writeStackPointer(keptIfRefused(operandContext, before, pointer));
  farTransfer(selector, MkI::andImm32(x, offset, OFFSET16));
}

// Offset and selector are popped before the stack pointer is written, once, past both and
// the released bytes; only the low 16 bits of a 32-bit selector item count. A null CS item
// (selectors 0-3) cannot be returned to: the stack pointer and CS keep their values, and the
// check at the block's end raises the general-protection fault at the instruction.
void X86VoskIRDelegate::farReturn(OH_BaseClass32* handler, std::uint32_t release) {
  IR* const x = ir();
  X86DataManagement* const data = dataManagement;
  const std::uint32_t bits = operandSize32(handler->instruction) ? 32 : 16;
  Expression* before = stackPointer();
  Expression* pointer = nullptr;
  Expression* offset = popFrom(handler, bits, before, &pointer);
  Expression* selector = MkI::andImm32(x, popFrom(handler, bits, pointer, &pointer), OFFSET16);
  if (release != 0) pointer = data->wrapStackPointer(MkI::addImm32(x, pointer, static_cast<std::int32_t>(release)));
  Expression* refused = MkI::eqImm32(x, MkI::andImm32(x, selector, NULL_SELECTOR_BITS), 0);
  data->storeRegister(REG_TEMP3, MkI::select32(x, refused, constant(x, 1), constant(x, 0)));
  data->storeRegister(REG_TEMP4, constant(x, handler->instruction->start));
  data->plantSubstituteCall(&subst_FarReturnCheck, handler->instruction);
  writeStackPointer(MkI::select32(x, refused, before, pointer));
  Expression* kept = data->loadRegister(REG_CS, X86DataManagement::NO_EXTENSION);
  farTransfer(MkI::select32(x, refused, kept, selector), offset);
}

std::uint32_t X86VoskIRDelegate::noteSegmentLoad(std::uint32_t segment, Expression* selector) {
  checkSegmentRegisterLoad(operandContext, segment, selector);
  return 1;
}
