#include "irConstructor/Sx86/X87MemoryBuilders.h"

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/x87/X87BuilderSupport.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "x86Facts/X87ConstantTable.h"

namespace irx87 {

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

constexpr std::uint32_t POP = 128;
// Substitute rows (the second table holds the m32fp and m16int forms under the same rows).
constexpr std::uint32_t LOAD_EXTENDED = 8, STORE_EXTENDED = 18, LOAD_INTEGER64 = 25, STORE_INTEGER64 = 26,
                        LOAD_DECIMAL = 27, STORE_DECIMAL = 28, LOAD_REAL = 40, STORE_REAL = 41, LOAD_INTEGER = 46,
                        STORE_INTEGER = 48;
constexpr std::uint32_t SECOND_TABLE = 1;

// The significand width storeFP and loadFP take for a float of `bits`.
X86SizeType floatFormat(std::uint32_t bits) { return bits == 32 ? 23 : bits == 64 ? 52 : 63; }

// Under the 64BIT_PLUS precision a double-model block ends in front of an 80-bit load, which
// the next block, in the 80-bit model, translates again.
bool switchesTo80Bit(Delegate* delegate, Operands* handler) {
  if (delegate->x87Is80Bit != 0 || !isX87Precision64BitPlus()) return false;
  handler->decode();
  delegate->plantSwitchTo80BitMode(handler->instruction);
  return true;
}

// An 80-bit constant as the rounding control at this point of the block rounds it: one unit
// of the last place toward the exact value's side when the control points that way.
Expression* roundedByControl(Delegate* delegate, Expression* nearest, const X87Constant80& constant) {
  if (constant.exactSide == 0) return nearest;
  IR* const x = delegate->ir();
  Expression* const control = MkI::andImm32(
      x, MkI::shiftRight32(x, 1, delegate->dataManagement->loadRegister(REG_FPCW, X86DataManagement::NO_EXTENSION), 10),
      3);
  // Above: only rounding up (2) steps; below: rounding down (1) and toward zero (3).
  Expression* const steps = constant.exactSide > 0 ? MkI::eqImm32(x, control, 2) : MkI::andImm32(x, control, 1);
  Expression* const step = constant.exactSide > 0 ? GEI::createZeroExtend32To64Expr(x, steps)
                                                  : GEI::createSignExtend32To64Expr(x, MkI::neg32(x, steps));
  return GEI::createExtendedFromPartsExpr(x, GEI::createAdd64Expr(x, GEI::createExtendedSignificandExpr(x, nearest), step),
                                          GEI::createExtendedExponentWordExpr(x, nearest));
}

void popIf(Delegate* delegate, bool pop) {
  if (pop) delegate->x87PopOnTag();
}

int withPop(std::uint32_t row, bool pop) { return static_cast<int>(pop ? row | POP : row); }

// FISTP m64int of a slot whose exact integer is kept: the two words of the integer, low
// first in memory.
void storeExactInteger(Delegate* delegate, Operands* handler) {
  X86DataManagement* const data = delegate->dataManagement;
  const std::uint32_t pair = REG_FP_INT_0_L + 2 * delegate->x87Top();
  const bool swapped = swapMode == SWAP_MODE_SWAPPED;
  Expression* const low = data->loadRegister(swapped ? pair : pair + 1, X86DataManagement::NO_EXTENSION);
  Expression* const high = data->loadRegister(swapped ? pair + 1 : pair, X86DataManagement::NO_EXTENSION);
  Expression* const address = handler->getAddress();
  data->store(address, 0, low, 32);
  data->store(MkI::addImm32(delegate->ir(), address, 4), 0, high, 32);
}

}  // namespace

void loadMemory(Delegate* delegate, Operands* handler) {
  if (delegate->x87Prologue(handler)) return;
  const std::uint32_t size = handler->getSourceSize();
  const bool integer = handler->getKind() == Operands::X87_INTEGER_MEMORY;
  if (size == 80 && switchesTo80Bit(delegate, handler)) return;
  // An 80-bit value loads inline only in the 80-bit model; in the double model it is rounded
  // by its substitute routine.
  if ((size == 80 && delegate->x87Is80Bit == 0) || !modelGenerated(delegate, {sourceClass(handler)})) {
    if (!stackInOrder(delegate, handler, {}, true)) return;
    delegate->x87Substitute(static_cast<int>(size == 80 ? LOAD_EXTENDED : integer ? LOAD_INTEGER : LOAD_REAL), handler);
    return;
  }
  if (!buildsInline(delegate, handler, {}, true, {sourceClass(handler)})) return;
  push(delegate, sourceOperand(delegate, handler));
}

void loadInteger64(Delegate* delegate, Operands* handler) {
  if (delegate->x87Prologue(handler)) return;
  if (X87_FILD_MODE == 1 && switchesTo80Bit(delegate, handler)) return;
  if (!modelGenerated(delegate, {&typeid(ConvertGpr64ToDoubleExpr)})) {
    if (!stackInOrder(delegate, handler, {}, true)) return;
    delegate->x87Substitute(LOAD_INTEGER64, handler);
    return;
  }
  if (!buildsInline(delegate, handler, {}, true, {&typeid(ConvertGpr64ToDoubleExpr)})) return;
  X86DataManagement* const data = delegate->dataManagement;
  if (delegate->x87Is80Bit != 0) {
    push(delegate, data->loadFP(handler->getAddress(), 0, 64));
    return;
  }
  Expression* const integer = data->load(handler->getAddress(), 0, 64, X86DataManagement::NO_EXTENSION);
  const bool fits = data->pushX87(GEI::createConvertGpr64ToDoubleExpr(delegate->ir(), integer), integer);
  setC1(delegate, fits ? 0 : 1);
  if (!fits) data->storeRegister(REG_FPIE, MkI::constant32(delegate->ir(), 1));
}

void loadDecimal(Delegate* delegate, Operands* handler) {
  if (delegate->x87Prologue(handler)) return;
  if (switchesTo80Bit(delegate, handler) || !stackInOrder(delegate, handler, {}, true)) return;
  delegate->x87Substitute(LOAD_DECIMAL, handler);
}

void loadConstant(Delegate* delegate, Operands* handler, std::uint32_t index, std::uint32_t row) {
  if (delegate->x87Prologue(handler)) return;
  if (!modelGenerated(delegate, {&typeid(ExtendedConstExpr)})) {
    if (!stackInOrder(delegate, handler, {}, true)) return;
    delegate->x87Substitute(static_cast<int>(row), handler);
    return;
  }
  if (!buildsInline(delegate, handler, {}, true, {&typeid(ExtendedConstExpr)})) return;
  Expression* value = GEI::createExtendedConstExpr(delegate->ir(), index, static_cast<std::uint32_t>(precision(delegate)));
  if (delegate->x87Is80Bit != 0) value = roundedByControl(delegate, value, x87LoadConstants[index]);
  push(delegate, value);
}

void storeTop(Delegate* delegate, Operands* handler, bool pop) {
  if (delegate->x87Prologue(handler)) return;
  const std::uint32_t size = handler->getSourceSize();
  // An 80-bit store is ten bytes in two host stores: its routine reports a fault in the
  // second at the instruction, with the first part written as x86 leaves it, in both
  // models (translated code's own fault knows no instruction).
  if (size == 80 || !modelGenerated(delegate, {})) {
    if (!stackInOrder(delegate, handler, {0}, false)) return;
    delegate->x87Substitute(withPop(size == 80 ? STORE_EXTENDED : STORE_REAL, pop), handler);
    return;
  }
  if (!buildsInline(delegate, handler, {0}, false, {})) return;
  Expression* const value = readStack(delegate, 0);
  delegate->dataManagement->storeFP(handler->getAddress(), 0, value, floatFormat(size));
  popIf(delegate, pop);
}

void storeInteger(Delegate* delegate, Operands* handler, bool pop) {
  if (delegate->x87Prologue(handler)) return;
  const std::uint32_t size = handler->getSourceSize();
  if (size == 64 && delegate->x87Is80Bit == 0 && X87_FILD_MODE == 0 && delegate->x87SlotValid(delegate->x87Top()) &&
      (*delegate->currentTag & (std::uint64_t{1} << (Tag::EXACT_INTEGER_SHIFT + delegate->x87Top()))) != 0) {
    storeExactInteger(delegate, handler);
    popIf(delegate, pop);
    return;
  }
  const std::type_info* const conversion =
      size == 64 ? &typeid(ConvertDoubleToInt64Expr) : &typeid(ConvertDoubleToInt32RoundExpr);
  if (size == 16 || !modelGenerated(delegate, {conversion})) {
    if (!stackInOrder(delegate, handler, {0}, false)) return;
    delegate->x87Substitute(withPop(size == 64 ? STORE_INTEGER64 : STORE_INTEGER, pop), handler);
    return;
  }
  if (!buildsInline(delegate, handler, {0}, false, {conversion})) return;
  Expression* const value = readStack(delegate, 0);
  delegate->dataManagement->storeFP(handler->getAddress(), 0, value, size);
  popIf(delegate, pop);
}

void storeDecimal(Delegate* delegate, Operands* handler) {
  if (!stackInOrder(delegate, handler, {0}, false)) return;
  const int parameter = withPop(STORE_DECIMAL, true);
  delegate->setupForX87Substitute(delegate->dataManagement, handler->instruction, static_cast<std::uint8_t>(parameter),
                                  handler);
  delegate->plantX87Row(SECOND_TABLE, STORE_DECIMAL, parameter, handler->instruction);
}

}  // namespace irx87
