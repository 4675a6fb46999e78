/*
 * Lowers the live nodes of a block just before code generation and folds constants into load and
 * store displacements. With rewriting on, the 80-bit register definitions are split first, then
 * each live node goes through rewriteNode; with it off, just the load/store table is walked. The
 * helpers at the end serve individual rewrites and change nodes in place. They all share the use
 * counts kept on the nodes: a new operand is counted before the old one is released, because the
 * old one may be all that keeps the new one alive.
 */
#include "irBuilders/rewrites/RewritePass.h"

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/IR.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t LAZY_80BIT_REGISTERS[] = {284, 288};
constexpr std::int32_t SIXTEEN_BITS = 0x10000;

// The value is cut to 32 bits before the test, so 0xFFFF8000 counts as -32768 and fits, while
// 0x8000 does not.
bool fits16(std::int64_t value) {
  const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  return v >= -32768 && v <= 32767;
}

// Callers add in 64 bits and reduce here, which gives 32-bit wraparound without signed overflow.
std::int32_t wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The high part of a displacement sum that does not fit, and the low part left:
// rounded up to the next 64 KiB when bit 15 is set, so that the low part is negative.
void split(std::int32_t sum, std::int32_t* high, std::int32_t* low) {
  // 0x12348000 gives high 0x12350000 and low -0x8000; 0x12347FFF gives high 0x12340000 and low
  // 0x7FFF. Near the top the high part wraps: 0x7FFF8000 gives 0x80000000 and -0x8000, which still
  // add up to the sum modulo 2^32.
  if ((sum & 0x8000) != 0) {
    *high = wrap((std::int64_t{sum} + SIXTEEN_BITS) & ~std::int64_t{0xFFFF});
    *low = wrap(std::int64_t{sum} - *high);
  } else {
    *high = wrap(std::int64_t{sum} & ~std::int64_t{0xFFFF});
    *low = sum & 0xFFFF;
  }
}

void observe(AbstractOperation* node) { node->context()->observer->processNode(node); }

bool isMemoryWithDisplacement(std::uint32_t type) { return type == 89 || type == 94 || type == 168 || type == 173; }

// The displacement is stored even when the address stays the same. The new address is often an
// operand of the old one, so releasing the old one first could drop it to zero uses.
void replaceAddress(AbstractOperation* node, Expression* address, std::int32_t displacement) {
  Expression* old = node->operands[0];
  node->immediates[0] = static_cast<std::uint32_t>(displacement);
  if (address == old) return;
  AbstractOperation::incrementUseCount(address);
  node->operands[0] = address;
  AbstractOperation::decrementUseCount(old);
}

}  // namespace

void rewriteOperations(IR* ir) {
  std::uint32_t slots[10];
  for (std::uint32_t k = 0; k < 8; ++k) slots[k] = IR::FIRST_X87_80BIT_REGISTER + 4 * k;
  slots[8] = LAZY_80BIT_REGISTERS[0];
  slots[9] = LAZY_80BIT_REGISTERS[1];
  for (std::uint32_t r : slots) {
    ResultDestination* low = ir->registerDefinitions[r];
    ResultDestination* exponent = ir->registerDefinitions[r + IR::X87_EXPONENT_OFFSET];
    // The two definition chains are walked in step, but the exponent chain advances just when a
    // definition is split. It must therefore hold one entry, in the same order, for each
    // definition that is split here.
    for (; low != nullptr; low = low->chainLink) {
      Expression* value = low->operands[0];
      if (value == nullptr) continue;
      observe(value);
      rewriteNode(value);
      // The flags are tested after the rewrite, since it can turn the value in place into a node
      // with two results: 0 the significand, 1 the exponent.
      value = low->operands[0];
      if (value->hasFlag(NodeFlag::MULTI_RESULT)) {
        AbstractOperation::replaceOperand(exponent, 0, value->getResult(1));
        low->operands[0] = value->getResult(0);
        AbstractOperation::incrementUseCount(low->operands[0]);
        AbstractOperation::decrementUseCount(value);
        exponent = exponent->chainLink;
      } else if (value->hasFlag(NodeFlag::REGISTER_READ) && value->dataKind != 3 && value->dataKind != 4) {
        // The low definition already reads the significand's register and keeps its operand; the
        // exponent definition gets the read of the paired register. Both reads are switched to
        // general registers so that the halves are handled as integers.
        Expression* exponentRead = ir->registerReads[value->getRegID() + IR::X87_EXPONENT_OFFSET];
        for (Expression* half : {value, exponentRead}) {
          half->dataKind = 1;
          half->setRegisterKind(REGISTER_KIND_GENERAL);
          half->sizeType = 3;
        }
        AbstractOperation::replaceOperand(exponent, 0, exponentRead);
        exponent = exponent->chainLink;
      }
    }
  }
}

void rewriteBasicBlock(IR* ir, bool rewriting) {
  if (!rewriting) {
    for (std::int32_t i = 0; i < ir->loadStores.count; ++i) {
      AbstractOperation* entry = ir->loadStores.items[i];
      // The table can hold empty entries and nodes that have lost their last use.
      if (entry == nullptr || entry->useCount <= 0) continue;
      observe(entry);
      foldLoadStoreDisplacements(entry);
    }
    return;
  }
  // A register value rewritten here is met again by the walk below if it is still live, so a
  // rewrite has to accept a node that has already been through it.
  rewriteOperations(ir);
  ir->forEachNode([](AbstractOperation* node) {
    // Liveness is tested on arrival because an earlier rewrite in the same walk may have released
    // this node.
    if (node->useCount <= 0) return;
    observe(node);
    rewriteNode(node);
  });
}

void rewriteNodeForTraversal(AbstractOperation* node, bool rewriting) {
  // With rewriting off nothing happens here, not even the displacement folding that
  // rewriteBasicBlock does.
  if (!rewriting) return;
  observe(node);
  rewriteNode(node);
}

void foldLoadStoreDisplacements(AbstractOperation* node) {
  if (!isMemoryWithDisplacement(node->expressionType)) return;
  IR* ir = node->ir();
  Expression* address = node->operands[0];
  const auto d = static_cast<std::int32_t>(node->immediates[0]);
  // This is read before the address's type is known and has a meaning just in the cases below that
  // use it.
  const auto c = static_cast<std::int32_t>(address->immediates[0]);
  std::int32_t high, low;
  switch (address->expressionType) {
    case 2: {  // add-immediate
      // For (x + 0x12340) with displacement 0x10 the sum 0x12350 does not fit, so the address
      // becomes x + 0x10000 and the displacement 0x2350. For (x + 16) with displacement 8 the add
      // disappears and the displacement is 24.
      const std::int32_t sum = wrap(std::int64_t{c} + d);
      if (fits16(sum)) {
        replaceAddress(node, address->operands[0], sum);
        return;
      }
      split(sum, &high, &low);
      replaceAddress(node, MkI::addImm32(ir, address->operands[0], high), low);
      return;
    }
    case 181: {  // subtract-immediate
      // For (x - 24) with displacement 8 the address becomes x and the displacement -16. A
      // difference that does not fit leaves the node unchanged.
      const std::int32_t difference = wrap(std::int64_t{d} - c);
      if (fits16(difference)) replaceAddress(node, address->operands[0], difference);
      return;
    }
    case 83: {  // constant
      // Constant 0x12345678 with displacement 4 becomes constant 0x12340000 with displacement
      // 0x567C. A sum that fits in 16 bits is left as it stands.
      const std::int32_t sum = wrap(std::int64_t{c} + d);
      if (fits16(sum)) return;
      split(sum, &high, &low);
      replaceAddress(node, MkI::constant32(ir, high), low);
      return;
    }
    case 185: {  // zero extension of a 32-bit sum, folded only over the guard region
      const GenerationOptions& options = generationOptions;
      // After folding, the low part is added outside the 32-bit wraparound, so an access can land
      // up to 32 KiB below or just above the cropped range. The trap pages have to be large enough
      // to cover that reach.
      if (address->sizeType != 2 || !options.optimiseAddressCropping || options.addressCroppingTrapPageSize <= 65535)
        return;
      Expression* sumNode = address->operands[0];
      if (sumNode->expressionType != 2) return;
      const auto k = static_cast<std::int32_t>(sumNode->immediates[0]);
      // An addend that is a multiple of 64 KiB has no low part to move into the displacement.
      if ((k & 0xFFFF) == 0) return;
      // With k 0x12345 and d 8 the sum 0x1234D splits into 0x10000, which stays inside the 32-bit
      // address, and 0x234D, which becomes the displacement.
      split(wrap(std::int64_t{d} + k), &high, &low);
      Expression* x = sumNode->operands[0];
      Expression* folded = nullptr;
      if (x->expressionType == 163 && x->sizeType == 2) {
        const std::uint32_t shift = x->immediates[0];
        const std::int32_t scaled = shift >= 32 ? (high < 0 ? -1 : 0) : high >> shift;
        if ((scaled & 0xFFFF) == 0)
          folded = MkI::shiftLeft32(ir, MkI::addImm32(ir, x->operands[0], scaled), static_cast<std::int32_t>(shift));
      }
      // When the shifted form was not built, the high part is added to x in 32 bits and the result
      // is zero-extended, so this part of the sum still wraps as before.
      if (folded == nullptr) folded = GEI::createZeroExtend32To64Expr(ir, MkI::addImm32(ir, x, high));
      replaceAddress(node, folded, low);
      return;
    }
    default:
      return;
  }
}

void unwrapSignExtendedOperands(AbstractOperation* node) {
  for (std::uint32_t i = 0; i < node->operandCount; ++i) {
    Expression* operand = node->operands[i];
    if (operand->expressionType != 161 || operand->sizeType != 2) continue;
    // Each operand place carries its own use, so an extension that stands in two places is
    // released twice and its source counted twice.
    node->operands[i] = operand->operands[0];
    AbstractOperation::incrementUseCount(node->operands[i]);
    AbstractOperation::decrementUseCount(operand);
  }
}

// Writes just the pairs it can split: for operand 2, places 4 and 5. The other places keep what
// the caller put there, so they need a known value beforehand. The node's operand array is not
// updated, although its uses are released or handed over to out.
void split80BitOperands(AbstractOperation* node, std::uint32_t first, std::uint32_t last, AbstractOperation** out) {
  IR* ir = node->ir();
  for (std::uint32_t i = first; i < node->operandCount && i <= last; ++i) {
    Expression* operand = node->operands[i];
    rewriteNode(operand);
    const std::uint32_t significand = (2 * i) % 256, exponent = (2 * i + 1) % 256;
    if (operand->hasFlag(NodeFlag::MULTI_RESULT)) {
      // The two halves each gain a use for out, and the node's use of the whole operand is given
      // up.
      out[significand] = operand->getResult(0);
      out[exponent] = operand->getResult(1);
      AbstractOperation::incrementUseCount(out[significand]);
      AbstractOperation::incrementUseCount(out[exponent]);
      AbstractOperation::decrementUseCount(operand);
    } else if (operand->hasFlag(NodeFlag::REGISTER_READ)) {
      Expression* exponentRead = ir->registerReads[operand->getRegID() + IR::X87_EXPONENT_OFFSET];
      if (exponentRead == nullptr) continue;
      for (Expression* half : {operand, exponentRead}) {
        half->dataKind = 1;
        half->setRegisterKind(REGISTER_KIND_GENERAL);
        half->sizeType = 3;
      }
      // The significand place takes over the use the node already had on this operand, so just the
      // exponent read is counted.
      AbstractOperation::incrementUseCount(exponentRead);
      out[significand] = operand;
      out[exponent] = exponentRead;
    }
  }
}

void splitByteReversedFloatLoad(AbstractOperation* node) {
  IR* ir = node->ir();
  // Everything needed from the node is read first, because its storage is reused for the copy
  // further down.
  Expression* address = node->operands[0];
  std::int32_t uses = node->useCount;
  const std::int32_t index = node->loadStoreIndex;
  const bool rooted = node->hasFlag(NodeFlag::ROOTED);
  const bool mayFault = node->hasFlag(NodeFlag::MAY_FAULT);
  const std::uint32_t dataKind = node->dataKind, sizeType = node->sizeType;
  // Both halves stand for the load's instruction: the park's accesses are its fault points.
  const AbstractOperation::Instruction instruction = node->instruction();
  Expression* const addressOperand[] = {address};

  auto* memory = constructNode<SpillStoreExpr>(AbstractOperation::allocateSiblingNode(node), addressOperand, nullptr);
  memory->dataKind = dataKind;
  memory->sizeType = sizeType;
  memory->flags |= NodeFlag::LOAD | (mayFault ? NodeFlag::MAY_FAULT : 0);
  memory->setRegisterKindFromDataKind();
  memory->possibleBits = LoadExpr::possibleBitsMask(memory);
  memory->stackSlotWord = 32;
  memory->standFor(instruction);
  // The root's use moves to the memory node, so the access stays alive even when nobody reads the
  // value. A rooted load with 3 uses leaves 2 on the copy, and memory ends with 2: the root and
  // the copy.
  if (rooted) {
    memory->flags |= NodeFlag::ROOTED;
    AbstractOperation::incrementUseCount(memory);
    uses -= 1;
  }

  Expression* const loaded[] = {memory};
  // The copy is built in the original node's place, so existing users of the load now read the
  // copy without being changed.
  auto* copy = constructNode<FloatCopyFmaExpr>(node, loaded, nullptr);
  copy->dataKind = dataKind;
  copy->sizeType = sizeType;
  copy->flags |= NodeFlag::LOAD;
  copy->setRegisterKindFromDataKind();
  copy->possibleBits = LoadExpr::possibleBitsMask(copy);
  copy->standFor(instruction);
  copy->useCount = uses;
  memory->definitionLink = copy;
  if (uses > 0) AbstractOperation::incrementUseCount(memory);
  AbstractOperation::decrementUseCount(address);
  // The table entry must follow the node that performs the access, which is now memory and no
  // longer the original node.
  ir->replaceLoadStoreEntry(index, memory);
}
