// INC, DEC and NEG, of a register named by the opcode (INC and DEC) or of the E operand:
// one template over the operation, the form, the operand size and plain or _unusual.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/IntegerOperandAccess.h"

namespace integerhandlers {

enum UnaryOperation { UNARY_INC, UNARY_DEC, UNARY_NEG };

// The register of the opcode (the stack pointer's handlers included) or the E operand.
enum UnaryForm { FORM_REGISTER, FORM_E };

template <UnaryOperation OP>
std::uint32_t unaryResult(std::uint32_t x) {
  return OP == UNARY_INC ? x + 1 : OP == UNARY_DEC ? x - 1 : 0 - x;
}

// INC and DEC keep CF; NEG is 0 - x.
template <UnaryOperation OP, std::uint32_t N>
void setUnaryFlags(DelegateState* state, std::uint32_t x, std::uint32_t r) {
  if (OP == UNARY_INC) {
    X86VoskInterpreterDelegate::setIncFlags(state, N, x, r);
  } else if (OP == UNARY_DEC) {
    X86VoskInterpreterDelegate::setDecFlags(state, N, x, r);
  } else {
    X86VoskInterpreterDelegate::setSubFlags(state, N, x, 0, r);
  }
}

template <UnaryOperation OP, UnaryForm F, std::uint32_t N, bool UNUSUAL, typename Operands>
void unary(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  if constexpr (F == FORM_E) operands->decode();
  if constexpr (UNUSUAL) {
    if (locked(operands)) {
      // LOCK needs a memory operand: a register one is left to the translator.
      if constexpr (F == FORM_REGISTER) {
        delegate->stopBeforeInstruction();
        return;
      } else {
        if (operands->form == MODRM_REGISTER) {
          delegate->stopBeforeInstruction();
          return;
        }
        X86AtomicOperation operation = OP == UNARY_INC   ? X86_ATOMIC_ADD
                                       : OP == UNARY_DEC ? X86_ATOMIC_SUB
                                                         : X86_ATOMIC_NEG;
        SubjectAddress old = 0;
        std::uint32_t r = delegate->interpreter->performAtomicOperation(
            operation, N, linearAddress<true>(operands, operands->address), &old, OP == UNARY_NEG ? 0 : 1);
        setUnaryFlags<OP, N>(delegate->state, old, r);
        advance(operands);
        return;
      }
    }
  }
  std::uint32_t x;
  if constexpr (F == FORM_E) {
    x = readE<N, UNUSUAL>(operands);
  } else {
    x = static_cast<std::uint32_t>(operands->getValue());
  }
  std::uint32_t r = unaryResult<OP>(x);
  if constexpr (F == FORM_E) {
    writeE<N, UNUSUAL>(operands, r & maskOf(N));
  } else {
    operands->setValue(r & maskOf(N));
  }
  setUnaryFlags<OP, N>(delegate->state, x, r);
  advance(operands);
}

}  // namespace integerhandlers
