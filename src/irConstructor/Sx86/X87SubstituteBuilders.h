// The x87 builders that carry their instruction out through a substitute routine: the
// transcendental, remainder, extract, scale, round, square-root and examine instructions on
// the top of the stack. The generated builder definitions (irfamilies/x87.py) call these with
// the delegate and the operand handler.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"

namespace irx87 {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;

// The routine of `parameter` (the set-up's row and pop bit) planted on a stack whose ST(0)
// to ST(reads - 1) hold values and, for a routine that pushes, whose slot below TOP is free.
// Otherwise the stack faults, which the interpreter answers: the instruction is left to it.
void plantOnStack(Delegate* delegate, Operands* handler, std::uint32_t parameter, std::uint32_t reads,
                  bool pushes);

// FPTAN and FSINCOS: the routine replaces ST(0) and pushes, or leaves the stack with C2 set
// for an operand out of range; the successor's TOP and valid bits are those the routine
// leaves. A stack that would fault is left to the interpreter.
void plantPushingFunction(Delegate* delegate, Operands* handler, std::uint32_t parameter);

// FXAM: a value's class through its routine; an empty register is classed here (C3 C2 C0
// = 1 0 1, C1 the sign its stale contents carry) in the double model, and left to the
// interpreter in the 80-bit one.
void examine(Delegate* delegate, Operands* handler);

}  // namespace irx87
