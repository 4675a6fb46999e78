#include "irManager/common/PossibleBits.h"

#include "irManager/common-autogen/IRNodeClasses.h"

std::uint64_t possibleBitsOf(const AbstractOperation* node) {
  if (node->expressionType == Const32Expr::TYPE) return node->immediates[0];
  return ~std::uint64_t{0};
}
