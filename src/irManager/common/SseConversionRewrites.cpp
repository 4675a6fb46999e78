// The SSE conversions, scalarised: the elements are extracted, each converted by a scalar
// conversion (singles widened exactly to doubles first), and the vector rebuilt; a conversion
// to one general-register value becomes the scalar conversion itself. Which integer
// conversion a class becomes is the choice between rounding toward zero (the T forms) and
// the rounding mode in force.
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/RewriteBuilders.h"
#include "irManager/common/VectorLowering.h"

namespace {

Expression* widened(IR* ir, Expression* single) { return build<FloatMoveExpr>(ir, {single}); }
// A single widened as x86 widens it: exactly, a signalling NaN quieted (by a multiply by 1.0,
// exact for every other value in every rounding mode).
Expression* widenedQuiet(IR* ir, Expression* single) {
  return build<MulDoubleExpr>(ir, {widened(ir, single), scalarConstant(ir, 0x3FF0000000000000, true)});
}
Expression* toSingle(IR* ir, Expression* x) { return build<RoundToSingleExpr>(ir, {x}); }
Expression* toDouble(IR* ir, Expression* n) { return build<ConvertInt32ToDoubleExpr>(ir, {n}); }
Expression* toInteger(IR* ir, Expression* x, bool truncating) {
  return truncating ? build<ConvertDoubleToInt32TruncateExpr>(ir, {x}) : build<ConvertDoubleToInt32RoundExpr>(ir, {x});
}

// Element 0 of the operand, a single or a double, to one integer.
void scalarToInteger(AbstractOperation* node, bool single, bool truncating) {
  IR* ir = node->ir();
  Expression* x = single ? widened(ir, extractSingles(ir, node->operands[0])->getResult(0))
                         : extractDoubles(ir, node->operands[0])->getResult(0);
  if (truncating) retype<ConvertDoubleToInt32TruncateExpr>(node, {x});
  else retype<ConvertDoubleToInt32RoundExpr>(node, {x});
}

// The first count single or double elements to integers in dwords 0 to count - 1, zero above.
void elementsToIntegers(AbstractOperation* node, bool single, unsigned count, bool truncating) {
  IR* ir = node->ir();
  Expression* elements = single ? extractSingles(ir, node->operands[0]) : extractDoubles(ir, node->operands[0]);
  Expression* zero = IRLinks::builders().constant32(ir, 0);
  Expression* words[4] = {zero, zero, zero, zero};
  for (unsigned k = 0; k < count; ++k) {
    Expression* x = single ? widened(ir, elements->getResult(k)) : elements->getResult(k);
    words[k] = toInteger(ir, x, truncating);
  }
  retype<VectorFromWords32Expr>(node, {words[0], words[1], words[2], words[3]});
}

Expression* dword(IR* ir, Expression* v, unsigned k) {
  return buildWithResults<VectorExtractWord32Expr>(ir, {v})->getResult(k);
}

// Singles: the first count dwords of s converted, the others a's.
void integersToSingles(AbstractOperation* node, Expression* a, Expression* s, unsigned count) {
  IR* ir = node->ir();
  Expression* kept = extractSingles(ir, a);
  Expression* e[4];
  for (unsigned k = 0; k < 4; ++k) e[k] = k < count ? toSingle(ir, toDouble(ir, dword(ir, s, k))) : kept->getResult(k);
  retype<VectorFromSinglesExpr>(node, {e[0], e[1], e[2], e[3]});
}

void integersToDoubles(AbstractOperation* node) {
  IR* ir = node->ir();
  Expression* s = node->operands[0];
  retype<VectorFromDoublesExpr>(node, {toDouble(ir, dword(ir, s, 0)), toDouble(ir, dword(ir, s, 1))});
}

}  // namespace

void SseCvtss2siExpr::rewrite() { scalarToInteger(this, true, false); }
void SseCvttss2siExpr::rewrite() { scalarToInteger(this, true, true); }
void SseCvtsd2siExpr::rewrite() { scalarToInteger(this, false, false); }
void SseCvttsd2siExpr::rewrite() { scalarToInteger(this, false, true); }
void SseConvertSingleToInt32BExpr::rewrite() { elementsToIntegers(this, true, 4, false); }
void SseConvertSingleToInt32TruncateBExpr::rewrite() { elementsToIntegers(this, true, 4, true); }
void SseCvtps2piExpr::rewrite() { elementsToIntegers(this, true, 2, false); }
void SseCvttps2piExpr::rewrite() { elementsToIntegers(this, true, 2, true); }
void SseConvertDoubleToInt32BExpr::rewrite() { elementsToIntegers(this, false, 2, false); }
void SseConvertDoubleToInt32TruncateBExpr::rewrite() { elementsToIntegers(this, false, 2, true); }
void SseCvtpd2piExpr::rewrite() { elementsToIntegers(this, false, 2, false); }
void SseCvttpd2piExpr::rewrite() { elementsToIntegers(this, false, 2, true); }

void SseConvertInt32ToSingleExpr::rewrite() { integersToSingles(this, operands[0], operands[0], 4); }
void SseConvertInt32ToSingleMergeExpr::rewrite() { integersToSingles(this, operands[0], operands[1], 2); }
void SseConvertInt32ToDoubleExpr::rewrite() { integersToDoubles(this); }
void SseConvertInt32ToDoubleBExpr::rewrite() { integersToDoubles(this); }

// The integer n of CVTSI2SS and CVTSI2SD converted directly into element 0.
void SseConvertInt32ToSingleMergeBExpr::rewrite() {
  IR* ir = this->ir();
  Expression* kept = extractSingles(ir, operands[0]);
  retype<VectorFromSinglesExpr>(this, {toSingle(ir, toDouble(ir, operands[1])), kept->getResult(1), kept->getResult(2),
                                       kept->getResult(3)});
}
void SseConvertInt32ToDoubleMergeExpr::rewrite() {
  IR* ir = this->ir();
  retype<VectorFromDoublesExpr>(this, {toDouble(ir, operands[1]), extractDoubles(ir, operands[0])->getResult(1)});
}

void SseCvtps2pdExpr::rewrite() {
  IR* ir = this->ir();
  Expression* singles = extractSingles(ir, operands[0]);
  retype<VectorFromDoublesExpr>(this, {widenedQuiet(ir, singles->getResult(0)), widenedQuiet(ir, singles->getResult(1))});
}

// Elements 2 and 3 +0.0, one node in both places.
void SseCvtpd2psExpr::rewrite() {
  IR* ir = this->ir();
  Expression* doubles = extractDoubles(ir, operands[0]);
  Expression* zero = scalarConstant(ir, 0, false);
  retype<VectorFromSinglesExpr>(this,
                                {toSingle(ir, doubles->getResult(0)), toSingle(ir, doubles->getResult(1)), zero, zero});
}

void SseCvtsd2ssExpr::rewrite() {
  IR* ir = this->ir();
  Expression* kept = extractSingles(ir, operands[0]);
  Expression* x = toSingle(ir, extractDoubles(ir, operands[1])->getResult(0));
  retype<VectorFromSinglesExpr>(this, {x, kept->getResult(1), kept->getResult(2), kept->getResult(3)});
}

void SseCvtss2sdExpr::rewrite() {
  IR* ir = this->ir();
  Expression* x = widenedQuiet(ir, extractSingles(ir, operands[1])->getResult(0));
  retype<VectorFromDoublesExpr>(this, {x, extractDoubles(ir, operands[0])->getResult(1)});
}
