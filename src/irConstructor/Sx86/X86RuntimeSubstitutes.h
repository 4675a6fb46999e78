#pragma once

class ThreadContext;

// Substitute routines that the hand-written builders plant. Translated code calls them on the
// thread context at the end of the block, with EIP and the tag words set as the builder
// chose.

// CPUID on the thread's registers; EIP already points past the instruction.
void subst_Cpuid(ThreadContext* context);
// The subject's illegal-instruction signal at the instruction EIP names; does not return.
void subst_IllegalInst(ThreadContext* context);
