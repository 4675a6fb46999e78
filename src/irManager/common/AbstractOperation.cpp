/*
 * Implements the behaviour shared by IR nodes: their initial state, default queries, register
 * constraints and use counts. A node finds its context through the page it lies in, and from there
 * its IR, the observer and the scheduling records. Liveness starts at roots, which hold a use of
 * their own, and spreads to operands as counts leave or reach zero. That walk also keeps the
 * bitmap of registers read up to date, so operands of a live node must be changed through
 * replaceOperand.
 */
#include "irManager/common/AbstractOperation.h"

#include "errorManager/jx/common/Report.h"
#include "irManager/common/Expression.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/IR.h"
#include "irManager/common/irManagerGlobals.h"
#include "irManager/common/NodeGenerateLinks.h"
#include "irManager/common/RegisterRequirementRows.h"

RegisterSet RegisterSet::ofKind(std::uint32_t registerKind) {
  switch (registerKind) {
    case REGISTER_KIND_FLOAT:
      return RegisterSet{{0xFFFFFFFF00000000ull, 0}};
    case REGISTER_KIND_VECTOR:
      return RegisterSet{{0, 0xFFFFFFFFull}};
    default:
      return RegisterSet{{0xFFFFFFFFull, 0}};
  }
}

AbstractOperation::AbstractOperation(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : expressionType(type),
      dataKind(dataKind),
      sizeType(sizeType),
      schedulingClass(10),
      flags(0),
      resultDestination(nullptr),
      useCount(0),
      operandCount(0),
      immediateCount(0),
      resultCount(0),
      possibleBits(~std::uint64_t{0}),
      tagWord(0),
      subjectAddress(0) {
  tagWord = IRLinks::initialTagWord();
  serial = irNodeSerialCounter++;
  generatorCount = 0;
  generatorSlot = -1;
  loadStoreIndex = -1;
  for (std::int16_t& slot : registerSlots) slot = NO_REGISTER_SLOT;
  liveUses = 0;
  spillSlot = -1;
  // The node takes the tag and address current at this moment. When a rewrite constructs over an
  // existing node, these words, the use count and the LoadStoreArray index are all reset, so
  // whatever must survive has to be saved beforehand.
  const GenerationObserver* observer = context()->observer;
  tagWord = observer->currentTag;
  subjectAddress = observer->currentAddress;
}

AbstractOperation::~AbstractOperation() = default;

std::uint32_t AbstractOperation::catalogueRow() const { return NO_CATALOGUE_ROW; }

void AbstractOperation::rewriteUncatalogued() {}

void AbstractOperation::generate() {
  if (NodeGenerateLinks::Generate g = NodeGenerateLinks::find(typeid(*this))) return g(this);
  reportInternalError("called for ExpressionType %d", expressionType);
}

// Fills defaults from the register kinds. Only row 0 of the pairing is written, and the clobbered
// set and scratch counts are not touched here, so the caller must pass a record already
// initialised.
void AbstractOperation::fillRegisterConstraints(RegisterConstraints* record) {
  for (std::uint32_t i = 0; i < operandCount; ++i) {
    record->operands[i] = RegisterSet::ofKind(operands[i]->registerKind());
    record->pairing[0][i] = 0;
  }
  for (std::uint32_t j = 0; j < resultCount && j < RegisterConstraints::MAX_RESULTS; ++j)
    record->results[j] = RegisterSet::ofKind(registerKind());
  // Applied last, so that the requirements of the node's class can replace the defaults above.
  applyRegisterRequirementRow(this, record);
}

MultiResultNodeExpr* AbstractOperation::getResult(unsigned int) {
  reportInternalError("Operation not supported on this type");
  return nullptr;
}

bool AbstractOperation::isControlNode() { return false; }

bool AbstractOperation::isBranch() { return false; }

bool AbstractOperation::isUnconditionalTransfer() { return false; }

Expression* AbstractOperation::getComputed() {
  reportInternalError("Operation not supported on this type");
  return nullptr;
}

Expression* AbstractOperation::getCondition() {
  reportInternalError("Operation not supported on this type");
  return nullptr;
}

BasicBlock* AbstractOperation::getFalseDest() {
  reportInternalError("Operation not supported on this type");
  return nullptr;
}

BasicBlock* AbstractOperation::getTrueDest() {
  reportInternalError("Operation not supported on this type");
  return nullptr;
}

SuccessorType AbstractOperation::getSuccessorType() {
  reportInternalError("Operation not supported on this type");
  return SuccessorType{};
}

IR* AbstractOperation::ir() const { return context()->ir; }

void AbstractOperation::setRegisterKindFromDataKind() {
  if (dataKind <= 1)
    setRegisterKind(REGISTER_KIND_GENERAL);
  else if (dataKind >= 3 && dataKind <= 5)
    setRegisterKind(REGISTER_KIND_FLOAT);
}

namespace {

constexpr std::uint32_t REGISTER_READ_TYPE = 366;

// The register-read bitmap bit of a register read coming alive or dying.
void noteRegisterRead(AbstractOperation* node, bool live) {
  if (node->expressionType != REGISTER_READ_TYPE) return;
  GenerationContext* context = node->context();
  if (!context->trackRegisterUse) return;
  const std::uint32_t id = static_cast<Expression*>(node)->getRegID();
  // One bit per register, 32 to a word: register 37 is bit 5 of word 1.
  std::uint32_t& word = context->ir->registersRead[id / 32];
  if (live)
    word |= 1u << (id % 32);
  else
    word &= ~(1u << (id % 32));
}

}  // namespace

// Operands are counted only when the node goes from dead to live. A node with three users
// therefore adds one use to its operand, not three, though an operand held in two places is
// counted twice.
void AbstractOperation::incrementUseCount(AbstractOperation* node) {
  if (node->useCount == 0) {
    noteRegisterRead(node, true);
    for (std::uint32_t i = 0; i < node->operandCount; ++i) incrementUseCount(node->operands[i]);
  }
  node->useCount += 1;
}

// Mirrors incrementUseCount: the last release lets go of the operands in turn. Each call must
// match an earlier increment, since a count taken below zero releases nothing.
void AbstractOperation::decrementUseCount(AbstractOperation* node) {
  node->useCount -= 1;
  if (node->useCount == 0) {
    noteRegisterRead(node, false);
    for (std::uint32_t i = 0; i < node->operandCount; ++i) decrementUseCount(node->operands[i]);
  }
}

void AbstractOperation::replaceOperand(AbstractOperation* node, std::uint32_t index, Expression* value) {
  Expression* old = node->operands[index];
  // Counting the new value first keeps nodes shared by the old and new operands from dropping to
  // zero and being released on the way. A dead node holds no uses on its operands, so only the
  // pointer changes.
  if (node->useCount > 0) incrementUseCount(value);
  node->operands[index] = value;
  if (node->useCount > 0 && old != nullptr) decrementUseCount(old);
}

void AbstractOperation::addToLoadStoreArray(AbstractOperation* node) {
  node->flags |= NodeFlag::ROOTED;
  // This use stands for the root itself and keeps the node live even when no other node uses it.
  incrementUseCount(node);
  node->ir()->addToLoadStoreArray(node);
}

ResultDestinationRecord* AbstractOperation::getResultDestination(AbstractOperation* node) {
  if (node->resultDestination == nullptr) node->resultDestination = node->context()->traversalOrdering->take();
  return node->resultDestination;
}

void* AbstractOperation::allocateSiblingNode(AbstractOperation* node) { return node->ir()->allocateNode(); }

bool AbstractOperation::exceedsRegisterLimit(AbstractOperation* node, std::uint32_t limit) {
  RegisterConstraints record{};
  // Starts at result 1 because fillRegisterConstraints writes row 0 itself. The 1 forbids later
  // results from sharing an operand's register, unless the node's own constraints change it.
  for (std::uint32_t result = 1; result < node->resultCount && result < RegisterConstraints::MAX_RESULTS; ++result)
    for (std::uint32_t operand = 0; operand < node->operandCount; ++operand) record.pairing[result][operand] = 1;
  node->fillRegisterConstraints(&record);
  // Adds the scratch registers of all three kinds and compares strictly: counts of 2, 1 and 0 do
  // not exceed a limit of 3.
  return record.counts[0] + record.counts[1] + record.counts[2] > limit;
}
