// Near control transfers: the conditional jumps, JMP and CALL (relative and through a
// register or memory), RET and RET imm16, LOOP, LOOPE, LOOPNE and JCXZ. One template
// serves every handler of the family; the generated definitions name its instantiation.
//
// Every handler ends the block, whether the transfer is taken or not, and leaves the EIP
// word at the next offset to run. Memory is read and written before EIP or ESP: a
// faulting transfer leaves both as they were and can run again.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/ControlTransfer.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"

namespace neartransfer {


// What a handler of the family does, besides ending the block.
enum Kind : std::uint32_t {
  CONDITIONAL,  // Jcc: to the target when the condition holds
  JUMP,         // JMP relative or through its operand
  CALL,         // CALL relative or through its operand: the next offset pushed first
  RETURN,       // RET and RET imm16
  LOOP,         // LOOP, LOOPE, LOOPNE: the counter by the address size decremented
  JUMP_IF_CX,   // JCXZ/JECXZ
};

// What LOOPE and LOOPNE also ask of ZF.
enum LoopCondition : std::uint32_t { LOOP_ANY, LOOP_WHILE_EQUAL, LOOP_WHILE_NOT_EQUAL };

// The counter of LOOP and JCXZ: CX or ECX by the address size, whose codes are the size
// codes of the register accessors.
inline std::uint32_t counterSize(const X86OperandHandler::Record* record) { return record->addressSize; }

// The EIP word leaves at `eip` and the block ends.
inline void endBlockAt(X86VoskInterpreterDelegate* delegate, std::uint32_t eip) {
  delegate->state->eip = eip;
  *delegate->endOfBlockFlag = 1;
}

// The target of a relative transfer: the next offset plus the displacement, kept to 16
// bits under a 16-bit operand size.
inline std::uint32_t relativeTarget(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands,
                                    std::uint32_t displacement) {
  std::uint32_t target = delegate->state->eip + operands->instruction->length() + displacement;
  return operands->wideOperands() ? target : target & 0xFFFF;
}

// The return offset pushed by a near CALL, `bits` wide.
inline void pushReturn(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, std::uint32_t bits) {
  std::uint32_t next = delegate->state->eip + operands->instruction->length();
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  if (bits == 32) {
    stackPush32(access, delegate->state, *delegate->tag, next);
  } else {
    stackPush16(access, delegate->state, *delegate->tag, next & 0xFFFF);
  }
}

// A relative transfer of any kind but RETURN; CONDITION is a condition number, or
// controltransfer::ALWAYS. LOOP_KIND says what LOOPE and LOOPNE ask of ZF.
template <Kind KIND, std::uint32_t CONDITION = controltransfer::ALWAYS, LoopCondition LOOP_KIND = LOOP_ANY,
          typename Operands>
void relative(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  DelegateState* state = delegate->state;
  X86OperandHandler::Record* record = operands->instruction;
  std::uint32_t displacement = static_cast<std::uint32_t>(operands->getValue());
  std::uint32_t next = state->eip + record->length();
  std::uint32_t target = relativeTarget(delegate, operands, displacement);
  bool taken = true;
  if (KIND == CONDITIONAL) {
    taken = controltransfer::conditionHolds(state, CONDITION);
  } else if (KIND == CALL) {
    pushReturn(delegate, operands, operands->getSize() == 16 ? 16 : 32);
  } else if (KIND == LOOP) {
    std::uint32_t size = counterSize(record);
    std::uint32_t count = readRegisterBySize(state, x86operands::COUNTER, size) - 1;
    writeRegisterBySize(state, x86operands::COUNTER, size, count);
    if (size == X86_ADDRESS_SIZE_16) count &= 0xFFFF;
    bool zf = readRegisterFileWord(state->registers, REG_ZF) != 0;
    taken = count != 0 && (LOOP_KIND == LOOP_ANY || (LOOP_KIND == LOOP_WHILE_EQUAL) == zf);
  } else if (KIND == JUMP_IF_CX) {
    taken = readRegisterBySize(state, x86operands::COUNTER, counterSize(record)) == 0;
  }
  endBlockAt(delegate, taken ? target : next);
}

// JMP and CALL through a register or memory operand (FF /4, FF /2) of BITS bits. The
// target is read before anything is pushed: CALL through [ESP] goes where the stack's top
// pointed before the call.
template <Kind KIND, std::uint32_t BITS, bool UNUSUAL, typename Operands>
void indirect(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  std::uint32_t target = static_cast<std::uint32_t>(UNUSUAL ? operands->getValueUnusual() : operands->getValue());
  if (KIND == CALL) pushReturn(delegate, operands, BITS);
  endBlockAt(delegate, target);
}

// RET and RET imm16 (WITH_RELEASE): the pop follows the operand size; the stack pointer is
// written once, after the pop, with the release added.
template <bool WITH_RELEASE, typename Operands>
void nearReturn(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  DelegateState* state = delegate->state;
  std::uint32_t release = WITH_RELEASE ? static_cast<std::uint32_t>(operands->getValue()) : 0;
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  std::uint32_t sp = 0;
  std::uint32_t eip = operands->wideOperands() ? stackPop32(access, state, *delegate->tag, &sp)
                                               : stackPop16(access, state, *delegate->tag, &sp);
  writeStackPointer(state, *delegate->tag, sp + release);
  endBlockAt(delegate, eip);
}

}  // namespace neartransfer
