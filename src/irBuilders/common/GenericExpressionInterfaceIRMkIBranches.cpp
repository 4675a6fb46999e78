// The conditional branches that end a block, and their label versions.
#include <cstdint>
#include <utility>

#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/NodeConstruction.h"

using namespace folding;  // NOLINT: the rules read shapes through these helpers
using G = GenericExpressionInterface;

namespace {

constexpr std::uint64_t LOW_32_BITS = 0xFFFFFFFFull;

// The two targets of a branch being built.
struct Targets {
  std::uint32_t trueAddress;
  const std::uint64_t* trueTag;
  std::uint32_t falseAddress;
  const std::uint64_t* falseTag;

  // Each address moves together with its tag. createBranchOnInverse uses this to negate a
  // condition by keeping the relation and changing which side is taken.
  Targets exchanged() const { return {falseAddress, falseTag, trueAddress, trueTag}; }
};


// This list and doubleBranch must stay in step: doubleBranch tests for three of the classes and
// takes whatever remains as not-equal, so a class added here alone would become a not-equal
// branch.
bool isDoubleCompare(const Expression* x) {
  return is<EqDoubleExpr>(x) || is<LeDoubleExpr>(x) || is<LtDoubleExpr>(x) || is<NeDoubleExpr>(x);
}

// The branch on a double compare of the same relation.
AbstractBranch* doubleBranch(IR* ir, Expression* c, const Targets& t) {
  // The caller must have checked c with isDoubleCompare. t may already be exchanged, which is how
  // one function serves both the direct and the inverse case.
  Expression* x = operand(c, 0);
  Expression* y = operand(c, 1);
  const std::uint32_t kind = c->dataKind, size = c->sizeType;
  if (is<EqDoubleExpr>(c))
    return G::createEqDoubleBranch(ir, x, y, t.trueAddress, t.trueTag, t.falseAddress, t.falseTag, kind, size);
  if (is<LeDoubleExpr>(c))
    return G::createLeDoubleBranch(ir, x, y, t.trueAddress, t.trueTag, t.falseAddress, t.falseTag, kind, size);
  if (is<LtDoubleExpr>(c))
    return G::createLtDoubleBranch(ir, x, y, t.trueAddress, t.trueTag, t.falseAddress, t.falseTag, kind, size);
  return G::createNeDoubleBranch(ir, x, y, t.trueAddress, t.trueTag, t.falseAddress, t.falseTag, kind, size);
}

// A condition that is the complement of a 0/1 value: its operand, else null.
Expression* complemented(const Expression* c) {
  if (is<BoolNot32Expr>(c)) return operand(c, 0);
  // x ^ 1 is a complement only when x can be nothing but 0 or 1. For x = 2 the xor gives 3, so
  // both count as true and dropping the xor would turn the branch round.
  if (is<Xor32ImmExpr>(c) && immediate(c) == 1 && mask(operand(c, 0)) == 1) return operand(c, 0);
  return nullptr;
}

}  // namespace

// Picks the branch by the shape of c and falls back to a plain nonzero test, so that a compare can
// feed its operands straight to the branch. Control goes to trueAddress when c is nonzero.
AbstractBranch* GenericExpressionInterfaceIRMkI::createBranchOnCompare(IR* ir, Expression* c, std::uint32_t trueAddress,
                                                                       const std::uint64_t* trueTag,
                                                                       std::uint32_t falseAddress,
                                                                       const std::uint64_t* falseTag) {
  const Targets t{trueAddress, trueTag, falseAddress, falseTag};
  auto nonZero = [&] { return G::createNonZeroBranch(ir, c, trueAddress, trueTag, falseAddress, falseTag); };
  // With trackRegisterUse 0 no shape is looked at and the branch tests c itself.
  if (c->context()->trackRegisterUse == 0) return nonZero();
  // x and y stay null when c has too few operands, so a rule may use them just for shapes known to
  // have that many.
  Expression* x = c->operandCount > 0 ? operand(c, 0) : nullptr;
  Expression* y = c->operandCount > 1 ? operand(c, 1) : nullptr;
  // kind carries the signedness of an ordered compare, the field boolNot32 also reads, and must
  // reach the branch. Equality gives the same answer signed or unsigned, so those branches take
  // size alone.
  const std::uint32_t kind = c->dataKind, size = c->sizeType;
  // j is handed on just for the shapes that have an immediate.
  const std::int32_t j = s(immediate(c));
  if (is<LtSigned32Expr>(c)) return G::createLtBranch(ir, x, y, trueAddress, trueTag, falseAddress, falseTag, kind, size);
  if (is<LeSigned32Expr>(c)) return G::createLeBranch(ir, x, y, trueAddress, trueTag, falseAddress, falseTag, kind, size);
  if (is<Eq32Expr>(c)) return G::createEqBranch(ir, x, y, trueAddress, trueTag, falseAddress, falseTag, size);
  if (is<Ne32Expr>(c)) return G::createNeBranch(ir, x, y, trueAddress, trueTag, falseAddress, falseTag, size);
  if (isDoubleCompare(c)) return doubleBranch(ir, c, t);
  if (is<LtSigned32ImmExpr>(c))
    return G::createLtImmBranch(ir, x, j, trueAddress, trueTag, falseAddress, falseTag, kind, size);
  if (is<LeSigned32ImmExpr>(c))
    return G::createLeImmBranch(ir, x, j, trueAddress, trueTag, falseAddress, falseTag, kind, size);
  if (is<GtSigned32ImmExpr>(c))
    return G::createGtImmBranch(ir, x, j, trueAddress, trueTag, falseAddress, falseTag, kind, size);
  if (is<GeSigned32ImmExpr>(c))
    return G::createGeImmBranch(ir, x, j, trueAddress, trueTag, falseAddress, falseTag, kind, size);
  if (is<Eq32ImmExpr>(c)) return G::createEqImmBranch(ir, x, j, trueAddress, trueTag, falseAddress, falseTag, size);
  if (is<Ne32ImmExpr>(c)) return G::createNeImmBranch(ir, x, j, trueAddress, trueTag, falseAddress, falseTag, size);
  // The branch tests the AND in 64 bits: only when one operand has no bit above bit 31 is
  // that the 32-bit condition.
  if (is<And32Expr>(c) && ((mask(x) & ~LOW_32_BITS) == 0 || (mask(y) & ~LOW_32_BITS) == 0))
    return G::createAndNonZeroBranch(ir, x, y, trueAddress, trueTag, falseAddress, falseTag);
  if (is<AndB32Expr>(c)) return G::createAndBNonZeroBranch(ir, x, y, trueAddress, trueTag, falseAddress, falseTag);
  // And, or and shift results need no compare node: the branch takes their operands and tests the
  // result for nonzero itself.
  if (is<And32ImmExpr>(c)) return G::createAndImmNonZeroBranch(ir, x, j, trueAddress, trueTag, falseAddress, falseTag);
  if (is<OrCopy32Expr>(c)) return G::createOrNonZeroBranch(ir, x, y, trueAddress, trueTag, falseAddress, falseTag);
  if (is<ShiftRight32ImmExpr>(c))
    return G::createShiftRightImmNonZeroBranch(ir, x, j, trueAddress, trueTag, falseAddress, falseTag, kind, size);
  // c is true exactly when inner is zero, so the targets keep their order and the other builder
  // does the negation. For NOT (x < y) it receives x < y and builds y <= x.
  if (Expression* inner = complemented(c))
    return createBranchOnInverse(ir, inner, trueAddress, trueTag, falseAddress, falseTag);
  return nonZero();
}

// Builds the branch that goes to trueAddress when c is false. Register compares of integers get
// the opposite relation, doubles and constants get exchanged targets, and the rest a general
// branch.
AbstractBranch* GenericExpressionInterfaceIRMkI::createBranchOnInverse(IR* ir, Expression* c, std::uint32_t trueAddress,
                                                                       const std::uint64_t* trueTag,
                                                                       std::uint32_t falseAddress,
                                                                       const std::uint64_t* falseTag) {
  const Targets t{trueAddress, trueTag, falseAddress, falseTag};
  Expression* x = c->operandCount > 0 ? operand(c, 0) : nullptr;
  Expression* y = c->operandCount > 1 ? operand(c, 1) : nullptr;
  const std::uint32_t kind = c->dataKind, size = c->sizeType;
  // NOT (x < y) is y <= x and NOT (x <= y) is y < x.
  if (is<LtSigned32Expr>(c)) return G::createLeBranch(ir, y, x, trueAddress, trueTag, falseAddress, falseTag, kind, size);
  if (is<LeSigned32Expr>(c)) return G::createLtBranch(ir, y, x, trueAddress, trueTag, falseAddress, falseTag, kind, size);
  if (is<Eq32Expr>(c)) return G::createNeBranch(ir, x, y, trueAddress, trueTag, falseAddress, falseTag, size);
  if (is<Ne32Expr>(c)) return G::createEqBranch(ir, x, y, trueAddress, trueTag, falseAddress, falseTag, size);
  // A negated ordered compare must hold for unordered operands too: the targets change places.
  if (isDoubleCompare(c)) return doubleBranch(ir, c, t.exchanged());
  // Tests c != 0 with the targets exchanged: for c = 0 the test fails and control goes to
  // e.falseAddress, which is trueAddress; for c = 5 it holds and control goes to falseAddress.
  if (isConstant(c)) {
    const Targets e = t.exchanged();
    return G::createNeImmBranch(ir, c, 0, e.trueAddress, e.trueTag, e.falseAddress, e.falseTag, size);
  }
  // Compares with an immediate are not matched above and arrive here as well, with the targets in
  // the caller's order.
  return G::createGeneralConditionBranch(ir, c, trueAddress, trueTag, falseAddress, falseTag);
}

namespace {

// Makes a label branch of class Label from a branch's operands (exchanged or not), label and
// immediate.
template <class Label>
AbstractOperation* makeLabel(IR* ir, const AbstractOperation* branch, Tlabel label, bool exchange) {
  // branch needs at least one operand. A branch with a single operand leaves the second null, so
  // an exchange makes sense just for two.
  Expression* operands[2] = {branch->operands[0], branch->operandCount > 1 ? branch->operands[1] : nullptr};
  if (exchange) std::swap(operands[0], operands[1]);
  // The label comes first and the branch's own immediate second, with 0 standing in when it has
  // none.
  const std::uint32_t immediates[] = {label, branch->immediateCount > 0 ? branch->immediates[0] : 0};
  Label* node = constructNode<Label>(ir->allocateNode(), operands, immediates);
  // The label class decides whether kind and size are copied; where it does not ask for them, the
  // node keeps what constructNode gave it.
  if (Label::KIND_FROM_SOURCE) node->dataKind = branch->dataKind;
  if (Label::SIZE_FROM_SOURCE) node->sizeType = branch->sizeType;
  return node;
}

// The instances of makeLabel share this signature, so one table can hold a pointer per label
// class.
typedef AbstractOperation* (*LabelMaker)(IR*, const AbstractOperation*, Tlabel, bool);

// By branch type 6 to 29: the label class taken with the branch, the one taken without it,
// and whether the second takes the operands exchanged.
struct LabelVersions {
  // Null marks a branch type without a label version, as in row 9; it is checked before either
  // maker is called.
  LabelMaker taken;
  LabelMaker notTaken;
  // Applies to notTaken alone. NOT (a <= b) is b < a, so rows 16 and 19 reuse each other's class
  // with the operands turned round.
  bool exchangedWhenInverted;
};

// Rows are found by position, type minus 6, and the numbers beside them are just comments:
// inserting or removing a row shifts the meaning of those after it. Ordered double relations have
// NotLe and NotLt classes instead of an exchange, because with a NaN operand both a <= b and b < a
// are false.
const LabelVersions LABEL_VERSIONS[] = {
    /* 6 */ {&makeLabel<NonZeroAnd64LabelBranch>, &makeLabel<ZeroAnd64LabelBranch>, false},
    /* 7 */ {&makeLabel<NonZeroAndImmLabelBranch>, &makeLabel<ZeroAndImmLabelBranch>, false},
    /* 8 */ {&makeLabel<NonZeroAndLabelBranch>, &makeLabel<ZeroAndLabelBranch>, false},
    /* 9 */ {nullptr, nullptr, false},
    /* 10 */ {&makeLabel<Zero32LabelBranch>, &makeLabel<NonZero32LabelBranch>, false},
    /* 11 */ {&makeLabel<Eq32LabelBranch>, &makeLabel<Ne32LabelBranch>, false},
    /* 12 */ {&makeLabel<EqDoubleLabelBranch>, &makeLabel<NeDoubleLabelBranch>, false},
    /* 13 */ {&makeLabel<Eq32ImmLabelBranch>, &makeLabel<Ne32ImmLabelBranch>, false},
    /* 14 */ {&makeLabel<Ge32LabelBranch>, &makeLabel<Lt32LabelBranch>, false},
    /* 15 */ {&makeLabel<Gt32LabelBranch>, &makeLabel<Le32LabelBranch>, false},
    /* 16 */ {&makeLabel<Le32RegLabelBranch>, &makeLabel<Lt32RegLabelBranch>, true},
    /* 17 */ {&makeLabel<LeDoubleLabelBranch>, &makeLabel<NotLeDoubleLabelBranch>, false},
    /* 18 */ {&makeLabel<Le32LabelBranch>, &makeLabel<Gt32LabelBranch>, false},
    /* 19 */ {&makeLabel<Lt32RegLabelBranch>, &makeLabel<Le32RegLabelBranch>, true},
    /* 20 */ {&makeLabel<LtDoubleLabelBranch>, &makeLabel<NotLtDoubleLabelBranch>, false},
    /* 21 */ {&makeLabel<LtOrGtDoubleLabelBranch>, &makeLabel<EqOrUnorderedDoubleLabelBranch>, false},
    /* 22 */ {&makeLabel<Lt32LabelBranch>, &makeLabel<Ge32LabelBranch>, false},
    /* 23 */ {&makeLabel<ZeroAndLabelBranch>, &makeLabel<NonZeroAndLabelBranch>, false},
    /* 24 */ {&makeLabel<Ne32LabelBranch>, &makeLabel<Eq32LabelBranch>, false},
    /* 25 */ {&makeLabel<Ne32ImmLabelBranch>, &makeLabel<Eq32ImmLabelBranch>, false},
    /* 26 */ {&makeLabel<ZeroOrLabelBranch>, &makeLabel<NonZeroOrLabelBranch>, false},
    /* 27 */ {&makeLabel<NonZero32LabelBranch>, &makeLabel<Zero32LabelBranch>, false},
    /* 28 */ {&makeLabel<NonZeroOrLabelBranch>, &makeLabel<ZeroOrLabelBranch>, false},
    /* 29 */ {&makeLabel<NeRotatedLabelBranch>, &makeLabel<EqRotatedLabelBranch>, false},
};

// The bounds must match the first and last rows of the table, 24 rows for types 6 to 29.
constexpr std::uint32_t FIRST_BRANCH_TYPE = 6, LAST_BRANCH_TYPE = 29;

}  // namespace

// Returns a new node and leaves branch unchanged. With invert set, the label is taken when the
// branch's condition fails.
AbstractOperation* GenericExpressionInterfaceIRMkI::createLabelVersionOfBranch(IR* ir, AbstractOperation* branch,
                                                                               Tlabel label, bool invert) {
  const std::uint32_t type = branch->expressionType;
  // The range tests must come before the table is read: type - 6 is unsigned, so type 3 would give
  // index 4294967293.
  if (type < FIRST_BRANCH_TYPE || type > LAST_BRANCH_TYPE || LABEL_VERSIONS[type - FIRST_BRANCH_TYPE].taken == nullptr) {
    reportInternalError("unknown branch type for converion");
    // After the report the caller gets null and has to allow for it.
    return nullptr;
  }
  const LabelVersions& versions = LABEL_VERSIONS[type - FIRST_BRANCH_TYPE];
  // Type 16 on operands a, b inverted gives Lt32RegLabelBranch on b, a; type 14 inverted gives
  // Lt32LabelBranch with the operands in place.
  return invert ? versions.notTaken(ir, branch, label, versions.exchangedWhenInverted)
                : versions.taken(ir, branch, label, false);
}
