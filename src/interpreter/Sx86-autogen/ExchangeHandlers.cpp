/*
 * Carries out the 64-bit compare and exchange, choosing by the operand's alignment between one
 * atomic operation and plain accesses inside the locked section.
 */
#include "interpreter/Sx86-autogen/ExchangeHandlers.h"

#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace exchangefamily {

void compareExchange8Bytes(X86VoskInterpreterDelegate* delegate, LastAccessRecord* access, std::uint32_t address) {
  ThreadContext* registers = delegate->state->registers;
  X86InterpreterCommon* interpreter = delegate->interpreter;
  std::uint64_t expected = (std::uint64_t{readRegisterFileWord(registers, EDX)} << 32) | readRegisterFileWord(registers, EAX);
  std::uint64_t replacement =
      (std::uint64_t{readRegisterFileWord(registers, ECX)} << 32) | readRegisterFileWord(registers, EBX);
  std::uint64_t old = 0;
  bool equal;
  // An address ending in 4 leaves 4 here and takes the locked section.
  if ((address & 7) == 0) {
    equal = interpreter->atomicCompareExchange64(address, expected, replacement, &old);
  } else {
    // The section must span both the read and the write, so that no other locked update comes
    // between them.
    interpreter->enterLockedSection();
    old = readSubjectMemory64(access, address);
    equal = old == expected;
    // x86 writes the operand whether it matches or not: a page the subject may only read
    // faults either way.
    writeSubjectMemory64(access, address, equal ? replacement : old);
    interpreter->leaveLockedSection();
  }
  // The registers change only after the memory access, so a fault there leaves EDX:EAX intact.
  if (!equal) {
    writeRegisterFileWord(registers, EAX, static_cast<std::uint32_t>(old));
    writeRegisterFileWord(registers, EDX, static_cast<std::uint32_t>(old >> 32));
  }
  writeRegisterFileWord(registers, REG_ZF, equal ? 1 : 0);
}

}  // namespace exchangefamily
