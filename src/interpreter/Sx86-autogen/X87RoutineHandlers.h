// The x87 instructions that one routine of the interpreter carries out on the register
// stack, and FWAIT.
#pragma once

#include "interpreter/Sx86-autogen/IntegerOperandAccess.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"

namespace x87routines {

// The routine of the x87 unit of the thread's interpreter, then EIP past the instruction.
template <void (X87Unit::*ROUTINE)()>
inline void run(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands) {
  (delegate->interpreter->*ROUTINE)();
  integerhandlers::advance(operands);
}

// x87 exceptions are recorded, never delivered, so none is ever pending for FWAIT.
inline void wait(X86OperandHandler* operands) { integerhandlers::advance(operands); }

}  // namespace x87routines
