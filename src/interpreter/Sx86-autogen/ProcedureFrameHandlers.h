// ENTER and LEAVE: the procedure frame on the subject stack. They end no block; one
// template serves the family.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/ControlTransfer.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"

namespace procedureframe {

constexpr std::uint32_t FRAME_POINTER = 5;

enum Kind : std::uint32_t { ENTER, LEAVE };

inline bool stack16(const X86VoskInterpreterDelegate* delegate) {
  return (*delegate->tag & X86CompatibilityTag::STACK16) != 0;
}

// ENTER size, level: the old frame pointer is pushed at the stack's size; the level's
// frame pointers copied from the old frame and the new frame's pointer at the operand
// size. Only the level's low five bits count. Every item is written before EBP and ESP,
// so one whose store faults leaves both as they were.
inline void enter(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands) {
  DelegateState* state = delegate->state;
  std::uint64_t tag = *delegate->tag;
  X86OperandHandler::Record* record = operands->instruction;
  LastAccessRecord* access = record->reader->lastAccess;
  std::uint32_t size = static_cast<std::uint32_t>(operands->getValue());
  std::uint32_t level = record->fetch8() & 31;
  std::uint32_t itemBits = operands->wideOperands() ? 32 : 16;
  std::uint32_t pointerSize = stack16(delegate) ? 2 : 1;
  std::uint32_t oldFrame = readRegisterBySize(state, FRAME_POINTER, pointerSize);
  std::uint32_t sp = readStackPointer(state, tag);
  stackPushAt(access, state, tag, stack16(delegate) ? 16 : 32, oldFrame, &sp);
  std::uint32_t frame = sp;
  if (level != 0) {
    std::uint32_t copy = oldFrame;
    for (std::uint32_t i = 1; i < level; ++i) {
      copy -= itemBits / 8;
      if (stack16(delegate)) copy &= 0xFFFF;
      std::uint32_t at = addSegmentBase(state, tag, copy, X86_SS);
      stackPushAt(access, state, tag, itemBits,
                  itemBits == 32 ? readSubjectMemory32(access, at) : readSubjectMemory16(access, at), &sp);
    }
    stackPushAt(access, state, tag, itemBits, frame, &sp);
  }
  writeRegisterBySize(state, FRAME_POINTER, pointerSize, frame);
  writeStackPointer(state, tag, sp - size);
  state->eip += record->length();
}

// LEAVE: the old frame pointer is popped, BITS wide, from where the frame pointer points
// (BP on a 16-bit stack), and the stack pointer moves past it. Nothing is written before
// the pop, so one that faults leaves ESP and EBP as they were. A 16-bit pop keeps the
// upper half of EBP.
template <std::uint32_t BITS>
void leave(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands) {
  DelegateState* state = delegate->state;
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  std::uint32_t frame = readRegisterBySize(state, FRAME_POINTER, 1);
  std::uint32_t sp = 0;
  std::uint32_t saved = BITS == 32 ? stackPopFrom32(access, state, *delegate->tag, frame, &sp)
                                   : stackPopFrom16(access, state, *delegate->tag, frame, &sp);
  writeRegisterBySize(state, FRAME_POINTER, BITS == 32 ? 1 : 2, saved);
  writeStackPointer(state, *delegate->tag, sp);
  state->eip += operands->instruction->length();
}

template <Kind KIND, std::uint32_t BITS = 32, typename Operands>
void frame(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  if (KIND == ENTER) {
    enter(delegate, operands);
  } else {
    leave<BITS>(delegate, operands);
  }
}

}  // namespace procedureframe
