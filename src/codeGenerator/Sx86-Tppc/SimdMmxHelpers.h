#pragma once

class ThreadContext;

// The run-time helpers of the MMX node classes that no rewrite lowered. Each computes one
// x86 instruction's 64-bit result from the helper slots of the calling thread's register
// file (mmxop0 the destination's value a, mmxop1 the source, count or immediate b; for
// PINSRW mmxres the destination's value on entry) and writes it to mmxres. In a
// byte-swapped register file each slot is reversed as a whole doubleword on read and write.

// Each helper by the shape of its call: two MMX operands; an operand and the instruction's
// immediate; one operand; PINSRW's destination, word source and index.
#define SIMD_MMX_HELPERS(TWO, IMMEDIATE, ONE, INSERT)                                                            \
  TWO(Packsswb) TWO(Packssdw) TWO(Packuswb) TWO(Paddb) TWO(Paddw) TWO(Paddd) TWO(Paddq) TWO(Paddsb)          \
  TWO(Paddsw) TWO(Paddusb) TWO(Paddusw) TWO(Pand) TWO(Pandn) TWO(Pavgb) TWO(Pavgw) TWO(Pcmpeqb) TWO(Pcmpeqw) \
  TWO(Pcmpeqd) TWO(Pcmpgtb) TWO(Pcmpgtw) TWO(Pcmpgtd) IMMEDIATE(Pextrw) INSERT(Pinsrw) TWO(Pmaddwd)          \
  TWO(Pmaxsw) TWO(Pmaxub) TWO(Pminsw) TWO(Pminub) ONE(Pmovmskb) TWO(Pmulhuw) TWO(Pmulhw) TWO(Pmullw)        \
  TWO(Pmuludq) TWO(Por) TWO(Psadbw) IMMEDIATE(Pshufw) TWO(Psllw) IMMEDIATE(PsllwImm) TWO(Pslld)              \
  IMMEDIATE(PslldImm) TWO(Psllq) IMMEDIATE(PsllqImm) TWO(Psraw) IMMEDIATE(PsrawImm) TWO(Psrad)              \
  IMMEDIATE(PsradImm) TWO(Psrlw) IMMEDIATE(PsrlwImm) TWO(Psrld) IMMEDIATE(PsrldImm) TWO(Psrlq)              \
  IMMEDIATE(PsrlqImm) TWO(Psubb) TWO(Psubw) TWO(Psubd) TWO(Psubq) TWO(Psubsb) TWO(Psubsw) TWO(Psubusb)      \
  TWO(Psubusw) TWO(Punpckhbw) TWO(Punpckhwd) TWO(Punpckhdq) TWO(Punpcklbw) TWO(Punpcklwd) TWO(Punpckldq)    \
  TWO(Pxor)

#define SIMD_MMX_DECLARE(stem) void simd_Mmx##stem(ThreadContext* context);
SIMD_MMX_HELPERS(SIMD_MMX_DECLARE, SIMD_MMX_DECLARE, SIMD_MMX_DECLARE, SIMD_MMX_DECLARE)
#undef SIMD_MMX_DECLARE
