// The 32-bit compares become 64-bit compares of their operands sign-extended from 32 bits,
// which keeps equality and both orders.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/RewritePass.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

Expression* signExtend(AbstractOperation* node, Expression* x) {
  return GEI::createSignExtend32To64Expr(node->ir(), x);
}

// The operands must already be extended by the caller. A compare yields 0 or 1, so bit 0 is the
// only possible bit.
template <class To>
void compareTwo(AbstractOperation* node, Expression* a, Expression* b) {
  To* compare = retype<To>(node, {a, b});
  compare->possibleBits = 1;
}

// Both operands are read and extended before the retype, which replaces them in place.
template <class To>
void compareTwo(AbstractOperation* node) {
  Expression* a = signExtend(node, node->operands[0]);
  Expression* b = signExtend(node, node->operands[1]);
  compareTwo<To>(node, a, b);
}

// The immediate goes over as the same 32-bit word, so the 64-bit class has to read it
// sign-extended as well: 0xFFFFFFFF must still equal an operand of -1.
template <class To>
void compareImmediate(AbstractOperation* node) {
  To* compare = retype<To>(node, {signExtend(node, node->operands[0])}, {node->immediates[0]});
  compare->possibleBits = 1;
}

bool isLeftShift(const Expression* x) { return x->expressionType == ShiftLeft32ImmExpr::TYPE; }

}  // namespace

void rewrite(Ne32Expr* node) {
  compareTwo<Ne64Expr>(node);
  // Set after the retype has remade the node. The ordered compares go without it, as swapping
  // their operands changes the answer.
  node->flags |= NodeFlag::COMMUTATIVE;
}
void rewrite(Ne32ImmExpr* node) { compareImmediate<CompareNe64ImmExpr>(node); }
void rewrite(LtSigned32Expr* node) { compareTwo<CompareLtSigned64Expr>(node); }
void rewrite(LeSigned32Expr* node) { compareTwo<CompareLeSigned64Expr>(node); }
// Unsigned order survives too: 0x7FFFFFFF stays as it is and 0x80000000 becomes
// 0xFFFFFFFF80000000, still the larger.
void rewrite(LeUnsigned32Expr* node) { compareTwo<CompareLeUnsigned64Expr>(node); }
void rewrite(LtSigned32ImmExpr* node) { compareImmediate<CompareLtSigned64ImmExpr>(node); }
void rewrite(LeSigned32ImmExpr* node) { compareImmediate<CompareLeSigned64ImmExpr>(node); }
void rewrite(LeUnsigned32ImmExpr* node) { compareImmediate<CompareLeUnsigned64ImmExpr>(node); }
void rewrite(GtSigned32ImmExpr* node) { compareImmediate<CompareGtSigned64ImmExpr>(node); }
void rewrite(GtUnsigned32ImmExpr* node) { compareImmediate<CompareGtUnsigned64ImmExpr>(node); }
void rewrite(GeSigned32ImmExpr* node) { compareImmediate<CompareGeSigned64ImmExpr>(node); }
void rewrite(GeUnsigned32ImmExpr* node) { compareImmediate<CompareGeUnsigned64ImmExpr>(node); }

// A 16-bit value below 0x8000 is the inverse of its bit 15.
void rewrite(LtUnsigned32ImmExpr* node) {
  Expression* a = node->operands[0];
  // With no bit above 15 possible, the shift leaves 0 or 1 and the XOR inverts it: 0x7FFF gives 0,
  // then 1; 0x8000 gives 1, then 0. Without the mask test 0x12345 would give 2, then 3.
  if ((a->possibleBits & ~std::uint64_t{0xFFFF}) == 0 && node->immediates[0] == 0x8000) {
    Expression* bit15 = MkI::shiftRight32(node->ir(), 1, a, 15);
    retype<Xor32ImmExpr>(node, {bit15}, {1});
    return;
  }
  compareImmediate<CompareLtUnsigned64ImmExpr>(node);
}

// Values shifted left by 24 (or 16) compare as their sign-extended low bytes (halfwords).
void rewrite(LtUnsigned32Expr* node) {
  Expression* a = node->operands[0];
  Expression* b = node->operands[1];
  // The type tests come first, since immediates[0] is a shift count only in a shift node. The
  // shifts then drop out: bytes 0x7F and 0x80 compare as 0x7F000000 and 0x80000000 before, and as
  // 0x7F and a sign-extended 0x80 after, in the same order.
  if (isLeftShift(a) && isLeftShift(b) && a->immediates[0] == b->immediates[0] &&
      (a->immediates[0] == 24 || a->immediates[0] == 16)) {
    auto extend = a->immediates[0] == 24 ? GEI::createSignExtend8To32Expr : GEI::createSignExtend16To32Expr;
    Expression* x = extend(node->ir(), a->operands[0]);
    Expression* y = extend(node->ir(), b->operands[0]);
    compareTwo<CompareLtUnsigned64Expr>(node, x, y);
    return;
  }
  compareTwo<CompareLtUnsigned64Expr>(node);
}
