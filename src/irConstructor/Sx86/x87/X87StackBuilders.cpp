#include "irConstructor/Sx86/X87StackBuilders.h"

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X87MemoryBuilders.h"
#include "irConstructor/Sx86/x87/IRFloatingPointAdapters.h"
#include "irConstructor/Sx86/x87/X87BuilderSupport.h"
#include "irManager/common-autogen/IRNodeClasses.h"

namespace irx87 {

namespace {

typedef GenericExpressionInterface GEI;

bool registerForm(Operands* handler) {
  const std::uint32_t kind = handler->getKind();
  return kind == Operands::X87_READ_REGISTER || kind == Operands::X87_READ_WRITE_REGISTER;
}

// The substitute rows of the memory forms: a float operand (the second table's row for a
// single), an integer one (the second table's row for a word).
struct MemoryRows {
  std::uint32_t real, integer;
};
MemoryRows memoryRows(Arithmetic operation, bool reversed) {
  switch (operation) {
    case ADD: return {49, 52};
    case MULTIPLY: return {50, 51};
    case SUBTRACT: return reversed ? MemoryRows{57, 62} : MemoryRows{55, 72};
    case DIVIDE: return reversed ? MemoryRows{64, 61} : MemoryRows{58, 63};
  }
  return {0, 0};
}

// The double-model classes compute() builds besides the operation.
#define NAN_CLASSES &typeid(X87StatusCompareExpr), &typeid(X87ConditionalMoveExpr), &typeid(ExtendedConstExpr)

// The operation in the block's model. In the double model a NaN it makes of two ordered
// operands is the x87's indefinite (negative) where the host's is positive; a NaN operand's
// passes through.
Expression* compute(Delegate* delegate, Arithmetic operation, Expression* a, Expression* b) {
  typedef GenericExpressionInterfaceIRMkI MkI;
  constexpr std::uint32_t INDEFINITE = 7, DOUBLE_KIND = 4, UNORDERED = 2;
  IR* const x = delegate->ir();
  const FpPrecisionCode code = precision(delegate);
  Expression* result = nullptr;
  switch (operation) {
    case ADD: result = adaptFpAdd(x, code, a, b); break;
    case SUBTRACT: result = adaptFpSubtract(x, code, a, b); break;
    case MULTIPLY: result = adaptFpMultiply(x, code, a, b); break;
    case DIVIDE: result = adaptFpDivide(x, code, a, b); break;
  }
  if (delegate->x87Is80Bit != 0) return result;
  // Compare codes: bit 1 set when unordered.
  Expression* const made = MkI::andImm32(
      x, MkI::and32(x, GEI::createX87StatusCompareExpr(x, result, result),
                    MkI::xorImm32(x, GEI::createX87StatusCompareExpr(x, a, b), UNORDERED)),
      UNORDERED);
  return GEI::createX87ConditionalMoveExpr(x, made, result, GEI::createExtendedConstExpr(x, INDEFINITE, DOUBLE_KIND));
}

}  // namespace

void arithmetic(Delegate* delegate, Operands* handler, Arithmetic operation, bool reversed, bool pop) {
  if (!registerForm(handler)) {
    // ST(0) op memory: inline on doubles where the conversion is generated, else through the
    // operation's substitute routine, which serves both models.
    if (!modelGenerated(delegate, {sourceClass(handler)})) {
      if (!stackInOrder(delegate, handler, {0}, false)) return;
      const MemoryRows rows = memoryRows(operation, reversed);
      delegate->x87Substitute(
          static_cast<int>(handler->getKind() == Operands::X87_INTEGER_MEMORY ? rows.integer : rows.real), handler);
      return;
    }
    if (!buildsInline(delegate, handler, {0}, false, {sourceClass(handler), NAN_CLASSES})) return;
    Expression* const st0 = readStack(delegate, 0);
    Expression* const other = sourceOperand(delegate, handler);
    replaceTop(delegate, compute(delegate, operation, reversed ? other : st0, reversed ? st0 : other));
    return;
  }
  const std::uint32_t i = stackIndex(handler);
  if (!buildsInline(delegate, handler, {0, i}, false, {NAN_CLASSES})) return;
  Expression* const st0 = readStack(delegate, 0);
  Expression* const other = readStack(delegate, i);
  Expression* const result = compute(delegate, operation, reversed ? other : st0, reversed ? st0 : other);
  writeStack(delegate, handler->getKind() == Operands::X87_READ_WRITE_REGISTER ? i : 0, result);
  if (pop) delegate->x87PopOnTag();
}

void loadStackRegister(Delegate* delegate, Operands* handler) {
  const std::uint32_t i = stackIndex(handler);
  if (!buildsInline(delegate, handler, {i}, true, {})) return;
  const IntegerShadow shadow = readShadow(delegate, delegate->x87Slot(i));
  const bool overflow = delegate->x87SlotValid(delegate->x87Slot(7));
  push(delegate, readStack(delegate, i));
  if (!overflow) writeShadow(delegate, delegate->x87Top(), shadow);
}

void exchange(Delegate* delegate, Operands* handler) {
  const std::uint32_t i = stackIndex(handler);
  if (!buildsInline(delegate, handler, {0, i}, false, {})) return;
  bool underflow = false;
  // Each exact integer travels with its value.
  const IntegerShadow otherShadow = readShadow(delegate, delegate->x87Slot(i));
  const IntegerShadow st0Shadow = readShadow(delegate, delegate->x87Top());
  Expression* const other = readStack(delegate, i);
  Expression* const st0 = readStack(delegate, 0, &underflow);
  writeStack(delegate, 0, other);
  writeStack(delegate, i, st0, underflow);
  writeShadow(delegate, delegate->x87Top(), otherShadow);
  writeShadow(delegate, delegate->x87Slot(i), st0Shadow);
  setC1(delegate, 0);
}

void storeStackRegister(Delegate* delegate, Operands* handler, bool pop) {
  if (handler->getKind() != Operands::X87_READ_WRITE_REGISTER) {
    storeTop(delegate, handler, pop);
    return;
  }
  if (!buildsInline(delegate, handler, {0}, false, {})) return;
  const IntegerShadow shadow = readShadow(delegate, delegate->x87Top());
  writeStack(delegate, stackIndex(handler), readStack(delegate, 0));
  writeShadow(delegate, delegate->x87Slot(stackIndex(handler)), shadow);
  if (pop) delegate->x87PopOnTag();
}

void changeSign(Delegate* delegate, Operands* handler, bool negate) {
  if (!buildsInline(delegate, handler, {0}, false, {})) return;
  IR* const x = delegate->ir();
  Expression* const st0 = readStack(delegate, 0);
  Expression* changed = nullptr;
  if (delegate->x87Is80Bit != 0)
    changed = negate ? GEI::createNegExtendedExpr(x, st0) : GEI::createAbsExtendedExpr(x, st0);
  else
    changed = negate ? GEI::createNegDoubleExpr(x, st0) : GEI::createAbsDoubleExpr(x, st0);
  // C1 stays, as in the interpreter and on the platform.
  writeStack(delegate, 0, changed);
}

}  // namespace irx87
