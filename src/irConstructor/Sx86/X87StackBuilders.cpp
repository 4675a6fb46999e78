/*
 * Builds IR for the x87 instructions on stack registers, as operations on host doubles. The
 * register forms first ask inline_ whether to go on; after a false answer the builder must plant
 * nothing more. Operands are then read as expressions through readStack, combined, and written
 * back through writeStack. Stack indexes count from the TOP in force at the time, so the reads and
 * writes come before the push or pop that moves it.
 */
#include "irConstructor/Sx86/X87StackBuilders.h"

#include "irConstructor/Sx86/IRFloatingPointAdapters.h"
#include "irConstructor/Sx86/QuarnFlagManagement.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/GenericExpressionInterfaceIRMkI.h"

namespace irx87 {

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

// The stack index the ModRM byte names.
std::uint32_t stackIndex(Operands* handler) { return handler->instruction->modRMByte() & 7u; }

// Whether the builder goes on inline: the common start, then the model and operand kinds
// built here, with the registers it reads holding values (and slot `pushInto` free when
// asked). Otherwise the instruction is left to the interpreter.
bool inline_(Delegate* delegate, Operands* handler, std::uint32_t read, std::uint32_t other, bool pushes) {
  if (delegate->x87Prologue(handler)) return false;
  const std::uint32_t kind = handler->getKind();
  const bool registerForm = kind == Operands::X87_READ_REGISTER || kind == Operands::X87_READ_WRITE_REGISTER ||
                            kind == Operands::X87_OTHER;
  // Index 7 is the slot just below TOP, since indexes wrap at 8: with TOP 3 it is slot 2, which
  // must be empty for a push.
  const bool faults = !delegate->x87SlotValid(delegate->x87Slot(read)) ||
                      !delegate->x87SlotValid(delegate->x87Slot(other)) ||
                      (pushes && delegate->x87SlotValid(delegate->x87Slot(7)));
  if (delegate->x87Is80Bit != 0 || !registerForm || faults) {
    delegate->standIn(handler);
    return false;
  }
  return true;
}

Expression* readStack(Delegate* delegate, std::uint32_t i) {
  // The flag can be dropped because inline_ has already turned away instructions whose source
  // slots are empty.
  bool underflow = false;
  X86DataManagement* const data = delegate->dataManagement;
  return data->loadX87Register(data->getX87StackRegister(i), &underflow);
}

void writeStack(Delegate* delegate, std::uint32_t i, Expression* value) {
  X86DataManagement* const data = delegate->dataManagement;
  data->storeX87Register(data->getX87StackRegister(i), value, false, false);
}

void clearC1(Delegate* delegate) { delegate->flagManagement->setX87C1(MkI::constant32(delegate->ir(), 0)); }

}  // namespace

void arithmetic(Delegate* delegate, Operands* handler, Arithmetic operation, bool reversed, bool pop) {
  const std::uint32_t i = stackIndex(handler);
  if (!inline_(delegate, handler, 0, i, false)) return;
  IR* const x = delegate->ir();
  Expression* const st0 = readStack(delegate, 0);
  Expression* const other = readStack(delegate, i);
  // With ST(0) = 2 and ST(i) = 5, SUBTRACT gives -3, or 3 when reversed.
  Expression* const a = reversed ? other : st0;
  Expression* const b = reversed ? st0 : other;
  Expression* result = nullptr;
  switch (operation) {
    case ADD: result = adaptFpAdd(x, FP_PRECISION_DOUBLE, a, b); break;
    case SUBTRACT: result = adaptFpSubtract(x, FP_PRECISION_DOUBLE, a, b); break;
    case MULTIPLY: result = adaptFpMultiply(x, FP_PRECISION_DOUBLE, a, b); break;
    case DIVIDE: result = adaptFpDivide(x, FP_PRECISION_DOUBLE, a, b); break;
  }
  // Storing comes before the pop, since i counts from the old TOP and would name another slot
  // afterwards.
  writeStack(delegate, handler->getKind() == Operands::X87_READ_WRITE_REGISTER ? i : 0, result);
  if (pop) delegate->x87PopOnTag();
}

void loadStackRegister(Delegate* delegate, Operands* handler) {
  const std::uint32_t i = stackIndex(handler);
  if (!inline_(delegate, handler, i, i, true)) return;
  // ST(i) is copied to index 7 while the old TOP still holds; the push then makes that slot ST(0).
  writeStack(delegate, 7, readStack(delegate, i));
  delegate->x87PushOnTag();
  clearC1(delegate);
}

void exchange(Delegate* delegate, Operands* handler) {
  const std::uint32_t i = stackIndex(handler);
  if (!inline_(delegate, handler, 0, i, false)) return;
  Expression* const st0 = readStack(delegate, 0);
  Expression* const other = readStack(delegate, i);
  // Both values were read before either write, so ST(0)'s old value is not lost; with i = 0 the
  // register gets its own value back.
  writeStack(delegate, 0, other);
  writeStack(delegate, i, st0);
  clearC1(delegate);
}

void storeStackRegister(Delegate* delegate, Operands* handler, bool pop) {
  if (handler->getKind() != Operands::X87_READ_WRITE_REGISTER) {
    if (!delegate->x87Prologue(handler)) delegate->standIn(handler);
    return;
  }
  if (!inline_(delegate, handler, 0, 0, false)) return;
  // Only ST(0) was checked, as the destination may be empty: it is written, not read.
  writeStack(delegate, stackIndex(handler), readStack(delegate, 0));
  if (pop) delegate->x87PopOnTag();
}

void changeSign(Delegate* delegate, Operands* handler, bool negate) {
  if (!inline_(delegate, handler, 0, 0, false)) return;
  IR* const x = delegate->ir();
  Expression* const st0 = readStack(delegate, 0);
  writeStack(delegate, 0, negate ? GEI::createNegDoubleExpr(x, st0) : GEI::createAbsDoubleExpr(x, st0));
  clearC1(delegate);
}

}  // namespace irx87
