// The folding operations of shifts and rotates.
#include <cstdint>

#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"

using namespace folding;  // NOLINT: the rules read shapes through these helpers
using G = GenericExpressionInterface;
using F = GenericExpressionInterfaceIRMkI;

namespace {

// A value whose one bits form one run from bit 0.
bool isLowMask(std::uint32_t j) { return j != 0 && (j & ~(j + 1)) == j; }

// Size type 2 means a 32-bit result (8 << 2 bits). The folds below do not merge a left shift node
// of any other size.
bool isShiftLeftBy32Bits(const Expression* x) { return is<ShiftLeft32ImmExpr>(x) && x->sizeType == 2; }
bool isLogicalShiftRight32(const Expression* x) { return isExactly<ShiftRight32ImmExpr>(x); }
bool isArithmeticShiftRight32(const Expression* x) { return isExactly<ShiftRightSigned32ImmExpr>(x); }

// r must be 0 to 31. Zero is split off because v >> 32 is undefined for a 32-bit value.
std::uint32_t rotate(std::uint32_t v, std::uint32_t r) { return r == 0 ? v : (v << r | v >> (32 - r)); }

// ((x >> m) AND j) << n, with x a logical right shift, as (w >> (m - n)) AND (j << n).
Expression* shiftMaskedRightShift(IR* ir, Expression* a, std::uint32_t n) {
  Expression* x = operand(a, 0);
  const std::uint32_t j = immediate(a);
  // The shifts merge when n <= m, so that no left shift remains, and when j << n loses no one
  // bits. With m = 8, j = 0xFF and n = 2 the result is (w >> 6) AND 0x3FC.
  if (isLogicalShiftRight32(x) && n <= immediate(x) && n <= leadingZeros(j))
    return F::andImm32(ir, F::shiftRight32(ir, 1, operand(x, 0), s(immediate(x) - n)), s(j << n));
  return G::createShiftLeft32ImmExpr(ir, a, s(n));
}

}  // namespace

// Each pass returns or peels one node off a and adjusts n, so a chain of shifts, masks and ORs
// collapses in one call. The count is read as unsigned, so a negative one lands above 31 and gives
// 0.
Expression* GenericExpressionInterfaceIRMkI::shiftLeft32(IR* ir, Expression* a, std::int32_t count) {
  auto n = static_cast<std::uint32_t>(count);
  for (;;) {
    if (n == 0) return a;
    if (n > 31) return constant(ir, 0);
    if (shl64(mask(a), n) == 0) return constant(ir, 0);
    if (isConstant(a)) return constant(ir, immediate(a) << n);
    if (is<ShiftLeft32ImmExpr>(a)) {
      if (!isShiftLeftBy32Bits(a)) return G::createShiftLeft32ImmExpr(ir, a, s(n));
      // (x << 20) << 15 becomes a shift by 35, which the next pass turns into 0.
      n += immediate(a);
      a = operand(a, 0);
      continue;
    }
    // Multiplication modulo 2^32 absorbs the shift: (x * 5) << 3 is x * 40.
    if (is<Mul32ImmExpr>(a)) return mulImm32(ir, operand(a, 0), s(shl32(immediate(a), n)));
    if (is<And32ImmExpr>(a)) {
      // The bits the mask clears are shifted out anyway.
      const std::uint32_t j = immediate(a);
      // 0x00FFFFFF has 8 leading zeros, so this mask is dropped from n = 8 on. Below that, or with
      // a mask that is not one low run, the AND is kept.
      if (!isLowMask(j) || n < leadingZeros(j)) return shiftMaskedRightShift(ir, a, n);
      a = operand(a, 0);
      continue;
    }
    if (is<Or32Expr>(a)) {
      Expression* x = operand(a, 0);
      Expression* y = operand(a, 1);
      // An operand whose possible bits are all shifted out adds nothing to the OR. With y limited
      // to 0xFF000000 and n = 8, x alone is shifted.
      if (shl32(low32(y), n) != 0) {
        if (shl32(low32(x), n) != 0) return G::createShiftLeft32ImmExpr(ir, a, s(n));
        a = y;
      } else {
        a = x;
      }
      continue;
    }
    if (isLogicalShiftRight32(a) && immediate(a) <= n) {
      Expression* x = operand(a, 0);
      const std::uint32_t m = immediate(a), d = n - m;
      // (x >> m) << n equals x << (n - m) if x has no possible bits among its low m. With m = 4
      // and n = 6, possible bits 0xF0 give 0x3C0 both ways and fold; 0xFF gives 0x3C0 against
      // 0x3FC, so both shifts stay.
      if (shl32(shr32(low32(x), m), n) != shl32(low32(x), d)) return G::createShiftLeft32ImmExpr(ir, a, s(n));
      a = x;
      n = d;
      continue;
    }
    return G::createShiftLeft32ImmExpr(ir, a, s(n));
  }
}

namespace {

// The unsigned rules of shiftRight32 from count n.
Expression* shiftRightLogical(IR* ir, Expression* a, std::uint32_t n) {
  for (;;) {
    if (n == 0) return a;
    if (n > 31) return constant(ir, 0);
    if (shr32(low32(a), n) == 0) return constant(ir, 0);
    if (isConstant(a)) return constant(ir, immediate(a) >> n);
    if (is<ShiftRight32ImmExpr>(a)) {
      if (!isLogicalShiftRight32(a)) break;
      n += immediate(a);
      a = operand(a, 0);
      continue;
    }
    if (is<ShiftLeft32ImmExpr>(a)) {
      if (!isShiftLeftBy32Bits(a)) break;
      Expression* x = operand(a, 0);
      const std::uint32_t m = immediate(a);
      // P holds the bits that can survive both shifts. A single shift may replace them only if it
      // leaves the same bits, which fails when the left shift pushes some out at the top. With m =
      // 8 and n = 4, possible bits 0xFF give 0xFF0 either way and become x << 4.
      const std::uint32_t P = shr32(shl32(low32(x), m), n);
      if (m >= n) {
        if (shl32(low32(x), m - n) != P) break;
        return F::shiftLeft32(ir, x, s(m - n));
      }
      if (shr32(low32(x), n - m) != P) break;
      a = x;
      n -= m;
      continue;
    }
    if (is<Or32Expr>(a)) {
      Expression* x = operand(a, 0);
      Expression* y = operand(a, 1);
      // Mirror of the OR rule in shiftLeft32: with y limited to 0xFF and n = 8, y vanishes and the
      // loop goes on with x.
      if (shr32(low32(y), n) != 0) {
        if (shr32(low32(x), n) != 0) break;
        a = y;
      } else {
        a = x;
      }
      continue;
    }
    break;
  }
  // The breaks arrive here with a and n as far reduced as the earlier passes got them.
  return G::createShiftRight32ImmExpr(ir, a, s(n));
}

}  // namespace

Expression* GenericExpressionInterfaceIRMkI::shiftRight32(IR* ir, std::uint32_t signedness, Expression* a,
                                                         std::int32_t count) {
  auto n = static_cast<std::uint32_t>(count);
  if (n == 0) return a;
  // Nonzero signedness selects the logical shift, zero the arithmetic one.
  if (signedness != 0) return shiftRightLogical(ir, a, n);
  for (;;) {
    // Beyond 31 an arithmetic shift yields nothing but copies of the sign bit, so larger counts
    // act as 31 instead of giving 0.
    const std::uint32_t clamped = n > 31 ? 31 : n;
    if ((asSigned(low32(a)) >> clamped) == 0) return constant(ir, 0);
    if (isConstant(a)) return constant(ir, static_cast<std::uint32_t>(asSigned(immediate(a)) >> clamped));
    // With bit 31 known to be clear both kinds of shift agree, which opens the larger set of
    // logical folds.
    if ((low32(a) & 0x80000000u) == 0) return shiftRightLogical(ir, a, clamped);
    if (!isArithmeticShiftRight32(a)) return G::createShiftRightSigned32ImmExpr(ir, a, s(clamped));
    // Counts of nested arithmetic shifts add up: 20 and 15 make 35, which the next pass clamps to
    // 31.
    n = immediate(a) + clamped;
    a = operand(a, 0);
    if (n == 0) return a;
  }
}

Expression* GenericExpressionInterfaceIRMkI::shiftRightVariable32(IR* ir, std::uint32_t signedness, Expression* a,
                                                                 Expression* count) {
  if (isConstant(count)) return shiftRight32(ir, signedness, a, s(immediate(count)));
  return signedness != 0 ? G::createShiftRight32Expr(ir, a, count) : G::createShiftRightSigned32Expr(ir, a, count);
}

Expression* GenericExpressionInterfaceIRMkI::shiftLeftVariable(IR* ir, Expression* a, Expression* count,
                                                              std::uint32_t sizeType) {
  if (sizeType == 3) {
    if (!isConstant(count)) return G::createShiftLeft64Expr(ir, a, count);
    return shiftLeftImm64(ir, a, s(immediate(count)));
  }
  if (isConstant(count)) return shiftLeft32(ir, a, s(immediate(count)));
  return G::createShiftLeft32Expr(ir, a, count);
}

Expression* GenericExpressionInterfaceIRMkI::shift64(IR* ir, std::uint32_t signedness, Expression* a,
                                                    std::int32_t count) {
  const auto n = static_cast<std::uint32_t>(count);
  if (n == 0) return a;
  // Signed counts saturate at 63 to keep the sign fill, while unsigned ones from 64 up give 0
  // below.
  if (signedness == 0) return G::createShiftRightSigned64ImmExpr(ir, a, s(n >= 64 ? 63 : n));
  if (n >= 64) return constant(ir, 0);
  if (isExactly<ShiftLeft64ImmExpr>(a)) {
    Expression* x = operand(a, 0);
    const std::uint32_t m = immediate(a);
    // Same comparison of possible bits as in shiftRightLogical, on 64 bits. Shifting left and
    // right by 32 returns x itself if its possible bits fit in 0xFFFFFFFF; otherwise the pair
    // clears the upper half and must stay.
    const std::uint64_t M = mask(x), P = shr64(shl64(M, m), n);
    if (n > m) {
      if (shr64(M, n - m) == P) return shift64(ir, 1, x, s(n - m));
    } else if (shl64(M, m - n) == P) {
      return m == n ? x : G::createShiftLeft64ImmExpr(ir, x, s(m - n));
    }
  }
  return G::createShiftRight64ImmExpr(ir, a, s(n));
}

Expression* GenericExpressionInterfaceIRMkI::shiftLeftImm64(IR* ir, Expression* a, std::int32_t count) {
  const auto n = static_cast<std::uint32_t>(count);
  if (n == 0) return a;
  if (n > 63) return constant(ir, 0);
  return G::createShiftLeft64ImmExpr(ir, a, count);
}

Expression* GenericExpressionInterfaceIRMkI::rotateLeftImm32(IR* ir, Expression* a, std::int32_t count) {
  // Rotation is periodic in 32, so 40 acts as 8 and -1 as 31.
  const std::uint32_t r = static_cast<std::uint32_t>(count) & 31;
  if (r == 0) return a;
  if (isConstant(a)) return constant(ir, rotate(immediate(a), r));
  return G::createRotateLeft32ImmExpr(ir, a, s(r));
}

Expression* GenericExpressionInterfaceIRMkI::rotateLeft32(IR* ir, Expression* a, Expression* count) {
  if (isConstant(count)) return rotateLeftImm32(ir, a, s(immediate(count)));
  return G::createRotateLeft32Expr(ir, a, count);
}
