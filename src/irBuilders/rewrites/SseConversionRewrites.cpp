// The SSE conversions, scalarised: the elements are extracted, each converted by a scalar
// conversion (singles widened exactly to doubles first), and the vector rebuilt; a conversion
// to one general-register value becomes the scalar conversion itself. Which integer
// conversion a class becomes is the choice between rounding toward zero (the T forms) and
// the rounding mode in force.
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/VectorLowering.h"
#include "irManager/common-autogen/IRNodeClasses.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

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
  if (truncating)
    retype<ConvertDoubleToInt32TruncateExpr>(node, {x});
  else
    retype<ConvertDoubleToInt32RoundExpr>(node, {x});
}

// The first count single or double elements to integers in dwords 0 to count - 1, zero above.
void elementsToIntegers(AbstractOperation* node, bool single, unsigned count, bool truncating) {
  IR* ir = node->ir();
  Expression* elements = single ? extractSingles(ir, node->operands[0]) : extractDoubles(ir, node->operands[0]);
  Expression* zero = MkI::constant32(ir, 0);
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

void rewrite(SseCvtss2siExpr* node) { scalarToInteger(node, true, false); }
void rewrite(SseCvttss2siExpr* node) { scalarToInteger(node, true, true); }
void rewrite(SseCvtsd2siExpr* node) { scalarToInteger(node, false, false); }
void rewrite(SseCvttsd2siExpr* node) { scalarToInteger(node, false, true); }
void rewrite(SseConvertSingleToInt32BExpr* node) { elementsToIntegers(node, true, 4, false); }
void rewrite(SseConvertSingleToInt32TruncateBExpr* node) { elementsToIntegers(node, true, 4, true); }
void rewrite(SseCvtps2piExpr* node) { elementsToIntegers(node, true, 2, false); }
void rewrite(SseCvttps2piExpr* node) { elementsToIntegers(node, true, 2, true); }
void rewrite(SseConvertDoubleToInt32BExpr* node) { elementsToIntegers(node, false, 2, false); }
void rewrite(SseConvertDoubleToInt32TruncateBExpr* node) { elementsToIntegers(node, false, 2, true); }
void rewrite(SseCvtpd2piExpr* node) { elementsToIntegers(node, false, 2, false); }
void rewrite(SseCvttpd2piExpr* node) { elementsToIntegers(node, false, 2, true); }

void rewrite(SseConvertInt32ToSingleExpr* node) { integersToSingles(node, node->operands[0], node->operands[0], 4); }
void rewrite(SseConvertInt32ToSingleMergeExpr* node) {
  integersToSingles(node, node->operands[0], node->operands[1], 2);
}
void rewrite(SseConvertInt32ToDoubleExpr* node) { integersToDoubles(node); }
void rewrite(SseConvertInt32ToDoubleBExpr* node) { integersToDoubles(node); }

// The integer n of CVTSI2SS and CVTSI2SD converted directly into element 0.
void rewrite(SseConvertInt32ToSingleMergeBExpr* node) {
  IR* ir = node->ir();
  Expression* kept = extractSingles(ir, node->operands[0]);
  retype<VectorFromSinglesExpr>(node, {toSingle(ir, toDouble(ir, node->operands[1])), kept->getResult(1),
                                       kept->getResult(2), kept->getResult(3)});
}
void rewrite(SseConvertInt32ToDoubleMergeExpr* node) {
  IR* ir = node->ir();
  retype<VectorFromDoublesExpr>(node,
                                {toDouble(ir, node->operands[1]), extractDoubles(ir, node->operands[0])->getResult(1)});
}

void rewrite(SseCvtps2pdExpr* node) {
  IR* ir = node->ir();
  Expression* singles = extractSingles(ir, node->operands[0]);
  retype<VectorFromDoublesExpr>(node,
                                {widenedQuiet(ir, singles->getResult(0)), widenedQuiet(ir, singles->getResult(1))});
}

// Elements 2 and 3 +0.0, one node in both places.
void rewrite(SseCvtpd2psExpr* node) {
  IR* ir = node->ir();
  Expression* doubles = extractDoubles(ir, node->operands[0]);
  Expression* zero = scalarConstant(ir, 0, false);
  retype<VectorFromSinglesExpr>(node,
                                {toSingle(ir, doubles->getResult(0)), toSingle(ir, doubles->getResult(1)), zero, zero});
}

void rewrite(SseCvtsd2ssExpr* node) {
  IR* ir = node->ir();
  Expression* kept = extractSingles(ir, node->operands[0]);
  Expression* x = toSingle(ir, extractDoubles(ir, node->operands[1])->getResult(0));
  retype<VectorFromSinglesExpr>(node, {x, kept->getResult(1), kept->getResult(2), kept->getResult(3)});
}

void rewrite(SseCvtss2sdExpr* node) {
  IR* ir = node->ir();
  Expression* x = widenedQuiet(ir, extractSingles(ir, node->operands[1])->getResult(0));
  retype<VectorFromDoublesExpr>(node, {x, extractDoubles(ir, node->operands[0])->getResult(1)});
}
