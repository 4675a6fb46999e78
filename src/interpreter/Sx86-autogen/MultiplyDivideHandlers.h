// MUL, IMUL in its one-, two- and three-operand forms, DIV and IDIV: one template over the
// operation, the form, the operand size and plain or _unusual, with the shared multiply
// and divide routines. A multiplication writes CF and OF only; a division writes no flag.
#pragma once

#include <cstdint>

#include "errorManager/jx/common/Report.h"
#include "interpreter/Sx86-autogen/IntegerOperandAccess.h"

// MUL of the accumulator by `source`: AX, DX:AX or EDX:EAX, and CF = OF = 1 when the high
// half is not zero.
void multiplyUnsigned8(DelegateState* state, std::uint32_t source);
void multiplyUnsigned16(DelegateState* state, std::uint32_t source);
void multiplyUnsigned32(DelegateState* state, std::uint32_t source);
// The signed product of the low 8, 16 or 32 bits of a and b; CF = OF = 1 when it does not
// fit the width as a signed number. No register is written.
std::int64_t multiplySigned8(DelegateState* state, std::uint32_t a, std::uint32_t b);
std::int64_t multiplySigned16(DelegateState* state, std::uint32_t a, std::uint32_t b);
std::int64_t multiplySigned32(DelegateState* state, std::uint32_t a, std::uint32_t b);

// The divide error of the instruction at `eip`: SIGFPE, trap 0, FPE_INTDIV, the fault
// address `eip`. Returns when the exception mechanism does not deliver it.
void raiseDivideError(ThreadContext* context, std::uint32_t eip, std::uint64_t runningTag);
// Raises it and gives 1 for a zero divisor, else gives 0.
std::uint32_t raiseDivideErrorIfZero(ThreadContext* context, std::uint32_t divisor, std::uint32_t eip,
                                     std::uint64_t runningTag);

// One DIV or IDIV of AX, DX:AX or EDX:EAX by `divisor`: quotient and remainder written,
// true. A zero divisor or a quotient that does not fit raises the divide error at the EIP
// of `state`; when that returns nothing has been written and the result is false, so
// the instruction is met again rather than completed.
bool divideUnsigned8(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor);
bool divideUnsigned16(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor);
bool divideUnsigned32(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor);
bool divideSigned8(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor);
bool divideSigned16(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor);
bool divideSigned32(ThreadContext* context, DelegateState* state, std::uint64_t runningTag, std::uint32_t divisor);

namespace integerhandlers {

// The one-operand forms on the accumulator (MUL, IMUL r/m), IMUL reg,r/m and IMUL
// reg,r/m,imm with an immediate of IMMEDIATE_BITS (8: sign-extended).
enum MultiplyForm { MULTIPLY_ACCUMULATOR, MULTIPLY_REGISTER, MULTIPLY_IMMEDIATE };

constexpr std::uint32_t EAX_NUMBER = 0, EDX_NUMBER = 2;

template <std::uint32_t N>
std::int64_t multiplySigned(DelegateState* state, std::uint32_t a, std::uint32_t b) {
  return N == 8    ? multiplySigned8(state, a, b)
         : N == 16 ? multiplySigned16(state, a, b)
                   : multiplySigned32(state, a, b);
}

template <bool SIGNED, MultiplyForm F, std::uint32_t N, std::uint32_t IMMEDIATE_BITS, bool UNUSUAL, typename Operands>
void multiply(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  DelegateState* state = delegate->state;
  std::uint32_t source = static_cast<std::uint32_t>(UNUSUAL ? operands->getValueUnusual() : operands->getValue());
  if constexpr (F == MULTIPLY_ACCUMULATOR && !SIGNED) {
    if (N == 8) {
      multiplyUnsigned8(state, source);
    } else if (N == 16) {
      multiplyUnsigned16(state, source);
    } else {
      multiplyUnsigned32(state, source);
    }
  } else if constexpr (F == MULTIPLY_ACCUMULATOR) {
    std::uint64_t product =
        static_cast<std::uint64_t>(multiplySigned<N>(state, readRegister(state, EAX_NUMBER, N), source));
    if (N == 8) {
      writeRegister(state, EAX_NUMBER, 16, static_cast<std::uint32_t>(product));
    } else {
      writeRegister(state, EAX_NUMBER, N, static_cast<std::uint32_t>(product));
      writeRegister(state, EDX_NUMBER, N, static_cast<std::uint32_t>(product >> N));
    }
  } else {
    std::uint32_t factor;
    if constexpr (F == MULTIPLY_REGISTER) {
      factor = readRegister(state, operands->reg, N);
    } else if constexpr (IMMEDIATE_BITS == 8) {
      factor = static_cast<std::uint32_t>(static_cast<std::int8_t>(operands->instruction->fetch8()));
    } else if constexpr (IMMEDIATE_BITS == 16) {
      factor = operands->instruction->fetch16();
    } else {
      factor = operands->instruction->fetch32();
    }
    std::int64_t product = multiplySigned<N>(state, factor, source);
    writeRegister(state, operands->reg, N, static_cast<std::uint32_t>(product));
  }
  advance(operands);
}

// DIV and IDIV at the operand's own width. The EIP moves on only when the quotient was
// written: a divide error that returns leaves the instruction to be met again.
template <bool SIGNED, bool UNUSUAL, typename Operands>
void divide(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  std::uint32_t width = operands->getSize();
  if (width != 8 && width != 16 && width != 32) {
    if (SIGNED) {
      reportInternalError(
          UNUSUAL ? "Unimplemented %d-bit case in interIdiv_unusual\n" : "Unimplemented %d-bit case in interIdiv\n",
          static_cast<int>(width));
    } else {
      reportInternalError(
          UNUSUAL ? "Unimplemented %d-bit case in interDiv_unusual\n" : "Unimplemented %d-bit case in interDiv\n",
          static_cast<int>(width));
    }
    return;
  }
  std::uint32_t divisor = static_cast<std::uint32_t>(UNUSUAL ? operands->getValueUnusual() : operands->getValue());
  ThreadContext* context = delegate->threadContext;
  DelegateState* state = delegate->state;
  std::uint64_t tag = *delegate->tag;
  bool done;
  if (width == 8) {
    done = SIGNED ? divideSigned8(context, state, tag, divisor) : divideUnsigned8(context, state, tag, divisor);
  } else if (width == 16) {
    done = SIGNED ? divideSigned16(context, state, tag, divisor) : divideUnsigned16(context, state, tag, divisor);
  } else {
    done = SIGNED ? divideSigned32(context, state, tag, divisor) : divideUnsigned32(context, state, tag, divisor);
  }
  if (done) advance(operands);
}

}  // namespace integerhandlers
