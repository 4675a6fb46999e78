#pragma once

class ThreadContext;

// Substitute routines that the hand-written builders plant. Translated code calls them on the
// thread context at the end of the block, with EIP and the tag words set as the builder
// chose.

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
// the quadword loaded into EDX:EAX; ZF set to the outcome.
void subst_Cmpxchg8b(ThreadContext* context);
