#include "irManager/common/NodeGenerateLinks.h"

#include <typeindex>
#include <unordered_map>

namespace NodeGenerateLinks {

namespace {

std::unordered_map<std::type_index, Generate>& table() {
  static std::unordered_map<std::type_index, Generate> generators;
  return generators;
}

}  // namespace

void set(const std::type_info& cls, Generate g) { table()[std::type_index(cls)] = g; }

Generate find(const std::type_info& cls) {
  const auto found = table().find(std::type_index(cls));
  return found == table().end() ? nullptr : found->second;
}

}  // namespace NodeGenerateLinks
