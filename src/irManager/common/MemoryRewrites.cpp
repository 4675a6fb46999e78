// The rewrites of loads, stores and register writes: displacements folded, halfword loads
// of a register sum indexed, byte-reversed floating-point loads split, the 32-bit registers
// kept zero-extended and definitions of a constant or a register plus a constant.
#include "irManager/common/RewriteBuilders.h"
#include "irManager/common/RewritePass.h"

namespace {

constexpr std::uint32_t LAST_32_BIT_REGISTER = 7;  // EAX to EDI

}  // namespace

void Load8Expr::rewrite() { foldLoadStoreDisplacements(this); }
void Load8SignedExpr::rewrite() { foldLoadStoreDisplacements(this); }
void Load16SignedExpr::rewrite() { foldLoadStoreDisplacements(this); }
void Load32Expr::rewrite() { foldLoadStoreDisplacements(this); }
void LoadSingleExpr::rewrite() { foldLoadStoreDisplacements(this); }
void LoadDoubleExpr::rewrite() { foldLoadStoreDisplacements(this); }
void Store8Dest::rewrite() { foldLoadStoreDisplacements(this); }
void Store16Dest::rewrite() { foldLoadStoreDisplacements(this); }
void Store32Dest::rewrite() { foldLoadStoreDisplacements(this); }
void StoreSingleDest::rewrite() { foldLoadStoreDisplacements(this); }
void StoreDoubleDest::rewrite() { foldLoadStoreDisplacements(this); }
void LoadSingleByteReversedExpr::rewrite() { splitByteReversedFloatLoad(this); }
void LoadDoubleByteReversedExpr::rewrite() { splitByteReversedFloatLoad(this); }

// Folds displacements first, since that can change both the address and the immediate tested next.
// A load whose address is then a plain 32-bit add with displacement 0 becomes an indexed load of
// the two addends; with any other displacement it stays, because the indexed form is built without
// one.
void Load16Expr::rewrite() {
  foldLoadStoreDisplacements(this);
  Expression* address = operands[0];
  if (address->expressionType != Add32Expr::TYPE || immediates[0] != 0) return;
  // Read before retype, which turns this same node into another class; the values are written back
  // below so that the fault marking, the subject address and the load/store array entry still
  // belong to the load.
  const std::uint64_t kept = flags & (NodeFlag::MAY_FAULT | NodeFlag::ROOTED);
  const std::uint64_t tag = tagWord;
  const std::uint32_t at = subjectAddress;
  const std::int32_t index = loadStoreIndex;
  auto* indexed = retype<Load16IndexedExpr>(this, {address->operands[0], address->operands[1]});
  indexed->flags |= kept;
  indexed->tagWord = tag;
  indexed->subjectAddress = at;
  indexed->loadStoreIndex = index;
  // Worked out again for the class the node now has.
  indexed->possibleBits = LoadExpr::possibleBitsMask(indexed);
}

void RegisterWriteCompareOperation::rewrite() {
  // Registers above id 7 keep their value as it is; for 0 to 7 the definition becomes the
  // zero-extended low 32 bits.
  if (registerId > LAST_32_BIT_REGISTER) return;
  setDefinitionExpr(IRLinks::builders().zeroExtend32To64(ir(), operands[0]));
}

// Turns a definition by a constant, or by a 32-bit value plus or minus a constant, into a class
// that holds the constant as an immediate. The id, value and chain are read before retype and set
// again on the result, so the earlier writes linked behind this one are not lost.
void X86RegisterDefinitionDest::rewrite() {
  const std::uint32_t id = registerId;
  // Takes the zero extension off so that the switch sees the 32-bit value beneath: a register
  // defined as the extension of an add of 4 reaches the Add32ImmExpr case.
  if (id <= LAST_32_BIT_REGISTER && operands[0]->expressionType == ZeroExtend32To64Expr::TYPE &&
      operands[0]->sizeType == 2)
    replaceOperand(this, 0, operands[0]->operands[0]);
  Expression* value = operands[0];
  ResultDestination* chain = chainLink;
  ResultDestination* definition = nullptr;
  const auto k = value->immediates[0];
  switch (value->expressionType) {
    case Const32Expr::TYPE: {
      auto* constant = retype<RegisterDefinitionDest>(this, {}, {k});
      constant->registerId = id;
      definition = constant;
      break;
    }
    case Add32ImmExpr::TYPE:
    case Sub32ImmExpr::TYPE: {
      // A subtraction becomes the addition of the negated constant modulo 2^32: subtracting 8
      // gives the offset 0xFFFFFFF8.
      const std::uint32_t offset = value->expressionType == Add32ImmExpr::TYPE ? k : 0u - k;
      auto* target = retype<X86RegisterDefinitionTargetDest>(this, {value->operands[0]}, {offset});
      target->registerId = id;
      definition = target;
      break;
    }
    default:
      // Other values keep the node's class, though an extension taken off above stays off.
      return;
  }
  definition->chainLink = chain;
  definition->chainWord = nullptr;
  definition->flags |= NodeFlag::REGISTER_WRITE | NodeFlag::CHAINED_HOOK;
}
