// The lowering of the 80-bit x87 nodes: each becomes, in place, a node over the two halves of
// its 80-bit operands (the significand and the sign-and-exponent word) whose code either works
// on the halves inline or calls the run-time routine that computes the operation. An 80-bit
// result becomes two result nodes, the significand (result 0) and the sign-and-exponent word
// with sign and exponent in its top 16 bits (result 1). The operands are split first, which
// lowers an operand that is still an 80-bit node, so the order of the visits does not matter.
// The lowered and call classes have no rewrite of their own: a second rewrite changes nothing.
#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/NodeConstruction.h"

namespace {

constexpr std::uint32_t EXTENDED_KIND = 5;
constexpr std::uint32_t HALF_SIZE = 3;

// Re-initialises node as class To over the given operands and immediates. The split has
// already moved the use counts to the halves; the node keeps its own.
template <class To>
To* relabel(AbstractOperation* node, Expression* const* operands, const std::uint32_t* immediates = nullptr) {
  const std::int32_t uses = node->useCount;
  To* lowered = constructNode<To>(node, operands, immediates);
  lowered->useCount = uses;
  return lowered;
}

// As relabel, with the two result nodes made beside it: 64-bit general-register halves.
template <class To>
void relabelWithHalves(AbstractOperation* node, Expression* const* operands,
                       const std::uint32_t* immediates = nullptr) {
  To* lowered = relabel<To>(node, operands, immediates);
  attachResults(lowered);
  for (std::uint32_t i = 0; i < 2; ++i) {
    lowered->results[i]->dataKind = 2;
    lowered->results[i]->sizeType = HALF_SIZE;
    lowered->results[i]->setRegisterKind(REGISTER_KIND_GENERAL);
  }
}

// The halves of operands first to last, in operand order.
struct Halves {
  Halves(AbstractOperation* node, std::uint32_t first, std::uint32_t last) {
    split80BitOperands(node, first, last, reinterpret_cast<AbstractOperation**>(values));
  }
  Expression* values[AbstractOperation::MAX_OPERANDS] = {};
};

template <class To>
void lowerTwoOperands(AbstractOperation* node) {
  const Halves halves(node, 0, 1);
  relabelWithHalves<To>(node, halves.values);
}

template <class To>
void lowerOneOperand(AbstractOperation* node) {
  if (node->dataKind != EXTENDED_KIND) return;
  const Halves halves(node, 0, 0);
  relabelWithHalves<To>(node, halves.values);
}

// A conversion into the 80-bit form keeps its one operand.
template <class To>
void lowerIntoExtended(AbstractOperation* node) {
  Expression* const operand[] = {node->operands[0]};
  relabelWithHalves<To>(node, operand);
}

// A conversion out of the 80-bit form: one 64-bit result from the halves.
template <class To>
void lowerFromExtended(AbstractOperation* node) {
  rewriteNode(node->operands[0]);
  const Halves halves(node, 0, 0);
  relabel<To>(node, halves.values);
}

// One half of the operand, shifted by `by`: the other half's use is given back.
template <class To>
void lowerToHalf(AbstractOperation* node, std::uint32_t half, std::uint32_t by) {
  const Halves halves(node, 0, 0);
  AbstractOperation::decrementUseCount(halves.values[1 - half]);
  Expression* const operand[] = {halves.values[half]};
  const std::uint32_t count[] = {by};
  relabel<To>(node, operand, count);
}

}  // namespace

void rewrite(AddExtendedExpr* node) { lowerTwoOperands<AddExtendedCallExpr>(node); }
void rewrite(SubExtendedExpr* node) { lowerTwoOperands<SubExtendedCallExpr>(node); }
void rewrite(MulExtendedExpr* node) { lowerTwoOperands<MulExtendedCallExpr>(node); }
void rewrite(DivExtendedExpr* node) { lowerTwoOperands<DivExtendedCallExpr>(node); }
void rewrite(NegExtendedExpr* node) { lowerOneOperand<NegExtendedLoweredExpr>(node); }
void rewrite(AbsExtendedExpr* node) { lowerOneOperand<AbsExtendedLoweredExpr>(node); }

void rewrite(CompareExtendedExpr* node) {
  const Halves halves(node, 0, 1);
  relabel<CompareExtendedLoweredExpr>(node, halves.values);
}

void rewrite(ExtendedConst80Expr* node) {
  const std::uint32_t selector[] = {node->immediates[0]};
  relabelWithHalves<ExtendedConstLowerExpr>(node, nullptr, selector);
}

// The parts are 64-bit values already: no split.
void rewrite(ExtendedFromPartsExpr* node) {
  Expression* const parts[] = {node->operands[0], node->operands[1]};
  relabelWithHalves<ExtendedShiftLoweredExpr>(node, parts);
}

void rewrite(ConvertInt32ToExtendedExpr* node) { lowerIntoExtended<ConvertInt32ToExtendedLoweredExpr>(node); }
void rewrite(ConvertInt64ToExtendedExpr* node) { lowerIntoExtended<ConvertInt64ToExtendedCallExpr>(node); }
void rewrite(ConvertSingleToExtendedExpr* node) { lowerIntoExtended<ConvertSingleToExtendedLoweredExpr>(node); }
void rewrite(ConvertDoubleToExtendedExpr* node) { lowerIntoExtended<ConvertDoubleToExtendedLoweredExpr>(node); }
void rewrite(ConvertExtendedToInt32Expr* node) { lowerFromExtended<ConvertExtendedToInt32CallExpr>(node); }
void rewrite(ConvertExtendedToInt64Expr* node) { lowerFromExtended<ConvertExtendedToInt64CallExpr>(node); }
void rewrite(ConvertExtendedToSingleExpr* node) { lowerFromExtended<ConvertExtendedToSingleCallExpr>(node); }
void rewrite(ConvertExtendedToDoubleExpr* node) { lowerFromExtended<ConvertExtendedToDoubleCallExpr>(node); }

// The halves of an 80-bit value stored in memory: a shift of one half (by nothing for the
// significand, down to the low 16 bits for the sign-and-exponent word).
void rewrite(ExtendedSignificandExpr* node) { lowerToHalf<ShiftLeft64ImmExpr>(node, 0, 0); }
void rewrite(ExtendedExponentWordExpr* node) { lowerToHalf<ShiftRight64ImmExpr>(node, 1, 48); }
