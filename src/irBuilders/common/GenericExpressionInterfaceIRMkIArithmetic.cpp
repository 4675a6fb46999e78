// The folding operations of constants, arithmetic and bitwise operations.
#include <cstdint>

#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"

using namespace folding;  // NOLINT: the rules read shapes through these helpers
using G = GenericExpressionInterface;

namespace {

// The signed quotient pair that overflows is neither folded nor trapped on.
bool foldableDivision(std::uint32_t signedness, std::uint32_t a, std::uint32_t b) {
  // Both refused cases are undefined for the C++ division in quotient, so a caller needs true here
  // before calling it. Signed, 0x80000000 / 0xFFFFFFFF would be 2147483648, which does not fit;
  // unsigned, the same pair is simply 0.
  return b != 0 && !(signedness == 0 && a == 0x80000000u && b == 0xFFFFFFFFu);
}

std::uint32_t quotient(std::uint32_t signedness, std::uint32_t a, std::uint32_t b) {
  if (signedness == 0) return static_cast<std::uint32_t>(asSigned(a) / asSigned(b));
  return a / b;
}

}  // namespace

Expression* GenericExpressionInterfaceIRMkI::addImm32(IR* ir, Expression* a, std::int32_t kArgument) {
  // The sums are kept unsigned so that they wrap modulo 2^32; signed overflow would be undefined
  // in C++.
  auto k = static_cast<std::uint32_t>(kArgument);
  if (k == 0) return a;
  if (isConstant(a)) return constant(ir, immediate(a) + k);
  // Collapses a chain of immediate adds and subtracts into one constant. For ((x + 5) - 3) + 4, k
  // goes 4, 1, 6 and a ends as x, giving x + 6. When the chain cancels out, x itself is returned.
  while (is<Add32ImmExpr>(a) || is<Sub32ImmExpr>(a)) {
    k = is<Add32ImmExpr>(a) ? k + immediate(a) : k - immediate(a);
    a = operand(a, 0);
    if (k == 0) return a;
    if (isConstant(a)) return constant(ir, immediate(a) + k);
  }
  // (c - x) + k is (c + k) - x. Going through sub32 lets a new constant of 0 or 0xFFFFFFFF turn
  // into neg32 or not32.
  if (is<Sub32Expr>(a) && isConstant(operand(a, 0)))
    return sub32(ir, constant(ir, immediate(operand(a, 0)) + k), operand(a, 1));
  if (is<Neg32Expr>(a) && is<Add32ImmExpr>(operand(a, 0)))
    return sub32(ir, constant(ir, k - immediate(operand(a, 0))), operand(operand(a, 0), 0));
  return G::createAdd32ImmExpr(ir, a, s(k));
}

Expression* GenericExpressionInterfaceIRMkI::subImm32(IR* ir, Expression* a, std::int32_t kArgument) {
  auto k = static_cast<std::uint32_t>(kArgument);
  if (k == 0) return a;
  if (isConstant(a)) return constant(ir, immediate(a) - k);
  if (is<Add32ImmExpr>(a)) return addImm32(ir, operand(a, 0), s(immediate(a) - k));
  if (is<Sub32ImmExpr>(a)) {
    // Nested subtractions add up: (x - 3) - 4 reaches x with k = 7. The tests after the loop
    // repeat the earlier ones because both k and a have changed; k can even wrap to 0, as with
    // 0x80000000 taken twice.
    while (is<Sub32ImmExpr>(a)) {
      k += immediate(a);
      a = operand(a, 0);
    }
    if (k == 0) return a;
    if (isConstant(a)) return constant(ir, immediate(a) - k);
    if (is<Add32ImmExpr>(a)) return addImm32(ir, operand(a, 0), s(immediate(a) - k));
  }
  if (is<Sub32Expr>(a) && isConstant(operand(a, 0)))
    return sub32(ir, constant(ir, immediate(operand(a, 0)) - k), operand(a, 1));
  // -x - k is -(x + k), where addImm32 can merge k with an immediate inside x.
  if (is<Neg32Expr>(a)) return neg32(ir, addImm32(ir, operand(a, 0), s(k)));
  return G::createSub32ImmExpr(ir, a, s(k));
}

Expression* GenericExpressionInterfaceIRMkI::add32(IR* ir, Expression* a, Expression* b) {
  if (isConstant(b)) return addImm32(ir, a, s(immediate(b)));
  if (isConstant(a)) return addImm32(ir, b, s(immediate(a)));
  // Immediates move outward so that they can meet: (x + 3) + (y + 4) becomes (x + y) + 4 in the
  // inner call and (x + y) + 7 in the outer one.
  if (is<Add32ImmExpr>(a)) return addImm32(ir, add32(ir, operand(a, 0), b), s(immediate(a)));
  if (is<Add32ImmExpr>(b)) return addImm32(ir, add32(ir, a, operand(b, 0)), s(immediate(b)));
  if (is<Neg32Expr>(a)) return sub32(ir, b, operand(a, 0));
  if (is<Neg32Expr>(b)) return sub32(ir, a, operand(b, 0));
  // ~x equals -x - 1, so ~x + b is b - (x + 1).
  if (is<Not32Expr>(a)) return sub32(ir, b, addImm32(ir, operand(a, 0), 1));
  if (is<Not32Expr>(b)) return sub32(ir, a, addImm32(ir, operand(b, 0), 1));
  // x * j1 + x * j2, x * j + x and x + x * j: one multiply by the summed factor.
  if (is<Mul32ImmExpr>(a) && is<Mul32ImmExpr>(b) && operand(a, 0) == operand(b, 0))
    return mulImm32(ir, operand(a, 0), s(immediate(a) + immediate(b)));
  // The bare operand counts as factor 1, so x * 4 + x is x * 5.
  if (is<Mul32ImmExpr>(a) && operand(a, 0) == b) return mulImm32(ir, b, s(immediate(a) + 1));
  if (is<Mul32ImmExpr>(b) && operand(b, 0) == a) return mulImm32(ir, a, s(immediate(b) + 1));
  return G::createAdd32Expr(ir, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::sub32(IR* ir, Expression* a, Expression* b) {
  // Compares node pointers, not structure; separate nodes of equal value go on to the rules below.
  if (a == b) return constant(ir, 0);
  if (isConstant(b)) return subImm32(ir, a, s(immediate(b)));
  // Each turn of the loop returns or peels one immediate off b, so the rules after this block see
  // a non-constant a. For 10 - (x + 3), v becomes 7 and b becomes x; for 3 - (x + 3), v becomes 0
  // and the next turn gives neg32 of x.
  if (isConstant(a)) {
    std::uint32_t v = immediate(a);
    for (;;) {
      if (v == 0) return neg32(ir, b);
      if (v == 0xFFFFFFFFu) return not32(ir, b);
      if (is<Add32ImmExpr>(b) || is<Sub32ImmExpr>(b)) {
        v = is<Add32ImmExpr>(b) ? v - immediate(b) : v + immediate(b);
        b = operand(b, 0);
        // a must follow v, because the constant case and the final createSub32Expr take the
        // minuend from a.
        a = constant(ir, v);
        if (b == a) return constant(ir, 0);
        if (isConstant(b)) return subImm32(ir, a, s(immediate(b)));
        continue;
      }
      // v - (c - y) is y + (v - c): 10 - (4 - y) becomes y + 6.
      if (is<Sub32Expr>(b) && isConstant(operand(b, 0)))
        return addImm32(ir, operand(b, 1), s(v - immediate(operand(b, 0))));
      return G::createSub32Expr(ir, a, b);
    }
  }
  if (is<Add32ImmExpr>(b) && operand(b, 0) == a) return constant(ir, 0u - immediate(b));
  if (is<Mul32ImmExpr>(a) && is<Mul32ImmExpr>(b) && operand(a, 0) == operand(b, 0))
    return mulImm32(ir, operand(a, 0), s(immediate(a) - immediate(b)));
  return G::createSub32Expr(ir, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::neg32(IR* ir, Expression* a) {
  if (isConstant(a)) return constant(ir, 0u - immediate(a));
  if (is<Not32Expr>(a)) return addImm32(ir, operand(a, 0), 1);
  if (is<Neg32Expr>(a)) return operand(a, 0);
  // With x limited to 0 or 1, -(x - 1) is 1 - x, the logical complement. The mask test is needed:
  // x = 2 would give 0xFFFFFFFF, which is no truth value.
  if (is<Sub32ImmExpr>(a) && immediate(a) == 1 && mask(operand(a, 0)) == 1) return boolNot32(ir, operand(a, 0));
  if (is<Sub32Expr>(a) && isConstant(operand(a, 0))) return subImm32(ir, operand(a, 1), s(immediate(operand(a, 0))));
  return G::createNeg32Expr(ir, a);
}

Expression* GenericExpressionInterfaceIRMkI::not32(IR* ir, Expression* a) {
  if (is<Not32Expr>(a)) return operand(a, 0);
  if (isConstant(a)) return constant(ir, ~immediate(a));
  if (is<Neg32Expr>(a)) return subImm32(ir, operand(a, 0), 1);
  // ~(x - 1) is -x. The decrement can be held as a subtract of 1 or an add of 0xFFFFFFFF, so both
  // shapes are accepted.
  if ((is<Sub32ImmExpr>(a) && immediate(a) == 1) || (is<Add32ImmExpr>(a) && immediate(a) == 0xFFFFFFFFu))
    return neg32(ir, operand(a, 0));
  return G::createNot32Expr(ir, a);
}

Expression* GenericExpressionInterfaceIRMkI::mulImm32(IR* ir, Expression* a, std::int32_t kArgument) {
  auto k = static_cast<std::uint32_t>(kArgument);
  if (k == 0) return constant(ir, 0);
  // Merges nested factors: (x * 3) * 5 gives k = 15. k is tested again each turn because the
  // product wraps: 0x10000 * 0x10000 is 0, and 0xFFFFFFFF * 0xFFFFFFFF is 1, which returns x.
  for (;;) {
    if (k == 1) return a;
    if (isConstant(a)) return constant(ir, immediate(a) * k);
    if (!is<Mul32ImmExpr>(a)) return G::createMul32ImmExpr(ir, a, s(k));
    k *= immediate(a);
    a = operand(a, 0);
    if (k == 0) return constant(ir, 0);
  }
}

Expression* GenericExpressionInterfaceIRMkI::mul32(IR* ir, Expression* a, Expression* b) {
  if (isConstant(b)) return mulImm32(ir, a, s(immediate(b)));
  if (isConstant(a)) return mulImm32(ir, b, s(immediate(a)));
  return G::createMul32Expr(ir, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::mulHigh32(IR* ir, std::uint32_t signedness, Expression* a,
                                                       Expression* b) {
  if (isConstant(a) && isConstant(b)) {
    // The two high halves differ: 0xFFFFFFFF times 1 gives 0xFFFFFFFF for signedness 0, the top of
    // -1, and 0 otherwise.
    const std::uint64_t product =
        signedness == 0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(asSigned(immediate(a))) *
                                                     asSigned(immediate(b)))
                        : static_cast<std::uint64_t>(immediate(a)) * immediate(b);
    return freshConstant32(ir, static_cast<std::uint32_t>(product >> 32));
  }
  return signedness == 0 ? G::createMulHighSigned32Expr(ir, a, b) : G::createMulHighUnsigned32Expr(ir, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::div32(IR* ir, std::uint32_t signedness, Expression* a, Expression* b,
                                                   bool mayFault) {
  if (isConstant(b) && immediate(b) == 1) return a;
  // A zero divisor or the overflowing signed pair falls through to a division node, with mayFault
  // handed on unchanged.
  if (isConstant(a) && isConstant(b) && foldableDivision(signedness, immediate(a), immediate(b)))
    return constant(ir, quotient(signedness, immediate(a), immediate(b)));
  return signedness == 0 ? G::createDivSigned32Expr(ir, a, b, mayFault)
                         : G::createDivUnsigned32Expr(ir, a, b, mayFault);
}

Expression* GenericExpressionInterfaceIRMkI::mod32(IR* ir, std::uint32_t signedness, Expression* a, Expression* b) {
  if (isConstant(b) && immediate(b) == 1) return constant(ir, 0);
  // The remainder is a - q * b and takes the sign of the dividend: -7 mod 2 is -7 - (-3 * 2) = -1.
  if (isConstant(a) && isConstant(b) && foldableDivision(signedness, immediate(a), immediate(b)))
    return constant(ir, immediate(a) - quotient(signedness, immediate(a), immediate(b)) * immediate(b));
  return signedness == 0 ? G::createModSigned32Expr(ir, a, b) : G::createModUnsigned32Expr(ir, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::andImm32(IR* ir, Expression* a, std::int32_t kArgument) {
  const auto k = static_cast<std::uint32_t>(kArgument);
  // M holds the bits a may have set, K the bits k keeps. K is sign-extended to match the 64-bit
  // mask, so k = 0xFFFFFFFF returns a unchanged. A mask of 0xFF with k = 0xFFFF does too.
  const std::uint64_t M = mask(a), K = signExtended(k);
  if ((M & K) == 0) return constant(ir, 0);
  if ((M & K) == M) return a;
  if (isConstant(a)) return constant(ir, immediate(a) & k);
  if (is<And32ImmExpr>(a)) return andImm32(ir, operand(a, 0), s(immediate(a) & k));
  if (is<Or32Expr>(a)) {
    Expression* x = operand(a, 0);
    Expression* y = operand(a, 1);
    // A side of the or that has no bit in k adds nothing and is dropped. The two tests after this
    // pair catch a side of the form w & ~k, which k clears in the same way.
    if ((K & mask(x)) == 0) return andImm32(ir, y, kArgument);
    if ((K & mask(y)) == 0) return andImm32(ir, x, kArgument);
    if (is<And32ImmExpr>(x) && immediate(x) == ~k) return andImm32(ir, y, kArgument);
    if (is<And32ImmExpr>(y) && immediate(y) == ~k) return andImm32(ir, x, kArgument);
  }
  if (is<Or32ImmExpr>(a) && (immediate(a) & k) == 0) return andImm32(ir, operand(a, 0), kArgument);
  // (x or c) and k is c and k where k keeps no bit x may have (a byte written into a register).
  if (is<Or32ImmExpr>(a) && (K & mask(operand(a, 0))) == 0) return constant(ir, immediate(a) & k);
  if (is<ShiftRight32ImmExpr>(a) && a->sizeType == ShiftRight32ImmExpr::SIZE) {
    const std::uint32_t n = immediate(a);
    Expression* x = operand(a, 0);
    if (is<ShiftLeft32ImmExpr>(x)) {
      // (w << n) >> n keeps the bits of w that k keeps when k clears the top n bits.
      if (immediate(x) == n && leadingZeros(k) >= n) return andImm32(ir, operand(x, 0), kArgument);
    } else if (a->dataKind == ShiftRight32ImmExpr::KIND && k == 1 && n < 32 && mask(x) == shl32(low32(a), n)) {
      // Tests the bit in place and then moves it down: for n = 3, (x >> 3) & 1 becomes (x & 8) >>
      // 3. The n < 32 test keeps 1u << n defined.
      return shiftRight32(ir, 1, andImm32(ir, x, s(1u << n)), s(n));
    }
  }
  return G::createAnd32ImmExpr(ir, a, kArgument);
}

Expression* GenericExpressionInterfaceIRMkI::and32(IR* ir, Expression* a, Expression* b) {
  if (a == b) return a;
  if (isConstant(b)) return andImm32(ir, a, s(immediate(b)));
  if (isConstant(a)) return andImm32(ir, b, s(immediate(a)));
  if ((mask(a) & mask(b)) == 0) return constant(ir, 0);
  return G::createAnd32Expr(ir, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::orImm32(IR* ir, Expression* a, std::int32_t k) {
  if (k == 0) return a;
  if (isConstant(a)) return constant(ir, immediate(a) | static_cast<std::uint32_t>(k));
  return G::createOr32ImmExpr(ir, a, k);
}

Expression* GenericExpressionInterfaceIRMkI::or32(IR* ir, Expression* a, Expression* b) {
  if (a == b) return a;
  if (isConstant(b)) return orImm32(ir, a, s(immediate(b)));
  if (isConstant(a)) return orImm32(ir, b, s(immediate(a)));
  // (x & 0xFF00) | (x & 0x00FF) becomes x & 0xFFFF.
  if (is<And32ImmExpr>(a) && is<And32ImmExpr>(b) && operand(a, 0) == operand(b, 0))
    return andImm32(ir, operand(a, 0), s(immediate(a) | immediate(b)));
  return G::createOr32Expr(ir, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::xorImm32(IR* ir, Expression* a, std::int32_t k) {
  if (k == 0) return a;
  if (isConstant(a)) return constant(ir, immediate(a) ^ static_cast<std::uint32_t>(k));
  return G::createXor32ImmExpr(ir, a, k);
}

Expression* GenericExpressionInterfaceIRMkI::xor32(IR* ir, Expression* a, Expression* b) {
  if (a == b) return constant(ir, 0);
  if (isConstant(b)) return xorImm32(ir, a, s(immediate(b)));
  if (isConstant(a)) return xorImm32(ir, b, s(immediate(a)));
  return G::createXor32Expr(ir, a, b);
}

Expression* GenericExpressionInterfaceIRMkI::select32(IR* ir, Expression* cond, Expression* x, Expression* y) {
  if (isConstant(cond)) return immediate(cond) != 0 ? x : y;
  // cond must be 0 or 1 here: 0 - 1 gives 0xFFFFFFFF, which keeps all of x, and 0 - 0 gives 0,
  // which keeps all of y. A cond of 2 would mix bits of both, although the constant case above
  // accepts any nonzero value.
  Expression* all = sub32(ir, constant(ir, 0), cond);
  return or32(ir, and32(ir, x, all), and32(ir, y, not32(ir, all)));
}

Expression* GenericExpressionInterfaceIRMkI::evenParity8(IR* ir, Expression* v) {
  // Folds the byte onto itself until bit 0 of t3 is the xor of bits 0 to 7; the final mask drops
  // the rest, sign fill included. For v = 7 the steps give 7, 6, 5 and the result 0; for v = 3 the
  // result is 1.
  Expression* t1 = xor32(ir, v, shiftRight32(ir, 0, v, 4));
  Expression* t2 = xor32(ir, t1, shiftRight32(ir, 0, t1, 2));
  Expression* t3 = xor32(ir, t2, shiftRight32(ir, 0, t2, 1));
  return andImm32(ir, not32(ir, t3), 1);
}

Expression* GenericExpressionInterfaceIRMkI::byteSwap32(IR* ir, Expression* v) {
  // Each byte is moved and masked alone: 0x11223344 gives 0x44000000, 0x00330000, 0x11 and 0x2200,
  // joined to 0x44332211.
  Expression* top = andImm32(ir, shiftLeft32(ir, v, 24), s(0xFF000000u));
  Expression* second = andImm32(ir, shiftLeft32(ir, v, 8), 0x00FF0000);
  Expression* bottom = andImm32(ir, shiftRight32(ir, 1, v, 24), 0xFF);
  Expression* third = andImm32(ir, shiftRight32(ir, 1, v, 8), 0xFF00);
  return or32(ir, or32(ir, or32(ir, top, second), bottom), third);
}

Expression* GenericExpressionInterfaceIRMkI::byteSwap16(IR* ir, Expression* v) {
  // 0x1234 gives 0x3400 | 0x12 = 0x3412. The masks ignore the bits of v above bit 15 and leave the
  // upper half of the result 0.
  return or32(ir, andImm32(ir, shiftLeft32(ir, v, 8), 0xFF00), andImm32(ir, shiftRight32(ir, 1, v, 8), 0xFF));
}
