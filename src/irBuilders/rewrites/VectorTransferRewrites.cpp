// The rewrites of the vector transfer classes. The lane inserts from a vector have no code
// of their own: each becomes, in place, a permute of its two operands under a constant
// control that takes every byte from a except those of the lane, which come from b's lane 0;
// only the lane's low bits choose the control. The single-lane extract of the vector of a
// 32-bit load that nothing else uses becomes a copy of the load made a single load, so the
// value never passes through a vector register.
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common-autogen/IRNodeClasses.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

// Control bytes in vector byte order (byte 0 the most significant): 0x00 to 0x0f select bytes
// of a, 0x10 to 0x1f bytes of b. x86 32-bit lane i is the vector unit's word 3 - i.
const std::uint64_t WORD_CONTROLS[4][2] = {
    {0x0001020304050607, 0x08090a0b1c1d1e1f},
    {0x0001020304050607, 0x1c1d1e1f0c0d0e0f},
    {0x000102031c1d1e1f, 0x08090a0b0c0d0e0f},
    {0x1c1d1e1f04050607, 0x08090a0b0c0d0e0f},
};
const std::uint64_t DOUBLEWORD_CONTROLS[2][2] = {
    {0x0001020304050607, 0x18191a1b1c1d1e1f},
    {0x18191a1b1c1d1e1f, 0x08090a0b0c0d0e0f},
};

void lowerToPermute(AbstractOperation* node, const std::uint64_t* control) {
  Expression* a = node->operands[0];
  Expression* b = node->operands[1];
  Expression* mask = MkI::vectorConstant(node->ir(), control);
  retype<VectorPermuteExpr>(node, {a, b, mask});
}

}  // namespace

void rewrite(VectorInsertLaneSingleExpr* node) { lowerToPermute(node, WORD_CONTROLS[node->immediates[0] & 3]); }
void rewrite(VectorInsertLaneWord32Expr* node) { lowerToPermute(node, WORD_CONTROLS[node->immediates[0] & 3]); }
void rewrite(VectorInsertLaneDoubleExpr* node) { lowerToPermute(node, DOUBLEWORD_CONTROLS[node->immediates[0] & 1]); }
void rewrite(VectorInsertLaneGpr64Expr* node) { lowerToPermute(node, DOUBLEWORD_CONTROLS[node->immediates[0] & 1]); }

namespace {

// A 32-bit integer load that only one vector holds: used once, or twice by a load
// rooted in the load/store array; not yet given a result-destination record.
bool isLoneWordLoad(const Expression* load) {
  if (load->expressionType != Load32Expr::TYPE || load->sizeType != 2 || !load->hasFlag(NodeFlag::LOAD)) return false;
  const bool rooted = load->hasFlag(NodeFlag::ROOTED);
  return (load->useCount == 1 || (load->useCount == 2 && rooted)) && load->resultDestination == nullptr;
}

}  // namespace

void rewrite(VectorExtractSingleImmExpr* node) {
  Expression* vector = node->operands[0];
  if (vector->expressionType != VectorFromGpr64Expr::TYPE || vector->useCount != 1) return;
  Expression* load = vector->operands[0];
  if (!isLoneWordLoad(load)) return;
  // The load keeps its place in the load/store array, its tag and its fault and root flags.
  const std::int32_t index = load->loadStoreIndex;
  const std::uint64_t kept = load->flags & (NodeFlag::MAY_FAULT | NodeFlag::ROOTED);
  const AbstractOperation::Instruction instruction = load->instruction();
  auto* single = retype<LoadSingleExpr>(load, {load->operands[0]}, {load->immediates[0]});
  single->loadStoreIndex = index;
  single->standFor(instruction);
  single->flags |= kept;
  single->possibleBits = LoadExpr::possibleBitsMask(single);
  auto* copy = retype<CopyDoubleExpr>(node, {single});
  copy->dataKind = 3;
  copy->sizeType = 2;
}
