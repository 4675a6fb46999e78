"""The SSE and SSE2 moves: whole registers (aligned and unaligned), the scalar and half
moves, MOVD and MOVQ, MOVMSKPS/PD, the non-temporal stores and MASKMOVDQU, in the register
form and the three memory forms; misaligned aligned forms and operands that run into the
unmapped page fault. Every case starts from an XMM state of its own (MOVUPS, LDMXCSR) and
records the registers and MXCSR after it."""

from probecases import DATA, MEMORY, PAGE, case, le, memory_forms, modrm, register_form

# xmm1 (the destination) and xmm2 (the source) differ in every lane.
X1 = 0x11111111_22222222_33333333_44444444
X2 = 0x55555555_66666666_77777777_88888888
REGISTERS = [0x01010101_02020202_03030303_04040404 * (n + 1) & ((1 << 128) - 1) for n in range(8)]
REGISTERS[1], REGISTERS[2] = X1, X2
# xmm3: a MASKMOVDQU mask, the top bits of bytes 0, 5, 6 and 15 set.
REGISTERS[3] = 0x80000000_00000000_00FF8000_00000080
# Sixteen distinct bytes at MEMORY (four dwords), the window filled around them.
MEMORY_BYTES = [(MEMORY + 4 * i, 4, 0xA0A1A2A3 + 0x04040404 * i) for i in range(4)]

CASES = []


def add(name, code, regs=None, mem=MEMORY_BYTES, **rest):
    CASES.append(case(name, code, regs, mem=mem, siginfo="code addr", xmm=REGISTERS, **rest))


# Loads into xmm1: register form, then each memory form.
LOADS = [
    ("movaps", [0x0F, 0x28]), ("movups", [0x0F, 0x10]), ("movapd", [0x66, 0x0F, 0x28]),
    ("movupd", [0x66, 0x0F, 0x10]), ("movdqa", [0x66, 0x0F, 0x6F]), ("movdqu", [0xF3, 0x0F, 0x6F]),
    ("movss", [0xF3, 0x0F, 0x10]), ("movsd", [0xF2, 0x0F, 0x10]), ("movq", [0xF3, 0x0F, 0x7E]),
    ("movd", [0x66, 0x0F, 0x6E]), ("movlps", [0x0F, 0x12]), ("movhps", [0x0F, 0x16]),
    ("movlpd", [0x66, 0x0F, 0x12]), ("movhpd", [0x66, 0x0F, 0x16]),
]
# 66 0F 12 and 66 0F 16 have no register form (MOVHLPS and MOVLHPS are 0F 12 and 0F 16).
NO_REGISTER_FORM = ("movd", "movlpd", "movhpd")
for name, opcode in LOADS:
    if name not in NO_REGISTER_FORM:
        add("%s xmm1,xmm2" % name, opcode + register_form(1, 2))
    for label, operand, regs in memory_forms(1):
        add("%s xmm1,%s" % (name, label), opcode + operand, regs)
add("movd xmm1,ecx", [0x66, 0x0F, 0x6E] + register_form(1, 1), {"ecx": 0xDEADBEEF})

# Stores from xmm2: register form (a move between registers), then each memory form.
STORES = [
    ("movaps", [0x0F, 0x29]), ("movups", [0x0F, 0x11]), ("movapd", [0x66, 0x0F, 0x29]),
    ("movupd", [0x66, 0x0F, 0x11]), ("movdqa", [0x66, 0x0F, 0x7F]), ("movdqu", [0xF3, 0x0F, 0x7F]),
    ("movss", [0xF3, 0x0F, 0x11]), ("movsd", [0xF2, 0x0F, 0x11]), ("movq", [0x66, 0x0F, 0xD6]),
    ("movlps", [0x0F, 0x13]), ("movhps", [0x0F, 0x17]), ("movntps", [0x0F, 0x2B]),
    ("movntpd", [0x66, 0x0F, 0x2B]), ("movntdq", [0x66, 0x0F, 0xE7]), ("movd", [0x66, 0x0F, 0x7E]),
]
REGISTER_ONLY_MEMORY = ("movlps", "movhps", "movntps", "movntpd", "movntdq")
for name, opcode in STORES:
    if name not in REGISTER_ONLY_MEMORY and name != "movd":
        add("%s xmm1,xmm2 (store form)" % name, opcode + register_form(2, 1))
    for label, operand, regs in memory_forms(2):
        add("%s %s,xmm2" % (name, label), opcode + operand, regs)
add("movd ecx,xmm2", [0x66, 0x0F, 0x7E] + register_form(2, 1))
add("movhlps xmm1,xmm2", [0x0F, 0x12] + register_form(1, 2))
add("movlhps xmm1,xmm2", [0x0F, 0x16] + register_form(1, 2))
add("movmskps ecx,xmm2", [0x0F, 0x50] + register_form(1, 2))
add("movmskpd ecx,xmm2", [0x66, 0x0F, 0x50] + register_form(1, 2))
add("maskmovdqu xmm2,xmm3 at edi", [0x66, 0x0F, 0xF7] + register_form(2, 3), {"edi": MEMORY})

# The aligned forms at 8 mod 16: the general-protection fault, nothing written.
for name, code in [("movaps load", [0x0F, 0x28]), ("movdqa load", [0x66, 0x0F, 0x6F]),
                   ("movaps store", [0x0F, 0x29]), ("movntps", [0x0F, 0x2B]), ("movntdq", [0x66, 0x0F, 0xE7])]:
    add("%s misaligned" % name, code + [modrm(0, 1 if "load" in name else 2, 5)] + le(MEMORY + 8, 4))
# The unaligned forms at the page's last bytes: the 16 bytes fit, or run into the unmapped page.
END = DATA + PAGE
add("movups load of the page's last 16 bytes", [0x0F, 0x10, modrm(0, 1, 5)] + le(END - 16, 4), mem=(),
    window=END - 32)
add("movups load past the page", [0x0F, 0x10, modrm(0, 1, 5)] + le(END - 8, 4), mem=(), window=END - 32)
add("movups store past the page", [0x0F, 0x11, modrm(0, 2, 5)] + le(END - 8, 4), mem=(), window=END - 32)
add("movsd load past the page", [0xF2, 0x0F, 0x10, modrm(0, 1, 5)] + le(END - 4, 4), mem=(), window=END - 32)
