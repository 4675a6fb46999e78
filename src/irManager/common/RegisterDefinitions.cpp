// The IR's register state: the pending definition of each register, their retirement, the
// recording of written registers for precise state recovery and the register bitmaps.
#include "irManager/common/GenerationContext.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/IR.h"

namespace {

// Without an owner there is nobody to ask, and nothing is tracked.
bool tracking(const IR* ir) { return ir->owner != nullptr && ir->owner->trackRegisterUse; }

bool relaxed() { return generationOptions.relaxedState != 0; }

}  // namespace

bool IR::isX87LowPart(std::uint32_t id) {
  // Low parts lie four ids apart, counted from the first id of the range.
  return id >= FIRST_X87_80BIT_REGISTER && id <= LAST_X87_80BIT_REGISTER && (id - FIRST_X87_80BIT_REGISTER) % 4 == 0;
}

// The first test keeps the unsigned subtraction from wrapping round for small ids.
bool IR::isX87ExponentPart(std::uint32_t id) { return id >= X87_EXPONENT_OFFSET && isX87LowPart(id - X87_EXPONENT_OFFSET); }

// One bit per register: id 37 is bit 5 of word 1. Does nothing unless the owner asks for tracking.
void IR::markRegisterWritten(std::uint32_t id, bool written) {
  if (!tracking(this)) return;
  if (written)
    registersWritten[id / 32] |= 1u << (id % 32);
  else
    registersWritten[id / 32] &= ~(1u << (id % 32));
}

// A read that goes to the register file needs the pending value to be there, so that definition is
// marked to be stored. With none pending, the read is recorded only if the register has not been
// written yet, which means that it sees the value from before the tracked writes.
void IR::noteRegisterFileRead(std::uint32_t id) {
  ResultDestination* const pending = registerDefinitions[id];
  if (pending != nullptr) {
    pending->flags |= NodeFlag::MUST_STORE;
    return;
  }
  if (tracking(this) && (registersWritten[id / 32] >> (id % 32) & 1) == 0) registersRead[id / 32] |= 1u << (id % 32);
}

// Replaces the table entry without retiring the one before it, so an earlier definition has to be
// committed first if its count is to be settled.
void IR::setRegisterDefinition(std::uint32_t id, ResultDestination* definition) {
  registerDefinitions[id] = definition;
  if (!relaxed()) {
    recordedRegisters[recordedCount] = static_cast<std::int32_t>(id);
    recordedCount += 1;
    // The record starts again at 0 as soon as it is full. From then on it no longer names every
    // register, and the overflow flag tells markPendingDefinitions to walk the whole table.
    if (recordedCount == RECORDED_REGISTERS) {
      recordedCount = 0;
      recordedOverflow = 1;
    }
  }
  operations.append(definition);
  markRegisterWritten(id, true);
}

// Null means either that nothing is pending or that the pending definition has no value
// expression.
Expression* IR::getPendingValue(std::uint32_t id) {
  ResultDestination* definition = registerDefinitions[id];
  return definition == nullptr ? nullptr : definition->getDefinitionExpr();
}

// Takes the definition out of the table, which must hold one for id. One marked MUST_STORE keeps
// its use count and so stays live; any other gives up one use, and may then have to leave a move
// behind for its chained stores.
void IR::retireDefinition(std::uint32_t id) {
  ResultDestination* definition = registerDefinitions[id];
  if (definition->hasFlag(NodeFlag::MUST_STORE)) {
    registerDefinitions[id] = nullptr;
  } else {
    if (!(isX87ExponentPart(id) && definition->useCount <= 0)) AbstractOperation::decrementUseCount(definition);
    ResultDestination* chain = definition->chainLink;
    if (chain != nullptr) {
      // A live move carries the chained stores on: the definition itself when nothing uses
      // it any more, else a new node.
      const bool inPlace = definition->useCount == 0;
      // Has to be read before constructNode, which may build the move over this very definition.
      const AbstractOperation::Instruction instruction = definition->instruction();
      void* slot = inPlace ? static_cast<void*>(definition) : allocateNode();
      RegisterMoveOperation* move = constructNode<RegisterMoveOperation>(slot, nullptr, nullptr);
      if (inPlace) {
        // In the definition's place it keeps the definition's instruction.
        move->standFor(instruction);
      }
      move->chainLink = chain;
      move->chainWord = nullptr;
      move->registerId = id;
      move->flags |= NodeFlag::REGISTER_WRITE;
      // The count keeps the move, and with it the chain, live now that the definition has given up
      // its use.
      AbstractOperation::incrementUseCount(move);
    }
    registerDefinitions[id] = nullptr;
  }
  const std::uint32_t exponent = id + X87_EXPONENT_OFFSET;
  // The exponent goes together with its low part. It is used as an index only after the low-part
  // test has passed.
  if (isX87LowPart(id) && registerDefinitions[exponent] != nullptr) retireDefinition(exponent);
}

// Returns the definition that was pending on entry, or null. After the retirement that address may
// hold a move instead. A definition without a value expression is left in the table.
AbstractOperation* IR::commitRegister(std::uint32_t id) {
  ResultDestination* definition = registerDefinitions[id];
  if (definition != nullptr && definition->getDefinitionExpr() != nullptr) retireDefinition(id);
  markRegisterWritten(id, true);
  return definition;
}

void IR::commitRegisterUnwritten(std::uint32_t id) {
  ResultDestination* definition = registerDefinitions[id];
  if (definition != nullptr && definition->getDefinitionExpr() != nullptr) retireDefinition(id);
  markRegisterWritten(id, false);
}

// Bits set in keep are skipped, but retiring an x87 low part also retires its pending exponent,
// even if keep lists the exponent.
void IR::commitRegistersExcept(const std::uint32_t keep[BITMAP_WORDS]) {
  for (std::uint32_t id = 0; id < REGISTER_COUNT; ++id) {
    if ((keep[id / 32] >> (id % 32) & 1) != 0) continue;
    ResultDestination* definition = registerDefinitions[id];
    if (definition != nullptr && definition->getDefinitionExpr() != nullptr) retireDefinition(id);
    markRegisterWritten(id, true);
  }
}

// Drops pending writes to registers that are not live out. A write goes only if it need not be
// stored, carries no chain and has a use count of exactly 1; taking that use away leaves 0. Both
// x87 parts are left alone.
void IR::applyLiveOutSet(const std::uint32_t liveOut[BITMAP_WORDS]) {
  for (std::uint32_t id = 0; id < REGISTER_COUNT; ++id) {
    if ((liveOut[id / 32] >> (id % 32) & 1) != 0 || isX87LowPart(id) || isX87ExponentPart(id)) continue;
    ResultDestination* write = registerDefinitions[id];
    if (write == nullptr || !write->hasFlag(NodeFlag::REGISTER_WRITE) || write->hasFlag(NodeFlag::MUST_STORE) ||
        write->chainLink != nullptr || write->useCount != 1)
      continue;
    AbstractOperation::decrementUseCount(write);
    registerDefinitions[id] = nullptr;
  }
}

void IR::markPendingDefinitions() {
  if (relaxed()) return;
  if (recordedOverflow) {
    for (ResultDestination* definition : registerDefinitions)
      if (definition != nullptr) definition->flags |= NodeFlag::MUST_STORE;
    return;
  }
  // A register may be recorded twice or have been committed since, so an empty entry is skipped
  // and marking again changes nothing.
  for (std::uint32_t i = 0; i < recordedCount; ++i) {
    ResultDestination* definition = registerDefinitions[recordedRegisters[i]];
    if (definition != nullptr) definition->flags |= NodeFlag::MUST_STORE;
  }
}

// Follows register-to-register copies through the pending definitions. The answer is true when the
// chain ends at a register with no pending value or with one that is not a plain read, and false
// when it meets x or runs in a circle.
bool IR::isCopyChainFree(std::uint32_t id, const Expression* x, std::vector<std::uint32_t>* visited) {
  ResultDestination* definition = registerDefinitions[id];
  Expression* value = definition == nullptr ? nullptr : definition->getDefinitionExpr();
  if (value == nullptr || value->expressionType != RegisterReadExpr::TYPE) return true;
  if (value == x) return false;
  const std::uint32_t next = value->getRegID();
  std::vector<std::uint32_t> own;
  if (visited == nullptr) visited = &own;
  // If register 1 is a copy of 2 and 2 a copy of 1, a start at 1 notes 2, then 1, then meets 2
  // again and stops with false.
  for (std::uint32_t passed : *visited)
    if (passed == next) return false;
  visited->push_back(next);
  return isCopyChainFree(next, x, visited);
}

void IR::collectRegisterWrites(std::vector<ResultDestination*>* writes) {
  forEachNode([writes](AbstractOperation* node) {
    if (node->useCount > 0 && node->hasFlag(NodeFlag::REGISTER_WRITE))
      writes->push_back(static_cast<ResultDestination*>(node));
  });
}

bool IR::isMovableByteSwapDefinition(ResultDestination* definition) {
  Expression* value = definition->getDefinitionExpr();
  if (value == nullptr || !value->hasFlag(NodeFlag::REGISTER_READ)) return false;
  const std::uint32_t defined = definition->getRegID(), read = value->getRegID();
  const ResultDestinationRecord* record = definition->resultDestination;
  // The use count is cut to 16 bits to compare with the record's field; a definition without a
  // record counts as different.
  const bool tallyDiffers = record == nullptr || record->remainingUses != static_cast<std::uint16_t>(value->useCount);
  // The defined register must not have been read from the register file so far, the source
  // register must not have been written, and the read must have this one use.
  return tallyDiffers && (registersRead[defined / 32] >> (defined % 32) & 1) == 0 &&
         (registersWritten[read / 32] >> (read % 32) & 1) == 0 && value->useCount == 1;
}
