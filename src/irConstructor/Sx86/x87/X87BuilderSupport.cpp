/*
 * Resolves x87 stack operands to register-file slots while a block is translated. TOP, the valid
 * bits and the shadow bits are taken from the delegate's current tag, so they describe the point
 * reached in translation, not run time. A builder first asks buildsInline or stackInOrder and goes
 * on only when the answer is true; on false the instruction has already been dealt with. It then
 * reads its operands before it writes or pushes, since a push renumbers the stack.
 */
#include "irConstructor/Sx86/x87/X87BuilderSupport.h"

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace irx87 {

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

std::uint64_t shadowBit(std::uint32_t slot) { return std::uint64_t{1} << (Tag::EXACT_INTEGER_SHIFT + slot); }
// A slot's exact integer takes two consecutive 32-bit registers: slot 3 uses REG_FP_INT_0_L + 6
// and + 7.
std::uint32_t shadowRegister(std::uint32_t slot) { return REG_FP_INT_0_L + 2 * slot; }
// The bit alone is not enough: in the 80-bit model, or once the slot is empty, a shadow bit still
// set on the tag is ignored.
bool keepsShadow(Delegate* delegate, std::uint32_t slot) {
  return delegate->x87Is80Bit == 0 && delegate->x87SlotValid(slot) && (*delegate->currentTag & shadowBit(slot)) != 0;
}

bool isRegisterForm(std::uint32_t kind) {
  return kind == Operands::X87_READ_REGISTER || kind == Operands::X87_READ_WRITE_REGISTER;
}

}  // namespace

// The low three bits are the index, so a ModRM byte of 0xCB names ST(3).
std::uint32_t stackIndex(Operands* handler) { return handler->instruction->modRMByte() & 7u; }

bool generated(std::initializer_list<const std::type_info*> classes) {
  for (const std::type_info* nodeClass : classes)
    if (!FrontEndLinks::nodeClassGenerated(*nodeClass)) return false;
  return true;
}

// In the 80-bit model the caller's list is not looked at: a single class missing from the fixed
// list below turns away every inline form.
bool modelGenerated(Delegate* delegate, std::initializer_list<const std::type_info*> doubleClasses) {
  if (delegate->x87Is80Bit == 0) return generated(doubleClasses);
  // The 80-bit nodes are lowered in place into these before code generation.
  return generated({&typeid(AddExtendedCallExpr), &typeid(SubExtendedCallExpr), &typeid(MulExtendedCallExpr),
                    &typeid(DivExtendedCallExpr), &typeid(NegExtendedLoweredExpr), &typeid(AbsExtendedLoweredExpr),
                    &typeid(CompareExtendedLoweredExpr), &typeid(ExtendedConstLowerExpr),
                    &typeid(ExtendedShiftLoweredExpr), &typeid(ConvertInt32ToExtendedLoweredExpr),
                    &typeid(ConvertInt64ToExtendedCallExpr), &typeid(ConvertSingleToExtendedLoweredExpr),
                    &typeid(ConvertDoubleToExtendedLoweredExpr), &typeid(ConvertExtendedToInt32CallExpr),
                    &typeid(ConvertExtendedToInt64CallExpr), &typeid(ConvertExtendedToSingleCallExpr),
                    &typeid(ConvertExtendedToDoubleCallExpr)});
}

FpPrecisionCode precision(Delegate* delegate) {
  return delegate->x87Is80Bit != 0 ? FP_PRECISION_EXTENDED : FP_PRECISION_DOUBLE;
}

bool buildsInline(Delegate* delegate, Operands* handler, std::initializer_list<std::uint32_t> reads, bool pushes,
                  std::initializer_list<const std::type_info*> classes) {
  if (delegate->x87Prologue(handler)) return false;
  // ST(7) is the slot below TOP, counted modulo 8: with TOP 3 it is slot 2. If it is valid, the
  // push would overflow.
  bool faults = pushes && delegate->x87SlotValid(delegate->x87Slot(7));
  for (std::uint32_t i : reads) faults = faults || !delegate->x87SlotValid(delegate->x87Slot(i));
  // A stack fault known at translation does not rule out inline code; it only adds the constant of
  // the indefinite value to the classes needed.
  if (!modelGenerated(delegate, classes) || (faults && !modelGenerated(delegate, {&typeid(ExtendedConstExpr)}))) {
    delegate->standIn(handler);
    return false;
  }
  return true;
}

Expression* readStack(Delegate* delegate, std::uint32_t i, bool* underflow) {
  bool ignored = false;
  X86DataManagement* const data = delegate->dataManagement;
  return data->loadX87Register(data->getX87StackRegister(i), underflow != nullptr ? underflow : &ignored);
}

void writeStack(Delegate* delegate, std::uint32_t i, Expression* value, bool forceFault) {
  X86DataManagement* const data = delegate->dataManagement;
  data->storeX87Register(data->getX87StackRegister(i), value, forceFault, false);
}

void push(Delegate* delegate, Expression* value) {
  X86DataManagement* const data = delegate->dataManagement;
  // Tested before the push, which makes this same slot valid and would hide the difference.
  const bool overflow = delegate->x87SlotValid(delegate->x87Slot(7));
  // The store names the slot as ST(7) because TOP has not moved yet; after x87PushOnTag the same
  // slot is ST(0).
  data->storeX87Register(data->getX87StackRegister(7), value, false, true);
  delegate->x87PushOnTag();
  setC1(delegate, overflow ? 1 : 0);
  // Written only on overflow, so that a push without a fault leaves an invalid flag raised earlier
  // in place.
  if (overflow) data->storeRegister(REG_FPIE, MkI::constant32(delegate->ir(), 1));
}

// TOP would end where it started, so a single store to ST(0) does for both steps and the tag's TOP
// is not touched.
void replaceTop(Delegate* delegate, Expression* value) { writeStack(delegate, 0, value); }

void setC1(Delegate* delegate, std::int32_t value) {
  delegate->flagManagement->setX87C1(MkI::constant32(delegate->ir(), value));
}

// The words stay null when no shadow is kept, so callers must look at kept first. To exchange two
// slots, read both shadows before writing either.
IntegerShadow readShadow(Delegate* delegate, std::uint32_t slot) {
  IntegerShadow shadow = {false, {nullptr, nullptr}};
  if (!keepsShadow(delegate, slot)) return shadow;
  shadow.kept = true;
  for (std::uint32_t k = 0; k < 2; ++k)
    shadow.words[k] = delegate->dataManagement->loadRegister(shadowRegister(slot) + k, X86DataManagement::NO_EXTENSION);
  return shadow;
}

// The words go in before the tag bit is set; a shadow that is not kept changes neither the
// registers nor the tag.
void writeShadow(Delegate* delegate, std::uint32_t slot, const IntegerShadow& shadow) {
  if (!shadow.kept) return;
  for (std::uint32_t k = 0; k < 2; ++k) delegate->dataManagement->storeRegister(shadowRegister(slot) + k, shadow.words[k]);
  *delegate->currentTag |= shadowBit(slot);
}

bool topHasShadow(Delegate* delegate) { return keepsShadow(delegate, delegate->x87Top()); }

Expression* sourceOperand(Delegate* delegate, Operands* handler) {
  const std::uint32_t kind = handler->getKind();
  if (isRegisterForm(kind)) return readStack(delegate, stackIndex(handler));
  // The source size tells the load how wide the integer is.
  if (kind == Operands::X87_INTEGER_MEMORY)
    return delegate->dataManagement->loadFP(handler->getAddress(), 0, handler->getSourceSize());
  return handler->getFloatValue();
}

const std::type_info* sourceClass(Operands* handler) {
  return handler->getKind() == Operands::X87_INTEGER_MEMORY ? &typeid(ConvertInt32ToDoubleExpr) : &typeid(AddDoubleExpr);
}

// Makes the same stack test as buildsInline, but here a fault always sends the instruction to the
// interpreter.
bool stackInOrder(Delegate* delegate, Operands* handler, std::initializer_list<std::uint32_t> reads, bool pushes) {
  if (delegate->x87Prologue(handler)) return false;
  bool faults = pushes && delegate->x87SlotValid(delegate->x87Slot(7));
  for (std::uint32_t i : reads) faults = faults || !delegate->x87SlotValid(delegate->x87Slot(i));
  if (faults) {
    delegate->standIn(handler);
    return false;
  }
  return true;
}

}  // namespace irx87
