#include "IRBuilderTable.h"

const BuilderThunk IR_BUILDERS[] =
#include "irEvaluator/IRNodeBuilderTable.inc"
    ;
const std::size_t IR_BUILDER_COUNT = sizeof IR_BUILDERS / sizeof IR_BUILDERS[0];

const BuilderThunk* builderNamed(const std::string& name) {
  for (std::size_t i = 0; i < IR_BUILDER_COUNT; ++i)
    if (name == IR_BUILDERS[i].name) return &IR_BUILDERS[i];
  return nullptr;
}
