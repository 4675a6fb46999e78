// ADD, ADC, SUB, SBB and CMP in every form: one template over the operation, the form,
// the operand size and plain or _unusual.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/IntegerOperandAccess.h"

namespace integerhandlers {

enum AdditiveOperation { ADDITIVE_ADD, ADDITIVE_ADC, ADDITIVE_SUB, ADDITIVE_SBB, ADDITIVE_CMP };

// Where the destination is: the E operand with a G source (E,G), the G register with an
// E source (G,E), the E operand with an immediate (E,I), the accumulator with an immediate.
enum AdditiveForm { FORM_EG, FORM_GE, FORM_EI, FORM_ACCUMULATOR };

template <AdditiveOperation OP>
constexpr bool carries() {
  return OP == ADDITIVE_ADC || OP == ADDITIVE_SBB;
}

// d op s with the carry c; only the low bits of the operand size are kept by the caller.
template <AdditiveOperation OP>
std::uint32_t additiveResult(std::uint32_t d, std::uint32_t s, std::uint32_t c) {
  switch (OP) {
    case ADDITIVE_ADD:
      return d + s;
    case ADDITIVE_ADC:
      return d + s + c;
    case ADDITIVE_SBB:
      return d - (s + c);
    default:
      return d - s;
  }
}

template <AdditiveOperation OP, std::uint32_t N>
void setAdditiveFlags(DelegateState* state, std::uint32_t c, std::uint32_t s, std::uint32_t d, std::uint32_t r) {
  switch (OP) {
    case ADDITIVE_ADD:
      X86VoskInterpreterDelegate::setAddFlags(state, N, s, d, r);
      break;
    case ADDITIVE_ADC:
      X86VoskInterpreterDelegate::setAdcFlags(state, N, c, s, d, r);
      break;
    case ADDITIVE_SBB:
      X86VoskInterpreterDelegate::setSbbFlags(state, N, c, s, d, r);
      break;
    default:
      X86VoskInterpreterDelegate::setSubFlags(state, N, s, d, r);
      break;
  }
}

// The destination's value and its store, by form.
template <AdditiveForm F, std::uint32_t N, bool UNUSUAL, typename Operands>
std::uint32_t readDestination(Operands* operands) {
  if constexpr (F == FORM_EG || F == FORM_EI) {
    return readE<N, UNUSUAL>(operands);
  } else if constexpr (F == FORM_GE) {
    return readRegister(operands->registers, operands->reg, N);
  } else {
    return readRegister(operands->registers, operands->regNumber, N);
  }
}

template <AdditiveForm F, std::uint32_t N, bool UNUSUAL, typename Operands>
void writeDestination(Operands* operands, std::uint32_t value) {
  if constexpr (F == FORM_EG || F == FORM_EI) {
    writeE<N, UNUSUAL>(operands, value);
  } else if constexpr (F == FORM_GE) {
    writeRegister(operands->registers, operands->reg, N, value);
  } else {
    writeRegister(operands->registers, operands->regNumber, N, value);
  }
}

// LOCK with the E operand as destination: a register stops the instruction; memory takes
// the operation (source plus carry for ADC and SBB) in one atomic update, and the flags
// come from the old and new memory values it delivers.
template <AdditiveOperation OP, std::uint32_t N, typename Operands>
void lockedAdditive(X86VoskInterpreterDelegate* delegate, Operands* operands, std::uint32_t c) {
  std::uint32_t s = static_cast<std::uint32_t>(operands->getValueUnusual());
  if (operands->form == MODRM_REGISTER) {
    delegate->stopBeforeInstruction();
    return;
  }
  std::uint32_t address = linearAddress<true>(operands, operands->address);
  X86AtomicOperation operation = OP == ADDITIVE_ADD || OP == ADDITIVE_ADC ? X86_ATOMIC_ADD : X86_ATOMIC_SUB;
  SubjectAddress old = 0;
  std::uint32_t result = delegate->interpreter->performAtomicOperation(operation, N, address, &old, s + c);
  setAdditiveFlags<OP, N>(delegate->state, c, s, old, result);
  advance(operands);
}

// The handler: carry in, source, destination, result stored (never by CMP), flags, EIP.
template <AdditiveOperation OP, AdditiveForm F, std::uint32_t N, bool UNUSUAL, typename Operands>
void additive(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  DelegateState* state = delegate->state;
  std::uint32_t c = carries<OP>() ? readFlag(state, REG_CF) : 0;
  if constexpr (UNUSUAL && OP != ADDITIVE_CMP && (F == FORM_EG || F == FORM_EI)) {
    if (locked(operands)) {
      lockedAdditive<OP, N>(delegate, operands, c);
      return;
    }
  }
  std::uint32_t s = static_cast<std::uint32_t>(UNUSUAL ? operands->getValueUnusual() : operands->getValue());
  std::uint32_t d = readDestination<F, N, UNUSUAL>(operands);
  std::uint32_t r = additiveResult<OP>(d, s, c);
  if (OP != ADDITIVE_CMP) writeDestination<F, N, UNUSUAL>(operands, r & maskOf(N));
  setAdditiveFlags<OP, N>(state, c, s, d, r);
  advance(operands);
}

}  // namespace integerhandlers
