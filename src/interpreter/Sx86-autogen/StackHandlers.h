// The stack handlers: PUSH and POP of registers, immediates and memory, PUSHA, POPA,
// PUSHF and POPF, one template over the operation, the operand's form, its size (0: chosen
// by the effective operand size) and the plain or _unusual variant. The generated
// definitions of tools/x86desc/families/stack.py instantiate it.
//
// Pushes write memory before the stack pointer, and a pop's new stack pointer is stored
// after the instruction's last access, so a faulting access leaves ESP as it was.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"

namespace stack {

enum Operation : std::uint32_t {
  PUSH,        // the operand's value
  PUSH_BYTE,   // the immediate byte sign-extended to the operand size
  POP,         // into the operand
  PUSH_ALL,    // PUSHA, PUSHAD
  POP_ALL,     // POPA, POPAD
  PUSH_FLAGS,  // PUSHF, PUSHFD
  POP_FLAGS,   // POPF, POPFD
};

enum Form : std::uint32_t {
  REGISTER,  // a register from the opcode, the stack pointer, or an immediate
  MODRM,     // the ModRM operand, register or memory
  NO_OPERAND,
};

// Bits of the EFLAGS images PUSHF shows and POPF takes.
constexpr std::uint32_t PUSHED_FLAGS_32 = 0x00FCFFFF;  // VM and RF read as 0
constexpr std::uint32_t POPPED_VALUE = 0xFFE7FFFF;     // VM and RF never taken
constexpr std::uint32_t POPPED_FLAGS_32 = 0xFFFDCFFF;  // not VM, IOPL or their like
constexpr std::uint32_t POPPED_FLAGS_16 = 0x0000CFFF;

constexpr std::uint32_t STACK_POINTER = 4;

inline void push(X86OperandHandler* operands, std::uint32_t bits, std::uint32_t value) {
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  if (bits == 32) {
    stackPush32(access, operands->registers, *operands->tagWord, value);
  } else {
    stackPush16(access, operands->registers, *operands->tagWord, value);
  }
}

inline std::uint32_t pop(X86OperandHandler* operands, std::uint32_t bits, std::uint32_t* newSP) {
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  return bits == 32 ? stackPop32(access, operands->registers, *operands->tagWord, newSP)
                    : stackPop16(access, operands->registers, *operands->tagWord, newSP);
}

// PUSHA and POPA: the eight registers from EAX at the highest slot to EDI at the lowest,
// below the stack pointer SP0 at SS:SP0 - 8 slots. PUSHA stores ESP as it was; POPA writes
// each register once its slot is read and skips ESP's. Both go from the lowest slot up, so
// a PUSHA that runs off the bottom of the stack faults at its first store and leaves
// nothing behind, as x86 does. The slots' addresses are 32-bit sums, whatever the stack's
// size; ESP moves by 8 slots at the end.
inline void transferAll(X86OperandHandler* operands, std::uint32_t bits, bool pushing) {
  DelegateState* state = operands->registers;
  std::uint64_t tag = *operands->tagWord;
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  std::uint32_t size = sizeCode(bits), bytes = bits / 8;
  std::uint32_t sp = readStackPointer(state, tag);
  std::uint32_t top = addSegmentBase(state, tag, sp, X86_SS);
  for (std::uint32_t n = 8; n-- > 0;) {
    std::uint32_t at = top - bytes * (n + 1);
    if (pushing) {
      writeSubjectMemoryBySize(access, at, size, readRegisterBySize(state, n, size));
    } else if (n != STACK_POINTER) {
      writeRegisterBySize(state, n, size,
                          static_cast<std::uint32_t>(readSubjectMemoryBySize(access, at + 8 * bytes, size)));
    }
  }
  writeStackPointer(state, tag, pushing ? sp - 8 * bytes : sp + 8 * bytes);
}

// POP into the ModRM operand or an opcode register. The stack pointer is stored before a
// register is written, so that POP ESP leaves the popped value in ESP (whole at 32 bits,
// its low half at 16). A memory operand is written before the stack pointer is stored; one
// based on ESP is addressed with ESP already past the popped item.
template <Form FORM, std::uint32_t SIZE, bool UNUSUAL, typename Operands>
void popInto(Operands* operands) {
  DelegateState* state = operands->registers;
  std::uint64_t tag = *operands->tagWord;
  std::uint32_t newSP = 0;
  std::uint32_t value = pop(operands, SIZE, &newSP);
  if constexpr (FORM == MODRM) {
    if (operands->decode() == MODRM_MEMORY) {
      std::uint32_t offset = operands->address;
      if (operands->instruction->addressSize == X86_ADDRESS_SIZE_32 &&
          operands->instruction->baseRegister == STACK_POINTER)
        offset += SIZE / 8;
      std::uint32_t address = operands->template linearOf<UNUSUAL>(offset);
      writeSubjectMemoryBySize(operands->instruction->reader->lastAccess, address, sizeCode(SIZE), value);
      writeStackPointer(state, tag, newSP);
      return;
    }
  }
  writeStackPointer(state, tag, newSP);
  operands->setValue(value);
}

template <Operation OPERATION, Form FORM, std::uint32_t SIZE, bool UNUSUAL, typename Operands>
void handle(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  std::uint32_t bits = SIZE != 0 ? SIZE : (operands->wideOperands() ? 32 : 16);
  if constexpr (OPERATION == PUSH) {
    push(operands, bits, static_cast<std::uint32_t>(UNUSUAL ? operands->getValueUnusual() : operands->getValue()));
  } else if constexpr (OPERATION == PUSH_BYTE) {
    std::uint32_t byte = static_cast<std::uint32_t>(operands->getValue());
    push(operands, bits, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(byte))));
  } else if constexpr (OPERATION == POP) {
    popInto<FORM, SIZE, UNUSUAL>(operands);
  } else if constexpr (OPERATION == PUSH_ALL || OPERATION == POP_ALL) {
    transferAll(operands, bits, OPERATION == PUSH_ALL);
  } else if constexpr (OPERATION == PUSH_FLAGS) {
    std::uint32_t image = packEflags(delegate->state->registers, *delegate->tag, bits);
    push(operands, bits, bits == 32 ? image & PUSHED_FLAGS_32 : image);
  } else if constexpr (OPERATION == POP_FLAGS) {
    std::uint32_t newSP = 0;
    std::uint32_t value = pop(operands, bits, &newSP) & POPPED_VALUE;
    unpackEflags(delegate->state->registers, delegate->tag, value, bits == 32 ? POPPED_FLAGS_32 : POPPED_FLAGS_16);
    writeStackPointer(delegate->state, *delegate->tag, newSP);
  }
  delegate->state->eip += operands->instruction->length();
}

}  // namespace stack
