#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "IRTestNodes.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/ResultDestination.h"

// Nodes of any ExpressionType, register kind and flags for the ordering tests; a node of
// type 366 reads, one with the register-write flag writes, the subject register regId.
class OrderingTestNode : public Expression {
 public:
  OrderingTestNode(std::uint32_t type, std::uint32_t kind, std::uint64_t flagBits)
      : Expression(type, 2, 2), regId(0), control(false) {
    setRegisterKind(kind);
    flags |= flagBits;
  }
  std::uint32_t getRegID() override { return regId; }
  bool isControlNode() override { return control; }

  std::uint32_t regId;
  bool control;
};

// A register write of its operand 0.
class OrderingTestWrite : public ResultDestination {
 public:
  OrderingTestWrite(std::uint32_t id, Expression* value) : ResultDestination(363, 2, 6), regId(id) {
    flags |= NodeFlag::REGISTER_WRITE;
    operandCount = 1;
    operands[0] = value;
  }
  std::uint32_t getRegID() override { return regId; }
  Expression* getDefinitionExpr() override { return operands[0]; }

  std::uint32_t regId;
};

static_assert(sizeof(OrderingTestNode) <= sizeof(LargestExpressionType), "a test node fits a node slot");
static_assert(sizeof(OrderingTestWrite) <= sizeof(LargestExpressionType), "a test write fits a node slot");

// A back end with a small code buffer installed as the process's for one scope, to see an
// attempt fail.
struct ScopedCodeBuffer {
  ScopedCodeBuffer() : buffer(area.data(), area.size() * 4), saved(theBackEnd) {
    backEnd.setCodeBuffer(&buffer);
    theBackEnd = &backEnd;
  }
  ~ScopedCodeBuffer() { theBackEnd = saved; }
  std::vector<std::uint32_t> area = std::vector<std::uint32_t>(64, 0);
  TargetCodeBuffer buffer;
  BackEnd backEnd;
  BackEnd* saved;
};

// A hand-built block and the ordering of its context; the generation options it changes
// are put back afterwards.
class OrderingBlock : public ::testing::Test {
 public:
  OrderingBlock() : saved(generationOptions), ordering(TraversalOrdering::of(&test.context)) {
    generationOptions.partialDeadCodeNcb = generationOptions.partialDeadCodeCj = 0;
    generationOptions.irModifierGb = generationOptions.gbInOrderGenerate = 0;
    generationOptions.preciseCheckpointOrdering = 0;
    generationOptions.splitLoadOrdering = 1;
  }
  ~OrderingBlock() override { generationOptions = saved; }

  IR* ir() { return test.ir(); }

  OrderingTestNode* node(std::uint32_t type, std::initializer_list<AbstractOperation*> operands,
                         std::uint64_t flagBits = 0, std::uint32_t kind = REGISTER_KIND_GENERAL) {
    auto* made = constructNode<OrderingTestNode>(ir()->allocateNode(), type, kind, flagBits);
    for (AbstractOperation* operand : operands) made->operands[made->operandCount++] = static_cast<Expression*>(operand);
    return made;
  }
  OrderingTestNode* leaf() { return node(1000, {}); }
  OrderingTestNode* read(std::uint32_t id, std::uint32_t kind = REGISTER_KIND_GENERAL) {
    OrderingTestNode* made = node(366, {}, NodeFlag::REGISTER_READ, kind);
    made->regId = id;
    return made;
  }
  // A load of address, listed in the LoadStoreArray.
  OrderingTestNode* load(AbstractOperation* address) {
    OrderingTestNode* made = node(89, {address}, NodeFlag::LOAD);
    ir()->addToLoadStoreArray(made);
    return made;
  }
  // A store of value at address: a root, listed in the LoadStoreArray and the operation list.
  OrderingTestNode* store(AbstractOperation* address, AbstractOperation* value) {
    OrderingTestNode* made = node(166, {address, value}, NodeFlag::STORE);
    ir()->addToLoadStoreArray(made);
    AbstractOperation::incrementUseCount(made);
    return made;
  }
  // An ordered operation: a root in the LoadStoreArray.
  OrderingTestNode* ordered(std::initializer_list<AbstractOperation*> operands = {}) {
    OrderingTestNode* made = node(2000, operands);
    AbstractOperation::addToLoadStoreArray(made);
    return made;
  }
  // The write of value to subject register id, the block's last write of it.
  OrderingTestWrite* write(std::uint32_t id, AbstractOperation* value) {
    auto* made = constructNode<OrderingTestWrite>(ir()->allocateNode(), id, static_cast<Expression*>(value));
    ir()->registerDefinitions[id] = made;
    ir()->operations.append(made);
    AbstractOperation::incrementUseCount(made);
    return made;
  }
  // A root of the block: in the operation list, used once.
  AbstractOperation* root(AbstractOperation* made) {
    ir()->operations.append(made);
    AbstractOperation::incrementUseCount(made);
    return made;
  }
  // The block's control node over its operands.
  OrderingTestNode* exit(std::initializer_list<AbstractOperation*> operands = {}) {
    OrderingTestNode* made = node(330, operands);
    made->control = true;
    ir()->exitNode = made;
    AbstractOperation::incrementUseCount(made);
    return made;
  }

  static bool dependsOn(AbstractOperation* later, AbstractOperation* earlier) {
    const LiteList<AbstractOperation*>* successors = earlier->resultDestination->successors;
    if (successors == nullptr) return false;
    for (const LiteListNode<AbstractOperation*>* cell = successors->head; cell != nullptr; cell = cell->next)
      if (cell->item == later) return true;
    return false;
  }
  static std::uint16_t priority(AbstractOperation* made) { return made->resultDestination->priority; }

  // Schedules the ordered block (the final node aside) and returns the generation order.
  std::vector<AbstractOperation*> schedule() {
    ordering->fillReadyList(ir());
    ordering->runScheduler();
    return generated();
  }
  std::vector<AbstractOperation*> generated() {
    std::vector<AbstractOperation*> order;
    for (GenerationOrder::Cell* cell = ordering->generationOrder.first(); cell != nullptr;
         cell = ordering->generationOrder.after(cell))
      order.push_back(cell->node);
    return order;
  }

  GenerationOptions saved;
  IRTestContext test;
  TraversalOrdering* ordering;
};
