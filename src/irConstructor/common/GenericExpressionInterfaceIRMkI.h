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

  // Subject registers: a read sees the pending write of the translation, else the one read
  // node of the register; a write replaces the pending one unless that must be stored.
  static Expression* readRegister(IR* ir, RegisterID id, std::uint32_t dataKind, std::uint32_t sizeType);
  static void writeRegister(IR* ir, RegisterID id, Expression* value);
  static void createRegisterWrite(IR* ir, RegisterID id, Expression* value);
  // A full memory barrier, unless the last access listed is one already.
  static void createSyncDest(IR* ir);
  // The one node of a 128-bit constant: value[0] bytes 0 to 7, value[1] bytes 8 to 15.
  static Expression* vectorConstant(IR* ir, const std::uint64_t value[2]);
  static Expression* createVectorConstExpr(IR* ir, const std::uint64_t* low);
  static Expression* roundToSingle(IR* ir, Expression* a);
};
