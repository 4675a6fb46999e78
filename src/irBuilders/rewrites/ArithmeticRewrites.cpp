// Arithmetic rewrites: remainders through the shared quotient, the multiply by 28, wide
// constants split into a shared high half, subtraction from a small constant, and with a
// complement, 64-bit right shifts of extended values, single rounding of single operands,
// and the lowering of the x86 divide to 64-bit divide, multiply and subtract with its
// divide error.
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/PossibleBits.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

bool fits16(std::int32_t value) { return value >= -32768 && value <= 32767; }

void lowerRemainder(AbstractOperation* node, std::uint32_t signedness) {
  IR* ir = node->ir();
  Expression* a = node->operands[0];
  Expression* b = node->operands[1];
  Expression* quotient = MkI::div32(ir, signedness, a, b, node->hasFlag(NodeFlag::MAY_FAULT));
  retype<Sub32Expr>(node, {a, MkI::mul32(ir, quotient, b)});
}

// A fresh node beside `near`, outside the sharing table.
template <class Node>
Node* fresh(AbstractOperation* near, std::initializer_list<Expression*> operands,
            std::initializer_list<std::uint32_t> immediates = {}) {
  const NodeArguments arguments(operands, immediates);
  return constructNode<Node>(AbstractOperation::allocateSiblingNode(near), arguments.operands, arguments.immediates);
}

// The x86 divide: the 64-bit dividend high:low divided by the extended divisor. The
// divide error is 1 for a zero divisor or a quotient that does not fit 32 bits of its
// signedness; a signed dividend of -2^63 by -1 is divided by 1 instead (its quotient does
// not fit), so the host never divides it by -1.
void lowerDivide(MultiResultExpr* divide) {
  const bool isSigned = divide->dataKind == 0;
  Expression* high = divide->operands[0];
  Expression* low = divide->operands[1];
  Expression* divisor = divide->operands[2];
  Expression* dividend = fresh<InsertBits64Expr>(divide, {low, high}, {32, 0});
  Expression* extended;
  if (isSigned) {
    extended = fresh<SignExtend32To64Expr>(divide, {divisor});
  } else {
    extended = fresh<ZeroExtend32To64Expr>(divide, {divisor});
    extended->possibleBits = divisor->possibleBits & 0xFFFFFFFFull;
  }
  Expression* by = extended;
  if (isSigned) {
    Expression* minusOne = fresh<Eq32ImmExpr>(divide, {divisor}, {0xFFFFFFFFu});
    Expression* lowestHigh = fresh<Eq32ImmExpr>(divide, {high}, {0x80000000u});
    Expression* zeroLow = fresh<Eq32ImmExpr>(divide, {low}, {0});
    Expression* overflow = fresh<And32Expr>(divide, {minusOne, fresh<And32Expr>(divide, {lowestHigh, zeroLow})});
    by = fresh<Add64Expr>(divide, {extended, fresh<ShiftLeft64ImmExpr>(divide, {overflow}, {1})});
  }
  MultiResultNodeExpr* results[3] = {divide->results[0], divide->results[1], divide->results[2]};
  const std::uint64_t quotientFlags = results[0]->flags & NodeFlag::ROOTED;

  Expression* quotient = isSigned ? static_cast<Expression*>(retype<DivSigned64Expr>(results[0], {dividend, by}))
                                  : retype<DivUnsigned64Expr>(results[0], {dividend, by});
  quotient->flags |= quotientFlags | (divide->flags & NodeFlag::MAY_FAULT);
  // The divide keeps the instruction it stands for: where its code tests the divisor for 0
  // and raises the divide error itself, that test is a fault point of this instruction.
  quotient->standFor(divide->instruction());
  if (generationOptions.zeroDivisorCheck) quotient->flags |= NodeFlag::MAY_FAULT;
  Expression* product = fresh<Mul64Expr>(divide, {quotient, extended});
  product->flags |= NodeFlag::COMMUTATIVE;
  retype<Sub64Expr>(results[1], {dividend, product});

  Expression* zeroDivisor = fresh<Eq32ImmExpr>(divide, {divisor}, {0});
  Expression* narrowed = isSigned ? static_cast<Expression*>(fresh<SignExtend32To64Expr>(divide, {quotient}))
                                  : fresh<ZeroExtend32To64Expr>(divide, {quotient});
  Expression* tooWide = fresh<Ne64Expr>(divide, {quotient, narrowed});
  Expression* error = retype<Or32Expr>(results[2], {zeroDivisor, tooWide});
  error->possibleBits = 1;
}

}  // namespace

void rewrite(ModSigned32Expr* node) { lowerRemainder(node, 0); }
void rewrite(ModUnsigned32Expr* node) { lowerRemainder(node, 1); }

void rewrite(Mul32ImmExpr* node) {
  if (node->immediates[0] != 28) return;
  Expression* x = node->operands[0];
  retype<Sub32Expr>(node, {MkI::shiftLeft32(node->ir(), x, 5), MkI::shiftLeft32(node->ir(), x, 2)});
}

void rewrite(Const32Expr* node) {
  const auto c = static_cast<std::int32_t>(node->immediates[0]);
  if (fits16(c) || (c & 0xFFFF) == 0) return;
  Expression* high = MkI::constant32(node->ir(), static_cast<std::int32_t>(c & 0xFFFF0000u));
  AbstractOperation* split = retype<Or32ImmExpr>(node, {high}, {static_cast<std::uint32_t>(c) & 0xFFFF});
  split->possibleBits = possibleBitsOf(split);
}

void rewrite(Sub32Expr* node) {
  Expression* constant = node->operands[0];
  if (constant->expressionType != Const32Expr::TYPE || !fits16(static_cast<std::int32_t>(constant->immediates[0])))
    return;
  retype<SubFromImm32Expr>(node, {node->operands[1]}, {constant->immediates[0]});
}

namespace {

bool isSoleComplement(const Expression* x) { return x->expressionType == Not32Expr::TYPE && x->useCount == 1; }

}  // namespace

void rewrite(And32Expr* node) {
  Expression* a = node->operands[0];
  Expression* b = node->operands[1];
  if (isSoleComplement(a))
    retype<AndComplement32Expr>(node, {b, a->operands[0]});
  else if (isSoleComplement(b))
    retype<AndComplement32Expr>(node, {a, b->operands[0]});
}

namespace {

bool isLeftShiftBy32(const Expression* x) {
  return x->expressionType == ShiftLeft64ImmExpr::TYPE && x->sizeType == 3 && x->immediates[0] == 32;
}

}  // namespace

void rewrite(ShiftRightSigned64ImmExpr* node) {
  Expression* x = node->operands[0];
  const std::uint32_t n = node->immediates[0];
  AbstractOperation* narrowed = nullptr;
  if (x->expressionType == SignExtend32To64Expr::TYPE && x->sizeType == 2 && n < 32)
    narrowed = retype<ShiftRightSigned32ImmExpr>(node, {x->operands[0]}, {n});
  else if (n == 32 && isLeftShiftBy32(x))
    narrowed = retype<SignExtend32To64Expr>(node, {x->operands[0]});
  if (narrowed != nullptr) narrowed->possibleBits = possibleBitsOf(narrowed);
}

void rewrite(ShiftRight64ImmExpr* node) {
  Expression* x = node->operands[0];
  const std::uint32_t n = node->immediates[0];
  AbstractOperation* narrowed = nullptr;
  if (x->expressionType == ZeroExtend32To64Expr::TYPE && x->sizeType == 2 && n <= 31) {
    narrowed = retype<ShiftRight32ImmExpr>(node, {x->operands[0]}, {n});
    narrowed->possibleBits = possibleBitsOf(narrowed);
  } else if (n == 32 && isLeftShiftBy32(x)) {
    narrowed = retype<ZeroExtend32To64Expr>(node, {x->operands[0]});
    narrowed->possibleBits = x->operands[0]->possibleBits & 0xFFFFFFFFull;
  }
}

namespace {

bool holdsSingle(const Expression* x) {
  return x->expressionType == FloatMoveExpr::TYPE && x->operands[0]->dataKind == 3;
}

template <class Single>
void roundOnce(AbstractOperation* node, std::initializer_list<Expression*> operands) {
  const std::uint64_t mayFault = node->flags & NodeFlag::MAY_FAULT;
  AbstractOperation* single = retype<Single>(node, operands);
  single->flags |= mayFault;
}

}  // namespace

// An operation on two doubles that hold single values, rounded to single, is the single
// operation: one rounding of the exact result then equals the two. On other doubles the
// double rounding stays, as x86 does it.
void rewrite(RoundToSingleExpr* node) {
  Expression* d = node->operands[0];
  // A double without operands (a register read, a load) is kept as it is.
  if (d->dataKind != 4 || d->operandCount == 0) return;
  const bool singles = holdsSingle(d->operands[0]) && (d->operandCount < 2 || holdsSingle(d->operands[1]));
  if (!singles) return;
  switch (d->expressionType) {
    case AddDoubleExpr::TYPE:
      roundOnce<AddSingleExpr>(node, {d->operands[0], d->operands[1]});
      return;
    case SubDoubleExpr::TYPE:
      roundOnce<SubSingleExpr>(node, {d->operands[0], d->operands[1]});
      return;
    case MulDoubleExpr::TYPE:
      roundOnce<MulSingleExpr>(node, {d->operands[0], d->operands[1]});
      return;
    case DivDoubleExpr::TYPE:
      if (d->useCount == 1) roundOnce<DivSingleExpr>(node, {d->operands[0], d->operands[1]});
      return;
    case SqrtDoubleExpr::TYPE:
      if (d->useCount == 1) roundOnce<SqrtSingleExpr>(node, {d->operands[0]});
      return;
    default:
      return;
  }
}

void rewrite(MultiResultNodeExpr* node) {
  AbstractOperation* parent = node->operands[0];
  if (parent->expressionType == X86DivideExpr::TYPE) lowerDivide(static_cast<MultiResultExpr*>(parent));
}
