// The lowering of the 80-bit x87 nodes: each becomes, in place, a node over the two halves of
// its 80-bit operands (the significand and the sign-and-exponent word) whose code either works
// on the halves inline or calls the run-time routine that computes the operation. An 80-bit
// result becomes two result nodes, the significand (result 0) and the sign-and-exponent word
// with sign and exponent in its top 16 bits (result 1). The operands are split first, which
// lowers an operand that is still an 80-bit node, so the order of the visits does not matter.
// The lowered and call classes have no rewrite of their own: a second rewrite changes nothing.
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/NodeConstruction.h"
#include "irManager/common/RewritePass.h"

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
void relabelWithHalves(AbstractOperation* node, Expression* const* operands, const std::uint32_t* immediates = nullptr) {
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
  node->operands[0]->rewrite();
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

void AddExtendedExpr::rewrite() { lowerTwoOperands<AddExtendedCallExpr>(this); }
void SubExtendedExpr::rewrite() { lowerTwoOperands<SubExtendedCallExpr>(this); }
void MulExtendedExpr::rewrite() { lowerTwoOperands<MulExtendedCallExpr>(this); }
void DivExtendedExpr::rewrite() { lowerTwoOperands<DivExtendedCallExpr>(this); }
void NegExtendedExpr::rewrite() { lowerOneOperand<NegExtendedLoweredExpr>(this); }
void AbsExtendedExpr::rewrite() { lowerOneOperand<AbsExtendedLoweredExpr>(this); }

void CompareExtendedExpr::rewrite() {
  const Halves halves(this, 0, 1);
  relabel<CompareExtendedLoweredExpr>(this, halves.values);
}

void ExtendedConst80Expr::rewrite() {
  const std::uint32_t selector[] = {immediates[0]};
  relabelWithHalves<ExtendedConstLowerExpr>(this, nullptr, selector);
}

// The parts are 64-bit values already: no split.
void ExtendedFromPartsExpr::rewrite() {
  Expression* const parts[] = {operands[0], operands[1]};
  relabelWithHalves<ExtendedShiftLoweredExpr>(this, parts);
}

void ConvertInt32ToExtendedExpr::rewrite() { lowerIntoExtended<ConvertInt32ToExtendedLoweredExpr>(this); }
void ConvertInt64ToExtendedExpr::rewrite() { lowerIntoExtended<ConvertInt64ToExtendedCallExpr>(this); }
void ConvertSingleToExtendedExpr::rewrite() { lowerIntoExtended<ConvertSingleToExtendedLoweredExpr>(this); }
void ConvertDoubleToExtendedExpr::rewrite() { lowerIntoExtended<ConvertDoubleToExtendedLoweredExpr>(this); }
void ConvertExtendedToInt32Expr::rewrite() { lowerFromExtended<ConvertExtendedToInt32CallExpr>(this); }
void ConvertExtendedToInt64Expr::rewrite() { lowerFromExtended<ConvertExtendedToInt64CallExpr>(this); }
void ConvertExtendedToSingleExpr::rewrite() { lowerFromExtended<ConvertExtendedToSingleCallExpr>(this); }
void ConvertExtendedToDoubleExpr::rewrite() { lowerFromExtended<ConvertExtendedToDoubleCallExpr>(this); }

// The halves of an 80-bit value stored in memory: a shift of one half (by nothing for the
// significand, down to the low 16 bits for the sign-and-exponent word).
void ExtendedSignificandExpr::rewrite() { lowerToHalf<ShiftLeft64ImmExpr>(this, 0, 0); }
void ExtendedExponentWordExpr::rewrite() { lowerToHalf<ShiftRight64ImmExpr>(this, 1, 48); }
