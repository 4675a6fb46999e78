// The flag instructions (CLC to SALC), the decimal and ASCII adjustments (DAA to AAD), the
// accumulator's sign extensions (CBW to CDQ), XLAT, the NOP and PREFETCH forms and UD2:
// one template over the operation and plain or _unusual. None writes a flag its
// instruction does not name.
#pragma once

#include <csignal>
#include <cstdint>

#include "interpreter/Sx86-autogen/MultiplyDivideHandlers.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace integerhandlers {

enum MiscellaneousOperation {
  MISC_CLC,
  MISC_STC,
  MISC_CMC,
  MISC_CLD,
  MISC_STD,
  MISC_SAHF,
  MISC_LAHF,
  MISC_SALC,
  MISC_DAA,
  MISC_DAS,
  MISC_AAA,
  MISC_AAS,
  MISC_AAM,
  MISC_AAD,
  MISC_CBW,
  MISC_CWDE,
  MISC_CWD,
  MISC_CDQ,
  MISC_XLAT,
  MISC_NOP,
  MISC_NOP_E,
  MISC_PREFETCH,
  MISC_UD2,
};

constexpr std::uint32_t AL_NUMBER = 0, AH_NUMBER = 4, BX_NUMBER = 3;

// ZF, SF and PF of the byte AL.
inline void setByteResultFlags(DelegateState* state, std::uint32_t al) {
  writeFlag(state, REG_ZF, (al & 0xFF) == 0);
  writeFlag(state, REG_SF, (al >> 7) & 1);
  writeFlag(state, REG_PF, X86VoskInterpreterDelegate::parityOf(al));
}

// DAA and DAS: AL adjusted after a packed-decimal addition or subtraction; OF kept.
template <bool SUBTRACT>
void decimalAdjust(DelegateState* state) {
  std::uint32_t al = readRegister(state, AL_NUMBER, 8);
  std::uint32_t oldCarry = readFlag(state, REG_CF);
  std::uint32_t r = al, borrow = 0, adjusted = 0;
  if (readFlag(state, REG_AF) != 0 || (al & 0x0F) > 9) {
    r = SUBTRACT ? al - 6 : al + 6;
    borrow = SUBTRACT && al < 6 ? 1 : 0;
    adjusted = 1;
  }
  std::uint32_t carry = borrow;
  if (oldCarry != 0 || al > 0x99) {
    r = SUBTRACT ? r - 0x60 : r + 0x60;
    carry = 1;
  }
  writeRegister(state, AL_NUMBER, 8, r & 0xFF);
  writeFlag(state, REG_AF, adjusted);
  writeFlag(state, REG_CF, carry);
  setByteResultFlags(state, r & 0xFF);
}

// AAA and AAS: AX adjusted after an unpacked-decimal addition or subtraction; only AF and
// CF written.
template <bool SUBTRACT>
void asciiAdjust(DelegateState* state) {
  std::uint32_t ax = readRegister(state, AL_NUMBER, 16);
  std::uint32_t adjusted = 0;
  if (readFlag(state, REG_AF) != 0 || (ax & 0x0F) > 9) {
    ax = SUBTRACT ? ax - 0x106 : ax + 0x106;
    adjusted = 1;
  }
  writeRegister(state, AL_NUMBER, 16, ax & 0xFF0F);
  writeFlag(state, REG_AF, adjusted);
  writeFlag(state, REG_CF, adjusted);
}

template <MiscellaneousOperation OP, bool UNUSUAL, typename Operands>
void miscellaneous(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  DelegateState* state = delegate->state;
  switch (OP) {
    case MISC_CLC:
    case MISC_STC:
      writeFlag(state, REG_CF, OP == MISC_STC);
      break;
    case MISC_CMC:
      writeFlag(state, REG_CF, readFlag(state, REG_CF) ^ 1);
      break;
    case MISC_CLD:
      *delegate->tag &= ~X86CompatibilityTag::DIRECTION;
      break;
    case MISC_STD:
      *delegate->tag |= X86CompatibilityTag::DIRECTION;
      break;
    case MISC_SAHF: {
      std::uint32_t ah = readRegister(state, AH_NUMBER, 8);
      writeFlag(state, REG_CF, ah & 1);
      writeFlag(state, REG_PF, (ah >> 2) & 1);
      writeFlag(state, REG_AF, (ah >> 4) & 1);
      writeFlag(state, REG_ZF, (ah >> 6) & 1);
      writeFlag(state, REG_SF, (ah >> 7) & 1);
      break;
    }
    case MISC_LAHF:
      writeRegister(state, AH_NUMBER, 8,
                    readFlag(state, REG_SF) << 7 | readFlag(state, REG_ZF) << 6 | readFlag(state, REG_AF) << 4 |
                        readFlag(state, REG_PF) << 2 | 2 | readFlag(state, REG_CF));
      break;
    case MISC_SALC:
      writeRegister(state, AL_NUMBER, 8, readFlag(state, REG_CF) != 0 ? 0xFF : 0);
      break;
    case MISC_DAA:
    case MISC_DAS:
      decimalAdjust<OP == MISC_DAS>(state);
      break;
    case MISC_AAA:
    case MISC_AAS:
      asciiAdjust<OP == MISC_AAS>(state);
      break;
    case MISC_AAM: {
      std::uint32_t base = static_cast<std::uint32_t>(operands->getValue()) & 0xFF;
      // A zero base is a divide error; met again unless delivered, the instruction writes nothing.
      if (raiseDivideErrorIfZero(delegate->threadContext, base, state->eip, *delegate->tag) != 0) return;
      std::uint32_t al = readRegister(state, AL_NUMBER, 8);
      writeRegister(state, AL_NUMBER, 16, (al / base) << 8 | (al % base));
      setByteResultFlags(state, al % base);
      break;
    }
    case MISC_AAD: {
      std::uint32_t base = static_cast<std::uint32_t>(operands->getValue()) & 0xFF;
      std::uint32_t al = (readRegister(state, AL_NUMBER, 8) + readRegister(state, AH_NUMBER, 8) * base) & 0xFF;
      writeRegister(state, AL_NUMBER, 16, al);
      setByteResultFlags(state, al);
      break;
    }
    case MISC_CBW:
      writeRegister(state, AL_NUMBER, 16,
                    static_cast<std::uint32_t>(static_cast<std::int8_t>(readRegister(state, AL_NUMBER, 8))));
      break;
    case MISC_CWDE:
      writeRegister(state, AL_NUMBER, 32,
                    static_cast<std::uint32_t>(static_cast<std::int16_t>(readRegister(state, AL_NUMBER, 16))));
      break;
    case MISC_CWD:
      writeRegister(state, EDX_NUMBER, 16, (readRegister(state, AL_NUMBER, 16) & 0x8000) != 0 ? 0xFFFF : 0);
      break;
    case MISC_CDQ:
      writeRegister(state, EDX_NUMBER, 32, (readRegister(state, AL_NUMBER, 32) & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0);
      break;
    case MISC_XLAT: {
      std::uint32_t table = operands->instruction->addressSize == X86_ADDRESS_SIZE_16
                                ? readRegister(state, BX_NUMBER, 16)
                                : readRegister(state, BX_NUMBER, 32);
      std::uint32_t address = linearAddress<UNUSUAL>(operands, table + readRegister(state, AL_NUMBER, 8));
      writeRegister(state, AL_NUMBER, 8,
                    static_cast<std::uint32_t>(readSubjectMemoryBySize(accessRecord(operands), address, sizeCode(8))));
      break;
    }
    case MISC_NOP:
      break;
    case MISC_NOP_E:
      // Decoded for its length only: no operand is read.
      operands->decode();
      break;
    case MISC_PREFETCH:
      // The address is formed, never accessed.
      if (UNUSUAL) {
        operands->getAddressUnusual();
      } else {
        operands->getAddress();
      }
      break;
    case MISC_UD2:
      // Delivered or not, the invalid opcode stays where it is.
      X86VoskInterpreterDelegate::raiseInvalidOpcode(delegate);
      return;
  }
  advance(operands);
}

}  // namespace integerhandlers
