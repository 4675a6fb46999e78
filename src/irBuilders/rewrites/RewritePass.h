#pragma once

#include <cstdint>
#include <initializer_list>

#include "irBuilders/rewrites-autogen/NodeRewrites.h"
#include "irManager/common/IR.h"

// The rewrite pass: before code generation every live node is rewritten into classes the
// back end generates, by the rewrite its class's catalogue row names (each written as
// rewrite(Class*) beside its family here, declared in the generated NodeRewrites.h). A
// rewrite keeps the node's identity and use count; for an operand place it changes it counts
// the new operand before it releases the old one. The rewrites build their nodes with the
// builders of this floor directly.

// The rewrite of node's class, by its catalogue row (generated, NodeRewrites.cpp); a class
// outside the catalogue rewrites itself (AbstractOperation::rewriteUncatalogued).
void rewriteNode(AbstractOperation* node);

// The split of the 80-bit register definitions into their significand and exponent halves,
// run before the rewrite walk.
void rewriteOperations(IR* ir);
// The basic-block pass: with rewriting on, rewriteOperations and then every live node in
// allocation order (nodes made meanwhile too); with it off only the displacements of the
// live loads and stores are folded. The generation observer turns to each node first.
void rewriteBasicBlock(IR* ir, bool rewriting);
// The group-block pass's step for one node, before the ordering inserts it.
void rewriteNodeForTraversal(AbstractOperation* node, bool rewriting);

// Address arithmetic folded into the signed 16-bit displacement of a load or store.
void foldLoadStoreDisplacements(AbstractOperation* node);
// Drops one level of 32-to-64 sign extension from each operand.
void unwrapSignExtendedOperands(AbstractOperation* node);
// The significand and exponent halves of the 80-bit operands first to last, into out[2i]
// and out[2i + 1].
void split80BitOperands(AbstractOperation* node, std::uint32_t first, std::uint32_t last, AbstractOperation** out);
// A byte-reversed floating-point load becomes an integer byte-reversed load into a stack
// slot and a copy into a floating-point register.
void splitByteReversedFloatLoad(AbstractOperation* node);

// The operands and immediates of a node about to be made, from lists.
struct NodeArguments {
  NodeArguments(std::initializer_list<Expression*> operandList, std::initializer_list<std::uint32_t> immediateList) {
    std::uint32_t n = 0;
    for (Expression* operand : operandList) operands[n++] = operand;
    n = 0;
    for (std::uint32_t value : immediateList) immediates[n++] = value;
  }
  Expression* operands[AbstractOperation::MAX_OPERANDS] = {};
  std::uint32_t immediates[AbstractOperation::MAX_IMMEDIATES] = {};
};

// Turns a live node into class To in place: the base initialisation again (new serial, the
// observer's tag), its use count kept, the given operands and immediates; each new operand
// is counted before the old ones are released.
template <class To>
To* retype(AbstractOperation* node, std::initializer_list<Expression*> operands,
           std::initializer_list<std::uint32_t> immediates = {}) {
  Expression* old[AbstractOperation::MAX_OPERANDS] = {};
  const std::uint32_t oldCount = node->operandCount;
  for (std::uint32_t i = 0; i < oldCount; ++i) old[i] = node->operands[i];
  const std::int32_t uses = node->useCount;
  const NodeArguments arguments(operands, immediates);
  To* node2 = constructNode<To>(node, arguments.operands, arguments.immediates);
  node2->useCount = uses;
  if (uses > 0) {
    for (std::uint32_t i = 0; i < node2->operandCount; ++i) AbstractOperation::incrementUseCount(node2->operands[i]);
    for (std::uint32_t i = 0; i < oldCount; ++i) AbstractOperation::decrementUseCount(old[i]);
  }
  return node2;
}
