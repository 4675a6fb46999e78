// The integer compare-and-branches before code generation: a 32-bit compare cannot see the
// sign extensions of its operands, so they go; a left shift under an (in)equality test
// becomes a mask of the shifted value, which one and-immediate tests; a branch on a compare's
// 0/1 value becomes the compare-and-branch on the compare's operands.
#include <tuple>
#include <utility>

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/RewritePass.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t SIZE_32 = 2;

void unwrapWhen32Bit(AbstractOperation* branch) {
  if (branch->sizeType == SIZE_32) unwrapSignExtendedOperands(branch);
}

bool isLeftShift(const Expression* x) { return x->expressionType == ShiftLeft32ImmExpr::TYPE; }

// x shifted left by n is zero exactly where x AND M(n) is: M(n) holds the low 32 - n bits.
Expression* maskOfShifted(AbstractOperation* branch, const Expression* shift) {
  const std::uint32_t n = shift->immediates[0] & 31;
  const std::uint32_t mask = n == 0 ? 0xFFFFFFFFu : (1u << (32 - n)) - 1;
  return MkI::andImm32(branch->ir(), shift->operands[0], static_cast<std::int32_t>(mask));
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

constexpr std::uint32_t LOAD_TYPE = 89, BYTE_REVERSED_LOAD_TYPE = 155;

// Whether x's register holds the sign extension of its low word, as every operand the
// compares' rewrite to 64 bits gives them does: then a 32-bit compare of the low words says
// what the 64-bit compare says.
bool holdsSignExtendedWord(const Expression* x) {
  if (x->expressionType == SignExtend32To64Expr::TYPE) return true;
  if ((x->possibleBits & ~std::uint64_t{0x7FFFFFFF}) == 0) return true;
  return x->sizeType == SIZE_32 && x->dataKind == 0 &&
         (x->expressionType == LOAD_TYPE || x->expressionType == BYTE_REVERSED_LOAD_TYPE);
}

bool holdsSignExtendedWords(const Expression* c) {
  for (std::uint32_t i = 0; i < c->operandCount; ++i)
    if (!holdsSignExtendedWord(c->operands[i])) return false;
  return true;
}

// What a conditional branch keeps when its class changes: its flags, and its targets and
// successors, true then false.
struct BranchWords {
  explicit BranchWords(const ConditionalBranch* b)
      : flags(b->flags),
        successors{b->trueSuccessor, b->falseSuccessor},
        addresses{b->trueAddress, b->falseAddress},
        tags{b->trueTag, b->falseTag} {}
  void restore(ConditionalBranch* b) const {
    b->flags = flags;
    std::tie(b->trueSuccessor, b->falseSuccessor) = std::make_pair(successors[0], successors[1]);
    std::tie(b->trueAddress, b->falseAddress) = std::make_pair(addresses[0], addresses[1]);
    std::tie(b->trueTag, b->falseTag) = std::make_pair(tags[0], tags[1]);
  }
  std::uint64_t flags;
  BasicBlock* successors[2];
  std::uint32_t addresses[2];
  std::uint64_t tags[2];
};

// Turns the branch on a 0/1 value into the compare-and-branch class Branch on the compare's
// operands (exchanged when asked), keeping its targets, successors and flags; then its own
// rewrite drops the operands' sign extensions.
template <class Branch>
void becomeCompareBranch(ConditionalBranch* branch, const Expression* compare, bool exchange) {
  const BranchWords words(branch);
  Expression* a = compare->operands[0];
  const std::uint32_t kind = Branch::KIND_FROM_SOURCE ? compare->dataKind : Branch::KIND;
  Branch* node = nullptr;
  if (Branch::IMMEDIATES == 0) {
    Expression* b = compare->operands[1];
    node = exchange ? retype<Branch>(branch, {b, a}) : retype<Branch>(branch, {a, b});
  } else {
    node = retype<Branch>(branch, {a}, {compare->immediates[0]});
  }
  words.restore(node);
  node->dataKind = kind;
  node->sizeType = SIZE_32;
  rewriteNode(node);
}

typedef void (*BranchMaker)(ConditionalBranch*, const Expression*, bool);

// By the compare's type (the 32-bit compare's, which its 64-bit form keeps): the branch
// taken when it holds, the one taken when it fails, and whether the second takes the
// operands exchanged (NOT (a < b) is b <= a).
struct CompareBranches {
  std::uint32_t compareType;
  BranchMaker holds;
  BranchMaker fails;
  bool exchangedWhenFails;
};

const CompareBranches COMPARE_BRANCHES[] = {
    {Eq32Expr::TYPE, &becomeCompareBranch<EqBranch>, &becomeCompareBranch<NeBranch>, false},
    {Eq32ImmExpr::TYPE, &becomeCompareBranch<EqImmBranch>, &becomeCompareBranch<NeImmBranch>, false},
    {Ne32Expr::TYPE, &becomeCompareBranch<NeBranch>, &becomeCompareBranch<EqBranch>, false},
    {Ne32ImmExpr::TYPE, &becomeCompareBranch<NeImmBranch>, &becomeCompareBranch<EqImmBranch>, false},
    {LtSigned32Expr::TYPE, &becomeCompareBranch<LtBranch>, &becomeCompareBranch<LeBranch>, true},
    {LeSigned32Expr::TYPE, &becomeCompareBranch<LeBranch>, &becomeCompareBranch<LtBranch>, true},
    {LtSigned32ImmExpr::TYPE, &becomeCompareBranch<LtImmBranch>, &becomeCompareBranch<GeImmBranch>, false},
    {LeSigned32ImmExpr::TYPE, &becomeCompareBranch<LeImmBranch>, &becomeCompareBranch<GtImmBranch>, false},
    {GtSigned32ImmExpr::TYPE, &becomeCompareBranch<GtImmBranch>, &becomeCompareBranch<LeImmBranch>, false},
    {GeSigned32ImmExpr::TYPE, &becomeCompareBranch<GeImmBranch>, &becomeCompareBranch<LtImmBranch>, false},
};

constexpr std::uint32_t SIZE_64 = 3;

// A branch taken when compare c holds (or, inverted, when it fails) becomes the
// compare-and-branch on c's operands. A 32-bit compare always; a 64-bit one when every
// operand is a sign-extended word. Anything else is left alone.
void branchOnCompare(ConditionalBranch* branch, const Expression* c, bool inverted) {
  if (c->sizeType == SIZE_64 ? !holdsSignExtendedWords(c) : c->sizeType != SIZE_32) return;
  for (const CompareBranches& row : COMPARE_BRANCHES) {
    if (row.compareType != c->expressionType) continue;
    const std::uint32_t immediates = c->immediateCount > 0 ? 1 : 0;
    if (c->operandCount + immediates != 2) return;
    inverted ? row.fails(branch, c, row.exchangedWhenFails) : row.holds(branch, c, false);
    return;
  }
}

}  // namespace

// A branch on (x != 0) tests x: the compare's 0/1 value need not be made. A branch on any
// other compare, or on its complement, compares the compare's operands itself.
void rewrite(NonZeroBranch* node) {
  if (Expression* x = nonZeroOperand(node->operands[0])) {
    AbstractOperation::replaceOperand(node, 0, x);
    unwrapSignExtendedOperands(node);
    return;
  }
  const Expression* c = node->operands[0];
  const bool complement =
      c->expressionType == Xor32ImmExpr::TYPE && c->immediates[0] == 1 && c->operands[0]->possibleBits == 1;
  branchOnCompare(node, complement ? c->operands[0] : c, complement);
}
void rewrite(OrNonZeroBranch* node) { unwrapSignExtendedOperands(node); }
void rewrite(OrZeroBranch* node) { unwrapSignExtendedOperands(node); }
void rewrite(AndBNonZeroBranch* node) { unwrapSignExtendedOperands(node); }
void rewrite(GeneralConditionBranch* node) { unwrapSignExtendedOperands(node); }
void rewrite(AndImmNonZeroBranch* node) { unwrapWhen32Bit(node); }
void rewrite(LtBranch* node) { unwrapWhen32Bit(node); }
void rewrite(LtImmBranch* node) { unwrapWhen32Bit(node); }
void rewrite(LeBranch* node) { unwrapWhen32Bit(node); }
void rewrite(LeImmBranch* node) { unwrapWhen32Bit(node); }
void rewrite(GeImmBranch* node) { unwrapWhen32Bit(node); }
void rewrite(GtImmBranch* node) { unwrapWhen32Bit(node); }
void rewrite(EqImmBranch* node) { testShiftedAgainstZero(node); }
void rewrite(NeImmBranch* node) { testShiftedAgainstZero(node); }
void rewrite(EqBranch* node) { compareShifted(node); }
void rewrite(NeBranch* node) { compareShifted(node); }
