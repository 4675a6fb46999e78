// Load forwarding: a load of bytes whose value the translation already holds (an earlier
// load's or the value an earlier store wrote) takes that value instead of a new node.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/GenerationOptions.h"

namespace {

// Data kind 0 doubles as the signedness argument of the right shifts, where 0 selects the
// arithmetic form.
constexpr std::uint32_t SIGNED = 0;

// The family of a load is the accesses with its own byte order. Everything else is OTHER, because
// its value holds the bytes in another order or is no plain memory value.
enum class EntryRole { FAMILY_LOAD, FAMILY_STORE, OTHER };

EntryRole roleOf(const AbstractOperation* entry, bool byteReversed) {
  switch (entry->expressionType) {
    case 89:
    case 94:
      return byteReversed ? EntryRole::OTHER : EntryRole::FAMILY_LOAD;
    case 155:
    case 156:
      return byteReversed ? EntryRole::FAMILY_LOAD : EntryRole::OTHER;
    case 168:
    case 173:
      return byteReversed ? EntryRole::OTHER : EntryRole::FAMILY_STORE;
    case 157:
    case 158:
      return byteReversed ? EntryRole::FAMILY_STORE : EntryRole::OTHER;
    default:
      return EntryRole::OTHER;
  }
}

bool isInteger(std::uint32_t kind) { return kind == 0 || kind == 1; }

// Whether the entry's value can stand for a value of data kind `kind`.
bool valueClassMatches(AbstractOperation* entry, std::uint32_t kind) {
  const bool stores = entry->hasFlag(NodeFlag::STORE);
  const std::uint32_t valueKind = stores ? entry->operands[1]->dataKind : entry->dataKind;
  // A float register value needs the identical data kind. Otherwise the wanted kind must be an
  // integer, and an earlier load must be one too, while a store's value is accepted whatever its
  // kind.
  if (entry->registerKind() == REGISTER_KIND_FLOAT) return valueKind == kind;
  return isInteger(kind) && (stores || isInteger(entry->dataKind));
}

// The options' loadStoreAliasingMaxShifts: 2 any contained value, 0 only an exact match, 1 only a
// value of another size at offset 0, anything else none.
bool withinShiftLimit(std::int32_t offset, std::uint32_t sizeType, std::uint32_t earlierSizeType) {
  const bool atStart = offset == 0, sameSize = sizeType == earlierSizeType;
  switch (generationOptions.loadStoreAliasingMaxShifts) {
    case 2:
      return true;
    case 0:
      return atStart && sameSize;
    case 1:
      // The callers ask this about contained ranges, where equal sizes force offset 0. The
      // inequality therefore leaves just a different size at offset 0.
      return atStart != sameSize;
    default:
      return false;
  }
}

}  // namespace

Expression* GenericExpressionInterface::findForwardedLoadValue(IR* ir, Expression* address, std::int32_t displacement,
                                                               std::uint32_t dataKind, std::uint32_t sizeType,
                                                               bool byteReversed) {
  const GenerationOptions& options = generationOptions;
  if (!options.loadStoreAliasing || !(options.loadStoreAliasingLal || options.loadStoreAliasingLas)) return nullptr;
  // Once set, this stays set: older loads are no longer used, but the walk can still reach a store
  // that supplies the value.
  bool lalBlocked = !options.loadStoreAliasingLal;
  // The walk goes from newest to oldest, so the value found is the latest one for these bytes.
  // Null slots are left by removed stores.
  for (std::int32_t i = ir->loadStores.count - 1; i >= 0; --i) {
    AbstractOperation* entry = ir->loadStores.items[i];
    if (entry == nullptr) continue;
    const EntryRole role = roleOf(entry, byteReversed);
    // An OTHER entry is not compared and keeps MAY_OVERLAP, so if it passes the flag test below it
    // ends the search.
    int relation = MAY_OVERLAP;
    std::int32_t offset = 0;
    if (role != EntryRole::OTHER) {
      bool contained;
      const std::int32_t entryDisplacement =
          entry->immediateCount > 0 ? static_cast<std::int32_t>(entry->immediates[0]) : 0;
      relation = compareAddressRanges(ir, address, sizeType, displacement, entry->operands[0], entry->sizeType,
                                      entryDisplacement, &offset, &contained);
    }
    const bool matches = valueClassMatches(entry, dataKind);
    // A load does not change memory, so one that overlaps only in part or has the wrong class is
    // simply passed over.
    if (role == EntryRole::FAMILY_LOAD) {
      if (relation == CONTAINED) {
        if (!withinShiftLimit(offset, sizeType, entry->sizeType)) lalBlocked = true;
        if (matches && !lalBlocked)
          return extractForwardedValue(ir, static_cast<Expression*>(entry), dataKind, sizeType, offset);
      }
    } else if (entry->hasFlag(NodeFlag::STORE | NodeFlag::ROOTED)) {
      // Memory now holds this store's bytes, so anything older is stale even though this value
      // cannot be used. A disjoint store lets the walk continue.
      if (relation == CONTAINED && !matches) return nullptr;
      if (relation == MAY_OVERLAP) return nullptr;
      if (relation == CONTAINED) {
        if (!options.loadStoreAliasingLas || !withinShiftLimit(offset, sizeType, entry->sizeType)) return nullptr;
        return extractForwardedValue(ir, entry->operands[1], dataKind, sizeType, offset);
      }
    }
    if (!options.loadStoreAliasingLas && lalBlocked) return nullptr;
  }
  return nullptr;
}

Expression* GenericExpressionInterface::extractForwardedValue(IR* ir, Expression* value, std::uint32_t dataKind,
                                                              std::uint32_t sizeType, std::int32_t offset) {
  if (value->dataKind == dataKind && value->sizeType == sizeType) return value;
  const std::int32_t bits = 8 << sizeType;
  const std::int32_t spare = 64 - bits;
  const std::int32_t magnitude = offset < 0 ? -offset : offset;
  // The left shift puts the wanted bytes at the top of 64 bits and the right shift by spare brings
  // them down, extended by dataKind. For the byte at offset -3 of a word, left is 56 - 24 = 32.
  const std::int32_t left = spare - 8 * magnitude;
  if (left == 32 && spare == 32)
    return dataKind == SIGNED ? createSignExtend32To64Expr(ir, value) : createZeroExtend32To64Expr(ir, value);
  typedef GenericExpressionInterfaceIRMkI MkI;
  // From 32 up the wanted bytes lie in the low word, so 32-bit shifts with both counts reduced by
  // 32 suffice. The byte at offset -3 becomes value >> 24; at offset 0 it is (value << 24) >> 24.
  if (left >= 32) return MkI::shiftRight32(ir, dataKind, MkI::shiftLeft32(ir, value, left - 32), spare - 32);
  // The word at offset -4 of a doubleword has left = 0 and spare = 32, which leaves value >> 32.
  return MkI::shift64(ir, dataKind, MkI::shiftLeftImm64(ir, value, left), spare);
}

ResultDestination* GenericExpressionInterface::createStoreVectorDestReversed(IR* ir, Expression* address,
                                                                             std::int32_t displacement,
                                                                             Expression* value, bool mayFault) {
  return createStoreVectorDest(ir, address, displacement, createVectorShuffleExpr(ir, value), mayFault);
}
