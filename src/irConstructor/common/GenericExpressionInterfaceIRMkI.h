#pragma once

#include <cstdint>

#include "irManager/common/IR.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

// The folding expression interface: every producer of IR builds its 32-bit expressions
// through these operations, which return an existing node where an identity allows.
// constant32 is complete; addImm32, andImm32, add32 and shiftLeft32 build their node
// without folding until their rules come.
class GenericExpressionInterfaceIRMkI {
 public:
  static Expression* constant32(IR* ir, std::int32_t value);
  static Expression* addImm32(IR* ir, Expression* a, std::int32_t k);
  static Expression* andImm32(IR* ir, Expression* a, std::int32_t k);
  static Expression* add32(IR* ir, Expression* a, Expression* b);
  static Expression* shiftLeft32(IR* ir, Expression* a, std::int32_t count);

  // No generic form: end with an internal error.
  static Expression* byteSwapDouble(IR* ir, Expression* value);
  static Expression* byteSwapSingle(IR* ir, Expression* value);
  static AbstractOperation* commitRegister(IR* ir, RegisterID id);
};
