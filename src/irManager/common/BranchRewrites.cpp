// The integer compare-and-branches before code generation: a 32-bit compare cannot see the
// sign extensions of its operands, so they go; a left shift under an (in)equality test
// becomes a mask of the shifted value, which one and-immediate tests.
#include "irManager/common/RewriteBuilders.h"
#include "irManager/common/RewritePass.h"

namespace {

constexpr std::uint32_t SIZE_32 = 2;

void unwrapWhen32Bit(AbstractOperation* branch) {
  if (branch->sizeType == SIZE_32) unwrapSignExtendedOperands(branch);
}

bool isLeftShift(const Expression* x) { return x->expressionType == ShiftLeft32ImmExpr::TYPE; }

// x shifted left by n is zero exactly where x AND M(n) is: M(n) holds the low 32 - n bits.
Expression* maskOfShifted(AbstractOperation* branch, const Expression* shift) {
  const std::uint32_t n = shift->immediates[0] & 31;
  const std::uint32_t mask = n == 0 ? 0xFFFFFFFFu : (1u << (32 - n)) - 1;
  return IRLinks::builders().andImm32(branch->ir(), shift->operands[0], static_cast<std::int32_t>(mask));
}

// (x << n) == 0 as (x AND M(n)) == 0.
void testShiftedAgainstZero(AbstractOperation* branch) {
  unwrapWhen32Bit(branch);
  Expression* x = branch->operands[0];
  if (isLeftShift(x) && branch->immediates[0] == 0)
    AbstractOperation::replaceOperand(branch, 0, maskOfShifted(branch, x));
}

// (x << n) == (y << n) as (x AND M(n)) == (y AND M(n)).
void compareShifted(AbstractOperation* branch) {
  unwrapWhen32Bit(branch);
  Expression* x = branch->operands[0];
  Expression* y = branch->operands[1];
  if (!isLeftShift(x) || !isLeftShift(y) || x->immediates[0] != y->immediates[0]) return;
  Expression* maskedX = maskOfShifted(branch, x);
  Expression* maskedY = maskOfShifted(branch, y);
  AbstractOperation::replaceOperand(branch, 0, maskedX);
  AbstractOperation::replaceOperand(branch, 1, maskedY);
}

constexpr std::uint64_t HIGH_32_BITS = 0xFFFFFFFF00000000ull;

// The value a test of (x != 0) against 0 can test in its place: x, when a 32-bit test of x
// says what the compare says (the 32-bit compare always, the 64-bit one when x is a
// sign-extended 32-bit value or has no bit above bit 31); else null.
Expression* nonZeroOperand(const Expression* c) {
  if (c->immediateCount == 0 || c->immediates[0] != 0) return nullptr;
  if (c->expressionType == Ne32ImmExpr::TYPE) return c->operands[0];
  if (c->expressionType != CompareNe64ImmExpr::TYPE) return nullptr;
  Expression* x = c->operands[0];
  const bool signExtended = x->expressionType == SignExtend32To64Expr::TYPE && x->sizeType == SIZE_32;
  return signExtended || (x->possibleBits & HIGH_32_BITS) == 0 ? x : nullptr;
}

}  // namespace

// A branch on (x != 0) tests x: the compare's 0/1 value need not be made.
void NonZeroBranch::rewrite() {
  if (Expression* x = nonZeroOperand(operands[0])) {
    AbstractOperation::replaceOperand(this, 0, x);
    unwrapSignExtendedOperands(this);
  }
}
void OrNonZeroBranch::rewrite() { unwrapSignExtendedOperands(this); }
void OrZeroBranch::rewrite() { unwrapSignExtendedOperands(this); }
void AndBNonZeroBranch::rewrite() { unwrapSignExtendedOperands(this); }
void GeneralConditionBranch::rewrite() { unwrapSignExtendedOperands(this); }
void AndImmNonZeroBranch::rewrite() { unwrapWhen32Bit(this); }
void LtBranch::rewrite() { unwrapWhen32Bit(this); }
void LtImmBranch::rewrite() { unwrapWhen32Bit(this); }
void LeBranch::rewrite() { unwrapWhen32Bit(this); }
void LeImmBranch::rewrite() { unwrapWhen32Bit(this); }
void GeImmBranch::rewrite() { unwrapWhen32Bit(this); }
void GtImmBranch::rewrite() { unwrapWhen32Bit(this); }
void EqImmBranch::rewrite() { testShiftedAgainstZero(this); }
void NeImmBranch::rewrite() { testShiftedAgainstZero(this); }
void EqBranch::rewrite() { compareShifted(this); }
void NeBranch::rewrite() { compareShifted(this); }
