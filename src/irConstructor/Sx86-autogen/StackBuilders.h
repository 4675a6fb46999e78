// The stack builders: PUSH and POP of registers, immediates, segment registers and the
// ModRM operand, PUSHA, POPA, PUSHF and POPF. Each template serves the builders of one
// form; the generated definitions name their instantiations. Every store is built before
// the stack pointer is written, and a pop writes the stack pointer after its own writes.
#pragma once

#include <cstdint>

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/SegmentRegisterLoad.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace irstack {

typedef X86VoskIRDelegate Delegate;
typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t STACK_POINTER = 4, FRAME_POINTER = 5, REGISTERS = 8;
// POPF takes neither VIF nor VIP from the popped image.
constexpr std::int32_t POPPED_VALUE = static_cast<std::int32_t>(0xFFE7FFFFu);
// Tag bits 16-17 = 2: the run loop takes the direction flag from the thread.
constexpr std::uint64_t DIRECTION_FROM_THREAD = 2ull << X86CompatibilityTag::PENDING_UPDATE_SHIFT;

inline Expression* constant(Delegate* delegate, std::uint32_t value) {
  return MkI::constant32(delegate->ir(), static_cast<std::int32_t>(value));
}

inline void push(Delegate* delegate, X86IROperandHandler* handler, std::uint32_t bits, Expression* value) {
  if (bits == 32)
    delegate->push32(handler, delegate->generationContextCell, value);
  else
    delegate->push16(handler, delegate->generationContextCell, value);
}

inline Expression* pop(Delegate* delegate, X86IROperandHandler* handler, std::uint32_t bits,
                       Expression** newStackPointer) {
  return bits == 32 ? delegate->pop32(handler, delegate->generationContextCell, newStackPointer)
                    : delegate->pop16(handler, delegate->generationContextCell, newStackPointer);
}

// PUSH of the operand's value, BITS wide: a register from the opcode, the stack pointer as
// it was before the push, or the ModRM operand.
template <std::uint32_t BITS, typename Operands>
void pushOperand(Delegate* delegate, Operands* handler) {
  push(delegate, handler, BITS, handler->getValue());
}

// PUSH Iw and PUSH Id.
template <std::uint32_t BITS, typename Operands>
void pushImmediate(Delegate* delegate, Operands* handler) {
  X86IROperandHandler::Record* record = handler->instruction;
  push(delegate, handler, BITS, constant(delegate, BITS == 32 ? record->fetch32() : record->fetch16()));
}

// PUSH Ib: the byte sign-extended, pushed at the operand size.
template <typename Operands>
void pushByte(Delegate* delegate, Operands* handler) {
  const std::uint32_t byte = handler->instruction->fetch8();
  delegate->pushSized(handler, constant(delegate, static_cast<std::uint32_t>(static_cast<std::int8_t>(byte))));
}

// PUSH of a segment register's word: 4 bytes or its low 2 by the operand size.
template <typename Operands>
void pushSegment(Delegate* delegate, Operands* handler) {
  delegate->pushSized(handler, handler->getValue());
}

// POP into the register from the opcode (or the stack pointer): the stack pointer is
// written first, so POP ESP ends with the popped value (POP SP with its low half). EBP
// popped at 32 bits may be a frame pointer of memory-ordered code.
template <std::uint32_t BITS, typename Operands>
void popRegister(Delegate* delegate, Operands* handler) {
  Expression* stackPointer = nullptr;
  Expression* value = pop(delegate, handler, BITS, &stackPointer);
  delegate->writeStackPointer(stackPointer);
  handler->setValue(value);
  if (BITS == 32 && handler->operands[0].reg == FRAME_POINTER) delegate->checkFramePointer(handler->instruction);
}

// POP Ew and POP Ed (8F /0). A memory operand based on ESP is addressed with ESP past the
// popped item and stored before the stack pointer is written; a register is written after
// it, so 8F C4 ends with ESP the popped value.
template <std::uint32_t BITS, typename Operands>
void popModRM(Delegate* delegate, Operands* handler) {
  Expression* stackPointer = nullptr;
  Expression* value = pop(delegate, handler, BITS, &stackPointer);
  handler->decode();
  if (handler->form == X86IROperandHandler::MEMORY_FORM) {
    X86IROperandHandler::Record* record = handler->instruction;
    if (record->addressSize == X86_ADDRESS_SIZE_32 && record->baseRegister == STACK_POINTER)
      handler->operands[0].expression = MkI::addImm32(delegate->ir(), handler->operands[0].expression, BITS / 8);
    handler->setValue(value);
    delegate->writeStackPointer(stackPointer);
    return;
  }
  delegate->writeStackPointer(stackPointer);
  handler->setValue(value);
}

// POP of segment register SEGMENT at the operand size: the selector (the item's low 16
// bits) written and its descriptor load planted, then the stack pointer.
template <std::uint32_t SEGMENT, typename Operands>
void popSegment(Delegate* delegate, Operands* handler) {
  Expression* stackPointer = nullptr;
  Expression* selector = MkI::andImm32(delegate->ir(), delegate->popSized(handler, &stackPointer), 0xFFFF);
  delegate->noteSegmentLoad(SEGMENT, selector);
  Expression* before = delegate->stackPointer();
  handler->setValue(selector);
  delegate->writeStackPointer(keptIfRefused(delegate->operandContext, before, stackPointer));
}

// PUSHA and POPA: the eight general registers at the operand size in the slots below the
// stack pointer, EAX highest and EDI lowest, addressed by 32-bit sums from SS's base. PUSHA
// stores ESP as it was; POPA writes each register after its load and skips ESP's slot. Both
// go from the lowest slot up, so a PUSHA that runs off the bottom of the stack faults at
// its lowest slot before it stores anything, as x86 does. The stack pointer moves by eight
// slots at the end.
template <bool PUSHING, typename Operands>
void transferAll(Delegate* delegate, Operands* handler) {
  X86DataManagement* data = delegate->dataManagement;
  IR* ir = delegate->ir();
  X86IROperandHandler::Record* record = handler->instruction;
  const bool wide = delegate->operandSize32(record);
  const std::uint32_t bits = wide ? 32 : 16, bytes = bits / 8, size = wide ? 1 : 2;
  Expression* stackPointer = delegate->stackPointer();
  Expression* base = data->addSegmentBase(stackPointer, REG_SS);
  record->segmentUse = 1;
  for (std::uint32_t i = 0; i < REGISTERS; ++i) {
    const std::uint32_t n = REGISTERS - 1 - i;
    if (PUSHING) {
      Expression* at = MkI::addImm32(ir, base, -static_cast<std::int32_t>(bytes * (n + 1)));
      data->store(at, 0, data->loadSizedGPR(n, size, X86DataManagement::NO_EXTENSION), bits);
      continue;
    }
    if (n == STACK_POINTER) continue;
    Expression* at = MkI::addImm32(ir, base, static_cast<std::int32_t>(bytes * i));
    data->storeSizedGPR(n, size, data->load(at, 0, bits, 0));
  }
  const std::int32_t moved = static_cast<std::int32_t>(REGISTERS * bytes);
  delegate->writeStackPointer(data->wrapStackPointer(MkI::addImm32(ir, stackPointer, PUSHING ? -moved : moved)));
}

// PUSHF and PUSHFD: EFLAGS of the operand's width.
template <typename Operands>
void pushFlags(Delegate* delegate, Operands* handler) {
  X86DataManagement* data = delegate->dataManagement;
  const bool wide = delegate->operandSize32(handler->instruction);
  delegate->pushSized(handler, wide ? data->buildEflags32() : data->buildEflags16());
}

// POPF and POPFD start a block of their own and end it: the popped image sets the flags
// (never IOPL or VM, whose words the file does not keep), and the next block is looked up
// with the direction flag the thread then holds.
template <typename Operands>
void popFlags(Delegate* delegate, Operands* handler) {
  X86IROperandHandler::Record* record = handler->instruction;
  if (delegate->instructionCount != 0) {
    delegate->endBlockBeforeInstruction(record);
    return;
  }
  const bool wide = delegate->operandSize32(record);
  Expression* stackPointer = nullptr;
  Expression* value = MkI::andImm32(delegate->ir(), delegate->popSized(handler, &stackPointer), POPPED_VALUE);
  if (wide) {
    delegate->dataManagement->setEflags32(value);
  } else {
    delegate->dataManagement->setEflags16(value);
  }
  delegate->writeStackPointer(stackPointer);
  delegate->dataManagement->exitTagFromThread = 1;
  *delegate->currentTag = (*delegate->currentTag & ~X86CompatibilityTag::PENDING_UPDATE_MASK) | DIRECTION_FROM_THREAD;
  delegate->constructorContext->decoding = 0;
  delegate->constructorContext->extension = 0;
}

}  // namespace irstack
