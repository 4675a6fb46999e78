// The 32-bit compares become 64-bit compares of their operands sign-extended from 32 bits,
// which keeps equality and both orders.
#include "irManager/common/RewriteBuilders.h"
#include "irManager/common/RewritePass.h"

namespace {

// The new node goes into the IR that owns the given node, with x as its operand.
Expression* signExtend(AbstractOperation* node, Expression* x) {
  return IRLinks::builders().signExtend32To64(node->ir(), x);
}

template <class To>
void compareTwo(AbstractOperation* node, Expression* a, Expression* b) {
  To* compare = retype<To>(node, {a, b});
  // A compare yields 0 or 1, so bit 0 is the one bit that can be set.
  compare->possibleBits = 1;
}

// Reads both old operands and builds their extensions before the node is retyped, because retyping
// replaces the operands being read.
template <class To>
void compareTwo(AbstractOperation* node) {
  Expression* a = signExtend(node, node->operands[0]);
  Expression* b = signExtend(node, node->operands[1]);
  compareTwo<To>(node, a, b);
}

template <class To>
void compareImmediate(AbstractOperation* node) {
  // Only the operand is widened; the immediate word is handed over as it stands.
  To* compare = retype<To>(node, {signExtend(node, node->operands[0])}, {node->immediates[0]});
  compare->possibleBits = 1;
}

bool isLeftShift(const Expression* x) { return x->expressionType == ShiftLeft32ImmExpr::TYPE; }

}  // namespace

void Ne32Expr::rewrite() {
  compareTwo<Ne64Expr>(this);
  // Both sides got the same extension, so they may still be swapped. The flag is added once the
  // node has its new type.
  flags |= NodeFlag::COMMUTATIVE;
}
void Ne32ImmExpr::rewrite() { compareImmediate<CompareNe64ImmExpr>(this); }
void LtSigned32Expr::rewrite() { compareTwo<CompareLtSigned64Expr>(this); }
void LeSigned32Expr::rewrite() { compareTwo<CompareLeSigned64Expr>(this); }
// Unsigned order survives sign extension because the upper half of the range moves up as a whole:
// 0x7FFFFFFF stays put while 0x80000000 becomes 0xFFFFFFFF80000000, still the larger.
void LeUnsigned32Expr::rewrite() { compareTwo<CompareLeUnsigned64Expr>(this); }
void LtSigned32ImmExpr::rewrite() { compareImmediate<CompareLtSigned64ImmExpr>(this); }
void LeSigned32ImmExpr::rewrite() { compareImmediate<CompareLeSigned64ImmExpr>(this); }
void LeUnsigned32ImmExpr::rewrite() { compareImmediate<CompareLeUnsigned64ImmExpr>(this); }
void GtSigned32ImmExpr::rewrite() { compareImmediate<CompareGtSigned64ImmExpr>(this); }
void GtUnsigned32ImmExpr::rewrite() { compareImmediate<CompareGtUnsigned64ImmExpr>(this); }
void GeSigned32ImmExpr::rewrite() { compareImmediate<CompareGeSigned64ImmExpr>(this); }
void GeUnsigned32ImmExpr::rewrite() { compareImmediate<CompareGeUnsigned64ImmExpr>(this); }

// A 16-bit value below 0x8000 is the inverse of its bit 15.
void LtUnsigned32ImmExpr::rewrite() {
  Expression* a = operands[0];
  // The possible-bits test is what makes the short form valid. 0x7FFF shifted right by 15 is 0 and
  // the xor gives 1; 0x8000 gives 1 and then 0. A wider value such as 0x10000 would give 2 and
  // then 3, which is no truth value.
  if ((a->possibleBits & ~std::uint64_t{0xFFFF}) == 0 && immediates[0] == 0x8000) {
    Expression* bit15 = IRLinks::builders().shiftRight32(ir(), 1, a, 15);
    retype<Xor32ImmExpr>(this, {bit15}, {1});
    return;
  }
  compareImmediate<CompareLtUnsigned64ImmExpr>(this);
}

// Values shifted left by 24 (or 16) compare as their sign-extended low bytes (halfwords).
void LtUnsigned32Expr::rewrite() {
  Expression* a = operands[0];
  Expression* b = operands[1];
  // The shift counts must match, or the two sides would be scaled differently. With 24, bytes 0x7F
  // and 0x80 compare as 0x7F000000 and 0x80000000, and their sign extensions keep that order.
  if (isLeftShift(a) && isLeftShift(b) && a->immediates[0] == b->immediates[0] &&
      (a->immediates[0] == 24 || a->immediates[0] == 16)) {
    const RewriteBuilders& build = IRLinks::builders();
    auto extend = a->immediates[0] == 24 ? build.signExtend8To32 : build.signExtend16To32;
    Expression* x = extend(ir(), a->operands[0]);
    Expression* y = extend(ir(), b->operands[0]);
    // This overload takes the operands as given and adds no extension from 32 bits.
    compareTwo<CompareLtUnsigned64Expr>(this, x, y);
    return;
  }
  compareTwo<CompareLtUnsigned64Expr>(this);
}
