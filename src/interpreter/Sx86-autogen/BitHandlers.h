// The bit family: BT, BTS, BTR and BTC with a register or immediate bit offset, over one
// body template per operand width and offset source, and BSF and BSR, one template over
// the scan direction, the operand size, the twin and the operand class.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/LogicHandlers.h"

namespace integerhandlers {

// The body of BT, BTS, BTR and BTC: the bit the offset names in the E operand goes to CF,
// and the operation is applied to it. A register operand takes the offset modulo its
// width. On memory the bit lies in the naturally aligned doubleword (word at 16 bits) that
// holds the byte the offset names: a register offset counts as a signed number of the
// operand's width, so it reaches below the operand too; an immediate offset stays within
// the operand, modulo its width. LOCK, which only BTS, BTR and BTC take, makes the memory
// update atomic and stops before a register operand.
template <std::uint32_t N, bool IMMEDIATE, typename Operands>
void bitTestBody(X86VoskInterpreterDelegate* delegate, X86BitTestOperation operation, bool unusual,
                 Operands* operands) {
  std::uint32_t given = firstValue<false>(operands);
  std::uint32_t old;
  std::uint32_t mask;
  if (operands->form == MODRM_REGISTER) {
    if (locked(operands)) {
      delegate->stopBeforeInstruction();
      return;
    }
    std::uint32_t number = operands->address & 0xFF;
    mask = 1u << (given & (N - 1));
    old = readRegister(operands->registers, number, N);
    if (operation != X86_BIT_TEST) {
      writeRegister(operands->registers, number, N, applyBitTestOperation(operation, old, mask));
    }
  } else {
    std::int32_t offset = IMMEDIATE ? static_cast<std::int32_t>(given & (N - 1))
                          : N == 32 ? static_cast<std::int32_t>(given)
                                    : static_cast<std::int16_t>(given);
    std::uint32_t base =
        unusual ? linearAddress<true>(operands, operands->address) : linearAddress<false>(operands, operands->address);
    std::uint32_t byte = base + static_cast<std::uint32_t>(offset >> 3);
    std::uint32_t unit = byte & ~(N / 8 - 1);
    mask = 1u << ((static_cast<std::uint32_t>(offset) & 7) + 8 * (byte - unit));
    if (locked(operands)) {
      old = static_cast<std::uint32_t>(delegate->interpreter->performAtomicBitTest(N, operation, unit, mask));
    } else {
      LastAccessRecord* access = accessRecord(operands);
      old = static_cast<std::uint32_t>(readSubjectMemoryBySize(access, unit, sizeCode(N)));
      if (operation != X86_BIT_TEST) {
        writeSubjectMemoryBySize(access, unit, sizeCode(N), applyBitTestOperation(operation, old, mask));
      }
    }
  }
  writeFlag(delegate->state, REG_CF, (old & mask) != 0 ? 1 : 0);
}

// BSF and BSR: the number of the lowest or highest set bit of the E operand goes to the G
// register and ZF is 0; a source of 0 keeps the register and sets ZF.
template <bool REVERSE, std::uint32_t N, bool UNUSUAL, typename Operands>
void bitScanInstruction(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  std::uint32_t source = firstValue<UNUSUAL>(operands) & maskOf(N);
  if (source != 0) {
    std::uint32_t index = REVERSE ? 31 - static_cast<std::uint32_t>(__builtin_clz(source))
                                  : static_cast<std::uint32_t>(__builtin_ctz(source));
    if (UNUSUAL) {
      operands->setValueUnusual(index);
    } else {
      writeRegister(operands->registers, operands->reg, N, index);
    }
  }
  writeFlag(delegate->state, REG_ZF, source == 0 ? 1 : 0);
  advance(operands);
}

}  // namespace integerhandlers
