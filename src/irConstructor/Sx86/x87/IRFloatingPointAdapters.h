#pragma once

#include "irManager/common/IR.h"

// The precision a block is built in: 5 80-bit extended, 4 double, anything else single.
typedef int FpPrecisionCode;
constexpr FpPrecisionCode FP_PRECISION_EXTENDED = 5;
constexpr FpPrecisionCode FP_PRECISION_DOUBLE = 4;

// a op b at the precision of `code`, as the builder made or shared it. a is the left
// operand (minuend, dividend); the reversed instructions pass their operands swapped.
Expression* adaptFpAdd(IR* ir, FpPrecisionCode code, Expression* a, Expression* b);
Expression* adaptFpSubtract(IR* ir, FpPrecisionCode code, Expression* a, Expression* b);
Expression* adaptFpMultiply(IR* ir, FpPrecisionCode code, Expression* a, Expression* b);
Expression* adaptFpDivide(IR* ir, FpPrecisionCode code, Expression* a, Expression* b);
