#!/usr/bin/env python3
"""Writes the C source of the SIMD reference program: every x86 vector instruction of the node
catalogue (SSE, SSE2 and MMX) run over a table of inputs, each case printed as one line

    <class> <immediate> <a> <b> <result>

with the values as 32 hexadecimal digits, most significant first (a 32-bit general-register
result or operand zero-extended). The class names the catalogue class whose builder records
the instruction; a is its operand 0 (the destination's old value, or the source of the
shuffles, extracts and mask moves), b its operand 1. The program runs under qemu-i386 at build
time; the tests hold the reference evaluator against its output.

  referencegen.py OUTPUT.c
"""

import random
import sys

# Integer inputs: the boundary values in every lane of each width, the 64-bit extremes, and
# fixed-seed values.
BOUNDARIES = [0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
              0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF]


def filled(value, width):
    mask = (1 << (8 * width)) - 1
    out = 0
    for lane in range(16 // width):
        out |= (value & mask) << (8 * width * lane)
    return out


def integer_inputs():
    values = []
    for value in BOUNDARIES:
        for width in (1, 2, 4, 8):
            if value < (1 << (8 * width)) and (width == 1 or value >= (1 << (4 * width))):
                values.append(filled(value, width))
    # Every boundary byte and word once in every lane position, beside others.
    mixed = [0x807F01FF00FF7F80, 0x7FFF80000001FFFF, 0x800000007FFFFFFF, 0xFFFFFFFF00000001]
    values += [mixed[0] << 64 | mixed[1], mixed[2] << 64 | mixed[3], mixed[1] << 64 | mixed[2], mixed[3] << 64 | mixed[0]]
    generator = random.Random(0x5EED)
    values += [generator.getrandbits(128) for _ in range(8)]
    unique = []
    for v in values:
        if v not in unique:
            unique.append(v)
    return unique


# Floating-point inputs: signed zeros, denormals, infinities, quiet and signalling NaNs, values
# that round differently by mode, 2^31 and 2^31 - 0.5 at the edge of the 32-bit integers,
# 16777217 (not a single), and fixed-seed values; as singles, as doubles, and as integers.
SINGLES = [0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001,
           0x7F800001, 0xFFA00000, 0x3F800000, 0x40200000, 0x40600000, 0xC0200000, 0x4F000000, 0x4EFFFFFF,
           0x4B800000, 0x3F000000, 0xBF400000, 0x7F7FFFFF]
DOUBLES = [0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF,
           0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000000, 0xFFF8000000000001,
           0x7FF0000000000001, 0xFFF4000000000000, 0x3FF0000000000000, 0x4004000000000000,
           0x400C000000000000, 0xC004000000000000, 0x41E0000000000000, 0x41DFFFFFFFE00000,
           0x4170000001000000, 0x3FE0000000000000, 0x47EFFFFFE0000000, 0x36A0000000000000]
INT32S = [16777217, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFD, 0, 1, 0x7FFFFFC0, 0xFF000001]


def float_inputs():
    generator = random.Random(0xF10A7)
    values = []
    for j in range(0, len(SINGLES), 2):
        lanes = [SINGLES[(j + i) % len(SINGLES)] for i in range(4)]
        values.append(sum(lane << (32 * i) for i, lane in enumerate(lanes)))
    for j in range(0, len(DOUBLES), 2):
        values.append(DOUBLES[j] | DOUBLES[(j + 1) % len(DOUBLES)] << 64)
        values.append(DOUBLES[j + 1] | DOUBLES[(j + 5) % len(DOUBLES)] << 64)
    for j in range(0, len(INT32S), 4):
        values.append(sum(INT32S[j + i] << (32 * i) for i in range(4)))
    for _ in range(2):
        values.append(sum((generator.getrandbits(31) % 0x4F800000 | generator.getrandbits(1) << 31) << (32 * i)
                          for i in range(4)))
        values.append(sum((0x3E0 + generator.getrandbits(6) << 52 | generator.getrandbits(52)) << (64 * i)
                          for i in range(2)))
    return values


COUNTS = list(range(71)) + [1 << 32, (1 << 32) + 3, (1 << 63) + 1]

# (class, x86 mnemonic): two XMM operands, the result in the destination.
BINARY = [
    ("SsePacksswbExpr", "packsswb"), ("SsePackssdwExpr", "packssdw"), ("SsePackuswbExpr", "packuswb"),
    ("SsePaddbExpr", "paddb"), ("SsePaddwExpr", "paddw"), ("SsePadddExpr", "paddd"), ("SsePaddqExpr", "paddq"),
    ("SsePaddsbExpr", "paddsb"), ("SsePaddswExpr", "paddsw"), ("SsePaddusbExpr", "paddusb"),
    ("SsePadduswExpr", "paddusw"), ("SsePandExpr", "pand"), ("SsePandnExpr", "pandn"), ("SsePavgbExpr", "pavgb"),
    ("SsePavgwExpr", "pavgw"), ("SsePcmpeqbExpr", "pcmpeqb"), ("SsePcmpeqwExpr", "pcmpeqw"),
    ("SsePcmpeqdExpr", "pcmpeqd"), ("SsePcmpgtbExpr", "pcmpgtb"), ("SsePcmpgtwExpr", "pcmpgtw"),
    ("SsePcmpgtdExpr", "pcmpgtd"), ("SsePmaddwdExpr", "pmaddwd"), ("SsePmaxswExpr", "pmaxsw"),
    ("SsePmaxubExpr", "pmaxub"), ("SsePminswExpr", "pminsw"), ("SsePminubExpr", "pminub"),
    ("SsePmulhuwExpr", "pmulhuw"), ("SsePmulhwExpr", "pmulhw"), ("SsePmullwExpr", "pmullw"),
    ("SsePmuludqExpr", "pmuludq"), ("SsePorExpr", "por"), ("SsePsadbwExpr", "psadbw"), ("SsePsubbExpr", "psubb"),
    ("SsePsubwExpr", "psubw"), ("SsePsubdExpr", "psubd"), ("SsePsubqExpr", "psubq"), ("SsePsubsbExpr", "psubsb"),
    ("SsePsubswExpr", "psubsw"), ("SsePsubusbExpr", "psubusb"), ("SsePsubuswExpr", "psubusw"),
    ("SsePunpckhbwExpr", "punpckhbw"), ("SsePunpckhwdExpr", "punpckhwd"), ("SsePunpckhdqExpr", "punpckhdq"),
    ("SsePunpckhqdqExpr", "punpckhqdq"), ("SsePunpcklbwExpr", "punpcklbw"), ("SsePunpcklwdExpr", "punpcklwd"),
    ("SsePunpckldqExpr", "punpckldq"), ("SsePunpcklqdqExpr", "punpcklqdq"), ("SsePxorExpr", "pxor"),
    ("SseAndpdExpr", "andpd"), ("SseAndpsExpr", "andps"), ("SseAndnpdExpr", "andnpd"), ("SseAndnpsExpr", "andnps"),
    ("SseOrpdExpr", "orpd"), ("SseOrpsExpr", "orps"), ("SseUnpckhpsExpr", "unpckhps"),
    ("SseUnpcklpsExpr", "unpcklps"), ("SseXorpdExpr", "xorpd"), ("SseXorpsExpr", "xorps"),
]
# Shifts by the count in the source's low 64 bits.
COUNTED = [("SsePsllwExpr", "psllw"), ("SsePslldExpr", "pslld"), ("SsePsllqExpr", "psllq"),
           ("SsePsrawExpr", "psraw"), ("SsePsradExpr", "psrad"), ("SsePsrlwExpr", "psrlw"),
           ("SsePsrldExpr", "psrld"), ("SsePsrlqExpr", "psrlq")]
# One operand shifted in place by an immediate, and its immediates.
SHIFTED = [("SsePsllwImmExpr", "psllw", range(71)), ("SsePslldImmExpr", "pslld", range(71)),
           ("SsePsllqImmExpr", "psllq", range(71)), ("SsePsrawImmExpr", "psraw", range(71)),
           ("SsePsradImmExpr", "psrad", range(71)), ("SsePsrlwImmExpr", "psrlw", range(71)),
           ("SsePsrldImmExpr", "psrld", range(71)), ("SsePsrlqImmExpr", "psrlq", range(71)),
           ("SsePslldqExpr", "pslldq", range(21)), ("SsePsrldqExpr", "psrldq", range(21))]
# A source shuffled into the destination by every immediate.
SHUFFLED = [("SsePshufdExpr", "pshufd"), ("SsePshufhwExpr", "pshufhw"), ("SsePshuflwExpr", "pshuflw")]

# The MMX classes: the same forms on the 64-bit registers (the low 64 bits of the inputs).
MMX_BINARY = [("Mmx%sExpr" % m.capitalize(), m) for m in (
    "packsswb", "packssdw", "packuswb", "paddb", "paddw", "paddd", "paddq", "paddsb", "paddsw", "paddusb",
    "paddusw", "pand", "pandn", "pavgb", "pavgw", "pcmpeqb", "pcmpeqw", "pcmpeqd", "pcmpgtb", "pcmpgtw",
    "pcmpgtd", "pmaddwd", "pmaxsw", "pmaxub", "pminsw", "pminub", "pmulhuw", "pmulhw", "pmullw", "pmuludq",
    "por", "psadbw", "psubb", "psubw", "psubd", "psubq", "psubsb", "psubsw", "psubusb", "psubusw", "punpckhbw",
    "punpckhwd", "punpckhdq", "punpcklbw", "punpcklwd", "punpckldq", "pxor")]
MMX_COUNTED = [("Mmx%sExpr" % m.capitalize(), m) for m in (
    "psllw", "pslld", "psllq", "psraw", "psrad", "psrlw", "psrld", "psrlq")]
MMX_SHIFTED = [("Mmx%sImmExpr" % m.capitalize(), m, range(71)) for m in (
    "psllw", "pslld", "psllq", "psraw", "psrad", "psrlw", "psrld", "psrlq")]

# The floating-point classes, every input with every input: two operands, the result in the
# destination (FLOAT_BINARY); one operand, the source the destination itself (FLOAT_UNARY, the
# scalar estimates keep the source's other elements); a 32-bit integer result (FLOAT_TO_GPR);
# a result in an MMX register (FLOAT_TO_MMX); an MMX source (MMX_TO_FLOAT, the 64-bit source
# the low half of b, or of a for the one-operand class).
FLOAT_BINARY = [
    ("SseAddpsExpr", "addps"), ("SseSubpsExpr", "subps"), ("SseMulpsExpr", "mulps"), ("SseDivpsExpr", "divps"),
    ("SseMinpsExpr", "minps"), ("SseMaxpsExpr", "maxps"), ("SseMinssExpr", "minss"), ("SseMaxssExpr", "maxss"),
    ("SseMinpdExpr", "minpd"), ("SseMaxpdExpr", "maxpd"), ("SseMinsdExpr", "minsd"),
    ("SseCvtss2sdExpr", "cvtss2sd"), ("SseCvtsd2ssExpr", "cvtsd2ss"), ("SseUnpckhpdExpr", "unpckhpd"),
]
FLOAT_UNARY = [
    ("SseSqrtpsExpr", "sqrtps"), ("SseRcppsExpr", "rcpps"), ("SseRsqrtpsExpr", "rsqrtps"), ("SseRcpssExpr", "rcpss"),
    ("SseRsqrtssExpr", "rsqrtss"), ("SseSqrtpdExpr", "sqrtpd"), ("SseConvertInt32ToDoubleBExpr", "cvtdq2pd"),
    ("SseConvertInt32ToSingleExpr", "cvtdq2ps"), ("SseCvtps2pdExpr", "cvtps2pd"), ("SseCvtpd2psExpr", "cvtpd2ps"),
    ("SseConvertSingleToInt32BExpr", "cvtps2dq"), ("SseConvertSingleToInt32TruncateBExpr", "cvttps2dq"),
    ("SseConvertDoubleToInt32BExpr", "cvtpd2dq"), ("SseConvertDoubleToInt32TruncateBExpr", "cvttpd2dq"),
]
FLOAT_TO_GPR = [("SseMovmskpsExpr", "movmskps"), ("SseMovmskpdExpr", "movmskpd"), ("SseCvtss2siExpr", "cvtss2si"),
                ("SseCvttss2siExpr", "cvttss2si"), ("SseCvtsd2siExpr", "cvtsd2si"), ("SseCvttsd2siExpr", "cvttsd2si")]
FLOAT_TO_MMX = [("SseCvtps2piExpr", "cvtps2pi"), ("SseCvttps2piExpr", "cvttps2pi"), ("SseCvtpd2piExpr", "cvtpd2pi"),
                ("SseCvttpd2piExpr", "cvttpd2pi")]
COMPARED = [("SseCmppsExpr", "cmpps"), ("SseCmpssExpr", "cmpss"), ("SseCmppdExpr", "cmppd"), ("SseCmpsdExpr", "cmpsd")]
FLOAT_SHUFFLED = [("SseShufpsExpr", "shufps", range(256)), ("SseShufpdExpr", "shufpd", range(4))]

PREAMBLE = r"""
#include <stdint.h>
#include <stdio.h>

typedef void (*Case)(const uint8_t* a, const uint8_t* b, uint8_t* r);

static void print128(const uint8_t* v) {
  for (int i = 15; i >= 0; --i) printf("%02x", v[i]);
}

#define XMM_BINARY(name, insn)                                                                   \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                              \
    __asm__ volatile("movdqu (%0), %%xmm0\n\tmovdqu (%1), %%xmm1\n\t" insn " %%xmm1, %%xmm0\n\t" \
                     "movdqu %%xmm0, (%2)"                                                        \
                     :                                                                            \
                     : "r"(a), "r"(b), "r"(r)                                                     \
                     : "xmm0", "xmm1", "memory");                                                 \
  }
#define XMM_SHIFTED(name, insn, imm)                                                       \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                        \
    (void)b;                                                                                \
    __asm__ volatile("movdqu (%0), %%xmm0\n\t" insn " $" #imm ", %%xmm0\n\tmovdqu %%xmm0, (%1)" \
                     :                                                                      \
                     : "r"(a), "r"(r)                                                       \
                     : "xmm0", "memory");                                                   \
  }
#define XMM_SHUFFLED(name, insn, imm)                                                                 \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                                   \
    (void)b;                                                                                           \
    __asm__ volatile("movdqu (%0), %%xmm1\n\t" insn " $" #imm ", %%xmm1, %%xmm0\n\tmovdqu %%xmm0, (%1)" \
                     :                                                                                 \
                     : "r"(a), "r"(r)                                                                  \
                     : "xmm0", "xmm1", "memory");                                                      \
  }
#define PEXTRW(name, imm)                                                                  \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                        \
    (void)b;                                                                                \
    uint32_t out;                                                                           \
    __asm__ volatile("movdqu (%1), %%xmm1\n\tpextrw $" #imm ", %%xmm1, %0" : "=r"(out) : "r"(a) : "xmm1"); \
    for (int i = 0; i < 16; ++i) r[i] = i < 4 ? (uint8_t)(out >> (8 * i)) : 0;              \
  }
#define PINSRW(name, imm)                                                                  \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                        \
    uint32_t value = (uint32_t)b[0] | (uint32_t)b[1] << 8;                                  \
    __asm__ volatile("movdqu (%0), %%xmm0\n\tpinsrw $" #imm ", %1, %%xmm0\n\tmovdqu %%xmm0, (%2)" \
                     :                                                                      \
                     : "r"(a), "r"(value), "r"(r)                                           \
                     : "xmm0", "memory");                                                   \
  }
static void pmovmskb(const uint8_t* a, const uint8_t* b, uint8_t* r) {
  (void)b;
  uint32_t out;
  __asm__ volatile("movdqu (%1), %%xmm1\n\tpmovmskb %%xmm1, %0" : "=r"(out) : "r"(a) : "xmm1");
  for (int i = 0; i < 16; ++i) r[i] = i < 4 ? (uint8_t)(out >> (8 * i)) : 0;
}

#define MMX_BINARY(name, insn)                                                                     \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                                \
    __asm__ volatile("movq (%0), %%mm0\n\tmovq (%1), %%mm1\n\t" insn " %%mm1, %%mm0\n\t"           \
                     "movq %%mm0, (%2)\n\temms"                                                       \
                     :                                                                              \
                     : "r"(a), "r"(b), "r"(r)                                                       \
                     : "mm0", "mm1", "memory");                                                     \
    for (int i = 8; i < 16; ++i) r[i] = 0;                                                          \
  }
#define MMX_SHIFTED(name, insn, imm)                                                               \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                                \
    (void)b;                                                                                        \
    __asm__ volatile("movq (%0), %%mm0\n\t" insn " $" #imm ", %%mm0\n\tmovq %%mm0, (%1)\n\temms"   \
                     :                                                                              \
                     : "r"(a), "r"(r)                                                               \
                     : "mm0", "memory");                                                            \
    for (int i = 8; i < 16; ++i) r[i] = 0;                                                          \
  }
#define MMX_PSHUFW(name, imm)                                                                      \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                                \
    (void)b;                                                                                        \
    __asm__ volatile("movq (%0), %%mm1\n\tpshufw $" #imm ", %%mm1, %%mm0\n\tmovq %%mm0, (%1)\n\temms" \
                     :                                                                              \
                     : "r"(a), "r"(r)                                                               \
                     : "mm0", "mm1", "memory");                                                     \
    for (int i = 8; i < 16; ++i) r[i] = 0;                                                          \
  }
#define MMX_PEXTRW(name, imm)                                                                      \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                                \
    (void)b;                                                                                        \
    uint32_t out;                                                                                   \
    __asm__ volatile("movq (%1), %%mm1\n\tpextrw $" #imm ", %%mm1, %0\n\temms" : "=r"(out) : "r"(a) : "mm1"); \
    for (int i = 0; i < 16; ++i) r[i] = i < 4 ? (uint8_t)(out >> (8 * i)) : 0;                      \
  }
#define MMX_PINSRW(name, imm)                                                                      \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                                \
    uint32_t value = (uint32_t)b[0] | (uint32_t)b[1] << 8;                                          \
    __asm__ volatile("movq (%0), %%mm0\n\tpinsrw $" #imm ", %1, %%mm0\n\tmovq %%mm0, (%2)\n\temms"   \
                     :                                                                              \
                     : "r"(a), "r"(value), "r"(r)                                                   \
                     : "mm0", "memory");                                                            \
    for (int i = 8; i < 16; ++i) r[i] = 0;                                                          \
  }
static void mmx_pmovmskb(const uint8_t* a, const uint8_t* b, uint8_t* r) {
  (void)b;
  uint32_t out;
  __asm__ volatile("movq (%1), %%mm1\n\tpmovmskb %%mm1, %0\n\temms" : "=r"(out) : "r"(a) : "mm1");
  for (int i = 0; i < 16; ++i) r[i] = i < 4 ? (uint8_t)(out >> (8 * i)) : 0;
}

#define XMM_BINARY_IMM(name, insn, imm)                                                             \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                                \
    __asm__ volatile("movdqu (%0), %%xmm0\n\tmovdqu (%1), %%xmm1\n\t" insn " $" #imm ", %%xmm1, %%xmm0\n\t" \
                     "movdqu %%xmm0, (%2)"                                                          \
                     :                                                                              \
                     : "r"(a), "r"(b), "r"(r)                                                       \
                     : "xmm0", "xmm1", "memory");                                                   \
  }
#define FLOAT_UNARY(name, insn)                                                                    \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                                \
    (void)b;                                                                                        \
    __asm__ volatile("movdqu (%0), %%xmm0\n\t" insn " %%xmm0, %%xmm0\n\tmovdqu %%xmm0, (%1)"       \
                     :                                                                              \
                     : "r"(a), "r"(r)                                                               \
                     : "xmm0", "memory");                                                           \
  }
#define FLOAT_TO_GPR(name, insn)                                                                   \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                                \
    (void)b;                                                                                        \
    uint32_t out;                                                                                   \
    __asm__ volatile("movdqu (%1), %%xmm1\n\t" insn " %%xmm1, %0" : "=r"(out) : "r"(a) : "xmm1");  \
    for (int i = 0; i < 16; ++i) r[i] = i < 4 ? (uint8_t)(out >> (8 * i)) : 0;                      \
  }
#define FLOAT_TO_MMX(name, insn)                                                                   \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                                \
    (void)b;                                                                                        \
    __asm__ volatile("movdqu (%0), %%xmm1\n\t" insn " %%xmm1, %%mm0\n\tmovq %%mm0, (%1)\n\temms"  \
                     :                                                                              \
                     : "r"(a), "r"(r)                                                               \
                     : "xmm1", "mm0", "memory");                                                    \
    for (int i = 8; i < 16; ++i) r[i] = 0;                                                          \
  }
#define COMIS(name, insn)                                                                          \
  static void name(const uint8_t* a, const uint8_t* b, uint8_t* r) {                                \
    uint32_t flags;                                                                                 \
    __asm__ volatile("movdqu (%1), %%xmm0\n\tmovdqu (%2), %%xmm1\n\t" insn " %%xmm1, %%xmm0\n\t"  \
                     "pushf\n\tpop %0"                                                              \
                     : "=r"(flags)                                                                  \
                     : "r"(a), "r"(b)                                                               \
                     : "xmm0", "xmm1", "cc");                                                       \
    flags &= 0x45;                                                                                  \
    for (int i = 0; i < 16; ++i) r[i] = i < 4 ? (uint8_t)(flags >> (8 * i)) : 0;                    \
  }
static void cvtsi2ss(const uint8_t* a, const uint8_t* b, uint8_t* r) {
  uint32_t value = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
  __asm__ volatile("movdqu (%0), %%xmm0\n\tcvtsi2ss %1, %%xmm0\n\tmovdqu %%xmm0, (%2)"
                   :
                   : "r"(a), "r"(value), "r"(r)
                   : "xmm0", "memory");
}
static void cvtpi2ps(const uint8_t* a, const uint8_t* b, uint8_t* r) {
  __asm__ volatile("movdqu (%0), %%xmm0\n\tmovq (%1), %%mm1\n\tcvtpi2ps %%mm1, %%xmm0\n\tmovdqu %%xmm0, (%2)\n\temms"
                   :
                   : "r"(a), "r"(b), "r"(r)
                   : "xmm0", "mm1", "memory");
}
static void cvtpi2pd(const uint8_t* a, const uint8_t* b, uint8_t* r) {
  (void)b;
  __asm__ volatile("movq (%0), %%mm1\n\tcvtpi2pd %%mm1, %%xmm0\n\tmovdqu %%xmm0, (%1)\n\temms"
                   :
                   : "r"(a), "r"(r)
                   : "xmm0", "mm1", "memory");
}

struct Entry {
  const char* cls;
  unsigned immediate;
  Case run;
  int pairs;  /* 0: each a with b = a's neighbour; 1: a with itself and a spread of others; 2: a with every count;
                 3: each floating-point input with every one; 4: each floating-point input once */
};

static void runCase(const struct Entry* e, const uint8_t* a, const uint8_t* b) {
  uint8_t r[16];
  e->run(a, b, r);
  printf("%s %u ", e->cls, e->immediate);
  print128(a);
  putchar(' ');
  print128(b);
  putchar(' ');
  print128(r);
  putchar('\n');
}
"""


def bytes_of(value):
    return ", ".join("0x%02x" % (value >> (8 * i) & 0xFF) for i in range(16))


def main():
    out = [PREAMBLE]
    entries = []
    for cls, insn in BINARY:
        out.append('XMM_BINARY(%s, "%s")' % (cls.lower(), insn))
        entries.append('  {"%s", 0, %s, 1},' % (cls, cls.lower()))
    for cls, insn in COUNTED:
        out.append('XMM_BINARY(%s, "%s")' % (cls.lower(), insn))
        entries.append('  {"%s", 0, %s, 2},' % (cls, cls.lower()))
    for cls, insn, immediates in SHIFTED:
        for k in immediates:
            out.append('XMM_SHIFTED(%s_%d, "%s", %d)' % (cls.lower(), k, insn, k))
            entries.append('  {"%s", %d, %s_%d, 0},' % (cls, k, cls.lower(), k))
    for cls, insn in SHUFFLED:
        for k in range(256):
            out.append('XMM_SHUFFLED(%s_%d, "%s", %d)' % (cls.lower(), k, insn, k))
            entries.append('  {"%s", %d, %s_%d, 0},' % (cls, k, cls.lower(), k))
    for k in range(16):
        out.append("PEXTRW(pextrw_%d, %d)" % (k, k))
        entries.append('  {"SsePextrwExpr", %d, pextrw_%d, 0},' % (k, k))
        out.append("PINSRW(pinsrw_%d, %d)" % (k, k))
        entries.append('  {"SsePinsrwExpr", %d, pinsrw_%d, 0},' % (k, k))
    entries.append('  {"SsePmovmskbExpr", 0, pmovmskb, 0},')
    for cls, insn in MMX_BINARY:
        out.append('MMX_BINARY(%s, "%s")' % (cls.lower(), insn))
        entries.append('  {"%s", 0, %s, 1},' % (cls, cls.lower()))
    for cls, insn in MMX_COUNTED:
        out.append('MMX_BINARY(%s, "%s")' % (cls.lower(), insn))
        entries.append('  {"%s", 0, %s, 2},' % (cls, cls.lower()))
    for cls, insn, immediates in MMX_SHIFTED:
        for k in immediates:
            out.append('MMX_SHIFTED(%s_%d, "%s", %d)' % (cls.lower(), k, insn, k))
            entries.append('  {"%s", %d, %s_%d, 0},' % (cls, k, cls.lower(), k))
    for k in range(256):
        out.append("MMX_PSHUFW(mmx_pshufw_%d, %d)" % (k, k))
        entries.append('  {"MmxPshufwExpr", %d, mmx_pshufw_%d, 0},' % (k, k))
    for k in range(8):
        out.append("MMX_PEXTRW(mmx_pextrw_%d, %d)" % (k, k))
        entries.append('  {"MmxPextrwExpr", %d, mmx_pextrw_%d, 0},' % (k, k))
        out.append("MMX_PINSRW(mmx_pinsrw_%d, %d)" % (k, k))
        entries.append('  {"MmxPinsrwExpr", %d, mmx_pinsrw_%d, 0},' % (k, k))
    entries.append('  {"MmxPmovmskbExpr", 0, mmx_pmovmskb, 0},')

    for cls, insn in FLOAT_BINARY:
        out.append('XMM_BINARY(%s, "%s")' % (cls.lower(), insn))
        entries.append('  {"%s", 0, %s, 3},' % (cls, cls.lower()))
    for cls, insn in FLOAT_UNARY:
        out.append('FLOAT_UNARY(%s, "%s")' % (cls.lower(), insn))
        entries.append('  {"%s", 0, %s, 4},' % (cls, cls.lower()))
    for cls, insn in FLOAT_TO_GPR:
        out.append('FLOAT_TO_GPR(%s, "%s")' % (cls.lower(), insn))
        entries.append('  {"%s", 0, %s, 4},' % (cls, cls.lower()))
    for cls, insn in FLOAT_TO_MMX:
        out.append('FLOAT_TO_MMX(%s, "%s")' % (cls.lower(), insn))
        entries.append('  {"%s", 0, %s, 4},' % (cls, cls.lower()))
    for cls, insn in [("SseComissExpr", "comiss"), ("SseComisdExpr", "comisd")]:
        out.append('COMIS(%s, "%s")' % (cls.lower(), insn))
        entries.append('  {"%s", 0, %s, 3},' % (cls, cls.lower()))
    for cls, insn in COMPARED:
        for k in range(8):
            out.append('XMM_BINARY_IMM(%s_%d, "%s", %d)' % (cls.lower(), k, insn, k))
            entries.append('  {"%s", %d, %s_%d, 3},' % (cls, k, cls.lower(), k))
    for cls, insn, immediates in FLOAT_SHUFFLED:
        for k in immediates:
            out.append('XMM_BINARY_IMM(%s_%d, "%s", %d)' % (cls.lower(), k, insn, k))
            entries.append('  {"%s", %d, %s_%d, 0},' % (cls, k, cls.lower(), k))
    entries += ['  {"SseConvertInt32ToSingleMergeBExpr", 0, cvtsi2ss, 3},',
                '  {"SseConvertInt32ToSingleMergeExpr", 0, cvtpi2ps, 3},',
                '  {"SseConvertInt32ToDoubleExpr", 0, cvtpi2pd, 4},']

    inputs = integer_inputs()
    generator = random.Random(0xC0DE)
    counts = [generator.getrandbits(64) << 64 | c for c in COUNTS]
    out.append("static const uint8_t INPUTS[][16] = {")
    out += ["  {%s}," % bytes_of(v) for v in inputs]
    out.append("};")
    out.append("static const uint8_t FLOATS[][16] = {")
    out += ["  {%s}," % bytes_of(v) for v in float_inputs()]
    out.append("};")
    out.append("static const uint8_t COUNTS[][16] = {")
    out += ["  {%s}," % bytes_of(v) for v in counts]
    out.append("};")
    out.append("static const struct Entry ENTRIES[] = {")
    out += entries
    out.append("};")
    out.append(r"""
#define COUNT(table) (sizeof table / sizeof table[0])

int main(void) {
  for (unsigned e = 0; e < COUNT(ENTRIES); ++e) {
    const struct Entry* entry = &ENTRIES[e];
    if (entry->pairs == 3) {
      for (unsigned i = 0; i < COUNT(FLOATS); ++i)
        for (unsigned j = 0; j < COUNT(FLOATS); ++j) runCase(entry, FLOATS[i], FLOATS[j]);
      continue;
    }
    if (entry->pairs == 4) {
      for (unsigned i = 0; i < COUNT(FLOATS); ++i) runCase(entry, FLOATS[i], FLOATS[(i + 1) % COUNT(FLOATS)]);
      continue;
    }
    for (unsigned i = 0; i < COUNT(INPUTS); ++i) {
      if (entry->pairs == 1) {
        static const unsigned SPREAD[] = {0, 1, 2, 3, 5, 8, 13, 21};
        for (unsigned j = 0; j < COUNT(SPREAD); ++j) runCase(entry, INPUTS[i], INPUTS[(i + SPREAD[j]) % COUNT(INPUTS)]);
      } else if (entry->pairs == 2) {
        for (unsigned j = 0; j < COUNT(COUNTS); ++j) runCase(entry, INPUTS[i], COUNTS[j]);
      } else {
        runCase(entry, INPUTS[i], INPUTS[(i + 1) % COUNT(INPUTS)]);
      }
    }
  }
  return 0;
}
""")
    with open(sys.argv[1], "w") as target:
        target.write("\n".join(out))


if __name__ == "__main__":
    main()
