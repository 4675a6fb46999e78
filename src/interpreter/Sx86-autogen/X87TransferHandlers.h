// The x87 loads and stores: the constants, FLD, FILD, FBLD, FST, FSTP, FIST, FISTP and
// FBSTP, one template over the operation. Every operation has a double body and an 80-bit
// body, chosen by the running tag; a load of data a double cannot hold switches the
// thread to 80-bit mode under the 64-bit-plus policy and completes there. Handlers may
// leave by a subject fault or a serviced signal: nothing held here has a destructor.
#pragma once

#include <cstdint>

#include "errorManager/jx/common/Report.h"
#include "interpreter/Sx86-autogen/X87HandlerAccess.h"
#include "interpreter/Sx86/SubjectMemory.h"
#include "softFloat/SoftFloatComparisons.h"
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/X87Constants.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"

namespace x87transfer {

using namespace x87handlers;

enum TransferOperation : std::uint32_t {
  LOAD_ONE,
  LOAD_L2T,
  LOAD_L2E,
  LOAD_PI,
  LOAD_LG2,
  LOAD_LN2,
  LOAD_ZERO,
  LOAD_REGISTER,      // FLD ST(i)
  LOAD_MEMORY,        // FLD m32/m64/m80, FILD m16/m32
  LOAD_INTEGER64,     // FILD m64
  LOAD_BCD,           // FBLD
  STORE,              // FST
  STORE_UNUSUAL,      // FST under a segment or repeat prefix
  STORE_POP,          // FSTP
  STORE_INTEGER,      // FIST
  STORE_INTEGER_POP,  // FISTP
  STORE_BCD_POP,      // FBSTP
};

// The constants of FLD1 to FLDZ in opcode order (D9 E8 to EE): the 80-bit value, which the
// rounding control rounds, and the double rounded to nearest.
struct X87Constant {
  X87Constant80 extended;
  std::uint64_t doubleBits;
};
constexpr X87Constant CONSTANTS[] = {
    {x87constants::ONE, 0x3FF0000000000000ULL},       {x87constants::LOG2_TEN, 0x400A934F0979A371ULL},
    {x87constants::LOG2_E, 0x3FF71547652B82FEULL},    {x87constants::PI, 0x400921FB54442D18ULL},
    {x87constants::LOG10_TWO, 0x3FD34413509F79FFULL}, {x87constants::LN_TWO, 0x3FE62E42FEFA39EFULL},
    {x87constants::ZERO, 0x0000000000000000ULL},
};

constexpr std::uint64_t INTEGER_INDEFINITE_64 = 0x8000000000000000ULL;
constexpr std::uint32_t BCD_BYTES = 10;
constexpr std::uint64_t BCD_LIMIT = 1000000000000000000ULL;  // 10^18: 18 digits hold less

// Double mode to 80-bit mode: the stack is widened and the instruction's address counted
// as a block start is, so that the code from here on can be translated for the new mode.
inline void switchToExtendedMode(Delegate* delegate) {
  X86InterpreterCommon* machine = delegate->interpreter;
  machine->convertX87StackToExtended();
  machine->countInterpretedAddress(machine->instructionStart);
}

// C1 after the push of FLD and FILD: clear, or set with "fpIE" on a stack overflow.
inline void recordPush(Delegate* delegate, bool pushed) {
  writeWord(delegate, REG_FPC1, pushed ? 0 : 1);
  if (!pushed) writeWord(delegate, REG_FPIE, 1);
}

// The operand converted by its class, pushed in the live mode.
inline void loadConverted(Delegate* delegate, X86OperandHandler* operands) {
  SoftFloatStatus status = statusRecord(delegate, true);
  std::uint8_t empty = 0;
  bool pushed;
  if (extendedMode(delegate)) {
    floatx80 value;
    operands->getExtended(&value, &status, &empty);
    pushed = delegate->interpreter->pushX87Extended(value);
  } else {
    double value;
    operands->getDouble(&value, &status, &empty);
    pushed = delegate->interpreter->pushX87Double(value);
  }
  recordPush(delegate, pushed);
}

// FILD m64: in double mode the integer keeps its exact shadow beside the rounded double.
inline void loadInteger64(Delegate* delegate, X86OperandHandler* operands) {
  if (!extendedMode(delegate)) {
    std::int64_t value = static_cast<std::int64_t>(operands->getValue());
    if (!isX87Precision64BitPlus() || X87_FILD_MODE != 1) {
      recordPush(delegate, delegate->interpreter->pushX87Integer(value));
      return;
    }
    switchToExtendedMode(delegate);
  }
  loadConverted(delegate, operands);
}

// FBLD: eighteen digits, any nibble counting with its value, and the sign of byte 9.
inline void loadBcd(Delegate* delegate, X86OperandHandler* operands) {
  if (!extendedMode(delegate) && isX87Precision64BitPlus()) switchToExtendedMode(delegate);
  std::uint32_t address = operands->getAddress();
  std::uint8_t bytes[BCD_BYTES];
  for (std::uint32_t k = 0; k < BCD_BYTES; ++k)
    bytes[k] = std::uint8_t(readSubjectMemory8(accessRecord(operands), address + k));
  std::uint64_t magnitude = 0;
  for (std::uint32_t k = BCD_BYTES - 1; k-- > 0;) magnitude = magnitude * 100 + (bytes[k] >> 4) * 10 + (bytes[k] & 15);
  // The sign goes on the converted magnitude, so that a negative zero stays negative.
  floatx80 value = int64_to_floatx80(std::int64_t(magnitude));
  if ((bytes[9] & 0x80) != 0) value.high |= 0x8000;
  if (extendedMode(delegate)) {
    delegate->interpreter->pushX87Extended(value);
  } else {
    SoftFloatStatus nearest = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
    delegate->interpreter->pushX87Double(x87::doubleOfBits(floatx80_to_float64(value, &nearest)));
  }
}

// FST and FSTP: ST(0), or the indefinite value of an empty ST(0), which then leaves a
// register destination as valid or empty as it was.
template <bool UNUSUAL>
void storeTop(Delegate* delegate, X86OperandHandler* operands) {
  SoftFloatStatus status = statusRecord(delegate, false);
  bool markValid = topValid(delegate);
  if (extendedMode(delegate)) {
    if (UNUSUAL) {
      operands->setExtendedUnusual(topExtended(delegate), &status, markValid);
    } else {
      operands->setExtended(topExtended(delegate), &status, markValid);
    }
  } else if (UNUSUAL) {
    operands->setDoubleUnusual(topDouble(delegate), &status, markValid);
  } else {
    // A register destination keeps the exact integer beside the value.
    const IntegerShadow shadow = shadowOf(delegate, topRegister(delegate));
    operands->setDouble(topDouble(delegate), &status, markValid);
    if (operands->instruction->modRMByte() >= 0xC0)
      giveShadow(delegate, x87::physical(*delegate->tag, stackIndex(operands)), shadow);
  }
}

inline void pop(Delegate* delegate) {
  if (extendedMode(delegate)) {
    delegate->interpreter->popX87Extended(false);
  } else {
    delegate->interpreter->popX87Double(false);
  }
}

// A double that rounds into the 16-bit or 32-bit range converts exactly; others saturate.
inline std::int64_t saturatingInteger(double value) {
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

inline bool notFinite(floatx80 value) { return (value.high & 0x7FFF) == 0x7FFF; }

// FIST and FISTP: ST(0) rounded by the rounding control into an integer of the operand's
// size, or the integer indefinite of that size.
inline void storeInteger(Delegate* delegate, X86OperandHandler* operands) {
  X86InterpreterCommon* machine = delegate->interpreter;
  std::uint32_t size = operands->getSize();
  std::uint64_t indefinite = 1ULL << ((size - 1) & 63);
  if (!extendedMode(delegate)) {
    double value = topDouble(delegate);
    if ((x87::bitsOfDouble(value) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL) {
      writeWord(delegate, REG_FPIE, 1);
      operands->setValue(indefinite);
      return;
    }
    // Rounded by the rounding control inside the host-call bracket: a signal that arrived
    // meanwhile is serviced here, before anything is stored.
    double rounded = machine->x87RoundD(value);
    std::int64_t integer = saturatingInteger(rounded);
    std::uint64_t stored = std::uint64_t(integer);
    std::uint32_t p = topRegister(delegate);
    if (size == 16) {
      if (integer < -32768 || integer > 32767) stored = indefinite;
    } else if (size == 32) {
      if (integer < INT32_MIN || integer > INT32_MAX) stored = indefinite;
    } else if (X87_FILD_MODE == 0 && (*delegate->tag & x87::shadowBit(p)) != 0) {
      stored = readRegister64(delegate->state->registers->registers, x87::shadowSlot(p));
    } else if (rounded > 9223372036854774784.0 || rounded < -9223372036854775808.0) {
      stored = INTEGER_INDEFINITE_64;
    }
    operands->setValue(stored);
    return;
  }
  SoftFloatStatus status = statusRecord(delegate, false);
  floatx80 value = topExtended(delegate);
  if (size == 32) {
    operands->setValue(std::uint32_t(floatx80_to_int32(value, &status)));
  } else if (size == 64) {
    if (notFinite(value) && value.low != 0) {
      writeWord(delegate, REG_FPIE, 1);
      operands->setValue(INTEGER_INDEFINITE_64);
    } else {
      // The range is that of the rounded integer: 2^63 - 0.5 rounded down still fits.
      operands->setValue(std::uint64_t(X86InterpreterCommon::extendedToInt64(value, &status)));
    }
  } else if (size == 16) {
    std::int32_t integer = floatx80_to_int32(value, &status);
    bool outside = integer != 0 && (integer < -32768 || integer > 32767);
    operands->setValue(notFinite(value) || outside ? indefinite : std::uint64_t(std::uint16_t(integer)));
  } else {
    reportInternalError("Unimplemented %d-bit case in storeFPToInteger\n", int(size));
  }
  keepAccumulatedFlags(delegate, status);
}

// FBSTP: ST(0) rounded by the rounding control into eighteen packed digits and the sign,
// or the packed-decimal indefinite when the rounded integer needs more.
inline void storeBcd(Delegate* delegate, X86OperandHandler* operands) {
  std::uint32_t address = operands->getAddress();
  SoftFloatStatus status = statusRecord(delegate, false);
  bool negative;
  std::int64_t integer;
  if (extendedMode(delegate)) {
    floatx80 value = topExtended(delegate);
    negative = (value.high & 0x8000) != 0;
    integer = X86InterpreterCommon::extendedToInt64(value, &status);
  } else {
    double value = topDouble(delegate);
    negative = (x87::bitsOfDouble(value) >> 63) != 0;
    integer = X86InterpreterCommon::doubleToInt64(value, &status);
  }
  std::uint8_t bytes[BCD_BYTES] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
  std::uint64_t magnitude = integer < 0 ? 0 - std::uint64_t(integer) : std::uint64_t(integer);
  if (magnitude < BCD_LIMIT) {
    for (std::uint32_t k = 0; k < BCD_BYTES - 1; ++k) {
      std::uint32_t low = std::uint32_t(magnitude % 10);
      magnitude /= 10;
      bytes[k] = std::uint8_t(((magnitude % 10) << 4) | low);
      magnitude /= 10;
    }
    bytes[9] = negative ? 0x80 : 0;
  }
  for (std::uint32_t k = 0; k < BCD_BYTES; ++k) writeSubjectMemory8(accessRecord(operands), address + k, bytes[k]);
  keepAccumulatedFlags(delegate, status);
}

template <TransferOperation OPERATION>
void transfer(Delegate* delegate, X86OperandHandler* operands) {
  X86InterpreterCommon* machine = delegate->interpreter;
  if constexpr (OPERATION <= LOAD_ZERO) {
    const X87Constant& constant = CONSTANTS[OPERATION];
    if (extendedMode(delegate)) {
      machine->pushX87Extended(x87ConstantRounded(constant.extended, statusRecord(delegate, false).roundingMode));
    } else {
      machine->pushX87Double(x87::doubleOfBits(constant.doubleBits));
    }
  } else if constexpr (OPERATION == LOAD_REGISTER) {
    SoftFloatStatus status = statusRecord(delegate, false);
    std::uint8_t empty = 0;
    if (extendedMode(delegate)) {
      floatx80 value;
      operands->getExtended(&value, &status, &empty);
      machine->pushX87Extended(value);
    } else {
      double value;
      const IntegerShadow shadow = shadowOf(delegate, x87::physical(*delegate->tag, stackIndex(operands)));
      operands->getDouble(&value, &status, &empty);
      if (machine->pushX87Double(value)) giveShadow(delegate, topRegister(delegate), shadow);
    }
  } else if constexpr (OPERATION == LOAD_MEMORY) {
    if (!extendedMode(delegate) && isX87Precision64BitPlus() && operands->getSize() == 80)
      switchToExtendedMode(delegate);
    loadConverted(delegate, operands);
  } else if constexpr (OPERATION == LOAD_INTEGER64) {
    loadInteger64(delegate, operands);
  } else if constexpr (OPERATION == LOAD_BCD) {
    loadBcd(delegate, operands);
  } else if constexpr (OPERATION == STORE) {
    storeTop<false>(delegate, operands);
  } else if constexpr (OPERATION == STORE_UNUSUAL) {
    storeTop<true>(delegate, operands);
  } else if constexpr (OPERATION == STORE_POP) {
    storeTop<false>(delegate, operands);
    pop(delegate);
  } else if constexpr (OPERATION == STORE_INTEGER) {
    storeInteger(delegate, operands);
  } else if constexpr (OPERATION == STORE_INTEGER_POP) {
    storeInteger(delegate, operands);
    *delegate->tag &= ~x87::shadowBit(topRegister(delegate));
    pop(delegate);
  } else {
    storeBcd(delegate, operands);
    pop(delegate);
  }
  advance(operands);
}

}  // namespace x87transfer
