#include "IRBuilderTable.h"

#include <unordered_map>

const BuilderThunk IR_BUILDERS[] =
#include "irEvaluator/IRNodeBuilderTable.inc"
    ;
const std::size_t IR_BUILDER_COUNT = sizeof IR_BUILDERS / sizeof IR_BUILDERS[0];

// The builders by name, made at the first look-up: the oracles look a builder up for every
// case they run, and a walk of the table compares hundreds of names each time. A name the
// table holds twice gives its first builder, as the walk did.
const BuilderThunk* builderNamed(const std::string& name) {
  static const std::unordered_map<std::string, const BuilderThunk*> byName = [] {
    std::unordered_map<std::string, const BuilderThunk*> names;
    for (std::size_t i = 0; i < IR_BUILDER_COUNT; ++i) names.emplace(IR_BUILDERS[i].name, &IR_BUILDERS[i]);
    return names;
  }();
  const auto found = byName.find(name);
  return found == byName.end() ? nullptr : found->second;
}
