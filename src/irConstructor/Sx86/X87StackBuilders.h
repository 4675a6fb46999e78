// The x87 builders on stack registers expanded inline on host doubles: the two-operand
// arithmetic of ST(0) with ST(i) or memory and its pop forms, FLD ST(i), FXCH, FST and FSTP,
// FCHS and FABS. The stack is resolved at translation time. The memory forms go through
// their substitute routines in the 80-bit model and where a conversion is not generated
// yet; the other forms of the 80-bit model, and a stack fault before the indefinite value
// is generated, are left to the interpreter. The generated builder definitions
// (irfamilies/x87stack.py) call these.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"

namespace irx87 {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;

enum Arithmetic : std::uint32_t { ADD, SUBTRACT, MULTIPLY, DIVIDE };

// ST(0) op other (other op ST(0) when reversed) into ST(0), or into ST(i) for the forms
// whose destination is ST(i), then a pop for the P forms; other is ST(i) or memory.
void arithmetic(Delegate* delegate, Operands* handler, Arithmetic operation, bool reversed, bool pop);
// FLD ST(i): ST(i) pushed, C1 cleared.
void loadStackRegister(Delegate* delegate, Operands* handler);
// FXCH ST(i): ST(0) and ST(i) exchanged, C1 cleared.
void exchange(Delegate* delegate, Operands* handler);
// FST and FSTP: ST(0) into ST(i) or memory, then a pop for FSTP.
void storeStackRegister(Delegate* delegate, Operands* handler, bool pop);
// FCHS (negate) and FABS: ST(0) changed in sign, C1 cleared.
void changeSign(Delegate* delegate, Operands* handler, bool negate);

}  // namespace irx87
