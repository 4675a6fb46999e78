// The x87 loads onto the stack and stores from it: FLD, FILD, FBLD and the constants, FST,
// FSTP, FIST, FISTP and FBSTP to memory. In the double model the float forms, and the integer
// forms whose conversions the back end generates, are built inline; the others call the
// instruction's substitute routine, in either model. An 80-bit load under the 64BIT_PLUS
// precision switches the thread to the 80-bit model first. The generated builder
// definitions (irfamilies/x87memory.py, x87stack.py) call these.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"

namespace irx87 {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;

// FLD m32fp, m64fp, m80fp; FILD m16int, m32int.
void loadMemory(Delegate* delegate, Operands* handler);
// FILD m64int, with the exact integer kept beside its double.
void loadInteger64(Delegate* delegate, Operands* handler);
// FBLD m80bcd.
void loadDecimal(Delegate* delegate, Operands* handler);
// FLD1 ... FLDZ: the constant `index` of the x87 constant table, or substitute row `row`.
void loadConstant(Delegate* delegate, Operands* handler, std::uint32_t index, std::uint32_t row);
// FST and FSTP to m32fp, m64fp, m80fp.
void storeTop(Delegate* delegate, Operands* handler, bool pop);
// FIST and FISTP to m16int, m32int, m64int.
void storeInteger(Delegate* delegate, Operands* handler, bool pop);
// FBSTP m80bcd.
void storeDecimal(Delegate* delegate, Operands* handler);

}  // namespace irx87
