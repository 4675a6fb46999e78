#pragma once

#include <cstdint>

#include "irManager/common/IR.h"
#include "irManager/common/LabelBranch.h"

class AbstractBranch;

// The folding expression interface: every producer of IR builds its 32-bit expressions and
// conditions through these operations. Each looks at the shapes of its operand nodes (their
// classes, immediates and possible-bits masks) and returns an existing node where an
// identity allows: an operand, a cached constant, another operation's result or an equal
// node from the sharing table; only otherwise does it build a node of its own class. No
// operation fails or returns null. Signedness arguments are data kinds: 0 signed, any
// other unsigned.
class GenericExpressionInterfaceIRMkI {
 public:
  // Constants, arithmetic and bitwise operations.
  static Expression* constant32(IR* ir, std::int32_t value);
  static Expression* addImm32(IR* ir, Expression* a, std::int32_t k);
  static Expression* subImm32(IR* ir, Expression* a, std::int32_t k);
  static Expression* add32(IR* ir, Expression* a, Expression* b);
  static Expression* sub32(IR* ir, Expression* a, Expression* b);
  static Expression* neg32(IR* ir, Expression* a);
  static Expression* not32(IR* ir, Expression* a);
  static Expression* mulImm32(IR* ir, Expression* a, std::int32_t k);
  static Expression* mul32(IR* ir, Expression* a, Expression* b);
  static Expression* mulHigh32(IR* ir, std::uint32_t signedness, Expression* a, Expression* b);
  static Expression* div32(IR* ir, std::uint32_t signedness, Expression* a, Expression* b, bool mayFault);
  static Expression* mod32(IR* ir, std::uint32_t signedness, Expression* a, Expression* b);
  static Expression* andImm32(IR* ir, Expression* a, std::int32_t k);
  static Expression* and32(IR* ir, Expression* a, Expression* b);
  static Expression* orImm32(IR* ir, Expression* a, std::int32_t k);
  static Expression* or32(IR* ir, Expression* a, Expression* b);
  static Expression* xorImm32(IR* ir, Expression* a, std::int32_t k);
  static Expression* xor32(IR* ir, Expression* a, Expression* b);
  // x when cond is 1, y when it is 0.
  static Expression* select32(IR* ir, Expression* cond, Expression* x, Expression* y);
  // 1 when the low byte of v has an even number of one bits (the x86 parity flag).
  static Expression* evenParity8(IR* ir, Expression* v);
  static Expression* byteSwap32(IR* ir, Expression* v);
  static Expression* byteSwap16(IR* ir, Expression* v);

  // Shifts and rotates: counts are taken as given, large ones as each operation says.
  static Expression* shiftLeft32(IR* ir, Expression* a, std::int32_t count);
  static Expression* shiftRight32(IR* ir, std::uint32_t signedness, Expression* a, std::int32_t count);
  static Expression* shiftRightVariable32(IR* ir, std::uint32_t signedness, Expression* a, Expression* count);
  // 64-bit for size code 3, else 32-bit.
  static Expression* shiftLeftVariable(IR* ir, Expression* a, Expression* count, std::uint32_t sizeType);
  static Expression* shift64(IR* ir, std::uint32_t signedness, Expression* a, std::int32_t count);
  static Expression* shiftLeftImm64(IR* ir, Expression* a, std::int32_t count);
  static Expression* rotateLeftImm32(IR* ir, Expression* a, std::int32_t count);
  static Expression* rotateLeft32(IR* ir, Expression* a, Expression* count);

  // Compares and conditions: values 0 or 1.
  static Expression* eqImm32(IR* ir, Expression* a, std::int32_t k);
  static Expression* neImm32(IR* ir, Expression* a, std::int32_t k);
  static Expression* eq32(IR* ir, Expression* a, Expression* b);
  static Expression* notEqual32(IR* ir, Expression* a, Expression* b);
  static Expression* ltImm32(IR* ir, std::uint32_t signedness, Expression* a, std::int32_t k);
  static Expression* gtImm32(IR* ir, std::uint32_t signedness, Expression* a, std::int32_t k);
  static Expression* geImm32(IR* ir, std::uint32_t signedness, Expression* a, std::int32_t k);
  static Expression* leImm32(IR* ir, std::uint32_t signedness, Expression* a, std::int32_t k);
  static Expression* lt32(IR* ir, std::uint32_t signedness, Expression* a, Expression* b);
  static Expression* le32(IR* ir, std::uint32_t signedness, Expression* a, Expression* b);
  // 1 - a of a condition a.
  static Expression* boolNot32(IR* ir, Expression* a);
  // The logical or of two conditions.
  static Expression* orValues(IR* ir, Expression* a, Expression* b);

  // Conditional branches: a new branch every call, taken to (trueAddress, *trueTag) when the
  // condition is non-zero (createBranchOnCompare) or zero (createBranchOnInverse), else to
  // (falseAddress, *falseTag); a compare is folded into the branch where a class allows.
  static AbstractBranch* createBranchOnCompare(IR* ir, Expression* condition, std::uint32_t trueAddress,
                                               const std::uint64_t* trueTag, std::uint32_t falseAddress,
                                               const std::uint64_t* falseTag);
  static AbstractBranch* createBranchOnInverse(IR* ir, Expression* condition, std::uint32_t trueAddress,
                                               const std::uint64_t* trueTag, std::uint32_t falseAddress,
                                               const std::uint64_t* falseTag);
  // A label branch that jumps to label when branch is taken (invert false) or when it is not
  // (invert true).
  static AbstractOperation* createLabelVersionOfBranch(IR* ir, AbstractOperation* branch, Tlabel label, bool invert);

  // No generic form: end with an internal error.
  static Expression* byteSwapDouble(IR* ir, Expression* value);
  static Expression* byteSwapSingle(IR* ir, Expression* value);
  static AbstractOperation* commitRegister(IR* ir, std::uint32_t id);

  // Subject registers, by their number in the register file: a read sees the pending write
  // of the translation, else the one read node of the register; a write replaces the
  // pending one unless that must be stored.
  static Expression* readRegister(IR* ir, std::uint32_t id, std::uint32_t dataKind, std::uint32_t sizeType);
  static void writeRegister(IR* ir, std::uint32_t id, Expression* value);
  static void createRegisterWrite(IR* ir, std::uint32_t id, Expression* value);
  // A full memory barrier, unless the last access listed is one already.
  static void createSyncDest(IR* ir);
  // The one node of a 128-bit constant: value[0] bytes 0 to 7, value[1] bytes 8 to 15.
  static Expression* vectorConstant(IR* ir, const std::uint64_t value[2]);
  static Expression* createVectorConstExpr(IR* ir, const std::uint64_t* low);
  static Expression* roundToSingle(IR* ir, Expression* a);
};
