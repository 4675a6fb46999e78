"""The MMX instructions and the SSE additions on MMX registers: every form in register and
memory forms over boundary values, the shifts over the counts that matter, the moves to and
from general registers and memory, MASKMOVQ, EMMS, operands crossing into the unmapped page
and the undefined register and memory forms (SIGILL)."""

from probecases import DATA, MEMORY, PAGE, case, le, mem64, memory_forms, modrm, seeded

BYTE_EDGES = 0x807F01FF00FE8081
WORD_EDGES = 0x80007FFF0001FFFF
DWORD_EDGES = 0x7FFFFFFF80000000
VALUES = [0, 0xFFFFFFFFFFFFFFFF, BYTE_EDGES, WORD_EDGES, DWORD_EDGES, 0x0706050403020100, 0x8000000000000001,
          0x7F7F7F7F7F7F7F7F, 0x8080808080808080, 0x00FF00FF00FF00FF] + seeded("mmx values", 4, 64)
# Pairs (destination, source) of every binary form.
PAIRS = [(a, b) for a in VALUES[:6] for b in VALUES[:6]] + list(zip(VALUES[6:], reversed(VALUES)))
COUNTS = [0, 1, 15, 16, 31, 32, 63, 64, (1 << 32) + 1, 0x8000000000000000, 255]
IMMEDIATE_COUNTS = [0, 1, 7, 15, 16, 31, 32, 63, 64, 128, 255]
FILLER = seeded("mmx registers", 8, 64)

BINARY = {
    "packsswb": 0x63, "packssdw": 0x6B, "packuswb": 0x67, "paddb": 0xFC, "paddw": 0xFD, "paddd": 0xFE,
    "paddq": 0xD4, "paddsb": 0xEC, "paddsw": 0xED, "paddusb": 0xDC, "paddusw": 0xDD, "pand": 0xDB,
    "pandn": 0xDF, "pavgb": 0xE0, "pavgw": 0xE3, "pcmpeqb": 0x74, "pcmpeqw": 0x75, "pcmpeqd": 0x76,
    "pcmpgtb": 0x64, "pcmpgtw": 0x65, "pcmpgtd": 0x66, "pmaddwd": 0xF5, "pmaxsw": 0xEE, "pmaxub": 0xDE,
    "pminsw": 0xEA, "pminub": 0xDA, "pmulhuw": 0xE4, "pmulhw": 0xE5, "pmullw": 0xD5, "pmuludq": 0xF4,
    "por": 0xEB, "psadbw": 0xF6, "psubb": 0xF8, "psubw": 0xF9, "psubd": 0xFA, "psubq": 0xFB, "psubsb": 0xE8,
    "psubsw": 0xE9, "psubusb": 0xD8, "psubusw": 0xD9, "punpckhbw": 0x68, "punpckhwd": 0x69,
    "punpckhdq": 0x6A, "punpcklbw": 0x60, "punpcklwd": 0x61, "punpckldq": 0x62, "pxor": 0xEF,
}
SHIFTS = {"psllw": (0xF1, 0x71, 6), "pslld": (0xF2, 0x72, 6), "psllq": (0xF3, 0x73, 6), "psraw": (0xE1, 0x71, 4),
          "psrad": (0xE2, 0x72, 4), "psrlw": (0xD1, 0x71, 2), "psrld": (0xD2, 0x72, 2), "psrlq": (0xD3, 0x73, 2)}


def registers(**values):
    """The eight MMX registers: filler, with mmN=value for the named ones."""
    state = list(FILLER)
    for name, value in values.items():
        state[int(name[2:])] = value
    return state


# The SSE and SSE2 instructions on MMX registers (and the SSE2 moves between the register
# files): their cases are named "sse ..." so that a run without SSE can leave them out.
SSE_ADDITIONS = ("pavgb", "pavgw", "pminub", "pminsw", "pmaxub", "pmaxsw", "pmulhuw", "psadbw", "pshufw", "pinsrw",
                 "pextrw", "pmovmskb", "maskmovq", "movntq", "paddq", "psubq", "pmuludq", "movq2dq", "movdq2q",
                 "movnti")

CASES = []


def add(name, code, mmx, regs=None, mem=(), siginfo="", window=MEMORY):
    if name.split()[0] in SSE_ADDITIONS:
        name = "sse " + name
    CASES.append(case(name, code, regs or {}, mem=mem, siginfo=siginfo, window=window, mmx=mmx))


# Two operands: MMn := MMn op MMm, and from each memory form.
for name, opcode in sorted(BINARY.items()):
    for i, (a, b) in enumerate(PAIRS):
        d, s = i % 8, (i * 3 + 1) % 8
        if d == s:
            s = (s + 1) % 8
        add("%s mm%d,mm%d %x,%x" % (name, d, s, a, b), [0x0F, opcode, modrm(3, d, s)], registers(**{
            "mm%d" % s: b, "mm%d" % d: a}))
    add("%s mm3,mm3" % name, [0x0F, opcode, modrm(3, 3, 3)], registers(mm3=WORD_EDGES))
    for (label, rm, need), (a, b) in zip(memory_forms(2), PAIRS[7::5]):
        add("%s mm2,%s %x,%x" % (name, label, a, b), [0x0F, opcode] + rm, registers(mm2=a), need, mem64(MEMORY, b))

# Shifts by a count in an MMX register or memory, and by an immediate.
for name, (opcode, group, ext) in sorted(SHIFTS.items()):
    for value in (BYTE_EDGES, WORD_EDGES, DWORD_EDGES, 0x8000000000000001):
        for count in COUNTS:
            add("%s mm1,mm6 %x by %x" % (name, value, count), [0x0F, opcode, modrm(3, 1, 6)],
                registers(mm1=value, mm6=count))
        for count in IMMEDIATE_COUNTS:
            add("%s mm5,%d %x" % (name, count, value), [0x0F, group, modrm(3, ext, 5), count], registers(mm5=value))
    for label, rm, need in memory_forms(4):
        add("%s mm4,%s" % (name, label), [0x0F, opcode] + rm, registers(mm4=WORD_EDGES), need, mem64(MEMORY, 3))
    add("%s with a memory operand" % name, [0x0F, group, modrm(0, ext, 5)] + le(MEMORY, 4) + [3],
        registers(), mem=mem64(MEMORY, WORD_EDGES), siginfo="code")

# PSHUFW, PINSRW, PEXTRW, PMOVMSKB.
for imm in (0, 0x1B, 0xE4, 0x4E, 0xFF, 0x39):
    for value in (WORD_EDGES, 0x0706050403020100):
        add("pshufw mm0,mm7,%x" % imm, [0x0F, 0x70, modrm(3, 0, 7), imm], registers(mm7=value))
    add("pshufw mm7,[disp32],%x" % imm, [0x0F, 0x70, modrm(0, 7, 5)] + le(MEMORY, 4) + [imm], registers(),
        mem=mem64(MEMORY, 0x0706050403020100))
    add("pshufw mm7,mm7,%x" % imm, [0x0F, 0x70, modrm(3, 7, 7), imm], registers(mm7=WORD_EDGES))
for imm in (0, 1, 2, 3, 4, 7, 0xFC, 0xFF):
    add("pinsrw mm2,ecx,%x" % imm, [0x0F, 0xC4, modrm(3, 2, 1), imm], registers(mm2=BYTE_EDGES), {"ecx": 0x12345678})
    add("pinsrw mm2,[disp32],%x" % imm, [0x0F, 0xC4, modrm(0, 2, 5)] + le(MEMORY, 4) + [imm],
        registers(mm2=BYTE_EDGES), mem=[(MEMORY, 4, 0xCAFEF00D)])
    add("pextrw edx,mm3,%x" % imm, [0x0F, 0xC5, modrm(3, 2, 3), imm], registers(mm3=0x0706050403020100),
        {"edx": 0xFFFFFFFF})
    add("pextrw eax,mm3,%x" % imm, [0x0F, 0xC5, modrm(3, 0, 3), imm], registers(mm3=WORD_EDGES))
for value in VALUES:
    add("pmovmskb esi,mm6 %x" % value, [0x0F, 0xD7, modrm(3, 6, 6)], registers(mm6=value), {"esi": 0xFFFFFFFF})

# Moves between MMX registers, general registers and memory.
for label, rm, need in memory_forms(1):
    add("movq mm1,%s" % label, [0x0F, 0x6F] + rm, registers(), need, mem64(MEMORY, DWORD_EDGES))
    add("movq %s,mm1" % label, [0x0F, 0x7F] + rm, registers(mm1=BYTE_EDGES), need)
    add("movntq %s,mm1" % label, [0x0F, 0xE7] + rm, registers(mm1=BYTE_EDGES), need)
    add("movd mm1,%s" % label, [0x0F, 0x6E] + rm, registers(mm1=0xFFFFFFFFFFFFFFFF), need,
        [(MEMORY, 4, 0x87654321)])
    add("movd %s,mm1" % label, [0x0F, 0x7E] + rm, registers(mm1=BYTE_EDGES), need)
add("movq mm4,mm5", [0x0F, 0x6F, modrm(3, 4, 5)], registers(mm5=BYTE_EDGES))
add("movq mm4,mm5 by 0F 7F", [0x0F, 0x7F, modrm(3, 5, 4)], registers(mm5=BYTE_EDGES))
GENERAL = ("eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi")
for reg in range(8):
    source = {} if GENERAL[reg] == "esp" else {GENERAL[reg]: 0x80000001}
    add("movd mm%d,%s" % (reg, GENERAL[reg]), [0x0F, 0x6E, modrm(3, reg, reg)],
        registers(**{"mm%d" % reg: 0xFFFFFFFFFFFFFFFF}), source)
    target = (reg + 1) % 8
    if GENERAL[target] != "esp":
        add("movd %s,mm%d" % (GENERAL[target], reg), [0x0F, 0x7E, modrm(3, reg, target)],
            registers(**{"mm%d" % reg: DWORD_EDGES}))
add("movd [ebx+disp8] at the page's last 4 bytes", [0x0F, 0x7E, modrm(1, 1, 3), 0x10], registers(mm1=BYTE_EDGES),
    {"ebx": DATA + PAGE - 4 - 0x10}, window=DATA + PAGE - 32)

# MASKMOVQ: the bytes whose mask byte has its top bit set, to DS:EDI.
for mask in (0, 0x8000000000000080, 0xFFFFFFFFFFFFFFFF, 0x7F7F7F7F7F7F7F7F, BYTE_EDGES, 0x0080008000800080):
    add("maskmovq mm1,mm2 mask %x" % mask, [0x0F, 0xF7, modrm(3, 1, 2)],
        registers(mm1=0x8877665544332211, mm2=mask), {"edi": MEMORY + 3})
add("maskmovq mm5,mm5", [0x0F, 0xF7, modrm(3, 5, 5)], registers(mm5=BYTE_EDGES), {"edi": MEMORY})
add("maskmovq with a DS override", [0x3E, 0x0F, 0xF7, modrm(3, 1, 2)],
    registers(mm1=0x8877665544332211, mm2=0x8080808080808080), {"edi": MEMORY + 8})

# EMMS, and a whole register file round trip.
add("emms", [0x0F, 0x77], registers())
add("emms after movq", [0x0F, 0x6F, modrm(3, 0, 1), 0x0F, 0x77], registers(mm1=BYTE_EDGES))

# Operands crossing into the unmapped page fault with nothing written.
edge = DATA + PAGE - 32
for offset in (4, 7, 1):
    address = DATA + PAGE - offset
    add("paddb mm0,[disp32] at -%d" % offset, [0x0F, 0xFC, modrm(0, 0, 5)] + le(address, 4), registers(),
        siginfo="addr", window=edge)
    add("movq [disp32],mm0 at -%d" % offset, [0x0F, 0x7F, modrm(0, 0, 5)] + le(address, 4), registers(),
        siginfo="addr", window=edge)
add("movd [disp32],mm0 at -3", [0x0F, 0x7E, modrm(0, 0, 5)] + le(DATA + PAGE - 3, 4), registers(),
    siginfo="addr", window=edge)
add("maskmovq at the page's end", [0x0F, 0xF7, modrm(3, 1, 2)],
    registers(mm1=0x8877665544332211, mm2=0x8000000000000080), {"edi": DATA + PAGE - 4}, siginfo="addr", window=edge)

# Undefined forms: SIGILL at the instruction, nothing written.
for name, code in [("pextrw from memory", [0x0F, 0xC5, modrm(0, 0, 5)] + le(MEMORY, 4) + [1]),
                   ("pmovmskb from memory", [0x0F, 0xD7, modrm(0, 0, 5)] + le(MEMORY, 4)),
                   ("maskmovq with memory", [0x0F, 0xF7, modrm(0, 0, 5)] + le(MEMORY, 4)),
                   ("movdq2q from memory", [0xF2, 0x0F, 0xD6, modrm(0, 0, 5)] + le(MEMORY, 4)),
                   ("movq2dq from memory", [0xF3, 0x0F, 0xD6, modrm(0, 0, 5)] + le(MEMORY, 4)),
                   ("movnti with a register", [0x0F, 0xC3, modrm(3, 0, 1)]),
                   ("lock paddb", [0xF0, 0x0F, 0xFC, modrm(0, 0, 5)] + le(MEMORY, 4))]:
    add(name, code, registers(), siginfo="code")
