// Far CALL and JMP through a far pointer in the instruction (9A, EA) or in memory
// (FF /3, FF /5), and far RET (CB, CA): the handlers gather selector and offset and hand
// them to the delegate's far-transfer operations, which move the stack, load CS, set EIP
// and end the block. One template serves the family.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"

namespace fartransfer {

enum Kind : std::uint32_t { FAR_CALL, FAR_JUMP };

inline void transfer(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, Kind kind, std::uint32_t bits,
                     std::uint32_t selector, std::uint32_t offset) {
  if (kind == FAR_JUMP) {
    delegate->doLjmp(selector, offset);
  } else if (bits == 32) {
    delegate->doLcall32(operands, selector, offset);
  } else {
    delegate->doLcall16(operands, selector, offset);
  }
}

// 9A and EA: the offset (BITS wide, zero-extended), then the 16-bit selector, both taken
// from the instruction, so the return offset is the next instruction's.
template <Kind KIND, std::uint32_t BITS, typename Operands>
void direct(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  X86OperandHandler::Record* record = operands->instruction;
  std::uint32_t offset = BITS == 32 ? record->fetch32() : record->fetch16();
  std::uint32_t selector = record->fetch16();
  transfer(delegate, operands, KIND, BITS, selector, offset);
}

// FF /3 and FF /5: the pointer in memory, offset first, the selector after it, both in
// the operand's segment (the override's in the _unusual twins). A register operand is no
// far pointer: the instruction is left to the translator.
template <Kind KIND, std::uint32_t BITS, bool UNUSUAL, typename Operands>
void throughMemory(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  if (operands->decode() == MODRM_REGISTER) {
    delegate->stopBeforeInstruction();
    return;
  }
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  std::uint32_t at = operands->template linearOf<UNUSUAL>(operands->address);
  std::uint32_t offset = BITS == 32 ? readSubjectMemory32(access, at) : readSubjectMemory16(access, at);
  std::uint32_t selector =
      readSubjectMemory16(access, operands->template linearOf<UNUSUAL>(operands->address + BITS / 8));
  transfer(delegate, operands, KIND, BITS, selector, offset);
}

// CB and CA: RETF releases nothing, RETF imm16 its immediate.
template <bool WITH_RELEASE, typename Operands>
void farReturn(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  std::uint32_t release = WITH_RELEASE ? static_cast<std::uint32_t>(operands->getValue()) : 0;
  delegate->doLret(operands, release);
}

}  // namespace fartransfer
