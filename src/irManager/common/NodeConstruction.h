#pragma once

#include <cstdint>

#include "irManager/common/IR.h"
#include "irManager/common/PossibleBits.h"

// The construction protocol of the builders, one template per family. Node is a catalogue
// class: its codes, counts, lookup and register kind are its static members, and its
// constructor (after the base initialisation) stores the operands and immediates.

// An expression: an equal node when the sharing table has one, else a new one entered
// there. The may-fault argument is ORed into the node returned, found or new, and vector
// classes give the node returned the vector register kind.
// A class whose data kind is its builder's argument passes it as dataKind.
template <class Node>
Expression* buildShared(IR* ir, Expression* const* operands, const std::uint32_t* immediates, bool mayFault,
                        std::uint32_t dataKind = Node::KIND) {
  Expression* node = ir->sharing.find(Node::TYPE, dataKind, Node::SIZE, Node::OPERANDS, operands,
                                      Node::IMMEDIATES, immediates);
  if (node == nullptr) {
    node = constructNode<Node>(ir->allocateNode(), operands, immediates);
    node->dataKind = dataKind;
    if (Node::MASK_RULE != PossibleBitsRule::NONE) node->possibleBits = possibleBitsOf(node);
    ir->sharing.insert(node);
  }
  if (Node::REGISTER_KIND == REGISTER_KIND_VECTOR) node->setRegisterKind(REGISTER_KIND_VECTOR);
  if (mayFault) node->flags |= NodeFlag::MAY_FAULT;
  return node;
}

// A store: new every call, live at once, listed in the LoadStoreArray and the operation list.
template <class Node>
ResultDestination* buildStore(IR* ir, Expression* const* operands, const std::uint32_t* immediates, bool mayFault) {
  Node* node = constructNode<Node>(ir->allocateNode(), operands, immediates);
  if (mayFault) node->flags |= NodeFlag::MAY_FAULT;
  AbstractOperation::incrementUseCount(node);
  ir->addToLoadStoreArray(node);
  return node;
}

// A load: new every call, listed in the LoadStoreArray only, not counted.
template <class Node>
Expression* buildLoad(IR* ir, Expression* const* operands, const std::uint32_t* immediates, bool mayFault) {
  Node* node = constructNode<Node>(ir->allocateNode(), operands, immediates);
  node->possibleBits = LoadExpr::possibleBitsMask(node);
  if (mayFault) node->flags |= NodeFlag::MAY_FAULT;
  ir->addToLoadStoreArray(node);
  return node;
}

// A barrier: new every call, made a root at its place in program order.
template <class Node>
ResultDestination* buildBarrier(IR* ir) {
  Node* node = constructNode<Node>(ir->allocateNode(), nullptr, nullptr);
  AbstractOperation::addToLoadStoreArray(node);
  return node;
}

// A conditional branch: new every call, not listed and not counted; the data kind and the
// size may come from its condition.
template <class Node>
AbstractBranch* buildBranch(IR* ir, Expression* const* operands, const std::uint32_t* immediates,
                            std::uint32_t trueAddress, std::uint64_t trueTag, std::uint32_t falseAddress,
                            std::uint64_t falseTag, std::uint32_t dataKind, std::uint32_t sizeType) {
  Node* node = constructNode<Node>(ir->allocateNode(), operands, immediates);
  node->dataKind = dataKind;
  node->sizeType = sizeType;
  node->trueAddress = trueAddress;
  node->falseAddress = falseAddress;
  node->trueTag = trueTag;
  node->falseTag = falseTag;
  return node;
}

// A locked read-modify-write on an address already cropped: new every call, sized by the
// caller, made a root in program order and marked as one that may fault.
template <class Node>
Expression* buildAtomic(IR* ir, Expression* const* operands, std::uint32_t sizeType) {
  Node* node = constructNode<Node>(ir->allocateNode(), operands, nullptr);
  node->sizeType = sizeType;
  AbstractOperation::addToLoadStoreArray(node);
  node->flags |= NodeFlag::MAY_FAULT;
  return node;
}

// The result nodes of a new multi-result node, beside it in result order.
template <class Node>
void attachResults(Node* node) {
  for (std::uint32_t i = 0; i < node->resultCount; ++i) {
    Expression* const parent[] = {node};
    node->results[i] =
        constructNode<MultiResultNodeExpr>(AbstractOperation::allocateSiblingNode(node), parent, nullptr);
  }
}

// A multi-result node: shared like an expression; a new one gets its result nodes beside it,
// in result order, which are not entered in the sharing table.
template <class Node>
Expression* buildMultiResult(IR* ir, Expression* const* operands, const std::uint32_t* immediates,
                             std::uint32_t dataKind = Node::KIND) {
  Expression* found = ir->sharing.find(Node::TYPE, dataKind, Node::SIZE, Node::OPERANDS, operands,
                                       Node::IMMEDIATES, immediates);
  if (found != nullptr) return found;
  Node* node = constructNode<Node>(ir->allocateNode(), operands, immediates);
  node->dataKind = dataKind;
  attachResults(node);
  ir->sharing.insert(node);
  return node;
}

// A multi-result extract whose results hold lanes of the data kind, size and register kind.
template <class Node>
Expression* buildLanes(IR* ir, Expression* a, std::uint32_t dataKind, std::uint32_t sizeType,
                       std::uint32_t registerKind) {
  Expression* const operands[] = {a};
  auto* node = static_cast<MultiResultExpr*>(buildMultiResult<Node>(ir, operands, nullptr));
  node->setRegisterKind(registerKind);
  for (std::uint32_t i = 0; i < node->resultCount; ++i) {
    node->results[i]->dataKind = dataKind;
    node->results[i]->sizeType = sizeType;
    node->results[i]->setRegisterKind(registerKind);
  }
  return node;
}
