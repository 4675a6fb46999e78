#pragma once

class ThreadContext;

// MASKMOVQ, planted at the end of its block: the bytes of MMX register temp2 whose byte of
// MMX register temp3 has its top bit set, to temp4 + their index, in ascending order; no
// other byte is read or written.
void subst_Maskmovq(ThreadContext* context);
