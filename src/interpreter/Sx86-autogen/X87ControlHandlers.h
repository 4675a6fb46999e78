// The x87 control instructions: the control, status and tag words, the environment and
// the whole state (FLDCW to FRSTOR), FFREE and FFREEP, FRNDINT, FNINIT, FDECSTP, FINCSTP and
// FNOP, one template over the operation. The images use the 32-bit layouts whatever the
// operand size; their pointer slots are zeros (the last instruction and operand are not
// kept). Handlers may leave by a subject fault or a serviced signal: what they wrote
// before it stays written, and nothing held here has a destructor.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X87HandlerAccess.h"
#include "interpreter/Sx86/SubjectMemory.h"
#include "softFloat/SoftFloatComparisons.h"
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/SoftFloatRemainder.h"
#include "subjectMachineStateManager/Sx86/X87EnvironmentImage.h"
#include "utilities/common/HostMath.h"

namespace x87control {

using namespace x87handlers;

enum ControlOperation : std::uint32_t {
  LOAD_CONTROL_WORD,   // FLDCW
  STORE_CONTROL_WORD,  // FNSTCW
  STORE_STATUS_WORD,   // FNSTSW m16, FNSTSW AX
  LOAD_ENVIRONMENT,    // FLDENV
  STORE_ENVIRONMENT,   // FNSTENV
  SAVE_STATE,          // FNSAVE
  RESTORE_STATE,       // FRSTOR
  FREE_REGISTER,       // FFREE
  FREE_REGISTER_POP,   // FFREEP
  ROUND_TO_INTEGER,    // FRNDINT
  INITIALISE,          // FNINIT
  DECREMENT_TOP,       // FDECSTP
  INCREMENT_TOP,       // FINCSTP
  NO_OPERATION,        // FNOP
};

constexpr std::uint32_t REGISTER_IMAGE_BYTES = 10;

// The status word: "fpIE" (bits 0-15), the stack fault (6), C0 (8), C1 (9), C2 (10), TOP
// (11-13) and C3 (14). No other exception is reported.
inline std::uint32_t statusWord(const Delegate* delegate) {
  std::uint32_t word = readWord(delegate, REG_FPIE) & 0xFFFF;
  if ((*delegate->tag & X86CompatibilityTag::X87_STACK_FAULT) != 0) word |= 1u << 6;
  word |= (readWord(delegate, REG_FPC0) & 1) << 8;
  word |= (readWord(delegate, REG_FPC1) & 1) << 9;
  word |= (readWord(delegate, REG_FPC2) & 1) << 10;
  word |= topRegister(delegate) << 11;
  word |= (readWord(delegate, REG_FPC3) & 1) << 14;
  return word;
}

// Tags of a register: 0 valid, 1 zero, 2 special, 3 empty.
enum RegisterTag : std::uint32_t { TAG_VALID = 0, TAG_ZERO = 1, TAG_SPECIAL = 2, TAG_EMPTY = 3 };

inline std::uint32_t tagOf(const Delegate* delegate, std::uint32_t p) {
  if ((*delegate->tag & x87::validBit(p)) == 0) return TAG_EMPTY;
  if (extendedMode(delegate)) return x87TagOf(x87::readExtended(delegate->state->registers, x87::extendedSlot(p)));
  return x87TagOfDouble(x87::readDouble(delegate->state->registers, x87::doubleSlot(p)));
}

inline std::uint32_t tagWord(const Delegate* delegate) {
  std::uint32_t word = 0;
  for (std::uint32_t p = 0; p < 8; ++p) word |= tagOf(delegate, p) << (2 * p);
  return word;
}

// The 28-byte environment (writeX87Environment).
inline void storeEnvironment(Delegate* delegate, X86OperandHandler* operands, std::uint32_t address) {
  writeX87Environment(readWord(delegate, REG_FPCW), statusWord(delegate), tagWord(delegate),
                      [&](std::uint32_t offset, std::uint32_t word) {
                        writeSubjectMemory32(accessRecord(operands), address + offset, word);
                      });
}

// FNSAVE: the environment, ST(0) to ST(7) as 80-bit images whether valid or not, then FNINIT.
inline void saveState(Delegate* delegate, X86OperandHandler* operands) {
  X86InterpreterCommon* machine = delegate->interpreter;
  std::uint32_t address = operands->getAddress();
  storeEnvironment(delegate, operands, address);
  for (std::uint32_t k = 0; k < 8; ++k) {
    std::uint32_t p = x87::physical(*delegate->tag, k);
    std::uint32_t image = address + X87_ENVIRONMENT_BYTES + REGISTER_IMAGE_BYTES * k;
    if (extendedMode(delegate)) {
      machine->writeExtendedToMemory(image, x87::readExtended(delegate->state->registers, x87::extendedSlot(p)),
                                     RegisterID(0));
    } else {
      machine->storeResultFP(image, x87::readDouble(delegate->state->registers, x87::doubleSlot(p)), 63, RegisterID(0));
    }
  }
  machine->initialiseX87();
}

// FRSTOR: the environment, then the images into the slots of the live mode (rounded to
// nearest doubles in double mode, where no exact integer is kept beside them); the valid
// bits come from the image's tag word alone.
inline void restoreState(Delegate* delegate, X86OperandHandler* operands) {
  X86InterpreterCommon* machine = delegate->interpreter;
  std::uint32_t address = operands->getAddress();
  machine->loadX87Environment32(address);
  *delegate->tag &= ~x87::SHADOW_MASK;
  for (std::uint32_t k = 0; k < 8; ++k) {
    std::uint32_t image = address + X87_ENVIRONMENT_BYTES + REGISTER_IMAGE_BYTES * k;
    floatx80 value;
    value.low = readSubjectMemory64(accessRecord(operands), image);
    value.high = std::uint16_t(readSubjectMemory16(accessRecord(operands), image + 8));
    std::uint32_t p = x87::physical(*delegate->tag, k);
    if (extendedMode(delegate)) {
      x87::writeExtended(delegate->state->registers, x87::extendedSlot(p), value);
    } else {
      SoftFloatStatus nearest = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
      x87::writeDouble(delegate->state->registers, x87::doubleSlot(p),
                       x87::doubleOfBits(floatx80_to_float64(value, &nearest)));
    }
  }
}

// FRNDINT: ST(0) rounded by the rounding control, its valid state kept and its shadow
// dropped; the 80-bit body records an inexact result in "fpPE".
inline void roundToInteger(Delegate* delegate) {
  std::uint32_t p = topRegister(delegate);
  if (extendedMode(delegate)) {
    floatx80 value = topExtended(delegate);
    SoftFloatStatus status = {0, 0, (readWord(delegate, REG_FPCW) >> ROUNDING_CONTROL_SHIFT) & 3, softFloatPrecision64};
    floatx80 rounded = floatx80_round_to_int(value, &status);
    if (!floatx80_eq(value, rounded, &status)) writeWord(delegate, REG_FPPE, 1);
    *delegate->tag &= ~x87::shadowBit(p);
    x87::writeExtended(delegate->state->registers, x87::extendedSlot(p), rounded);
  } else {
    X86InterpreterCommon* machine = delegate->interpreter;
    machine->writeDoubleRegister(x87::doubleSlot(p), machine->x87RoundD(topDouble(delegate)));
  }
}

template <ControlOperation OPERATION>
void control(Delegate* delegate, X86OperandHandler* operands, bool unusual = false) {
  X86InterpreterCommon* machine = delegate->interpreter;
  if constexpr (OPERATION == LOAD_CONTROL_WORD) {
    // The word is read in the segment an override names, like the other memory forms that
    // run under a prefix.
    std::uint32_t control = readSubjectMemory16(accessRecord(operands), operands->getAddressUnusual());
    writeWord(delegate, REG_FPCW, control);
    setFpuRM((readWord(delegate, REG_FPCW) >> ROUNDING_CONTROL_SHIFT) & 3);
  } else if constexpr (OPERATION == STORE_CONTROL_WORD || OPERATION == STORE_STATUS_WORD) {
    std::uint32_t word = OPERATION == STORE_CONTROL_WORD ? readWord(delegate, REG_FPCW) : statusWord(delegate);
    if (unusual) {
      operands->setValueUnusual(word & 0xFFFF);
    } else {
      operands->setValue(word & 0xFFFF);
    }
  } else if constexpr (OPERATION == LOAD_ENVIRONMENT) {
    machine->loadX87Environment32(operands->getAddress());
  } else if constexpr (OPERATION == STORE_ENVIRONMENT) {
    storeEnvironment(delegate, operands, operands->getAddress());
  } else if constexpr (OPERATION == SAVE_STATE) {
    saveState(delegate, operands);
  } else if constexpr (OPERATION == RESTORE_STATE) {
    restoreState(delegate, operands);
  } else if constexpr (OPERATION == FREE_REGISTER || OPERATION == FREE_REGISTER_POP) {
    *delegate->tag &= ~x87::validBit(x87::physical(*delegate->tag, operands->instruction->modRMByte() & 7));
    if (OPERATION == FREE_REGISTER_POP) {
      // The pop frees ST(0) too, without the stack-fault test of a pop that reads it.
      *delegate->tag &= ~x87::validBit(x87::physical(*delegate->tag, 0));
      machine->incrementX87StackTop();
    }
    machine->leaveExtendedModeIfStackEmpty();
  } else if constexpr (OPERATION == ROUND_TO_INTEGER) {
    roundToInteger(delegate);
  } else if constexpr (OPERATION == INITIALISE) {
    machine->initialiseX87();
  } else if constexpr (OPERATION == DECREMENT_TOP || OPERATION == INCREMENT_TOP) {
    if (OPERATION == DECREMENT_TOP) {
      machine->decrementX87StackTop();
    } else {
      machine->incrementX87StackTop();
    }
    // C1 is cleared, as the architecture defines; C0, C2 and C3, which it leaves undefined,
    // are cleared as well, as the processors and the platform do.
    machine->setX87ConditionCodes(0, 0, 0, 0);
  }
  advance(operands);
}

}  // namespace x87control
