// The folding operations of compares and conditions.
#include <cstdint>

#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"

using namespace folding;  // NOLINT: the rules read shapes through these helpers
using G = GenericExpressionInterface;
using F = GenericExpressionInterfaceIRMkI;

namespace {

constexpr std::uint32_t BYTE_SWAP_TYPE = 61;

Expression* truth(IR* ir, bool value) { return F::constant32(ir, value ? 1 : 0); }

// Size type 2 is required here and in the shift test below because the rewrites that follow
// compute on 32-bit constants.
bool isByteSwap32(const Expression* x) { return x->expressionType == BYTE_SWAP_TYPE && x->sizeType == 2; }
bool isShiftLeftBy32Bits(const Expression* x) { return is<ShiftLeft32ImmExpr>(x) && x->sizeType == 2; }

// A byte swap is its own inverse, so swap(x) == 0x11223344 holds exactly when x == 0x44332211. The
// compare rules use this to move the swap from the value to the constant.
std::uint32_t byteSwapped(std::uint32_t k) { return __builtin_bswap32(k); }

// a < b, a <= b and so on, signed for signedness 0.
bool less(std::uint32_t signedness, std::uint32_t a, std::uint32_t b) {
  // The same bits order differently: 0xFFFFFFFF is below 1 for signedness 0, where it is -1, and
  // above it otherwise.
  return signedness == 0 ? asSigned(a) < asSigned(b) : a < b;
}

// Tells just the relation; the signedness stays in dataKind, which boolNot32 and orValues read
// separately.
bool isLessThan(const Expression* x) { return is<LtSigned32Expr>(x); }
bool isLessOrEqual(const Expression* x) { return is<LeSigned32Expr>(x); }

// Creates the node without folding, so callers test for a constant a first.
Expression* geImmediate(IR* ir, std::uint32_t signedness, Expression* a, std::uint32_t k) {
  return signedness == 0 ? G::createGeSigned32ImmExpr(ir, a, s(k)) : G::createGeUnsigned32ImmExpr(ir, a, s(k));
}

Expression* ltRegister(IR* ir, std::uint32_t signedness, Expression* a, Expression* b) {
  return signedness == 0 ? G::createLtSigned32Expr(ir, a, b) : G::createLtUnsigned32Expr(ir, a, b);
}

}  // namespace

Expression* GenericExpressionInterfaceIRMkI::neImm32(IR* ir, Expression* a, std::int32_t kArgument) {
  const auto k = static_cast<std::uint32_t>(kArgument);
  if (isConstant(a)) return truth(ir, immediate(a) != k);
  if (isByteSwap32(a)) return neImm32(ir, operand(a, 0), s(byteSwapped(k)));
  // x + k equals k exactly when x is 0, even if the sum wraps.
  if (is<Add32ImmExpr>(a) && immediate(a) == k) return neImm32(ir, operand(a, 0), 0);
  if (isShiftLeftBy32Bits(a)) {
    const std::uint32_t n = immediate(a);
    // The shift can be undone when it loses no bit of x and k has no bit in the low n places. For
    // n = 8, x below 0x1000000 and k = 0x1200, the test becomes x != 0x12.
    if (leadingZeros(low32(operand(a, 0))) >= n && trailingZeros(k) >= n)
      return neImm32(ir, operand(a, 0), s(shr32(k, n)));
  }
  return G::createNe32ImmExpr(ir, a, kArgument);
}

Expression* GenericExpressionInterfaceIRMkI::eqImm32(IR* ir, Expression* a, std::int32_t kArgument) {
  const auto k = static_cast<std::uint32_t>(kArgument);
  if (isConstant(a)) return truth(ir, immediate(a) == k);
  // The complement moves to the constant: ~x == 5 is x == 0xFFFFFFFA.
  if (is<Not32Expr>(a)) return eqImm32(ir, operand(a, 0), s(~k));
  if (isByteSwap32(a)) return eqImm32(ir, operand(a, 0), s(byteSwapped(k)));
  // The inner compare gives 0 or 1, so (x == c) == 0 is x != c.
  if (is<Eq32ImmExpr>(a) && k == 0) return neImm32(ir, operand(a, 0), s(immediate(a)));
  if (isShiftLeftBy32Bits(a)) {
    const std::uint32_t n = immediate(a);
    // With n = 4, k = 0x101 has a bit that shifting down would lose, so the compare stays on the
    // shifted value.
    if (leadingZeros(low32(operand(a, 0))) < n || trailingZeros(k) < n) return G::createEq32ImmExpr(ir, a, kArgument);
    return eqImm32(ir, operand(a, 0), s(shr32(k, n)));
  }
  // A 0/1 value is inverted by flipping bit 0. This makes the x ^ 1 shape that complemented and
  // boolNot32 recognise and take off again.
  if (mask(a) == 1 && k == 0) return xorImm32(ir, a, 1);
  return G::createEq32ImmExpr(ir, a, kArgument);
}

Expression* GenericExpressionInterfaceIRMkI::eq32(IR* ir, Expression* a, Expression* b) {
  if (isConstant(b)) return eqImm32(ir, a, s(immediate(b)));
  if (isConstant(a)) return eqImm32(ir, b, s(immediate(a)));
  // Tests node identity, so equal values held in separate nodes still get a compare.
  if (a == b) return truth(ir, true);
  return G::createEq32Expr(ir, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::notEqual32(IR* ir, Expression* a, Expression* b) {
  if (isConstant(b)) return neImm32(ir, a, s(immediate(b)));
  if (isConstant(a)) return neImm32(ir, b, s(immediate(a)));
  if (a == b) return truth(ir, false);
  return G::createNe32Expr(ir, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::ltImm32(IR* ir, std::uint32_t signedness, Expression* a,
                                                    std::int32_t kArgument) {
  const auto k = static_cast<std::uint32_t>(kArgument);
  if (isConstant(a)) return truth(ir, less(signedness, immediate(a), k));
  if (signedness == 1) {
    if (k == 0) return truth(ir, false);
    if (k == 1) return eqImm32(ir, a, 0);
    // The operand is x - 1, which equals 0xFFFFFFFF only for x = 0 and is below it otherwise, so
    // the test is x != 0.
    if (k == 0xFFFFFFFFu && is<Add32ImmExpr>(a) && immediate(a) == 0xFFFFFFFFu) return neImm32(ir, operand(a, 0), 0);
    return G::createLtUnsigned32ImmExpr(ir, a, kArgument);
  }
  if (signedness == 0) {
    // x < 0 is the sign bit itself: bit 31 moves down to bit 0, so 0x80000000 gives 1 and
    // 0x7FFFFFFF gives 0.
    if (k == 0) return shiftRight32(ir, 1, a, 31);
    return G::createLtSigned32ImmExpr(ir, a, kArgument);
  }
  // A signedness other than 0 or 1 gets the unsigned compare without the folds made for 1.
  return G::createLtUnsigned32ImmExpr(ir, a, kArgument);
}

Expression* GenericExpressionInterfaceIRMkI::gtImm32(IR* ir, std::uint32_t signedness, Expression* a,
                                                    std::int32_t kArgument) {
  const auto k = static_cast<std::uint32_t>(kArgument);
  // a > k is evaluated as k < a, which leaves the choice of signedness to less.
  if (isConstant(a)) return truth(ir, less(signedness, k, immediate(a)));
  if (signedness == 1 && k == 0xFFFFFFFFu) return truth(ir, false);
  // For a value of 0 or 1, a > 0 is a itself, signed or unsigned.
  if (k == 0 && mask(a) == 1) return a;
  return signedness == 0 ? G::createGtSigned32ImmExpr(ir, a, kArgument) : G::createGtUnsigned32ImmExpr(ir, a, kArgument);
}

Expression* GenericExpressionInterfaceIRMkI::geImm32(IR* ir, std::uint32_t signedness, Expression* a,
                                                    std::int32_t kArgument) {
  const auto k = static_cast<std::uint32_t>(kArgument);
  if (isConstant(a)) return truth(ir, !less(signedness, immediate(a), k));
  return geImmediate(ir, signedness, a, k);
}

Expression* GenericExpressionInterfaceIRMkI::leImm32(IR* ir, std::uint32_t signedness, Expression* a,
                                                    std::int32_t kArgument) {
  const auto k = static_cast<std::uint32_t>(kArgument);
  if (isConstant(a)) return truth(ir, !less(signedness, k, immediate(a)));
  // No unsigned value is below 0, so x <= 0 leaves just x == 0.
  if (signedness == 1 && k == 0) return eqImm32(ir, a, 0);
  return signedness == 0 ? G::createLeSigned32ImmExpr(ir, a, kArgument) : G::createLeUnsigned32ImmExpr(ir, a, kArgument);
}

Expression* GenericExpressionInterfaceIRMkI::lt32(IR* ir, std::uint32_t signedness, Expression* a, Expression* b) {
  if (isConstant(b)) return ltImm32(ir, signedness, a, s(immediate(b)));
  // c < b becomes b > c, which puts the constant on the right as an immediate.
  if (isConstant(a)) return gtImm32(ir, signedness, b, s(immediate(a)));
  return ltRegister(ir, signedness, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::le32(IR* ir, std::uint32_t signedness, Expression* a, Expression* b) {
  if (isConstant(b)) return leImm32(ir, signedness, a, s(immediate(b)));
  if (isConstant(a)) return geImmediate(ir, signedness, b, immediate(a));
  if (signedness == 0) return G::createLeSigned32Expr(ir, a, b);
  if (signedness != 1) return G::createLeUnsigned32Expr(ir, a, b);
  // NOT x <= NOT y is y <= x.
  while (is<Not32Expr>(a)) {
    // Each turn strips one complement from both sides and exchanges them, since complementing
    // reverses the order. Constants are tested again because one may have been under the
    // complement.
    if (!is<Not32Expr>(b)) return G::createLeUnsigned32Expr(ir, a, b);
    Expression* x = operand(a, 0);
    a = operand(b, 0);
    b = x;
    if (isConstant(b)) return leImm32(ir, 1, a, s(immediate(b)));
    if (isConstant(a)) return geImmediate(ir, 1, b, immediate(a));
  }
  // (b != 0) <= b holds for every unsigned b.
  if (is<Ne32ImmExpr>(a) && immediate(a) == 0 && operand(a, 0) == b) return truth(ir, true);
  return G::createLeUnsigned32Expr(ir, a, b);
}

// Rewrites the negation of a compare as the opposite compare, so no separate NOT is left. dataKind
// is handed on as the signedness; without it an unsigned compare could come back as a signed one.
Expression* GenericExpressionInterfaceIRMkI::boolNot32(IR* ir, Expression* a) {
  const std::uint32_t kind = a->dataKind;
  Expression* x = a->operandCount > 0 ? operand(a, 0) : nullptr;
  if (is<Eq32Expr>(a)) return notEqual32(ir, x, operand(a, 1));
  if (is<Ne32Expr>(a)) return eq32(ir, x, operand(a, 1));
  if (isLessOrEqual(a)) {
    Expression* y = operand(a, 1);
    // NOT (c <= y) is y < c, and NOT (x <= c) is x > c, so the constant ends on the right in both.
    if (isConstant(x)) return ltImm32(ir, kind, y, s(immediate(x)));
    if (isConstant(y)) return gtImm32(ir, kind, x, s(immediate(y)));
    return ltRegister(ir, kind, y, x);
  }
  if (isLessThan(a)) return le32(ir, kind, operand(a, 1), x);
  if (is<Eq32ImmExpr>(a)) return neImm32(ir, x, s(immediate(a)));
  if (is<Ne32ImmExpr>(a)) return eqImm32(ir, x, s(immediate(a)));
  if (is<LtSigned32ImmExpr>(a)) {
    if (isConstant(x)) return truth(ir, !less(kind, immediate(x), immediate(a)));
    return geImmediate(ir, kind, x, immediate(a));
  }
  if (is<LeSigned32ImmExpr>(a)) return gtImm32(ir, kind, x, s(immediate(a)));
  if (is<GtSigned32ImmExpr>(a)) return leImm32(ir, kind, x, s(immediate(a)));
  if (is<GeSigned32ImmExpr>(a)) return ltImm32(ir, kind, x, s(immediate(a)));
  if (isConstant(a)) return truth(ir, immediate(a) == 0);
  if (is<Xor32ImmExpr>(a) && immediate(a) == 1 && mask(x) == 1) return x;
  return G::createBoolNot32Expr(ir, a);
}

Expression* GenericExpressionInterfaceIRMkI::orValues(IR* ir, Expression* a, Expression* b) {
  if (a == b) return a;
  // Works on truth values, not bits: a nonzero constant decides the result and is returned as it
  // is, so 5 or b gives 5. Only zero against nonzero has meaning in the result.
  if (isConstant(a)) return immediate(a) == 0 ? b : a;
  if (isConstant(b)) return immediate(b) != 0 ? b : a;
  const bool aRelation = isLessThan(a) || isLessOrEqual(a), bRelation = isLessThan(b) || isLessOrEqual(b);
  // Relations of different kinds are not merged, because signed and unsigned order can disagree on
  // the same operands.
  if (aRelation && bRelation && a->dataKind == b->dataKind) {
    Expression* x = operand(a, 0);
    Expression* y = operand(a, 1);
    const bool same = operand(b, 0) == x && operand(b, 1) == y;
    const bool swapped = operand(b, 0) == y && operand(b, 1) == x;
    if (same || swapped) {
      // With the operands swapped, x <= y together with y <= x or y < x covers every pair of
      // integers.
      if (isLessOrEqual(a)) return same ? a : truth(ir, true);
      // x < y or y < x is x != y. If b is the <= relation instead, it already contains x < y in
      // the same order and completes it to true when swapped.
      if (isLessThan(b)) return same ? a : notEqual32(ir, x, y);
      return same ? b : truth(ir, true);
    }
  } else if (isLessThan(a) && is<Eq32Expr>(b) && a->dataKind != b->dataKind && operand(a, 0) == operand(b, 0) &&
             isConstant(operand(a, 1)) && isConstant(operand(b, 1)) &&
             less(a->dataKind, immediate(operand(b, 1)), immediate(operand(a, 1)))) {
    // x == 3 lies inside x < 10, so the equality adds nothing and a alone is the answer.
    return a;
  }
  // createBranchOnCompare recognises this node and can branch on its two operands directly.
  return G::createOrCopy32Expr(ir, a, b);
}
