// The rewrites of loads, stores and register writes: displacements folded, halfword loads
// of a register sum indexed, byte-reversed floating-point loads split, the 32-bit registers
// kept zero-extended and definitions of a constant or a register plus a constant.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/rewrites/RewritePass.h"

namespace {

typedef GenericExpressionInterface GEI;

constexpr std::uint32_t LAST_32_BIT_REGISTER = 7;  // EAX to EDI

}  // namespace

void rewrite(Load8Expr* node) { foldLoadStoreDisplacements(node); }
void rewrite(Load8SignedExpr* node) { foldLoadStoreDisplacements(node); }
void rewrite(Load16SignedExpr* node) { foldLoadStoreDisplacements(node); }
void rewrite(Load32Expr* node) { foldLoadStoreDisplacements(node); }
void rewrite(LoadSingleExpr* node) { foldLoadStoreDisplacements(node); }
void rewrite(LoadDoubleExpr* node) { foldLoadStoreDisplacements(node); }
void rewrite(Store8Dest* node) { foldLoadStoreDisplacements(node); }
void rewrite(Store16Dest* node) { foldLoadStoreDisplacements(node); }
void rewrite(Store32Dest* node) { foldLoadStoreDisplacements(node); }
void rewrite(StoreSingleDest* node) { foldLoadStoreDisplacements(node); }
void rewrite(StoreDoubleDest* node) { foldLoadStoreDisplacements(node); }
void rewrite(LoadSingleByteReversedExpr* node) { splitByteReversedFloatLoad(node); }
void rewrite(LoadDoubleByteReversedExpr* node) { splitByteReversedFloatLoad(node); }

// Folding runs first because it can change both the address and the displacement tested below. The
// indexed form takes no immediate, so a displacement that is still not zero keeps the plain load.
void rewrite(Load16Expr* node) {
  foldLoadStoreDisplacements(node);
  Expression* address = node->operands[0];
  if (address->expressionType != Add32Expr::TYPE || node->immediates[0] != 0) return;
  // The retype remakes the node in place, so whatever must outlive it is read beforehand and put
  // back afterwards. Of the old flags only these two are carried over.
  const std::uint64_t kept = node->flags & (NodeFlag::MAY_FAULT | NodeFlag::ROOTED);
  const AbstractOperation::Instruction instruction = node->instruction();
  const std::int32_t index = node->loadStoreIndex;
  auto* indexed = retype<Load16IndexedExpr>(node, {address->operands[0], address->operands[1]});
  indexed->flags |= kept;
  indexed->standFor(instruction);
  indexed->loadStoreIndex = index;
  // Computed last, from the node in its indexed form.
  indexed->possibleBits = LoadExpr::possibleBitsMask(indexed);
}

void rewrite(RegisterWriteCompareOperation* node) {
  // Registers with a higher id keep their definition as it is.
  if (node->registerId > LAST_32_BIT_REGISTER) return;
  node->setDefinitionExpr(GEI::createZeroExtend32To64Expr(node->ir(), node->operands[0]));
}

void rewrite(X86RegisterDefinitionDest* node) {
  const std::uint32_t id = node->registerId;
  // Strips the zero extension so that the switch below can see a constant or an addition beneath
  // it. The shorter operand stays in place even when the switch then matches nothing.
  if (id <= LAST_32_BIT_REGISTER && node->operands[0]->expressionType == ZeroExtend32To64Expr::TYPE &&
      node->operands[0]->sizeType == 2)
    X86RegisterDefinitionDest::replaceOperand(node, 0, node->operands[0]->operands[0]);
  Expression* value = node->operands[0];
  // Saved for the end of the function, since the retype does not carry the chain link over.
  ResultDestination* chain = node->chainLink;
  // The rewritten definition keeps the instruction it was made for.
  const AbstractOperation::Instruction instruction = node->instruction();
  ResultDestination* definition = nullptr;
  const auto k = value->immediates[0];
  switch (value->expressionType) {
    case Const32Expr::TYPE: {
      auto* constant = retype<RegisterDefinitionDest>(node, {}, {k});
      constant->registerId = id;
      definition = constant;
      break;
    }
    case Add32ImmExpr::TYPE:
    case Sub32ImmExpr::TYPE: {
      // A subtraction becomes the addition of the negated immediate, wrapping modulo 2^32:
      // subtracting 4 gives the offset 0xFFFFFFFC. One target class thus serves both cases.
      const std::uint32_t offset = value->expressionType == Add32ImmExpr::TYPE ? k : 0u - k;
      // The definition takes the addition's own operand, so it no longer refers to the add or
      // subtract node.
      auto* target = retype<X86RegisterDefinitionTargetDest>(node, {value->operands[0]}, {offset});
      target->registerId = id;
      definition = target;
      break;
    }
    default:
      // Any other value leaves the node in its class, with its chain link and flags untouched.
      return;
  }
  // Both cases meet here with a freshly made node, which gets back its place in the chain and its
  // instruction. The register id was already set in each case.
  definition->chainLink = chain;
  definition->chainWord = nullptr;
  definition->standFor(instruction);
  definition->flags |= NodeFlag::REGISTER_WRITE | NodeFlag::CHAINED_HOOK;
}
