// SETcc, the prefetch hints and BSWAP: SETcc stores the condition's 0 or 1 as a byte; a
// prefetch forms its operand's address and reaches no memory; BSWAP reverses the bytes of
// its register.
#pragma once

#include <cstdint>

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"

namespace irconditionalset {

typedef X86VoskIRDelegate Delegate;
typedef GenericExpressionInterfaceIRMkI MkI;

// SETcc of the x86 condition number CONDITION (the opcode's low nibble).
template <std::uint32_t CONDITION, typename Operands>
void setOnCondition(Delegate* delegate, Operands* handler) {
  Expression* value = delegate->flagManagement->getCondition(CONDITION);
  handler->setValue(value);
}

// PREFETCHT0, T1, T2 and NTA: a memory operand's address is formed (its segment marked as
// used) and nothing is read.
template <typename Operands>
void prefetch(Delegate* delegate, Operands* handler) {
  handler->decode();
  if (handler->form == X86IROperandHandler::MEMORY_FORM)
    delegate->dataManagement->operandSegmentBase(handler->instruction, handler->operands[0].expression);
}

// BSWAP of a 32-bit register (ESP too).
template <typename Operands>
void byteSwap(Delegate* delegate, Operands* handler) {
  handler->setValue(MkI::byteSwap32(delegate->ir(), handler->getValue()));
}

}  // namespace irconditionalset
