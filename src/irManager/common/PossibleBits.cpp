/*
 * Computes which bits of a node's value can be nonzero, from the masks already stored in its
 * operands, so operands must have theirs before the node is asked about. possibleBitsOf picks a
 * rule by expression type and then, where the width matters, by size code. A rule may report too
 * many bits but not too few, because a clear bit is a promise of zero. All ones is therefore the
 * answer wherever nothing better is known.
 */
#include "irManager/common/PossibleBits.h"

#include "irManager/common-autogen/IRNodeClasses.h"

namespace {

constexpr std::uint64_t ALL_ONES = ~std::uint64_t{0};
constexpr std::uint64_t LOW_32_BITS = 0xFFFFFFFFull;
constexpr std::uint32_t BYTE_SWAP_TYPE = 61;

std::uint64_t maskOf(const AbstractOperation* node, unsigned index) { return node->operands[index]->possibleBits; }

std::uint32_t low32(std::uint64_t mask) { return static_cast<std::uint32_t>(mask); }

std::uint64_t signExtended(std::uint32_t k) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(k)));
}

// Leading zero bits of a 32-bit value, 32 for 0.
unsigned leadingZeros(std::uint32_t v) { return v == 0 ? 32 : static_cast<unsigned>(__builtin_clz(v)); }

// C++ leaves a shift of a 64-bit value by 64 or more undefined, so such counts are answered with 0
// here.
std::uint64_t shiftLeft64(std::uint64_t v, std::uint32_t n) { return n >= 64 ? 0 : v << n; }
std::uint64_t shiftRight64(std::uint64_t v, std::uint32_t n) { return n >= 64 ? 0 : v >> n; }

std::uint64_t reverseBytes(std::uint64_t v, unsigned bytes) {
  std::uint64_t reversed = 0;
  // Takes bytes from the low end and pushes them up: 0x1234 over 2 bytes gives 0x34, then 0x3412.
  for (unsigned i = 0; i < bytes; ++i) reversed = reversed << 8 | (v >> (8 * i) & 0xFF);
  return reversed;
}

bool isCompare(std::uint32_t type) {
  switch (type) {
    case Eq32Expr::TYPE:
    case Eq32ImmExpr::TYPE:
    case Ne32Expr::TYPE:
    case Ne32ImmExpr::TYPE:
    case LtSigned32Expr::TYPE:
    case LtSigned32ImmExpr::TYPE:
    case LeSigned32Expr::TYPE:
    case LeSigned32ImmExpr::TYPE:
    case GtSigned32ImmExpr::TYPE:
    case GeSigned32ImmExpr::TYPE:
      return true;
    default:
      return false;
  }
}

std::uint64_t addImmediateMask(const AbstractOperation* node) {
  // A negative immediate becomes a mask above 0x7FFFFFFF and so leads to all ones: 0xFFFFFFFF
  // extends to 64 set bits. With mask 0xFF and immediate 0x10 the answer is the low 32 bits.
  const std::uint64_t k = signExtended(node->immediates[0]);
  const std::uint64_t m = maskOf(node, 0) > k ? maskOf(node, 0) : k;
  return m <= 0x7FFFFFFF ? LOW_32_BITS : ALL_ONES;
}

std::uint64_t addMask(const AbstractOperation* node) {
  const std::uint64_t a = maskOf(node, 0), b = maskOf(node, 1);
  if (a > 0x7FFFFFFF) return ALL_ONES;
  const std::uint64_t m = a > b ? a : b;
  // Two zero masks mean a zero sum; the shift below would report bit 0 for them.
  if (m == 0) return 0;
  if (m > 0x7FFFFFFF) return ALL_ONES;
  // A sum needs at most one bit more than its wider operand. Masks 0xFF and 0x0F have 24 leading
  // zeros in the larger, and a shift by 23 gives 0x1FF, enough for 255 + 15 = 270.
  return LOW_32_BITS >> (leadingZeros(static_cast<std::uint32_t>(m)) - 1);
}

std::uint64_t multiplyImmediateMask(const AbstractOperation* node) {
  // The listed powers of two move the mask like a left shift: 0xFF times 32 gives 0x1FE0. Other
  // factors can carry between bits and get all ones.
  switch (node->immediates[0]) {
    case 2:
      return maskOf(node, 0) << 1;
    case 4:
      return maskOf(node, 0) << 2;
    case 8:
      return maskOf(node, 0) << 3;
    case 32:
      return maskOf(node, 0) << 5;
    case 512:
      return maskOf(node, 0) << 9;
    case 8192:
      return maskOf(node, 0) << 13;
    default:
      return ALL_ONES;
  }
}

std::uint64_t shiftRightImmediateMask(const AbstractOperation* node) {
  const std::uint32_t n = node->immediates[0];
  const std::uint64_t m = maskOf(node, 0);
  if (node->sizeType == ShiftRight64ImmExpr::SIZE)
    return node->dataKind == ShiftRight64ImmExpr::KIND ? shiftRight64(m, n) : ALL_ONES;
  if (node->dataKind == ShiftRight32ImmExpr::KIND) return n >= 32 ? 0 : low32(m) >> n;
  // The arithmetic shift copies bit 31 of the mask downwards, as a possible sign bit would be.
  // Mask 0x80000000 shifted by 4 gives 0xF8000000, widened to 0xFFFFFFFFF8000000. Counts from 32
  // act as 31.
  const std::int32_t signedMask = static_cast<std::int32_t>(low32(m)) >> (n >= 32 ? 31 : n);
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(signedMask));
}

// A right shift by a register count keeps at most the bits up to the highest possible one;
// a signed shift of a value that may be negative may set every bit of its 64-bit result.
std::uint64_t shiftRightVariableMask(const AbstractOperation* node) {
  const std::uint32_t m = low32(maskOf(node, 0));
  if (node->dataKind == ShiftRightSigned32Expr::KIND && (m & 0x80000000u) != 0) return ALL_ONES;
  // The count may be anything from 0 up, so each bit below the highest possible one may be set:
  // 0xF0 gives 0xFF. Zero is split off because a 32-bit shift by 32 is undefined.
  return m == 0 ? 0 : LOW_32_BITS >> leadingZeros(m);
}

std::uint64_t byteSwapMask(const AbstractOperation* node) {
  const std::uint64_t m = maskOf(node, 0);
  switch (node->sizeType) {
    case 1:
      // Only the low two bytes trade places and the mask above them is kept: 0x1200FF gives
      // 0x12FF00.
      return (m & ~std::uint64_t{0xFFFF}) | reverseBytes(m & 0xFFFF, 2);
    case 2:
      return reverseBytes(low32(m), 4);
    case 3:
      return reverseBytes(m, 8);
    default:
      return ALL_ONES;
  }
}

}  // namespace

std::uint64_t possibleBitsOf(const AbstractOperation* node) {
  if (node->hasFlag(NodeFlag::LOAD)) return LoadExpr::possibleBitsMask(node);
  const std::uint32_t type = node->expressionType;
  // A compare yields 0 or 1, so only bit 0 is possible.
  if (isCompare(type)) return 1;
  switch (type) {
    case Const32Expr::TYPE:
      return node->immediates[0];
    case And32Expr::TYPE:
      return maskOf(node, 0) & maskOf(node, 1);
    case Or32Expr::TYPE:
    case Xor32Expr::TYPE:
      return maskOf(node, 0) | maskOf(node, 1);
    case And32ImmExpr::TYPE:
      return maskOf(node, 0) & node->immediates[0];
    case Or32ImmExpr::TYPE:
      return maskOf(node, 0) | node->immediates[0];
    case Add32ImmExpr::TYPE:
      return addImmediateMask(node);
    case Add32Expr::TYPE:
      return node->sizeType == Add32Expr::SIZE ? addMask(node) : ALL_ONES;
    case Mul32ImmExpr::TYPE:
      return multiplyImmediateMask(node);
    case ShiftLeft32ImmExpr::TYPE:
      // The 32-bit size loses what is shifted past bit 31; other sizes keep it.
      return node->sizeType == ShiftLeft32ImmExpr::SIZE
                 ? shiftLeft64(maskOf(node, 0), node->immediates[0]) & LOW_32_BITS
                 : shiftLeft64(maskOf(node, 0), node->immediates[0]);
    case ShiftLeft32Expr::TYPE:
      return node->sizeType == ShiftLeft32Expr::SIZE ? LOW_32_BITS : ALL_ONES;
    case ShiftRight32ImmExpr::TYPE:
      return shiftRightImmediateMask(node);
    case ShiftRight32Expr::TYPE:
      return node->sizeType == ShiftRight32Expr::SIZE ? shiftRightVariableMask(node) : ALL_ONES;
    case ZeroExtend32To64Expr::TYPE:
      return low32(maskOf(node, 0));
    case BYTE_SWAP_TYPE:
      return byteSwapMask(node);
    default:
      return ALL_ONES;
  }
}
