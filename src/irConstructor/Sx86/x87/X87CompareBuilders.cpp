#include "irConstructor/Sx86/X87CompareBuilders.h"

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "irConstructor/Sx86/x87/X87BuilderSupport.h"
#include "irManager/common-autogen/IRNodeClasses.h"

namespace irx87 {

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t POP = 128;
// The flag manager's mode: the compare left pending in the lazy compare slots.
constexpr std::uint32_t PENDING_COMPARE = 129;
constexpr std::uint32_t ZERO_CONSTANT = 1;
// Substitute rows: ST(i), ST(1) with two pops, a float in memory, a 32-bit integer in
// memory, a 16-bit integer's value, +0.0; the conditional moves by condition.
constexpr std::uint32_t COMPARE_REGISTER = 4, COMPARE_SECOND = 24, COMPARE_REAL = 56, COMPARE_INTEGER32 = 71,
                        COMPARE_INTEGER16 = 7, COMPARE_ZERO = 69;
constexpr std::uint32_t MOVE_ROWS[] = {32, 34, 36, 38};
constexpr std::uint32_t COMPARE_TO_FLAGS = 23;

bool registerForm(Operands* handler) {
  const std::uint32_t kind = handler->getKind();
  return kind == Operands::X87_READ_REGISTER || kind == Operands::X87_READ_WRITE_REGISTER;
}

// holds ? b : a for 80-bit values, half by half: shifting a significand left by 64 clears
// it, so the one not taken is shifted out and the two are added; the sign-and-exponent word
// is a 32-bit select.
Expression* selectExtended(IR* x, Expression* holds, Expression* a, Expression* b) {
  Expression* const dropA = MkI::shiftLeft32(x, holds, 6);
  Expression* const dropB = MkI::shiftLeft32(x, MkI::xorImm32(x, holds, 1), 6);
  Expression* const significand =
      GEI::createAdd64Expr(x, MkI::shiftLeftVariable(x, GEI::createExtendedSignificandExpr(x, a), dropA, 3),
                           MkI::shiftLeftVariable(x, GEI::createExtendedSignificandExpr(x, b), dropB, 3));
  Expression* const word =
      MkI::select32(x, holds, GEI::createExtendedExponentWordExpr(x, b), GEI::createExtendedExponentWordExpr(x, a));
  return GEI::createExtendedFromPartsExpr(x, significand, word);
}

// The substitute row of a compare.
std::uint32_t compareRow(Operands* handler, CompareWith with) {
  if (with == SECOND) return COMPARE_SECOND;
  if (with == ZERO) return COMPARE_ZERO;
  if (registerForm(handler)) return COMPARE_REGISTER;
  if (handler->getKind() == Operands::X87_FLOAT_MEMORY) return COMPARE_REAL;
  return handler->getSourceSize() == 32 ? COMPARE_INTEGER32 : COMPARE_INTEGER16;
}

}  // namespace

void compare(Delegate* delegate, Operands* handler, CompareWith with, std::uint32_t pops) {
  const bool registerOperand = with == OPERAND && registerForm(handler);
  const std::uint32_t second = with == SECOND ? 1 : registerOperand ? stackIndex(handler) : 0;
  const std::initializer_list<std::uint32_t> reads = {0, second};
  const std::type_info* const operandClass = with == OPERAND ? sourceClass(handler) : &typeid(ExtendedConstExpr);
  if (!modelGenerated(delegate, {&typeid(X87StatusCompareExpr), operandClass})) {
    const std::uint32_t row = compareRow(handler, with);
    if (!stackInOrder(delegate, handler, reads, false)) return;
    // The two pops of FCOMPP are the row's own and the pop bit's.
    delegate->x87Substitute(static_cast<int>(pops > 0 ? row | POP : row), handler);
    return;
  }
  if (!buildsInline(delegate, handler, reads, false, {&typeid(X87StatusCompareExpr), operandClass})) return;
  Expression* const a = readStack(delegate, 0);
  Expression* const b = with == SECOND    ? readStack(delegate, 1)
                        : with == ZERO    ? GEI::createExtendedConstExpr(delegate->ir(), ZERO_CONSTANT,
                                                                     static_cast<std::uint32_t>(precision(delegate)))
                                          : sourceOperand(delegate, handler);
  delegate->flagManagement->recordX87Compare(handler->instruction, PENDING_COMPARE, a, b);
  for (std::uint32_t k = 0; k < pops; ++k) delegate->x87PopOnTag();
}

void compareToFlags(Delegate* delegate, Operands* handler, bool pop) {
  const std::uint32_t i = stackIndex(handler);
  QuarnFlagManagement* const flags = delegate->flagManagement;
  if (delegate->x87Is80Bit != 0 || !generated({&typeid(X87StatusCompareExpr)})) {
    if (!stackInOrder(delegate, handler, {0, i}, false)) return;
    // The routine writes the flag words: the flags of the state beneath are made concrete
    // in them first, and the state says so.
    flags->recordOperandlessEntry(lazykind::RECTIFIED);
    flags->flushLazyEntries();
    delegate->x87Substitute(static_cast<int>(pop ? COMPARE_TO_FLAGS | POP : COMPARE_TO_FLAGS), handler);
    return;
  }
  if (!buildsInline(delegate, handler, {0, i}, false, {&typeid(X87StatusCompareExpr)})) return;
  IR* const x = delegate->ir();
  X86DataManagement* const data = delegate->dataManagement;
  // The code: bit 0 less or unordered, bit 1 unordered, bit 2 equal or unordered.
  Expression* const code = GEI::createX87StatusCompareExpr(x, readStack(delegate, 0), readStack(delegate, i));
  OperandDescriptor operands[3];
  for (std::uint32_t k = 0; k < 2; ++k) {
    operands[k].expression = code;
    operands[k].kind = OperandDescriptor::IMMEDIATE;
    operands[k].size = 32;
  }
  flags->recordLazyEntry(operands, lazykind::FCOMI);
  Expression* const unordered = MkI::andImm32(x, MkI::shiftRight32(x, 1, code, 1), 1);
  data->storeRegister(REG_FPIE, MkI::or32(x, data->loadRegister(REG_FPIE, X86DataManagement::NO_EXTENSION), unordered));
  if (pop) delegate->x87PopOnTag();
}

void conditionalMove(Delegate* delegate, Operands* handler, MoveCondition condition, bool negated) {
  const std::uint32_t i = stackIndex(handler);
  if (!stackInOrder(delegate, handler, {0, i}, false)) return;
  // Whether ST(0) keeps its exact integer is known only when the condition is: the
  // interpreter moves it.
  if (topHasShadow(delegate)) {
    delegate->standIn(handler);
    return;
  }
  QuarnFlagManagement* const flags = delegate->flagManagement;
  IR* const x = delegate->ir();
  Expression* holds = nullptr;
  switch (condition) {
    case BELOW: holds = flags->readFlag(FLAG_CF); break;
    case EQUAL: holds = flags->readFlag(FLAG_ZF); break;
    case BELOW_OR_EQUAL: holds = MkI::or32(x, flags->readFlag(FLAG_CF), flags->readFlag(FLAG_ZF)); break;
    case UNORDERED: holds = flags->readFlag(FLAG_PF); break;
  }
  if (negated) holds = MkI::xorImm32(x, holds, 1);
  if (modelGenerated(delegate, {&typeid(X87ConditionalMoveExpr)})) {
    Expression* const st0 = readStack(delegate, 0);
    Expression* const other = readStack(delegate, i);
    writeStack(delegate, 0,
               delegate->x87Is80Bit != 0 ? selectExtended(x, holds, st0, other)
                                         : GEI::createX87ConditionalMoveExpr(x, holds, st0, other));
    return;
  }
  delegate->dataManagement->storeRegister(REG_TEMP3, holds);
  const std::uint32_t row = MOVE_ROWS[condition];
  delegate->setupForX87Substitute(delegate->dataManagement, handler->instruction, static_cast<std::uint8_t>(row),
                                  handler);
  delegate->plantX87Row(0, row, static_cast<int>(row), handler->instruction);
}

}  // namespace irx87
