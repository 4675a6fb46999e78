#include "irManager/common/IRNodeCatalogue.h"

#include <vector>

namespace {

// The catalogue's rows by their type word, each list in the catalogue's order. Comparing a
// node's class with every row's costs a string compare per row that is not its own; the rows
// of the node's type word are few.
const std::vector<std::vector<std::size_t>>& rowsByType() {
  static const std::vector<std::vector<std::size_t>> rows = [] {
    std::vector<std::vector<std::size_t>> byType;
    for (std::size_t i = 0; i < IR_NODE_CLASS_COUNT; ++i) {
      const std::uint32_t type = IR_NODE_CLASSES[i].type;
      if (byType.size() <= type) byType.resize(type + 1);
      byType[type].push_back(i);
    }
    return byType;
  }();
  return rows;
}

}  // namespace

const IRNodeClassRow* findNodeClassRow(const AbstractOperation* node) {
  const std::type_info& type = typeid(*node);
  // A class has one row: the rows of the node's type word hold it unless the node carries a
  // type word other than its class's, which the whole catalogue is searched for.
  const std::vector<std::vector<std::size_t>>& rows = rowsByType();
  if (node->expressionType < rows.size()) {
    for (std::size_t i : rows[node->expressionType])
      if (*IR_NODE_CLASSES[i].classType == type) return &IR_NODE_CLASSES[i];
  }
  for (std::size_t i = 0; i < IR_NODE_CLASS_COUNT; ++i)
    if (*IR_NODE_CLASSES[i].classType == type) return &IR_NODE_CLASSES[i];
  return nullptr;
}
