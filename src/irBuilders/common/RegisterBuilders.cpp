// Register reads and writes, the full barrier, vector constants and single rounding.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/NodeConstruction.h"
#include "irManager/common/irManagerGlobals.h"

namespace {

// The size code of a 128-bit value.
constexpr std::uint32_t VECTOR_SIZE = 5;

bool relaxed() { return generationOptions.relaxedState != 0; }

// Register use is recorded on the owner's request; an IR without an owner does not track.
bool tracking(IR* ir) { return ir->owner != nullptr && ir->owner->trackRegisterUse; }

bool isSmallConstant(const Expression* x) {
  const auto k = static_cast<std::int32_t>(x->immediates[0]);
  // The limits are those of a signed 16-bit number: 0xFFFFFFFF counts as -1 and is small, 32768 is
  // not.
  return x->expressionType == Const32Expr::TYPE && k >= -32768 && k <= 32767;
}

// The table's use of a pending definition goes, but a dead exponent-part definition is not
// counted down again.
void dropPending(ResultDestination* pending, std::uint32_t id) {
  if (!(IR::isX87ExponentPart(id) && pending->useCount < 1)) AbstractOperation::decrementUseCount(pending);
}

// Turns a pending write that must be stored into the definition it stands for, in place:
// its use count, chain link and operand stay.
void keepAsDefinition(ResultDestination* pending, std::uint32_t id) {
  // constructNode below rebuilds the node in the same storage, so whatever must survive is read
  // out first. Keeping the address also keeps valid the pointers that other nodes and the chain
  // hold to it.
  const std::int32_t uses = pending->useCount;
  ResultDestination* chain = pending->chainLink;
  // The definition stands for the write of the instruction that made it, not of the one
  // that writes the register again.
  const AbstractOperation::Instruction instruction = pending->instruction();
  ResultDestination* definition;
  // The two forms match those of createRegisterWrite: a small constant moves into the definition's
  // immediate, while any other value stays an operand.
  if (pending->expressionType == RegisterWriteDest::TYPE) {
    const std::uint32_t constant[] = {pending->getDefinitionExpr()->immediates[0]};
    auto* node = constructNode<RegisterDefinitionDest>(pending, nullptr, constant);
    node->registerId = id;
    definition = node;
  } else {
    Expression* const value[] = {pending->getDefinitionExpr()};
    auto* node = constructNode<X86RegisterDefinitionDest>(pending, value, nullptr);
    node->registerId = id;
    definition = node;
  }
  definition->useCount = uses;
  definition->chainLink = chain;
  definition->chainWord = nullptr;
  definition->standFor(instruction);
  definition->flags |= NodeFlag::REGISTER_WRITE | NodeFlag::CHAINED_HOOK;
}

}  // namespace

Expression* GenericExpressionInterfaceIRMkI::readRegister(IR* ir, std::uint32_t id, std::uint32_t dataKind,
                                                          std::uint32_t sizeType) {
  // A pending write comes first because the cached read stands for the register's value before
  // that write. One read node serves a register from then on, so dataKind and sizeType take effect
  // just for the reader that creates it.
  Expression* value = ir->getPendingValue(id);
  if (value == nullptr) value = ir->registerReads[id];
  if (value == nullptr) {
    auto* read = constructNode<RegisterReadExpr>(ir->allocateNode(), nullptr, nullptr);
    read->dataKind = dataKind;
    read->sizeType = sizeType;
    read->registerId = id;
    read->flags |= NodeFlag::REGISTER_READ;
    read->setRegisterKindFromDataKind();
    // A whole XMM register is a vector, whatever the data kind its reader gives.
    if (sizeType == VECTOR_SIZE) read->setRegisterKind(REGISTER_KIND_VECTOR);
    // A 32-bit register cannot have bits above bit 31, and folds that look at possible bits may
    // rely on that.
    read->possibleBits = IRLinks::registerSizeInBits(id) == 32 ? 0xFFFFFFFFull : ~std::uint64_t{0};
    ir->registerReads[id] = read;
    value = read;
  }
  // A register already written here no longer shows its incoming value, so reading it is not
  // recorded. The sets hold 32 registers a word: id 37 is bit 5 of word 1.
  if (tracking(ir) && (ir->registersWritten[id / 32] >> (id % 32) & 1) == 0)
    ir->registersRead[id / 32] |= 1u << (id % 32);
  return value;
}

void GenericExpressionInterfaceIRMkI::writeRegister(IR* ir, std::uint32_t id, Expression* value) {
  // Writing back the register's own read node restores its original value. Without a pending write
  // that changes nothing; with one, the pending write has to be cancelled or a real write made.
  // Low parts of x87 registers take the full path regardless.
  if (value->hasFlag(NodeFlag::REGISTER_READ) && value->getRegID() == id && !IR::isX87LowPart(id)) {
    if (ir->getPendingValue(id) == nullptr) return;  // the register keeps its value
    if (relaxed()) {
      ir->commitRegisterUnwritten(id);
      return;
    }
  }
  createRegisterWrite(ir, id, value);
}

void GenericExpressionInterfaceIRMkI::createRegisterWrite(IR* ir, std::uint32_t id, Expression* value) {
  ResultDestination* write;
  // A small constant is kept in the node's constantValue, not as an operand; keepAsDefinition
  // depends on this split when it picks the definition type.
  if (isSmallConstant(value)) {
    auto* node = constructNode<RegisterWriteDest>(ir->allocateNode(), nullptr, nullptr);
    node->registerId = id;
    node->constantValue = value;
    write = node;
  } else {
    Expression* const operands[] = {value};
    auto* node = constructNode<RegisterWriteCompareOperation>(ir->allocateNode(), operands, nullptr);
    node->registerId = id;
    write = node;
  }
  write->chainLink = nullptr;
  write->chainWord = nullptr;
  write->flags |= NodeFlag::REGISTER_WRITE;
  // This use belongs to the definition table; dropPending gives it back when a later write to the
  // register replaces this one.
  AbstractOperation::incrementUseCount(write);

  ResultDestination* link = nullptr;
  if (ResultDestination* pending = ir->registerDefinitions[id]) {
    // A pending write that must be stored stays and becomes the next link of the chain. Any other
    // is dropped and bypassed: if W3 replaces a droppable W2 that links to W1, W3 links straight
    // to W1.
    const bool mustStore = pending->hasFlag(NodeFlag::MUST_STORE);
    if (mustStore) {
      if (!relaxed() && generationOptions.peCodeReduction) keepAsDefinition(pending, id);
      link = pending;
    } else {
      dropPending(pending, id);
      link = pending->chainLink;
    }
  }
  ir->setRegisterDefinition(id, write);
  write->chainLink = link;
}

void GenericExpressionInterfaceIRMkI::createSyncDest(IR* ir) {
  // The loop just finds the newest entry that is not null. If that is a barrier still in use, no
  // access has come since and a second one would order nothing more.
  for (std::int32_t i = ir->loadStores.count - 1; i >= 0; --i) {
    AbstractOperation* last = ir->loadStores.items[i];
    if (last == nullptr) continue;
    if (last->expressionType == SyncDest::TYPE && last->useCount > 0) return;
    break;
  }
  auto* barrier = constructNode<SyncDest>(ir->allocateNode(), nullptr, nullptr);
  AbstractOperation::addToLoadStoreArray(barrier);
  AbstractOperation::incrementUseCount(barrier);
}

Expression* GenericExpressionInterfaceIRMkI::vectorConstant(IR* ir, const std::uint64_t value[2]) {
  const Vector128 key{value[0], value[1]};
  // Equal 128-bit values share one node within an IR, so users must not change a node they get
  // from here. value[0] is the high half and value[1] the low.
  if (Expression** known = ir->vectorConstants.lookup(key)) return *known;
  auto* node = constructNode<VectorConstExpr>(ir->allocateNode(), nullptr, nullptr);
  node->high = value[0];
  node->low = value[1];
  node->setRegisterKind(REGISTER_KIND_VECTOR);
  node->flags |= NodeFlag::CONSTANT;
  ir->vectorConstants.add(key, node);
  return node;
}

Expression* GenericExpressionInterfaceIRMkI::createVectorConstExpr(IR* ir, const std::uint64_t* low) {
  // The given doubleword becomes the low half and the high half is zero.
  const std::uint64_t value[] = {0, *low};
  return vectorConstant(ir, value);
}

Expression* GenericExpressionInterfaceIRMkI::roundToSingle(IR* ir, Expression* a) {
  // A FloatMoveExpr is looked through: its operand is returned and no rounding node is made.
  if (a->expressionType == FloatMoveExpr::TYPE) return a->operands[0];
  return GenericExpressionInterface::createRoundToSingleExpr(ir, a);
}
