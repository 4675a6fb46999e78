// The near control-transfer builders (Jcc, LOOP, LOOPE, LOOPNE, JCXZ, JMP and CALL relative
// and indirect, RET), ENTER and LEAVE, CMOVcc, and the far forms' operands. Each template
// serves the builders of one form; the generated definitions name their instantiations.
// Transfers end the block through the data management's block ends; a jump to a known
// address may extend it.
#pragma once

#include <cstdint>

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace ircontrol {

typedef X86VoskIRDelegate Delegate;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86IROperandHandler::Record Record;

// Loop kinds of the data management's loop exit.
constexpr std::uint32_t LOOP = 1, LOOP_WHILE_EQUAL = 2, LOOP_WHILE_NOT_EQUAL = 3;
// Two-way exits that keep the block's entry state on both ways.
constexpr std::uint32_t BOTH_WAYS = 2;
constexpr std::uint32_t FRAME_POINTER_LEVELS = 31;

inline Expression* constant(Delegate* delegate, std::uint32_t value) {
  return MkI::constant32(delegate->ir(), static_cast<std::int32_t>(value));
}

// A displacement of `bits` from the instruction, sign-extended.
inline std::uint32_t displacement(Record* record, std::uint32_t bits) {
  if (bits == 8) return static_cast<std::uint32_t>(static_cast<std::int8_t>(record->fetch8()));
  if (bits == 16) return static_cast<std::uint32_t>(static_cast<std::int16_t>(record->fetch16()));
  return record->fetch32();
}

// The return offset of a near CALL pushed at the operand size.
inline void pushReturn(Delegate* delegate, X86IROperandHandler* handler) {
  Expression* back = delegate->codeSegmentOffset(constant(delegate, handler->instruction->cursor));
  if (delegate->operandSize32(handler->instruction)) {
    delegate->push32(handler, delegate->generationContextCell, back);
  } else {
    delegate->push16(handler, delegate->generationContextCell, MkI::andImm32(delegate->ir(), back, 0xFFFF));
  }
}

// Jcc: a two-way exit on the condition, or a jump when the condition folds.
template <std::uint32_t CONDITION, std::uint32_t BITS, typename Operands>
void conditionalBranch(Delegate* delegate, Operands* handler) {
  Record* record = handler->instruction;
  const std::uint32_t offset = displacement(record, BITS);
  const std::uint32_t next = record->cursor;
  Expression* target = delegate->relativeBranchTarget(handler, next, static_cast<std::int32_t>(offset));
  Expression* condition = delegate->flagManagement->getCondition(CONDITION);
  delegate->dataManagement->endBlockWithConditionalJump(record, target, constant(delegate, next), condition, BOTH_WAYS);
}

// LOOP, LOOPE and LOOPNE (KIND), and JCXZ (COUNT_IS_ZERO): the count is CX or ECX by the
// address size; the loops decrement it and go on while it is not 0, JCXZ jumps when it is.
template <std::uint32_t KIND, bool COUNT_IS_ZERO, typename Operands>
void loopBranch(Delegate* delegate, Operands* handler) {
  Record* record = handler->instruction;
  const std::uint32_t offset = displacement(record, 8);
  const std::uint32_t next = record->cursor;
  Expression* target = delegate->relativeBranchTarget(handler, next, static_cast<std::int32_t>(offset));
  Expression* fallThrough = constant(delegate, next);
  const std::uint32_t countSize = record->addressSize == X86_ADDRESS_SIZE_16 ? 16 : 32;
  if (COUNT_IS_ZERO) {
    delegate->dataManagement->endBlockWithLoop(record, fallThrough, target, LOOP, countSize, false, BOTH_WAYS);
  } else {
    delegate->dataManagement->endBlockWithLoop(record, target, fallThrough, KIND, countSize, true, BOTH_WAYS);
  }
}

// JMP and CALL relative.
template <std::uint32_t BITS, bool CALL, typename Operands>
void nearRelative(Delegate* delegate, Operands* handler) {
  Record* record = handler->instruction;
  const std::uint32_t offset = displacement(record, BITS);
  Expression* target = delegate->relativeBranchTarget(handler, record->cursor, static_cast<std::int32_t>(offset));
  if (CALL) pushReturn(delegate, handler);
  delegate->dataManagement->endBlockWithJump(record, target);
}

// JMP and CALL through a register or memory operand of BITS bits. The target is read
// before anything is pushed.
template <std::uint32_t BITS, bool CALL, typename Operands>
void nearIndirect(Delegate* delegate, Operands* handler) {
  Expression* offset = handler->getValue();
  if (BITS == 16) offset = MkI::andImm32(delegate->ir(), offset, 0xFFFF);
  Expression* target = delegate->codeSegmentAddress(offset);
  if (CALL) pushReturn(delegate, handler);
  delegate->dataManagement->endBlockWithJump(handler->instruction, target);
}

// RET and RET imm16 (RELEASE): the offset popped at the operand size; the stack pointer is
// written once, past it and the released bytes.
template <bool RELEASE, typename Operands>
void nearReturn(Delegate* delegate, Operands* handler) {
  Record* record = handler->instruction;
  const std::uint32_t release = RELEASE ? record->fetch16() : 0;
  Expression* stackPointer = nullptr;
  Expression* offset = delegate->popSized(handler, &stackPointer);
  if (release != 0) {
    stackPointer = delegate->dataManagement->wrapStackPointer(
        MkI::addImm32(delegate->ir(), stackPointer, static_cast<std::int32_t>(release)));
  }
  delegate->writeStackPointer(stackPointer);
  delegate->dataManagement->endBlockWithJump(record, delegate->codeSegmentAddress(offset));
}

// LEAVE: the frame pointer's saved value popped, BITS wide, from where the frame pointer
// points; nothing is written before the pop, and a 16-bit pop keeps EBP's upper half.
template <std::uint32_t BITS, typename Operands>
void leave(Delegate* delegate, Operands* handler) {
  X86DataManagement* data = delegate->dataManagement;
  const std::uint32_t framePointer = delegate->framePointerId();
  Expression* frame = data->loadRegister(
      framePointer, framePointer == REG_BP ? X86DataManagement::ZERO_EXTEND : X86DataManagement::NO_EXTENSION);
  Expression* stackPointer = nullptr;
  Expression* saved = delegate->popFrom(handler, BITS, frame, &stackPointer);
  data->storeRegister(BITS == 32 ? REG_EBP : REG_BP, saved);
  delegate->writeStackPointer(stackPointer);
}

// ENTER size, level: the old frame pointer pushed at the stack's size; with a level, the
// enclosing frames' pointers copied from the old frame and the new frame's pointer pushed
// at the operand size. The frame pointer becomes the new frame and the stack pointer moves
// below the last item by size; both are written after every item is stored.
template <typename Operands>
void enter(Delegate* delegate, Operands* handler) {
  X86DataManagement* data = delegate->dataManagement;
  IR* ir = delegate->ir();
  Record* record = handler->instruction;
  const std::uint32_t size = record->fetch16();
  const std::uint32_t level = record->fetch8() & FRAME_POINTER_LEVELS;
  const std::uint32_t itemBits = delegate->operandSize32(record) ? 32 : 16;
  const bool stack16 = delegate->stack16();
  const std::uint32_t framePointer = delegate->framePointerId();
  Expression* oldFrame =
      data->loadRegister(framePointer, stack16 ? X86DataManagement::ZERO_EXTEND : X86DataManagement::NO_EXTENSION);
  Expression* pointer = delegate->pushAt(handler, stack16 ? 16 : 32, delegate->stackPointer(), oldFrame);
  Expression* frame = pointer;
  if (level != 0) {
    Expression* copy = oldFrame;
    for (std::uint32_t i = 1; i < level; ++i) {
      copy = data->wrapStackPointer(MkI::subImm32(ir, copy, static_cast<std::int32_t>(itemBits / 8)));
      Expression* item = data->load(data->addSegmentBase(copy, REG_SS), 0, itemBits, 0);
      pointer = delegate->pushAt(handler, itemBits, pointer, item);
    }
    pointer = delegate->pushAt(handler, itemBits, pointer, frame);
  }
  data->storeRegister(framePointer, frame);
  delegate->writeStackPointer(data->wrapStackPointer(MkI::subImm32(ir, pointer, static_cast<std::int32_t>(size))));
}

// CMOVcc: the source is always read (a memory source may fault whatever the condition);
// the G register of BITS bits keeps its value when the condition does not hold.
template <std::uint32_t CONDITION, std::uint32_t BITS, typename Operands>
void conditionalMove(Delegate* delegate, Operands* handler) {
  Expression* source = handler->getValue();
  const std::uint32_t destination = X86IROperandHandler::generalRegister(handler->operands[0].reg, BITS);
  Expression* old = delegate->dataManagement->loadRegister(destination, X86DataManagement::NO_EXTENSION);
  Expression* condition = delegate->flagManagement->getCondition(CONDITION);
  delegate->dataManagement->storeRegister(destination, MkI::select32(delegate->ir(), condition, source, old));
}

// JMP and CALL far through a pointer in the instruction: the offset of BITS bits, then
// the selector.
template <bool CALL, std::uint32_t BITS, typename Operands>
void farDirect(Delegate* delegate, Operands* handler) {
  Record* record = handler->instruction;
  const std::uint32_t offset = BITS == 32 ? record->fetch32() : record->fetch16();
  Expression* selector = constant(delegate, record->fetch16());
  if (!CALL) {
    delegate->farJump(selector, constant(delegate, offset));
  } else if (BITS == 32) {
    delegate->farCall32(handler, selector, constant(delegate, offset));
  } else {
    delegate->farCall16(handler, selector, constant(delegate, offset));
  }
}

// JMP and CALL far through a pointer in memory: the offset of BITS bits at the operand's
// address, the selector after it. A register operand is no far pointer.
template <bool CALL, std::uint32_t BITS, typename Operands>
void farThroughMemory(Delegate* delegate, Operands* handler) {
  X86DataManagement* data = delegate->dataManagement;
  Record* record = handler->instruction;
  handler->decode();
  if (handler->form == X86IROperandHandler::REGISTER_FORM) {
    delegate->irIllegal(record);
    return;
  }
  Expression* address = handler->operands[0].expression;
  Expression* offset = data->load(data->operandSegmentBase(record, address), 0, BITS, 0);
  Expression* selectorAt = MkI::addImm32(delegate->ir(), address, static_cast<std::int32_t>(BITS / 8));
  Expression* selector = data->load(data->operandSegmentBase(record, selectorAt), 0, 16, 0);
  if (!CALL) {
    delegate->farJump(selector, offset);
  } else if (BITS == 32) {
    delegate->farCall32(handler, selector, offset);
  } else {
    delegate->farCall16(handler, selector, offset);
  }
}

// RETF and RETF imm16 (RELEASE).
template <bool RELEASE, typename Operands>
void farReturn(Delegate* delegate, Operands* handler) {
  delegate->farReturn(handler, RELEASE ? handler->instruction->fetch16() : 0);
}

}  // namespace ircontrol
