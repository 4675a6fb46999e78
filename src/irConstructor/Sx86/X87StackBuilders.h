// The x87 builders on stack registers expanded inline on host doubles: the two-operand
// arithmetic of ST(0) and ST(i) and its pop forms, FLD ST(i), FXCH, FST and FSTP ST(i),
// FCHS and FABS. The stack is resolved at translation time; a read of an empty register or
// a push onto a full one faults the stack, which the interpreter answers, and so do the
// 80-bit model and the memory forms for now: those instructions are left to it. The
// generated builder definitions (irfamilies/x87stack.py) call these.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"

namespace irx87 {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;

enum Arithmetic : std::uint32_t { ADD, SUBTRACT, MULTIPLY, DIVIDE };

// ST(0) op ST(i) (other op ST(0) when reversed) into ST(0), or into ST(i) for the forms
// whose destination is ST(i), then a pop for the P forms.
void arithmetic(Delegate* delegate, Operands* handler, Arithmetic operation, bool reversed, bool pop);
// FLD ST(i): ST(i) pushed, C1 cleared.
void loadStackRegister(Delegate* delegate, Operands* handler);
// FXCH ST(i): ST(0) and ST(i) exchanged, C1 cleared.
void exchange(Delegate* delegate, Operands* handler);
// FST and FSTP ST(i): ST(0) into ST(i), then a pop for FSTP.
void storeStackRegister(Delegate* delegate, Operands* handler, bool pop);
// FCHS (negate) and FABS: ST(0) changed in sign, C1 cleared.
void changeSign(Delegate* delegate, Operands* handler, bool negate);

}  // namespace irx87
