/*
 * Lets equal expressions share one node, by linear probing in an array whose size is a power of
 * two. A builder calls find first and, on null, makes the node and calls insert, which does not
 * look for duplicates itself. Both start from the same hash and step to the next slot on a
 * collision. An empty slot ends a search, so entries leave only all together, through clear. The
 * array belongs to the table, the nodes do not.
 */
#include "irManager/common/NodeSharingTable.h"

#include <cstdint>
#include <cstdlib>

#include "errorManager/jx/common/Report.h"
#include "irManager/common/Expression.h"

namespace {

AbstractOperation** emptyEntries(std::uint32_t capacity) {
  auto* entries = static_cast<AbstractOperation**>(std::calloc(capacity, sizeof(AbstractOperation*)));
  if (entries == nullptr) reportInternalError("Failed to allocate memory");
  return entries;
}

// Drops the three low address bits and keeps the next 13: a node at 0x1048 gives 0x209.
std::uint32_t addressBits(const void* node) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(node) >> 3) & 0x1FFF;
}

}  // namespace

NodeSharingTable::NodeSharingTable()
    : entries(emptyEntries(INITIAL_CAPACITY)),
      capacity(INITIAL_CAPACITY),
      count(0),
      mask(INITIAL_CAPACITY - 1),
      exponent(INITIAL_EXPONENT) {}

NodeSharingTable::~NodeSharingTable() { std::free(entries); }

std::uint32_t NodeSharingTable::hashKey(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType,
                                        std::uint32_t operandCount, Expression* const* operands,
                                        std::uint32_t immediateCount, const std::uint32_t* immediates) const {
  // XOR gives the same value for either operand order, which lets a search with swapped operands
  // start at the slot of an equal commutative node.
  std::uint32_t mixed = 0;
  for (std::uint32_t i = 0; i < operandCount; ++i) mixed ^= addressBits(operands[i]);
  for (std::uint32_t i = 0; i < immediateCount; ++i) mixed ^= immediates[i];
  return (type ^ dataKind ^ (sizeType << 4) ^ mixed) & mask;
}

// Reads the node's present fields, so a key field changed after insertion can leave the node where
// its new hash does not lead.
std::uint32_t NodeSharingTable::hashNode(const AbstractOperation* node) const {
  return hashKey(node->expressionType, node->dataKind, node->sizeType, node->operandCount, node->operands,
                 node->immediateCount, node->immediates);
}

bool NodeSharingTable::matches(const AbstractOperation* node, std::uint32_t type, std::uint32_t dataKind,
                               std::uint32_t sizeType, std::uint32_t operandCount, Expression* const* operands,
                               std::uint32_t immediateCount, const std::uint32_t* immediates) {
  if (node->expressionType != type || node->dataKind != dataKind || node->sizeType != sizeType ||
      node->operandCount != operandCount || node->immediateCount != immediateCount)
    return false;
  if (node->hasFlag(NodeFlag::COMMUTATIVE) && operandCount >= 2 && node->operands[0] == operands[1] &&
      node->operands[1] == operands[0])
    return true;
  for (std::uint32_t i = 0; i < operandCount; ++i)
    if (node->operands[i] != operands[i]) return false;
  for (std::uint32_t i = 0; i < immediateCount; ++i)
    if (node->immediates[i] != immediates[i]) return false;
  return true;
}

Expression* NodeSharingTable::find(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType,
                                   std::uint32_t operandCount, Expression* const* operands,
                                   std::uint32_t immediateCount, const std::uint32_t* immediates) const {
  // The loop has no other bound than an empty slot; insert keeps an eighth of the array free, so
  // there is one to meet.
  for (std::uint32_t h = hashKey(type, dataKind, sizeType, operandCount, operands, immediateCount, immediates);;
       h = (h + 1) & mask) {
    AbstractOperation* entry = entries[h];
    if (entry == nullptr) return nullptr;
    if (matches(entry, type, dataKind, sizeType, operandCount, operands, immediateCount, immediates))
      return static_cast<Expression*>(entry);
  }
}

Expression* NodeSharingTable::find(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType,
                                   Expression* left, Expression* right) const {
  Expression* const operands[] = {left, right};
  return find(type, dataKind, sizeType, 2, operands, 0, nullptr);
}

void NodeSharingTable::place(AbstractOperation* node) {
  std::uint32_t h = hashNode(node);
  while (entries[h] != nullptr) h = (h + 1) & mask;
  entries[h] = node;
}

void NodeSharingTable::insert(AbstractOperation* node) {
  // With 128 slots the limit is 128 - 16 = 112, so the insert that finds 112 entries doubles the
  // array before placing its node.
  if (capacity - capacity / 8 <= count) grow();
  place(node);
  count += 1;
}

void NodeSharingTable::grow() {
  AbstractOperation** old = entries;
  const std::uint32_t oldCapacity = capacity;
  capacity *= 2;
  exponent += 1;
  // The new mask must be set before place runs, since each slot is computed from it again. The
  // count stays as it is, because place does not touch it.
  mask = capacity - 1;
  entries = emptyEntries(capacity);
  for (std::uint32_t i = 0; i < oldCapacity; ++i)
    if (old[i] != nullptr) place(old[i]);
  std::free(old);
}

void NodeSharingTable::clear() {
  // A grown array is replaced by one of the first size, so the loop below has only 128 slots to
  // wipe.
  if (capacity > INITIAL_CAPACITY) {
    std::free(entries);
    entries = emptyEntries(INITIAL_CAPACITY);
    capacity = INITIAL_CAPACITY;
    mask = INITIAL_CAPACITY - 1;
    exponent = INITIAL_EXPONENT;
  }
  for (std::uint32_t i = 0; i < capacity; ++i) entries[i] = nullptr;
  count = 0;
}
