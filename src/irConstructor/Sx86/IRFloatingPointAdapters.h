#pragma once

class IRExpression;

// The floating-point node builders of the IR model that the x87 arithmetic builders use.
// The double and single builders take an option, which the adapters pass as 0.
class IRFloatingPointBuilders {
 public:
  virtual ~IRFloatingPointBuilders() {}
  virtual IRExpression* AddExtendedExpr(IRExpression* a, IRExpression* b) = 0;
  virtual IRExpression* AddDoubleExpr(IRExpression* a, IRExpression* b, int option) = 0;
  virtual IRExpression* AddSingleExpr(IRExpression* a, IRExpression* b, int option) = 0;
  virtual IRExpression* SubExtendedExpr(IRExpression* a, IRExpression* b) = 0;
  virtual IRExpression* SubDoubleExpr(IRExpression* a, IRExpression* b, int option) = 0;
  virtual IRExpression* SubSingleExpr(IRExpression* a, IRExpression* b, int option) = 0;
  virtual IRExpression* MulExtendedExpr(IRExpression* a, IRExpression* b) = 0;
  virtual IRExpression* MulDoubleExpr(IRExpression* a, IRExpression* b, int option) = 0;
  virtual IRExpression* MulSingleExpr(IRExpression* a, IRExpression* b, int option) = 0;
  virtual IRExpression* DivExtendedExpr(IRExpression* a, IRExpression* b) = 0;
  virtual IRExpression* DivDoubleExpr(IRExpression* a, IRExpression* b, int option) = 0;
  virtual IRExpression* DivSingleExpr(IRExpression* a, IRExpression* b, int option) = 0;
};

// The precision a block is built in: 5 80-bit extended, 4 double, anything else single.
typedef int FpPrecisionCode;
constexpr FpPrecisionCode FP_PRECISION_EXTENDED = 5;
constexpr FpPrecisionCode FP_PRECISION_DOUBLE = 4;

// a op b at the precision of `code`, as the builder made or shared it. a is the left
// operand (minuend, dividend); the reversed instructions pass their operands swapped.
IRExpression* adaptFpAdd(IRFloatingPointBuilders* builders, FpPrecisionCode code, IRExpression* a, IRExpression* b);
IRExpression* adaptFpSubtract(IRFloatingPointBuilders* builders, FpPrecisionCode code, IRExpression* a,
                              IRExpression* b);
IRExpression* adaptFpMultiply(IRFloatingPointBuilders* builders, FpPrecisionCode code, IRExpression* a,
                              IRExpression* b);
IRExpression* adaptFpDivide(IRFloatingPointBuilders* builders, FpPrecisionCode code, IRExpression* a, IRExpression* b);
