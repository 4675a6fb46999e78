#pragma once

class ThreadContext;

// The MMX substitute library: one run-time routine per packed-integer MMX operation, of the
// form of the other substitutes. Each reads its first operand (the destination's old
// value) from mmxtemp0 and its second (the source, or the whole 64-bit count of a shift)
// from mmxtemp1, and writes the result to the MMX register numbered by temp1 (its low three
// bits). The MMX builders compute these operations inline; the library is the reference
// form of each lane rule, computed by the same rules as the run-time helpers.
#define MMX_SUBSTITUTES(X)                                                                                        \
  X(Paddb) X(Paddw) X(Paddd) X(Paddsb) X(Paddsw) X(Paddusb) X(Paddusw) X(Psubb) X(Psubw) X(Psubd) X(Psubsb)      \
  X(Psubsw) X(Psubusb) X(Psubusw) X(Pcmpeqb) X(Pcmpeqw) X(Pcmpeqd) X(Pcmpgtb) X(Pcmpgtw) X(Pcmpgtd) X(Pmullw)    \
  X(Pmulhw) X(Pmaddwd) X(Psllw) X(Pslld) X(Psllq) X(Psrlw) X(Psrld) X(Psrlq) X(Psraw) X(Psrad) X(Packsswb)       \
  X(Packssdw) X(Packuswb) X(Punpcklbw) X(Punpcklwd) X(Punpckldq) X(Punpckhbw) X(Punpckhwd) X(Punpckhdq)

#define MMX_SUBSTITUTE_DECLARE(stem) void subst_##stem(ThreadContext* context);
MMX_SUBSTITUTES(MMX_SUBSTITUTE_DECLARE)
#undef MMX_SUBSTITUTE_DECLARE
