// The SSE floating-point arithmetic, compares, minimum and maximum, scalarised: each operand's
// elements come out of the vector through one extraction, each computed element is one
// scalar node, and the node becomes the vector rebuilt from them. Compares work on doubles
// (singles widened exactly) and give 0 or 1, made an all-ones or zero mask by shifting bit 0
// to the top and back arithmetically.
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/VectorLowering.h"
#include "irManager/common-autogen/IRNodeClasses.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

// The elements of one width: how to extract them, rebuild them, and widen one to a double.
struct Singles {
  static constexpr unsigned COUNT = 4;
  static Expression* extract(IR* ir, Expression* v) { return extractSingles(ir, v); }
  static Expression* widened(IR* ir, Expression* x) { return build<FloatMoveExpr>(ir, {x}); }
  static void rebuild(AbstractOperation* node, Expression* const* e) {
    retype<VectorFromSinglesExpr>(node, {e[0], e[1], e[2], e[3]});
  }
};
struct Doubles {
  static constexpr unsigned COUNT = 2;
  static Expression* extract(IR* ir, Expression* v) { return extractDoubles(ir, v); }
  static Expression* widened(IR*, Expression* x) { return x; }
  static void rebuild(AbstractOperation* node, Expression* const* e) {
    retype<VectorFromDoublesExpr>(node, {e[0], e[1]});
  }
};

// One element computed from x's (and y's) element.
typedef Expression* (*Element)(IR* ir, Expression* x, Expression* y);
template <class Op>
Expression* binary(IR* ir, Expression* x, Expression* y) {
  return build<Op>(ir, {x, y});
}
template <class Op>
Expression* unary(IR* ir, Expression* x, Expression*) {
  return build<Op>(ir, {x});
}
// The reciprocal as a division of 1.0: exact, so within the estimate's error, and right for
// zeros and signalling NaNs, where the emulated host's estimate instruction is not.
Expression* reciprocal(IR* ir, Expression* x, Expression*) {
  return build<DivSingleExpr>(ir, {scalarConstant(ir, 0x3F800000, false), x});
}

// The node rebuilt with elements 0 to computed - 1 computed from x's and y's elements (x's
// alone when y is null), the others kept's.
template <class Width>
void scalarise(AbstractOperation* node, Element element, Expression* kept, Expression* x, Expression* y,
               unsigned computed) {
  IR* ir = node->ir();
  Expression* keptElements = Width::extract(ir, kept);
  Expression* xs = Width::extract(ir, x);
  Expression* ys = y == nullptr ? nullptr : Width::extract(ir, y);
  Expression* elements[Width::COUNT];
  for (unsigned k = 0; k < Width::COUNT; ++k)
    elements[k] = k >= computed ? keptElements->getResult(k)
                                : element(ir, xs->getResult(k), ys == nullptr ? nullptr : ys->getResult(k));
  Width::rebuild(node, elements);
}

// Every element of dst op src; element 0 alone, the others dst's; every element of the one
// operand; element 0 of the one operand, the others its own; element 0 the operation on src's,
// the others dst's (the scalar roots, which keep the destination's elements as x86 does).
template <class Width, class Op>
void packed(AbstractOperation* n) {
  scalarise<Width>(n, binary<Op>, n->operands[0], n->operands[0], n->operands[1], Width::COUNT);
}
template <class Width, class Op>
void scalar(AbstractOperation* n) {
  scalarise<Width>(n, binary<Op>, n->operands[0], n->operands[0], n->operands[1], 1);
}
template <class Width>
void packedUnary(AbstractOperation* n, Element element) {
  scalarise<Width>(n, element, n->operands[0], n->operands[0], nullptr, Width::COUNT);
}
template <class Width>
void scalarUnary(AbstractOperation* n, Element element) {
  scalarise<Width>(n, element, n->operands[0], n->operands[0], nullptr, 1);
}
template <class Width, class Op>
void scalarRoot(AbstractOperation* n) {
  scalarise<Width>(n, unary<Op>, n->operands[0], n->operands[1], nullptr, 1);
}

}  // namespace

void rewrite(SseAddpsExpr* node) { packed<Singles, AddSingleExpr>(node); }
void rewrite(SseSubpsExpr* node) { packed<Singles, SubSingleExpr>(node); }
void rewrite(SseMulpsExpr* node) { packed<Singles, MulSingleExpr>(node); }
void rewrite(SseDivpsExpr* node) { packed<Singles, DivSingleExpr>(node); }
void rewrite(SseSqrtpsExpr* node) { packedUnary<Singles>(node, unary<SqrtSingleExpr>); }
void rewrite(SseRcppsExpr* node) { packedUnary<Singles>(node, reciprocal); }
void rewrite(SseRsqrtpsExpr* node) { packedUnary<Singles>(node, unary<RecipSqrtSingleExpr>); }
void rewrite(SseRcpssExpr* node) { scalarUnary<Singles>(node, reciprocal); }
void rewrite(SseRsqrtssExpr* node) { scalarUnary<Singles>(node, unary<RecipSqrtSingleExpr>); }
void rewrite(SseSqrtpdExpr* node) { packedUnary<Doubles>(node, unary<SqrtDoubleExpr>); }
void rewrite(SseAddssExpr* node) { scalar<Singles, AddSingleExpr>(node); }
void rewrite(SseSubssExpr* node) { scalar<Singles, SubSingleExpr>(node); }
void rewrite(SseMulssExpr* node) { scalar<Singles, MulSingleExpr>(node); }
void rewrite(SseDivssExpr* node) { scalar<Singles, DivSingleExpr>(node); }
void rewrite(SseSqrtssExpr* node) { scalarRoot<Singles, SqrtSingleExpr>(node); }
void rewrite(SseAddpdExpr* node) { packed<Doubles, AddDoubleExpr>(node); }
void rewrite(SseSubpdExpr* node) { packed<Doubles, SubDoubleExpr>(node); }
void rewrite(SseMulpdExpr* node) { packed<Doubles, MulDoubleExpr>(node); }
void rewrite(SseDivpdExpr* node) { packed<Doubles, DivDoubleExpr>(node); }
void rewrite(SseAddsdExpr* node) { scalar<Doubles, AddDoubleExpr>(node); }
void rewrite(SseSubsdExpr* node) { scalar<Doubles, SubDoubleExpr>(node); }
void rewrite(SseMulsdExpr* node) { scalar<Doubles, MulDoubleExpr>(node); }
void rewrite(SseDivsdExpr* node) { scalar<Doubles, DivDoubleExpr>(node); }
void rewrite(SseSqrtsdExpr* node) { scalarRoot<Doubles, SqrtDoubleExpr>(node); }

namespace {

// The compare predicates 0-7: equal, less, less or equal, unordered, and their negations.
Expression* predicate(IR* ir, std::uint32_t p, Expression* x, Expression* y) {
  Expression* holds;
  switch (p & 3) {
    case 0:
      holds = build<EqDoubleExpr>(ir, {x, y});
      break;
    case 1:
      holds = build<LtDoubleExpr>(ir, {x, y});
      break;
    case 2:
      holds = build<LeDoubleExpr>(ir, {x, y});
      break;
    default:
      holds = build<UnorderedDoubleExpr>(ir, {x, y});
      break;
  }
  return (p & 4) != 0 ? build<BoolNot32Expr>(ir, {holds}) : holds;
}

// A 0 or 1 made a 32-bit or a 64-bit mask.
Expression* mask32(IR* ir, Expression* b) {
  return build<ShiftRightSigned32ImmExpr>(ir, {build<ShiftLeft32ImmExpr>(ir, {b}, {31})}, {31});
}
Expression* mask64(IR* ir, Expression* b) {
  return build<ShiftRightSigned64ImmExpr>(ir, {build<ShiftLeft64ImmExpr>(ir, {b}, {63})}, {63});
}

// The masks of elements 0 to count - 1 of d and s compared by the condition, in element order.
template <class Width, class Condition>
void compareMasks(IR* ir, Expression* d, Expression* s, unsigned count, Condition condition, Expression** masks) {
  Expression* ds = Width::extract(ir, d);
  Expression* ss = Width::extract(ir, s);
  for (unsigned k = 0; k < count; ++k) {
    Expression* x = Width::widened(ir, ds->getResult(k));
    Expression* y = Width::widened(ir, ss->getResult(k));
    Expression* holds = condition(ir, x, y);
    masks[k] = Width::COUNT == 4 ? mask32(ir, holds) : mask64(ir, holds);
  }
}

template <class Width>
void compareMasks(AbstractOperation* node, unsigned count, Expression** masks) {
  const std::uint32_t p = node->immediates[0];
  compareMasks<Width>(
      node->ir(), node->operands[0], node->operands[1], count,
      [p](IR* ir, Expression* x, Expression* y) { return predicate(ir, p, x, y); }, masks);
}

}  // namespace

void rewrite(SseCmppsExpr* node) {
  Expression* m[4];
  compareMasks<Singles>(node, 4, m);
  retype<VectorFromWords32Expr>(node, {m[0], m[1], m[2], m[3]});
}
void rewrite(SseCmppdExpr* node) {
  Expression* m[2];
  compareMasks<Doubles>(node, 2, m);
  retype<VectorFromGpr64PairExpr>(node, {m[0], m[1]});
}
// The scalar compares: the mask inserted into element 0 of the destination.
void rewrite(SseCmpssExpr* node) {
  Expression* m[1];
  compareMasks<Singles>(node, 1, m);
  Expression* zero = MkI::constant32(node->ir(), 0);
  Expression* words = build<VectorFromWords32Expr>(node->ir(), {m[0], zero, zero, zero});
  rewriteNode(retype<VectorInsertLaneSingleExpr>(node, {node->operands[0], words}, {0}));
}
void rewrite(SseCmpsdExpr* node) {
  Expression* m[1];
  compareMasks<Doubles>(node, 1, m);
  Expression* pair = build<VectorFromGpr64PairExpr>(node->ir(), {m[0], MkI::constant32(node->ir(), 0)});
  rewriteNode(retype<VectorInsertLaneDoubleExpr>(node, {node->operands[0], pair}, {0}));
}

namespace {

// The x86 flags of the ordered compare of the elements 0.
template <class Width>
void flagsOfElement0(AbstractOperation* node) {
  IR* ir = node->ir();
  Expression* x = Width::widened(ir, Width::extract(ir, node->operands[0])->getResult(0));
  Expression* y = Width::widened(ir, Width::extract(ir, node->operands[1])->getResult(0));
  retype<FlagsFromFloatCompareExpr>(node, {x, y});
}

// The minimum and maximum: d's element where d < s (minimum) or s < d (maximum), else s's,
// so equal values, zeros and NaNs give the source's. The elements not compared have an
// all-ones mask and keep d's.
template <class Width>
void choose(AbstractOperation* node, bool maximum, unsigned count) {
  IR* ir = node->ir();
  Expression* d = node->operands[0];
  Expression* s = node->operands[1];
  Expression* m[4];
  compareMasks<Width>(
      ir, d, s, count,
      [maximum](IR* ir, Expression* x, Expression* y) {
        return maximum ? build<LtDoubleExpr>(ir, {y, x}) : build<LtDoubleExpr>(ir, {x, y});
      },
      m);
  Expression* mask;
  if (Width::COUNT == 4) {
    for (unsigned k = count; k < 4; ++k) m[k] = MkI::constant32(ir, -1);
    mask = build<VectorFromWords32Expr>(ir, {m[0], m[1], m[2], m[3]});
  } else {
    if (count < 2) m[1] = mask64(ir, MkI::constant32(ir, 1));
    mask = build<VectorFromGpr64PairExpr>(ir, {m[0], m[1]});
  }
  retype<VectorSelectExpr>(node, {s, d, mask});
}

}  // namespace

void rewrite(SseComissExpr* node) { flagsOfElement0<Singles>(node); }
void rewrite(SseComisdExpr* node) { flagsOfElement0<Doubles>(node); }
void rewrite(SseUcomissExpr* node) { flagsOfElement0<Singles>(node); }
void rewrite(SseUcomisdExpr* node) { flagsOfElement0<Doubles>(node); }

void rewrite(SseMinpsExpr* node) { choose<Singles>(node, false, 4); }
void rewrite(SseMaxpsExpr* node) { choose<Singles>(node, true, 4); }
void rewrite(SseMinpdExpr* node) { choose<Doubles>(node, false, 2); }
void rewrite(SseMaxpdExpr* node) { choose<Doubles>(node, true, 2); }
void rewrite(SseMinssExpr* node) { choose<Singles>(node, false, 1); }
void rewrite(SseMaxssExpr* node) { choose<Singles>(node, true, 1); }
void rewrite(SseMinsdExpr* node) { choose<Doubles>(node, false, 1); }
void rewrite(SseMaxsdExpr* node) { choose<Doubles>(node, true, 1); }
