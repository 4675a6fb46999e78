#pragma once

#include <cstdint>
#include <string>

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irManager/common/IRNodeCatalogue.h"

// Every builder of the node catalogue, with a thunk that calls it with the operands in the
// order of the class's operand places and the immediates in order.
struct BuilderThunk {
  const char* name;
  const IRNodeClassRow* row;
  // Its builder is written by hand or generated in a shape of its own, not the row's plain protocol.
  bool ownProtocol;
  AbstractOperation* (*build)(IR* ir, Expression* const* operands, const std::int32_t* immediates, bool mayFault);
};

extern const BuilderThunk IR_BUILDERS[];
extern const std::size_t IR_BUILDER_COUNT;

// The builder of that name, or null.
const BuilderThunk* builderNamed(const std::string& name);
