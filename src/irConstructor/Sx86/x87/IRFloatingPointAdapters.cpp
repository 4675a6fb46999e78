/*
 * Builds x87 arithmetic nodes at the precision the caller names. Each public function hands its
 * operation's row of three builders to adapt, which picks one by the precision code and calls it;
 * no state is kept between calls.
 */
#include "irConstructor/Sx86/x87/IRFloatingPointAdapters.h"

#include "irBuilders/common/GenericExpressionInterface.h"

namespace {

typedef GenericExpressionInterface GEI;

// The three builders of one operation.
struct FpOperation {
  Expression* (*extended)(IR*, Expression*, Expression*);
  Expression* (*doublePrecision)(IR*, Expression*, Expression*, bool);
  Expression* (*singlePrecision)(IR*, Expression*, Expression*, bool);
};

// Single is the fallback: any code other than extended or double ends there, with no error.
Expression* adapt(const FpOperation& operation, IR* ir, FpPrecisionCode code, Expression* a, Expression* b) {
  if (code == FP_PRECISION_EXTENDED) return operation.extended(ir, a, b);
  if (code == FP_PRECISION_DOUBLE) return operation.doublePrecision(ir, a, b, false);
  return operation.singlePrecision(ir, a, b, false);
}

// Entries must keep the field order. The double and single builders share one signature, so
// swapping them would still compile and silently change the precision.
const FpOperation ADD = {&GEI::createAddExtendedExpr, &GEI::createAddDoubleExpr, &GEI::createAddSingleExpr};
const FpOperation SUBTRACT = {&GEI::createSubExtendedExpr, &GEI::createSubDoubleExpr, &GEI::createSubSingleExpr};
const FpOperation MULTIPLY = {&GEI::createMulExtendedExpr, &GEI::createMulDoubleExpr, &GEI::createMulSingleExpr};
const FpOperation DIVIDE = {&GEI::createDivExtendedExpr, &GEI::createDivDoubleExpr, &GEI::createDivSingleExpr};

}  // namespace

Expression* adaptFpAdd(IR* ir, FpPrecisionCode code, Expression* a, Expression* b) {
  return adapt(ADD, ir, code, a, b);
}

// Operand order is passed on unchanged here and in adaptFpDivide, so a reversed form needs its
// operands swapped by the caller.
Expression* adaptFpSubtract(IR* ir, FpPrecisionCode code, Expression* a, Expression* b) {
  return adapt(SUBTRACT, ir, code, a, b);
}

Expression* adaptFpMultiply(IR* ir, FpPrecisionCode code, Expression* a, Expression* b) {
  return adapt(MULTIPLY, ir, code, a, b);
}

Expression* adaptFpDivide(IR* ir, FpPrecisionCode code, Expression* a, Expression* b) {
  return adapt(DIVIDE, ir, code, a, b);
}
