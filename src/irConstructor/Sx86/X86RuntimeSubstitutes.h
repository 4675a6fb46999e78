#pragma once

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class ThreadContext;

// Substitute routines that the hand-written builders plant. Translated code calls them on the
// thread context at the end of the block, with EIP and the tag words set as the builder
// chose.

// The state the call of a routine that accesses subject memory leaves in the thread
// context: the start of its instruction (EIP and the tag words), where a fault of one of
// its accesses is raised.
SubjectExecutionState routineInstructionState(ThreadContext* context);

// CPUID on the thread's registers; EIP already points past the instruction.
void subst_Cpuid(ThreadContext* context);
// The subject's illegal-instruction signal at the instruction EIP names; does not return.
void subst_IllegalInst(ThreadContext* context);
// The divisions: the divisor in temp1, the dividend AX (8-bit), DX:AX (16-bit), EDX:EAX
// (32-bit) or EAX alone (the NoHigh forms); quotient and remainder to AL and AH, AX and DX,
// or EAX and EDX. A zero divisor or a quotient out of range raises the subject's divide
// error at the instruction's start.
void subst_Div8(ThreadContext* context);
void subst_Idiv8(ThreadContext* context);
void subst_Div16(ThreadContext* context);
void subst_Idiv16(ThreadContext* context);
void subst_Div32(ThreadContext* context);
void subst_Idiv32(ThreadContext* context);
void subst_Div32NoHigh(ThreadContext* context);
void subst_Idiv32NoHigh(ThreadContext* context);
// CMPXCHG8B: EDX:EAX compared with the quadword at temp1; equal, ECX:EBX stored there, else
// the quadword loaded into EDX:EAX; ZF set to the outcome. Atomic at every address.
void subst_Cmpxchg8b(ThreadContext* context);

// The traps and faults of the system instructions, raised through the interpreter. A raise
// that returns (an interrupt already pending) restarts the thread's run loop at the
// instruction's EIP, so the interrupt is served and the instruction met again; the same
// holds for the divisions' divide error and the illegal instruction. The breakpoint trap of INT3 (temp1 3) or INT1 (temp1 1),
// EIP past the instruction and temp2 its address.
void subst_Trap(ThreadContext* context);
// INTO: the overflow trap when temp1 (OF) is 1, otherwise nothing.
void subst_Into(ThreadContext* context);
// BOUND: the bound-range fault at the instruction (temp4) unless temp2 <= temp1 <= temp3,
// signed.
void subst_Bound(ThreadContext* context);
// An instruction user code may not run: the general-protection fault at temp1.
void subst_CPLViolation(ThreadContext* context);
// RETF's check at its block's end: when temp3 is 1 (a null CS item, refused with nothing
// changed) the general-protection fault at the instruction (temp4), otherwise nothing.
void subst_FarReturnCheck(ThreadContext* context);
// A segment-register load's check at its block's end: temp3 the trap of a refused load
// (nothing changed), raised at the instruction (temp4) as the platform raises it, SIGSEGV for
// the general-protection fault and SIGBUS for the not-present and stack faults; 0 nothing.
void subst_SegmentLoadCheck(ThreadContext* context);
// A far JMP's or CALL's check at its block's end: when temp3 is 1 (a null selector, refused
// with nothing changed) the general-protection fault at the instruction (temp4) as the
// platform raises it (SI_KERNEL), otherwise nothing.
void subst_FarTransferCheck(ThreadContext* context);

// The segment queries, on the thread's segment state through the interpreter's routines.
// LAR: temp1 the privilege level, temp2 the selector, the low byte of temp3 the destination
// register, temp4 the size code (2 its low 16 bits, else all of it); ZF tells whether the
// access rights were written.
void subst_loadSegmentAccessRights(ThreadContext* context);
// VERR and VERW: temp1 the privilege level, temp2 the selector, temp3 non-zero for VERW; ZF.
void subst_verifySegmentAccess(ThreadContext* context);
// LSL: the low byte of temp1 the destination register, temp2 the selector, temp3 the size
// code; the limit written and ZF 1, or ZF 0 and the destination kept.
void subst_loadSegmentLimit(ThreadContext* context);
