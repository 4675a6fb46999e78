// The shift and rotate builders: SHL, SHR, SAR, ROL, ROR, RCL and RCR of 8-, 16- and 32-bit
// operands by 1, CL or an immediate byte, and the double shifts SHLD and SHRD by CL or an
// immediate byte. Every form builds the same straight line whatever the count: the value
// routine's result is written back (a count of 0 writes the value unchanged) and the flags
// are left to one lazy entry, whose kind leaves them alone for a count of 0.
#pragma once

#include <cstdint>

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86IntegerBuilderSupport.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace irshift {

typedef X86VoskIRDelegate Delegate;
typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t ARITHMETIC = 0;

inline Expression* signExtended(IR* ir, Expression* value, std::uint32_t bits) {
  if (bits == 32) return value;
  const std::int32_t unused = static_cast<std::int32_t>(32 - bits);
  return MkI::shiftRight32(ir, ARITHMETIC, MkI::shiftLeft32(ir, value, unused), unused);
}
inline Expression* lowBits(IR* ir, Expression* value, std::uint32_t bits) {
  return bits == 32 ? value : MkI::andImm32(ir, value, static_cast<std::int32_t>((1u << bits) - 1));
}

// SHL, SHR, SAR, ROL, ROR, RCL or RCR (KIND, the lazy kind of the operation) of the BITS-bit
// ModRM operand by the handler's count; BY_ONE records SHL by 1 as its own kind.
template <std::uint32_t KIND, std::uint32_t BITS, bool BY_ONE, typename Operands>
void shiftOrRotate(Delegate* delegate, Operands* handler) {
  IR* const ir = delegate->ir();
  Expression* count;
  Expression* value;
  integerbuilders::readOperands(handler, BITS, &count, &value);
  if (KIND == lazykind::SAR) {
    count = signExtended(ir, count, 8);
    value = signExtended(ir, value, BITS);
  } else {
    // The register views leave the bits above the operand undefined.
    value = lowBits(ir, value, BITS);
    if (KIND != lazykind::SHL) count = MkI::andImm32(ir, count, 0xFF);
  }
  Expression* result;
  if (KIND == lazykind::ROL || KIND == lazykind::ROR)
    result = delegate->rotateValue(count, value, BITS, KIND);
  else if (KIND == lazykind::RCL || KIND == lazykind::RCR)
    result = delegate->rotateThroughCarry(count, value, delegate->flagManagement->readFlag(FLAG_CF), BITS, KIND);
  else
    result = delegate->shiftValue(count, value, KIND);
  handler->setValue(result);
  integerbuilders::recordLazyFlags(delegate, handler, count, value,
                                   BY_ONE && KIND == lazykind::SHL ? lazykind::SHL1 : KIND);
}

// SHLD (KIND shld) and SHRD (shrd) of the BITS-bit ModRM operand with the G register's bits
// shifted in, by CL (BY_CL) or the immediate byte after the operand.
template <std::uint32_t KIND, std::uint32_t BITS, bool BY_CL, typename Operands>
void shiftDouble(Delegate* delegate, Operands* handler) {
  IR* const ir = delegate->ir();
  Expression* source;
  Expression* destination;
  integerbuilders::readOperands(handler, BITS, &source, &destination);
  source = lowBits(ir, source, BITS);
  destination = lowBits(ir, destination, BITS);
  Expression* count =
      BY_CL ? MkI::andImm32(ir, delegate->dataManagement->loadRegister(REG_CL, X86DataManagement::NO_EXTENSION), 0xFF)
            : MkI::constant32(ir, static_cast<std::int32_t>(X86InstructionReader::fetch8(handler->instruction)));
  Expression* result = KIND == lazykind::SHLD ? delegate->shiftDoubleLeft(destination, source, count, BITS)
                                              : delegate->shiftDoubleRight(destination, source, count, BITS);
  handler->setValue(result);
  integerbuilders::recordLazyFlagsTernary(delegate, handler, count, destination, source, KIND);
}

}  // namespace irshift
