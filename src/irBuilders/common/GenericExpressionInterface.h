#pragma once

#include <cstdint>

#include "irManager/common/IR.h"

// The generic node builders: one static builder per class of the node catalogue (see
// tools/irnodes), each finding an equal node or making one in the node pages of an IR, and
// the few operations beside them.
class GenericExpressionInterface {
 public:
#include "irBuilders/common-autogen/GenericExpressionInterfaceBuilders.inc"

  // Not provided: ends with an internal error.
  static Expression* sub64(IR* ir, Expression* a, Expression* b);
  static Expression* addImmediate32(IR* ir, Expression* a, std::int32_t k);
  // a AND b of two truth values, without a node where the answer is at hand.
  static Expression* andValues(IR* ir, Expression* a, Expression* b);
  // Removes the newest earlier store that a store of sizeType at address + displacement
  // overwrites wholly, unless an access between them may read its bytes.
  static void removeOverwrittenStore(IR* ir, Expression* address, std::int32_t displacement,
                                     std::uint32_t sizeType);
  // Whether access A (address, size code, displacement) lies within access B: CONTAINED
  // (with *offset B's start minus A's), MAY_OVERLAP (or not comparable) or DISJOINT.
  enum AddressRangeRelation { CONTAINED = 0, MAY_OVERLAP = 1, DISJOINT = 2 };
  static int compareAddressRanges(IR* ir, Expression* addressA, std::uint32_t sizeA, std::int32_t displacementA,
                                  Expression* addressB, std::uint32_t sizeB, std::int32_t displacementB,
                                  std::int32_t* offset, bool* contained);

  // Subject addresses: the zero extension of the 32-bit address, with one small immediate
  // left outside when mayFold (the guard regions catch what runs past either end).
  static Expression* cropAddress(IR* ir, Expression* address, bool mayFold);
  // The address of a store (cropAndSync) or a load (createInstructionSyncDestAlt): the
  // cropped sum of address and displacement, the displacement 0, and in memory-consistency
  // mode 4 the barrier before the access.
  static void cropAndSync(IR* ir, Expression** address, std::int32_t* displacement);
  static void createInstructionSyncDestAlt(IR* ir, Expression** address, std::int32_t* displacement);
  // The barriers of a cropped address, spared at stack addresses unless
  // SYNC_ON_STACK_ACCESSES is on.
  static void createLightweightSyncDestForAddress(IR* ir, Expression* address);
  static void createInstructionSyncDestForAddress(IR* ir, Expression* address);

  // Load forwarding: an existing node with the value of the wanted bytes (an earlier load's
  // or store's, narrowed), or null.
  static Expression* findForwardedLoadValue(IR* ir, Expression* address, std::int32_t displacement,
                                            std::uint32_t dataKind, std::uint32_t sizeType, bool byteReversed);
  // The x86 parity flag of a value: 1 when its low byte has an even number of one bits.
  static Expression* createParityFlagExpr(IR* ir, Expression* a);
  // Floating-point values of subject memory in big-endian run mode: a load is the
  // byte-reversed load and, beside it, a plain twin of the same bytes that a store of the
  // loaded value writes back unchanged.
  static Expression* createDoubleLoad(IR* ir, Expression* address, std::int32_t displacement, bool mayFault);
  static Expression* createSingleLoad(IR* ir, Expression* address, std::int32_t displacement, bool mayFault);
  static ResultDestination* createDoubleStore(IR* ir, Expression* address, std::int32_t displacement,
                                              Expression* value, bool mayFault);
  static ResultDestination* createSingleStore(IR* ir, Expression* address, std::int32_t displacement,
                                              Expression* value, bool mayFault);

  // The value of dataKind and sizeType `offset` bytes into value.
  static Expression* extractForwardedValue(IR* ir, Expression* value, std::uint32_t dataKind, std::uint32_t sizeType,
                                           std::int32_t offset);
  // The value a store of sizeType keeps: without an AND that keeps every stored bit or a
  // zero extension of a 32-bit value. A byte-reversed store only drops an AND with 65535.
  static Expression* narrowStoredValue(IR* ir, Expression* value, std::uint32_t sizeType, bool byteReversed);
};
