// Masks and shifts that one rotate instruction does (bit 0 the most significant, as the
// rotate immediates count): an or of two complementary masks is an insert, a right shift
// of a masked run a rotate-and-mask, a low mask of a right-shifted value a rotate-and-clear.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/rewrites/RewritePass.h"

namespace {

typedef GenericExpressionInterface GEI;

constexpr std::uint64_t LOW_WORD = 0xFFFFFFFFull;

bool isMaskedValue(const Expression* x) { return x->expressionType == And32ImmExpr::TYPE; }

// All bits from the lowest set bit of high up are set, given low = NOT high.
bool isHighRun(std::uint32_t high, std::uint32_t low) { return high != 0 && ~((high - 1) & low) == high; }
// All bits below the highest set bit of low are set, given high = NOT low.
bool isLowRun(std::uint32_t low, std::uint32_t high) { return ~((low + 1) | high) == low; }

std::uint32_t leadingZeros(std::uint32_t x) { return x == 0 ? 32 : static_cast<std::uint32_t>(__builtin_clz(x)); }
std::uint32_t trailingZeros(std::uint32_t x) { return x == 0 ? 32 : static_cast<std::uint32_t>(__builtin_ctz(x)); }

// One run of set bits: adding its lowest bit carries out of its top.
bool isOneRun(std::uint32_t m) {
  const std::uint32_t carried = m + (m & (0u - m));
  return m != 0 && (carried & (carried - 1)) == 0;
}

// The or becomes base with bits 0 to ME (the high run) taken from `from`: its own operand
// rotated back when it is a 32-bit left shift that the run cannot see past. The insert keeps
// the base's bits above the low word, where the or has none: a base that may have some
// (a product, a sum) takes the low run into `from` instead when `from` has none, and is
// zero-extended otherwise.
void insertHighRun(AbstractOperation* node, Expression* from, std::uint32_t high, Expression* base, std::uint32_t low) {
  if ((node->possibleBits & ~LOW_WORD) == 0 && (base->possibleBits & ~LOW_WORD) != 0) {
    if (low != 0 && (from->possibleBits & ~LOW_WORD) == 0) {
      retype<Insert32Expr>(node, {from, base}, {0, leadingZeros(low), 31});
      return;
    }
    base = GEI::createZeroExtend32To64Expr(node->ir(), base);
  }
  const std::uint32_t me = low == 0 ? 31 : leadingZeros(low) - 1;
  std::uint32_t shift = 0;
  Expression* source = from;
  if (from->expressionType == ShiftLeft32ImmExpr::TYPE && from->sizeType == 2 &&
      (from->immediates[0] & 31) <= trailingZeros(high)) {
    shift = from->immediates[0] & 31;
    source = from->operands[0];
  }
  retype<Insert32Expr>(node, {base, source}, {shift, 0, me});
}

}  // namespace

void rewrite(Or32Expr* node) {
  Expression* a = node->operands[0];
  Expression* b = node->operands[1];
  if (!isMaskedValue(a) || !isMaskedValue(b)) return;
  const std::uint32_t m1 = a->immediates[0], m2 = b->immediates[0];
  if (m2 != ~m1) return;
  if (isHighRun(m1, m2) && isLowRun(m2, m1))
    insertHighRun(node, a->operands[0], m1, b->operands[0], m2);
  else if (isHighRun(m2, m1) && isLowRun(m1, m2))
    insertHighRun(node, b->operands[0], m2, a->operands[0], m1);
}

// (x AND M) >> n with M one run whose lowest bit is at n or above: x rotated right by n
// under the run moved down by n.
void rewrite(ShiftRight32ImmExpr* node) {
  Expression* masked = node->operands[0];
  if (!isMaskedValue(masked)) return;
  const std::uint32_t m = masked->immediates[0], n = node->immediates[0] & 31;
  if (!isOneRun(m) || trailingZeros(m) < n) return;
  retype<RotateLeftAndMask32ImmExpr>(node, {masked->operands[0]},
                                     {(32 - n) & 31, leadingZeros(m) + n, 31 - trailingZeros(m) + n});
}

// (x >> n) AND (2^k - 1) with k + n <= 32: bits n to n + k - 1 of x's low word, whatever the
// kind of shift.
void rewrite(And32ImmExpr* node) {
  Expression* shifted = node->operands[0];
  if (shifted->expressionType != ShiftRight32ImmExpr::TYPE || shifted->sizeType != 2) return;
  const std::uint32_t m = node->immediates[0], n = shifted->immediates[0] & 31;
  const std::uint32_t k = 32 - leadingZeros(m);
  if (m == 0 || (m & ~(m + 1)) != m || k + n > 32) return;
  retype<RotateLeftAndClear64ImmExpr>(node, {shifted->operands[0]}, {(64 - n) & 63, 64 - k});
}
