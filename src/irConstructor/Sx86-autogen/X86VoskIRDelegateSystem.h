// The system instructions of the IR delegate: INT and its kin, IRET, the port
// instructions, the table-register and machine-status stores, LSL and the instructions user
// code may not run. The generated builder definitions (irfamilies/system.py) call these
// with the delegate and the instruction's operand handler.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"

namespace irsystem {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;

// The general-protection fault of an instruction user code may not run: temp1 := its start
// address, the instruction-start mark set, subst_CPLViolation planted.
void cplViolation(Delegate* delegate, Operands* handler);
// INT imm8: 0x80 the system call, 3 the breakpoint trap, 4 the overflow trap (their gates
// are open to user code), any other vector the general-protection fault.
void interrupt(Delegate* delegate, Operands* handler);
// INT3 and INT1: temp1 := 3 or 1, temp2 := the instruction's address, subst_Trap planted.
void trap(Delegate* delegate, Operands* handler, std::uint32_t kind);
// INTO: temp1 := OF, temp2 := the instruction's address, subst_Into planted.
void overflowTrap(Delegate* delegate, Operands* handler);
// IRET: always the first instruction of its block; pops EIP, CS and EFLAGS and ends the
// block at the popped address with the segment state and the direction flag settled from
// the thread.
void interruptReturn(Delegate* delegate, Operands* handler);
// SGDT and SIDT: an empty table (limit 0 at base 0); a register operand is illegal.
void storeEmptyTable(Delegate* delegate, Operands* handler);
// SLDT, STR and SMSW: 0, into the whole register of the form or 16 bits of memory.
void storeZero(Delegate* delegate, Operands* handler);
// LSL Gv,Ew: the flags rectified, temp1 := the G register, temp2 := the selector, temp3 :=
// the size code (2 word, 1 doubleword), subst_loadSegmentLimit planted.
void loadSegmentLimit(Delegate* delegate, Operands* handler, std::uint32_t sizeCode);

// The 16-bit selector of a ModRM operand in descriptor `index`: a register's low half or 16
// bits at the segment-based address, at either operand size.
Expression* selectorOperand(Delegate* delegate, Operands* handler, std::uint32_t index);
// A constant of the block's IR.
Expression* constant(Delegate* delegate, std::uint32_t value);

}  // namespace irsystem
