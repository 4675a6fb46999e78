// MUL and IMUL in their three shapes, DIV and IDIV. Multiplications are built inline.
// A division is built inline, planted as its substitute, or isolated in a block of its own,
// by FE_INT_DIVS_IN_SUBSTITUTES, FE_INT_DIVS_IN_OWN_BLOCK and what the block knows of the
// dividend's high half. An inline division that may fault (a zero divisor, a quotient that
// does not fit) writes its results only when it does not, records no flags, and ends the
// block with two exits: to the next instruction, or back to its own start under predicate
// 1, whose block plants the substitute that raises the divide error.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/operands/X86IROperandHandler.h"

namespace integerbuilders {

enum MultiplyForm : std::uint32_t {
  MULTIPLY_ACCUMULATOR,  // MUL and IMUL r/m: the accumulator by E into (E)DX:(E)AX or AX
  MULTIPLY_REGISTER,     // IMUL r, r/m
  MULTIPLY_IMMEDIATE,    // IMUL r, r/m, imm
};

// immediateBits: 8 (sign-extended), 16 or 32 for MULTIPLY_IMMEDIATE.
void multiply(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, bool isSigned, MultiplyForm form,
              std::uint32_t bits, std::uint32_t immediateBits);

// DIV (isSigned false) and IDIV of the E operand of `bits`.
void divide(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, bool isSigned, std::uint32_t bits);

}  // namespace integerbuilders
