#pragma once

class ThreadContext;

// The run-time routines of the SSE state and the byte-masked store, planted at the end of
// their blocks with the XMM registers joined.

// FXSAVE: the 512-byte area at temp1 (16-byte aligned, checked by the block before): the
// control word, the status word from the condition codes, TOP (temp2) and the stack-fault
// bit of the thread's tag, the abridged tag word from the valid mask (fptag), MXCSR and its
// mask when SSE is on, ST(0)-ST(7) as 80-bit values and the XMM registers when SSE is on.
// The x87 unit is left as it was.
void subst_Fxsave(ThreadContext* context);
// FXRSTOR's registers from the area at temp1 (aligned and its MXCSR checked by the block
// before, which also loaded the control word, MXCSR, the condition codes, TOP and SF):
// the tag word from the abridged tag, ST(0)-ST(7) into physical registers (TOP + i) mod 8
// in the model of the thread's tag, and the XMM registers when SSE is on.
void subst_Fxrstor(ThreadContext* context);
// MASKMOVDQU: the bytes of XMM temp2 whose byte of XMM temp3 has its top bit set, to
// temp4 + their index, in ascending order; no other byte is read or written.
void subst_Maskmovdqu(ThreadContext* context);
