#pragma once

#include <cstdint>

#include "irManager/common/IR.h"

// The generic node builders: one static builder per class of the node catalogue (see
// tools/irnodes), each finding an equal node or making one in the node pages of an IR, and
// the few operations beside them.
class GenericExpressionInterface {
 public:
#include "irConstructor/common-autogen/GenericExpressionInterfaceBuilders.inc"

  // Not provided: ends with an internal error.
  static Expression* sub64(IR* ir, Expression* a, Expression* b);
  static Expression* addImmediate32(IR* ir, Expression* a, std::int32_t k);
  // a AND b of two truth values, without a node where the answer is at hand.
  static Expression* andValues(IR* ir, Expression* a, Expression* b);
  // Removes the earlier stores that a store of sizeType bytes at address + displacement
  // overwrites. Stores are not removed yet.
  static void removeOverwrittenStore(IR* ir, Expression* address, std::int32_t displacement,
                                     std::uint32_t sizeType);
  // The value a store of sizeType keeps: without an AND that keeps every stored bit or a
  // zero extension of a 32-bit value. A byte-reversed store only drops an AND with 65535.
  static Expression* narrowStoredValue(IR* ir, Expression* value, std::uint32_t sizeType, bool byteReversed);
};
