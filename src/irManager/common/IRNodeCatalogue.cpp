#include "irManager/common/IRNodeCatalogue.h"

const IRNodeClassRow* findNodeClassRow(const AbstractOperation* node) {
  const std::type_info& type = typeid(*node);
  for (std::size_t i = 0; i < IR_NODE_CLASS_COUNT; ++i)
    if (*IR_NODE_CLASSES[i].classType == type) return &IR_NODE_CLASSES[i];
  return nullptr;
}
