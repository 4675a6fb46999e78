// The data-movement builders: MOV between general registers and the ModRM operand, MOVZX
// and MOVSX, LEA, XLAT, the multi-byte NOP and the moves to and from segment registers.
// Each template serves the builders of one form; the generated definitions name their
// instantiations.
#pragma once

#include <cstdint>

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace irmovement {

typedef X86VoskIRDelegate Delegate;
typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t FRAME_POINTER = 5;
// Segment registers by number: CS may not be written, and 6 and 7 name none.
constexpr std::uint32_t CODE_SEGMENT = 1, SEGMENT_REGISTERS = 6;
constexpr std::int32_t SELECTOR_BITS = 0xFFFF;

// The size code of the general-register accessors for a width.
constexpr std::uint32_t sizeCode(std::uint32_t bits) { return bits == 32 ? 1 : bits == 16 ? 2 : 3; }

// MOV between a general register and the ModRM operand. With FRAME_CHECK (MOV Gd,Ed) EBP
// loaded from memory may be a frame pointer of memory-ordered code.
template <bool FRAME_CHECK, typename Operands>
void move(Delegate* delegate, Operands* handler) {
  handler->setValue(handler->getValue());
  if (FRAME_CHECK && handler->form == X86IROperandHandler::MEMORY_FORM && handler->operands[0].reg == FRAME_POINTER)
    delegate->checkFramePointer(handler->instruction);
}

// MOVZX and MOVSX of a SOURCE-bit operand into the G register of DESTINATION bits (0: the
// operand size).
template <bool SIGNED, std::uint32_t SOURCE, std::uint32_t DESTINATION, typename Operands>
void extend(Delegate* delegate, Operands* handler) {
  IR* ir = delegate->ir();
  Expression* value = handler->getValue();
  const std::int32_t unused = static_cast<std::int32_t>(32 - SOURCE);
  value = SIGNED ? MkI::shiftRight32(ir, 0, MkI::shiftLeft32(ir, value, unused), unused)
                 : MkI::andImm32(ir, value, SOURCE == 8 ? 0xFF : 0xFFFF);
  const std::uint32_t bits = DESTINATION != 0 ? DESTINATION : delegate->operandSize32(handler->instruction) ? 32 : 16;
  delegate->dataManagement->storeSizedGPR(handler->operands[0].reg, sizeCode(bits), value);
}

// LEA: the operand's address without a segment base, at the G register's width. A register
// operand is no address.
template <typename Operands>
void loadEffectiveAddress(Delegate* delegate, Operands* handler) {
  handler->decode();
  if (handler->form == X86IROperandHandler::REGISTER_FORM) {
    delegate->irIllegal(handler->instruction);
    return;
  }
  handler->setValue(handler->getAddress());
}

// XLAT: AL := the byte at [EBX + AL] (BX under 16-bit addressing) in DS or the override's
// segment; the sum does not wrap.
template <typename Operands>
void translate(Delegate* delegate, Operands* handler) {
  X86DataManagement* data = delegate->dataManagement;
  IR* ir = delegate->ir();
  X86IROperandHandler::Record* record = handler->instruction;
  Expression* index = MkI::andImm32(ir, data->loadRegister(REG_AL, X86DataManagement::NO_EXTENSION), 0xFF);
  Expression* table = record->addressSize == X86_ADDRESS_SIZE_16
                          ? data->loadRegister(REG_BX, X86DataManagement::ZERO_EXTEND)
                          : data->loadRegister(REG_EBX, X86DataManagement::NO_EXTENSION);
  Expression* address = MkI::add32(ir, data->operandSegmentBase(record, table), index);
  data->storeRegister(REG_AL, data->load(address, 0, 8, 0));
}

// NOP Ev: the operand is decoded for the instruction's length, nothing is read.
template <typename Operands>
void hint(Delegate*, Operands* handler) {
  handler->decode();
}

// MOV Sw,Ew: the selector written to its segment register, whose descriptor load is planted.
template <typename Operands>
void toSegment(Delegate* delegate, Operands* handler) {
  handler->decode();
  const std::uint32_t segment = handler->operands[0].reg;
  if (segment == CODE_SEGMENT || segment >= SEGMENT_REGISTERS) {
    delegate->irIllegal(handler->instruction);
    return;
  }
  Expression* selector = MkI::andImm32(delegate->ir(), handler->getValue(), SELECTOR_BITS);
  delegate->noteSegmentLoad(segment, selector);
  handler->setValue(selector);
}

// MOV Ev,Sw: the selector into a register of BITS bits (0: the operand size), zero-extended,
// or into a word of memory.
template <std::uint32_t BITS, typename Operands>
void fromSegment(Delegate* delegate, Operands* handler) {
  handler->decode();
  if (handler->operands[1].reg >= SEGMENT_REGISTERS) {
    delegate->irIllegal(handler->instruction);
    return;
  }
  Expression* selector = MkI::andImm32(delegate->ir(), handler->getValue(), SELECTOR_BITS);
  if (handler->form == X86IROperandHandler::MEMORY_FORM) {
    handler->setValue(selector);
    return;
  }
  const std::uint32_t bits = BITS != 0 ? BITS : delegate->operandSize32(handler->instruction) ? 32 : 16;
  delegate->dataManagement->storeSizedGPR(handler->operands[0].reg, sizeCode(bits), selector);
}

}  // namespace irmovement
