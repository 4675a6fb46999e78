/*
 * Builds IR nodes after trying cheap simplifications. A builder inspects an operand's expression
 * type, size code, data kind or possible-bits mask and hands back an existing node when a new one
 * would add nothing. Otherwise it asks the IR's sharing table for an equal node before making one,
 * or composes other builders and the folding operations of GenericExpressionInterfaceIRMkI. The
 * result can therefore be an operand itself or a node already used elsewhere, so callers must not
 * treat it as fresh.
 */
#include "irBuilders/common/GenericExpressionInterface.h"

#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/NodeConstruction.h"

namespace {

constexpr std::uint64_t LOW_32_BITS = 0xFFFFFFFFull;
constexpr std::uint32_t EXTENDED_KIND = 5;

// Data kind 0 is the signed one, so a load that passes has already extended its value and needs no
// further sign extension. Size codes 0, 1 and 2 mean 8, 16 and 32 bits.
bool isLoadOf(const Expression* x, std::uint32_t sizeType, bool byteReversedToo) {
  constexpr std::uint32_t LOAD_TYPE = 89, BYTE_REVERSED_LOAD_TYPE = 155;
  return x->sizeType == sizeType && x->dataKind == 0 &&
         (x->expressionType == LOAD_TYPE || (byteReversedToo && x->expressionType == BYTE_REVERSED_LOAD_TYPE));
}

// One expression type is tested for all three extensions; sizeType, the width extended from, tells
// them apart.
bool isSignExtensionOf(const Expression* x, std::uint32_t sizeType) {
  return x->expressionType == SignExtend32To64Expr::TYPE && x->sizeType == sizeType;
}

bool isNegDouble(const Expression* x) {
  return x->expressionType == NegDoubleExpr::TYPE && x->dataKind == NegDoubleExpr::KIND;
}

// Tests the type only, so a caller relating two compares must check first that their data kinds
// agree.
bool isLessCompare(const Expression* x) {
  return x->expressionType == LtSigned32Expr::TYPE || x->expressionType == LeSigned32Expr::TYPE;
}

}  // namespace

Expression* GenericExpressionInterface::sub64(IR*, Expression*, Expression*) {
  reportInternalError("Unimplemented function\n");
  return nullptr;
}

Expression* GenericExpressionInterface::addImmediate32(IR* ir, Expression* a, std::int32_t k) {
  return GenericExpressionInterfaceIRMkI::addImm32(ir, a, k);
}

// For the narrow sizes, a plain store first builds the AND with the stored bits and then strips
// it. The detour lets andImm32 fold: if it turns (x & 0xFFFF) & 0xFF into x & 0xFF, a byte store
// takes x directly. A byte-reversed store builds nothing and can only lose an AND that is already
// there.
Expression* GenericExpressionInterface::narrowStoredValue(IR* ir, Expression* value, std::uint32_t sizeType,
                                                          bool byteReversed) {
  if (sizeType == Store32Dest::SIZE)
    return value->expressionType == ZeroExtend32To64Expr::TYPE && value->sizeType == ZeroExtend32To64Expr::SIZE
               ? value->operands[0]
               : value;
  // Every size code other than the 32-bit and 8-bit ones gets the 16-bit mask.
  const std::uint32_t keep = sizeType == Store8Dest::SIZE ? 0xFF : 0xFFFF;
  auto keepsTheStoredBits = [keep](const Expression* x) {
    return x->expressionType == And32ImmExpr::TYPE && x->immediates[0] == keep;
  };
  // The AND of a value that already is one with the same mask is that value.
  if (!byteReversed && !keepsTheStoredBits(value))
    value = GenericExpressionInterfaceIRMkI::andImm32(ir, value, static_cast<std::int32_t>(keep));
  // Folding may have produced something other than this AND, such as a constant; that node is then
  // returned whole.
  return keepsTheStoredBits(value) ? value->operands[0] : value;
}

Expression* GenericExpressionInterface::andValues(IR* ir, Expression* a, Expression* b) {
  if (a == b) return a;
  // Operands must be 0 or 1: a non-zero constant counts as true and yields the other operand
  // unchanged, which is no bitwise AND for wider values.
  if (a->expressionType == Const32Expr::TYPE) return a->immediates[0] == 0 ? a : b;
  if (b->expressionType == Const32Expr::TYPE) return b->immediates[0] == 0 ? b : a;
  // Must precede the compare folding below, which would otherwise merge compares of different
  // signedness.
  if (a->dataKind != b->dataKind) return createAndB32Expr(ir, a, b);
  // With the same operands in the same order, x < y implies x <= y, so the stricter compare is the
  // answer. Only the pair (<=, <) needs b; in the other three a is at least as strict.
  if (isLessCompare(a) && isLessCompare(b) && a->operands[0] == b->operands[0] && a->operands[1] == b->operands[1])
    return a->expressionType == LeSigned32Expr::TYPE && b->expressionType == LtSigned32Expr::TYPE ? b : a;
  return createAndB32Expr(ir, a, b);
}

Expression* GenericExpressionInterface::createMoveFprToGprExpr(IR* ir, Expression* a) {
  // Only bit 63, the sign of a double, affects the result; createMoveFprToGprExprAlt gives the
  // unshifted value.
  return createShiftRight64ImmExpr(ir, createMoveFprToGprExprAlt(ir, a), 63);
}

Expression* GenericExpressionInterface::createZeroExtend32To64Expr(IR* ir, Expression* a) {
  // No bit above 31 can be set, so the value is its own zero extension.
  if ((a->possibleBits & ~LOW_32_BITS) == 0) return a;
  if (a->expressionType == Const32Expr::TYPE)
    return GenericExpressionInterfaceIRMkI::constant32(ir, static_cast<std::int32_t>(a->immediates[0]));
  Expression* const operands[] = {a};
  Expression* node = ir->sharing.find(ZeroExtend32To64Expr::TYPE, ZeroExtend32To64Expr::KIND,
                                      ZeroExtend32To64Expr::SIZE, 1, operands, 0, nullptr);
  if (node != nullptr) return node;
  node = constructNode<ZeroExtend32To64Expr>(ir->allocateNode(), operands, nullptr);
  // Set by hand before the node is shared, so later finders see the narrowed mask: an operand mask
  // of 0xFFFFFFFF80000000 becomes 0x80000000, which lets a second zero extension return this node.
  node->possibleBits = a->possibleBits & LOW_32_BITS;
  ir->sharing.insert(node);
  return node;
}

Expression* GenericExpressionInterface::createSignExtend32To64Expr(IR* ir, Expression* x) {
  // The mask test covers values whose bit 31 and above are known clear: 0x7FFFFFFF passes,
  // 0x80000000 does not, since that bit would have to be copied upwards.
  if (isSignExtensionOf(x, 2) || isLoadOf(x, 2, true) || (x->possibleBits & ~0x7FFFFFFFull) == 0) return x;
  Expression* const operands[] = {x};
  return buildShared<SignExtend32To64Expr>(ir, operands, nullptr, false);
}

Expression* GenericExpressionInterface::createSignExtend16To32Expr(IR* ir, Expression* x) {
  // There is no mask test here, so a value known to fit in 15 bits still gets a node.
  if (isSignExtensionOf(x, 1) || isLoadOf(x, 1, true)) return x;
  Expression* const operands[] = {x};
  return buildShared<SignExtend16To32Expr>(ir, operands, nullptr, false);
}

Expression* GenericExpressionInterface::createSignExtend8To32Expr(IR* ir, Expression* x) {
  // Byte-reversed loads are left out, as a single byte has no order to reverse.
  if (isSignExtensionOf(x, 0) || isLoadOf(x, 0, false)) return x;
  Expression* const operands[] = {x};
  return buildShared<SignExtend8To32Expr>(ir, operands, nullptr, false);
}

Expression* GenericExpressionInterface::createSub64Expr(IR* ir, Expression* a, std::uint32_t k) {
  // The immediate becomes a shared constant node, looked up as signed: 0xFFFFFFFF is the entry for
  // -1.
  Expression* const operands[] = {a, GenericExpressionInterfaceIRMkI::constant32(ir, static_cast<std::int32_t>(k))};
  return buildShared<Sub64Expr>(ir, operands, nullptr, false);
}

Expression* GenericExpressionInterface::createAddDoubleExpr(IR* ir, Expression* a, Expression* b, bool mayFault) {
  // (-p) + b becomes b - p, and a + (-q) becomes a - q. If both are negated this test wins, giving
  // (-q) - p. mayFault is passed on because the subtraction replaces the addition.
  if (isNegDouble(a)) return createSubDoubleExpr(ir, b, a->operands[0], mayFault);
  if (isNegDouble(b)) return createSubDoubleExpr(ir, a, b->operands[0], mayFault);
  Expression* const operands[] = {a, b};
  return buildShared<AddDoubleExpr>(ir, operands, nullptr, mayFault);
}

ResultDestination* GenericExpressionInterface::createStoreVectorAlignedDestReversed(IR* ir, Expression* address,
                                                                                     std::int32_t displacement,
                                                                                     Expression* value,
                                                                                     bool mayFault) {
  // Shuffles before storing, the counterpart of the shuffle that createLoadVectorExpr applies
  // after loading.
  return createStoreVectorAlignedDest(ir, address, displacement, createVectorShuffleExpr(ir, value), mayFault);
}

Expression* GenericExpressionInterface::createLoadVectorExpr(IR* ir, Expression* address, std::int32_t displacement,
                                                             bool mayFault) {
  return createVectorShuffleExpr(ir, createLoadVectorExprAlt(ir, address, displacement, mayFault));
}

// The constants of the floating-point constant table, as 80-bit values or as doubles.
Expression* GenericExpressionInterface::createExtendedConstExpr(IR* ir, std::uint32_t index, std::uint32_t dataKind) {
  const std::uint32_t immediates[] = {index};
  // Only this kind selects the 80-bit form; any other value gives the double. The index is not
  // range-checked here.
  if (dataKind == EXTENDED_KIND) return buildShared<ExtendedConst80Expr>(ir, nullptr, immediates, false);
  return buildShared<ExtendedConstExpr>(ir, nullptr, immediates, false);
}

Expression* GenericExpressionInterface::createLoadVectorViaStackExpr(IR* ir, Expression* address,
                                                                     std::int32_t displacement, bool mayFault) {
  return createVectorShuffleExpr(ir, createLoadVectorViaStackExprAlt(ir, address, displacement, mayFault));
}
