// Address-range comparison of two accesses and the removal of a store that a later store
// overwrites.
#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irManager/common/GenerationOptions.h"

namespace {

// An address as a base and an offset from it; no base for a constant.
struct Reduced {
  const Expression* base;
  std::int32_t offset;
};

bool isConstant(const Expression* x) { return x->expressionType == Const32Expr::TYPE; }
bool isPlus(const Expression* x) { return x->expressionType == Add32ImmExpr::TYPE; }
bool isMinus(const Expression* x) { return x->expressionType == Sub32ImmExpr::TYPE; }

// Addresses wrap modulo 2^32, so sums are formed in 64 bits and cut back: 0x7FFFFFFF + 1 becomes
// -2147483648.
std::int32_t wrap(std::int64_t x) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(x)); }
std::int32_t immediateOf(const Expression* x) { return static_cast<std::int32_t>(x->immediates[0]); }

// The two offsets of A and B from a common base; false when the forms do not relate.
bool reduce(const Expression* a, std::int32_t dA, const Expression* b, std::int32_t dB, std::int32_t* sA,
            std::int32_t* sB) {
  const std::int64_t kA = immediateOf(a), kB = immediateOf(b);
  // With the same node as address, the displacements alone decide.
  if (a == b) {
    *sA = dA;
    *sB = dB;
    return true;
  }
  if (a->expressionType == b->expressionType) {
    if (isConstant(a)) {
      *sA = wrap(kA + dA);
      *sB = wrap(kB + dB);
      return true;
    }
    // x + 8 with displacement 4 against x + 4 with displacement 0 gives offsets 12 and 4 from x.
    if (isPlus(a) && a->operands[0] == b->operands[0]) {
      *sA = wrap(kA + dA);
      *sB = wrap(kB + dB);
      return true;
    }
    if (isMinus(a) && a->operands[0] == b->operands[0]) {
      *sA = wrap(dA - kA);
      *sB = wrap(dB - kB);
      return true;
    }
    return false;
  }
  // From here on the two types differ. Either both addresses step from a shared operand, or one
  // address is itself the operand of the other and serves as the base.
  if (isMinus(a)) {
    if (isPlus(b) && b->operands[0] == a->operands[0]) {
      *sA = wrap(dA - kA);
      *sB = wrap(kB + dB);
      return true;
    }
    // Here a is the base: x - 8 against (x - 8) + 4 gives 0 and 4 plus the displacements.
    if (isPlus(b) && b->operands[0] == a) {
      *sA = dA;
      *sB = wrap(kB + dB);
      return true;
    }
    if (!isPlus(b) && a->operands[0] == b) {
      *sA = wrap(dA - kA);
      *sB = dB;
      return true;
    }
    return false;
  }
  if (isPlus(a)) {
    if (isMinus(b) && b->operands[0] == a->operands[0]) {
      *sA = wrap(kA + dA);
      *sB = wrap(dB - kB);
      return true;
    }
    if (a->operands[0] == b) {
      *sA = wrap(kA + dA);
      *sB = dB;
      return true;
    }
    return false;
  }
  // a is neither a sum nor a difference here, so the remaining relation is b stepping from a.
  if ((isPlus(b) || isMinus(b)) && b->operands[0] == a) {
    *sA = dA;
    *sB = isPlus(b) ? wrap(kB + dB) : wrap(dB - kB);
    return true;
  }
  return false;
}

bool isMemoryAccess(std::uint32_t type, bool* isStore) {
  switch (type) {
    case 89:   // plain loads
    case 94:
    case 155:  // byte-reversed loads
    case 156:
      *isStore = false;
      return true;
    case 168:  // plain stores
    case 173:
    case 157:  // byte-reversed stores
    case 158:
      *isStore = true;
      return true;
    default:
      return false;
  }
}

}  // namespace

int GenericExpressionInterface::compareAddressRanges(IR*, Expression* addressA, std::uint32_t sizeA,
                                                     std::int32_t displacementA, Expression* addressB,
                                                     std::uint32_t sizeB, std::int32_t displacementB,
                                                     std::int32_t* offset, bool* contained) {
  *offset = 0;
  *contained = false;
  std::int32_t sA = 0, sB = 0;
  // Unrelated addresses give the cautious answer: callers must assume that the accesses may touch
  // the same bytes.
  if (addressA->sizeType != addressB->sizeType || !reduce(addressA, displacementA, addressB, displacementB, &sA, &sB))
    return MAY_OVERLAP;
  // The ends are the last bytes, not one past them: size type 2 at offset 8 covers 8 to 11.
  const std::int32_t eA = wrap(std::int64_t{sA} + (1 << sizeA) - 1);
  const std::int32_t eB = wrap(std::int64_t{sB} + (1 << sizeB) - 1);
  *offset = wrap(std::int64_t{sB} - sA);
  // Contained means A lies within B, so the order of the arguments matters. A byte at 3 inside a
  // word at 0 has offset 0 - 3 = -3.
  if (sB <= sA && eA <= eB) {
    *contained = true;
    return CONTAINED;
  }
  // The ends are inclusive, so neighbours such as 0 to 3 and 4 to 7 are disjoint.
  if (eA < sB || eB < sA) return DISJOINT;
  return MAY_OVERLAP;
}

void GenericExpressionInterface::removeOverwrittenStore(IR* ir, Expression* address, std::int32_t displacement,
                                                        std::uint32_t sizeType) {
  if (!generationOptions.loadStoreAliasing || !generationOptions.loadStoreAliasingSas) return;
  // Call this before the new store enters the array, since an entry with the same range counts as
  // overwritten. The walk runs backwards and removes at most one store.
  for (std::int32_t i = ir->loadStores.count - 1; i >= 0; --i) {
    AbstractOperation* entry = ir->loadStores.items[i];
    if (entry == nullptr) continue;
    bool isStore = false;
    // Any other kind of entry, such as a barrier, ends the search, so no store before it is
    // removed.
    if (!isMemoryAccess(entry->expressionType, &isStore)) return;
    std::int32_t offset;
    bool contained;
    const std::int32_t entryDisplacement = entry->immediateCount > 0 ? static_cast<std::int32_t>(entry->immediates[0]) : 0;
    // The earlier access is A and the new store is B, the reverse of the roles in
    // findForwardedLoadValue: CONTAINED means that the new store covers all bytes of the old one.
    const int relation = compareAddressRanges(ir, entry->operands[0], entry->sizeType, entryDisplacement, address,
                                              sizeType, displacement, &offset, &contained);
    if (!isStore) {
      // A load that may touch the bytes could need an older store's value, so the search cannot go
      // past it.
      if (relation == DISJOINT) continue;
      return;
    }
    // A store that is not fully covered stays, but it reads nothing, so older stores may still be
    // removable.
    if (relation != CONTAINED) continue;
    if (entry->loadStoreIndex < 0 || entry->loadStoreIndex >= ir->loadStores.count)
      reportInternalError("Store of ExpressionType %u has LoadStoreArray index %d outside the array of %d entries",
                          entry->expressionType, entry->loadStoreIndex, ir->loadStores.count);
    // The slot is emptied, not closed up, so the indexes of the other entries remain valid;
    // walkers of the array must skip nulls.
    ir->replaceLoadStoreEntry(entry->loadStoreIndex, nullptr);
    AbstractOperation::decrementUseCount(entry);
    return;
  }
}
