"""The SSE2 integer instructions on XMM registers (every 66 form): the lane arithmetic,
compares, logic, packs, unpacks, multiplies and sums with register and memory sources over
boundary values in every lane width; the shifts by a register count and by an immediate over
the counts 0, 1, 15, 16, 31, 32, 63, 64 and 2^32 + 1; the byte shifts and shuffles; the moves
between XMM registers, memory and general registers, PINSRW, PEXTRW, PMOVMSKB, MOVNTDQ and
MASKMOVDQU; a misaligned 128-bit memory source, which faults; the undefined memory forms of
the shifts by an immediate, PEXTRW and PMOVMSKB, which are invalid."""

from probecases import MEMORY, case, le, memory_forms, modrm, seeded


def mem128(address, value):
    """The memory stores of a 128-bit value at `address`, as four doublewords."""
    return [(address + 4 * i, 4, (value >> (32 * i)) & 0xFFFFFFFF) for i in range(4)]


def registers(name, **given):
    """The XMM state of a case: fixed-seed values for its name, with the given registers."""
    values = seeded("xmm:" + name, 8, 128)
    for n, v in given.items():
        values[int(n[3:])] = v
    return values


def filled(value, width):
    """`value` in every lane of `width` bytes."""
    out = 0
    for lane in range(16 // width):
        out |= (value & ((1 << (8 * width)) - 1)) << (8 * width * lane)
    return out


# Boundary values in each lane width, lanes mixing them, and fixed-seed values.
VALUES = [filled(v, w) for v, w in ((0, 1), (1, 1), (0x7F, 1), (0x80, 1), (0xFF, 1), (0x7FFF, 2), (0x8000, 2),
                                    (0x7FFFFFFF, 4), (0x80000000, 4), (0x7FFFFFFFFFFFFFFF, 8),
                                    (0x8000000000000000, 8))]
VALUES += [0x807F01FF00FF7F80_7FFF80000001FFFF, 0x800000007FFFFFFF_FFFFFFFF00000001]
VALUES += seeded("sse2int values", 3, 128)
PAIRS = [(a, VALUES[(i * 5 + 3) % len(VALUES)]) for i, a in enumerate(VALUES)] + [(VALUES[4], VALUES[4])]


# 66 0F opcode: mnemonic, for xmm1 op= xmm2/m128.
BINARY = {
    0x60: "punpcklbw", 0x61: "punpcklwd", 0x62: "punpckldq", 0x63: "packsswb", 0x64: "pcmpgtb", 0x65: "pcmpgtw",
    0x66: "pcmpgtd", 0x67: "packuswb", 0x68: "punpckhbw", 0x69: "punpckhwd", 0x6A: "punpckhdq", 0x6B: "packssdw",
    0x6C: "punpcklqdq", 0x6D: "punpckhqdq", 0x74: "pcmpeqb", 0x75: "pcmpeqw", 0x76: "pcmpeqd", 0xD4: "paddq",
    0xD5: "pmullw", 0xD8: "psubusb", 0xD9: "psubusw", 0xDA: "pminub", 0xDB: "pand", 0xDC: "paddusb",
    0xDD: "paddusw", 0xDE: "pmaxub", 0xDF: "pandn", 0xE0: "pavgb", 0xE3: "pavgw", 0xE4: "pmulhuw", 0xE5: "pmulhw",
    0xE8: "psubsb", 0xE9: "psubsw", 0xEA: "pminsw", 0xEB: "por", 0xEC: "paddsb", 0xED: "paddsw", 0xEE: "pmaxsw",
    0xEF: "pxor", 0xF4: "pmuludq", 0xF5: "pmaddwd", 0xF6: "psadbw", 0xF8: "psubb", 0xF9: "psubw", 0xFA: "psubd",
    0xFB: "psubq", 0xFC: "paddb", 0xFD: "paddw", 0xFE: "paddd",
}
# Shifts by a register count: 66 0F opcode, and the group and ModRM.reg of the immediate form.
SHIFTS = {
    "psrlw": (0xD1, 0x71, 2), "psraw": (0xE1, 0x71, 4), "psllw": (0xF1, 0x71, 6),
    "psrld": (0xD2, 0x72, 2), "psrad": (0xE2, 0x72, 4), "pslld": (0xF2, 0x72, 6),
    "psrlq": (0xD3, 0x73, 2), "psllq": (0xF3, 0x73, 6),
}
COUNTS = [0, 1, 15, 16, 31, 32, 63, 64, (1 << 32) + 1]
SHIFTED = [VALUES[3], VALUES[11], VALUES[-1]]

CASES = []


def sse(name, code, xmm, **fields):
    CASES.append(case(name, code, xmm=xmm, **fields))


for opcode, mnemonic in sorted(BINARY.items()):
    for a, b in PAIRS:
        sse("%s xmm1,xmm2 %032x,%032x" % (mnemonic, a, b), [0x66, 0x0F, opcode, modrm(3, 1, 2)],
            registers(mnemonic, xmm1=a, xmm2=b))
    # The destination is the source: a value with itself (PXOR gives zero).
    sse("%s xmm3,xmm3" % mnemonic, [0x66, 0x0F, opcode, modrm(3, 3, 3)], registers(mnemonic + " same"))
    for label, rm, need in memory_forms(4):
        a, b = seeded(mnemonic + label, 2, 128)
        sse("%s xmm4,%s" % (mnemonic, label), [0x66, 0x0F, opcode] + rm, registers(mnemonic + label, xmm4=a),
            regs=need, mem=mem128(MEMORY, b))

# Shifts by a register or memory count (its low 64 bits; the high ones set besides).
for mnemonic, (opcode, group, ext) in sorted(SHIFTS.items()):
    for count in COUNTS:
        for value in SHIFTED:
            high = seeded("count" + mnemonic, 1, 64)[0] << 64
            sse("%s xmm5,xmm6 by %x %032x" % (mnemonic, count, value), [0x66, 0x0F, opcode, modrm(3, 5, 6)],
                registers(mnemonic, xmm5=value, xmm6=high | count))
    label, rm, need = memory_forms(7)[0]
    for count in (3, 64):
        sse("%s xmm7,[m] by %d" % (mnemonic, count), [0x66, 0x0F, opcode] + rm,
            registers(mnemonic + " m", xmm7=VALUES[-2]), regs=need, mem=mem128(MEMORY, count))
    # By an immediate, the counts past every width included.
    for count in (0, 1, 15, 16, 31, 32, 63, 64, 200, 255):
        for value in SHIFTED[:2]:
            sse("%s xmm3,%d %032x" % (mnemonic, count, value), [0x66, 0x0F, group, modrm(3, ext, 3), count],
                registers(mnemonic + " imm", xmm3=value))
    # A memory operand is undefined.
    sse("%s [m],1 is invalid" % mnemonic, [0x66, 0x0F, group, modrm(0, ext, 5)] + le(MEMORY, 4) + [1],
        registers(mnemonic + " invalid"), mem=mem128(MEMORY, VALUES[-1]), siginfo="code")

# Byte shifts.
for mnemonic, ext in (("psrldq", 3), ("pslldq", 7)):
    for count in (0, 1, 7, 8, 15, 16, 200):
        sse("%s xmm2,%d" % (mnemonic, count), [0x66, 0x0F, 0x73, modrm(3, ext, 2), count],
            registers(mnemonic, xmm2=VALUES[-1]))
    sse("%s [m],1 is invalid" % mnemonic, [0x66, 0x0F, 0x73, modrm(0, ext, 5)] + le(MEMORY, 4) + [1],
        registers(mnemonic + " invalid"), siginfo="code")

# Shuffles: register and memory sources; from memory the destination is never read.
for prefix, mnemonic in ((0x66, "pshufd"), (0xF3, "pshufhw"), (0xF2, "pshuflw")):
    for imm in (0x00, 0x1B, 0xE4, 0x4E, 0xFF) + tuple(seeded(mnemonic, 3, 8)):
        sse("%s xmm1,xmm2,%02x" % (mnemonic, imm), [prefix, 0x0F, 0x70, modrm(3, 1, 2), imm],
            registers(mnemonic, xmm2=VALUES[-1]))
    for label, rm, need in memory_forms(6):
        sse("%s xmm6,%s,1b" % (mnemonic, label), [prefix, 0x0F, 0x70] + rm + [0x1B], registers(mnemonic + label),
            regs=need, mem=mem128(MEMORY, VALUES[-2]))

# Moves.
VALUE = VALUES[-3]
for code, name in (([0x66, 0x0F, 0x6F], "movdqa"), ([0xF3, 0x0F, 0x6F], "movdqu")):
    sse(name + " xmm1,xmm2", code + [modrm(3, 1, 2)], registers(name))
    sse(name + " xmm1,[m]", code + [modrm(0, 1, 5)] + le(MEMORY, 4), registers(name), mem=mem128(MEMORY, VALUE))
for code, name in (([0x66, 0x0F, 0x7F], "movdqa"), ([0xF3, 0x0F, 0x7F], "movdqu"), ([0x66, 0x0F, 0xE7], "movntdq")):
    sse(name + " [m],xmm3", code + [modrm(0, 3, 5)] + le(MEMORY, 4), registers(name + " store"))
sse("movdqu xmm1,[m+1]", [0xF3, 0x0F, 0x6F, modrm(0, 1, 5)] + le(MEMORY + 1, 4), registers("movdqu+1"),
    mem=mem128(MEMORY, VALUE) + mem128(MEMORY + 16, VALUES[-1]))
sse("movdqu [m+3],xmm1", [0xF3, 0x0F, 0x7F, modrm(0, 1, 5)] + le(MEMORY + 3, 4), registers("movdqu store+3"))
sse("movq xmm1,xmm2", [0xF3, 0x0F, 0x7E, modrm(3, 1, 2)], registers("movq"))
sse("movq xmm1,[m]", [0xF3, 0x0F, 0x7E, modrm(0, 1, 5)] + le(MEMORY, 4), registers("movq m"),
    mem=mem128(MEMORY, VALUE))
sse("movq xmm2,xmm1 (66 0F D6)", [0x66, 0x0F, 0xD6, modrm(3, 1, 2)], registers("movq d6"))
sse("movq [m],xmm1", [0x66, 0x0F, 0xD6, modrm(0, 1, 5)] + le(MEMORY, 4), registers("movq store"))
sse("movd xmm1,edx", [0x66, 0x0F, 0x6E, modrm(3, 1, 2)], registers("movd"), regs={"edx": 0x89ABCDEF})
sse("movd xmm1,[m]", [0x66, 0x0F, 0x6E, modrm(0, 1, 5)] + le(MEMORY, 4), registers("movd m"),
    mem=mem128(MEMORY, VALUE))
sse("movd edx,xmm1", [0x66, 0x0F, 0x7E, modrm(3, 1, 2)], registers("movd out"))
sse("movd [m],xmm1", [0x66, 0x0F, 0x7E, modrm(0, 1, 5)] + le(MEMORY, 4), registers("movd store"))

# Word insert and extract, the byte sign mask.
for imm in (0, 3, 7, 0xFC):
    sse("pinsrw xmm1,ecx,%x" % imm, [0x66, 0x0F, 0xC4, modrm(3, 1, 1), imm], registers("pinsrw"),
        regs={"ecx": 0x1234ABCD})
    sse("pextrw edx,xmm3,%x" % imm, [0x66, 0x0F, 0xC5, modrm(3, 2, 3), imm], registers("pextrw"))
sse("pinsrw xmm1,[m],5", [0x66, 0x0F, 0xC4, modrm(0, 1, 5)] + le(MEMORY, 4) + [5], registers("pinsrw m"),
    mem=mem128(MEMORY, VALUE))
for value in (0, VALUES[3], VALUES[-1], (1 << 128) - 1):
    sse("pmovmskb eax,xmm2 %032x" % value, [0x66, 0x0F, 0xD7, modrm(3, 0, 2)], registers("pmovmskb", xmm2=value))
sse("pextrw edx,[m],1 is invalid", [0x66, 0x0F, 0xC5, modrm(0, 2, 5)] + le(MEMORY, 4) + [1], registers("pextrw m"),
    siginfo="code")
sse("pmovmskb eax,[m] is invalid", [0x66, 0x0F, 0xD7, modrm(0, 0, 5)] + le(MEMORY, 4), registers("pmovmskb m"),
    siginfo="code")

# MASKMOVDQU: the bytes of xmm1 whose mask byte in xmm2 has its top bit, at EDI.
for mask in (0, 0x80 | 0x80 << 120, (1 << 128) - 1, seeded("mask", 1, 128)[0]):
    sse("maskmovdqu xmm1,xmm2 %032x" % mask, [0x66, 0x0F, 0xF7, modrm(3, 1, 2)], registers("maskmovdqu", xmm2=mask),
        regs={"edi": MEMORY})

# A 128-bit memory source of an aligned form at an address not a multiple of 16 faults.
for opcode, mnemonic in ((0xFC, "paddb"), (0xEF, "pxor"), (0x6F, "movdqa"), (0x70, "pshufd")):
    extra = [0x1B] if opcode == 0x70 else []
    sse("%s xmm1,[m+8] faults" % mnemonic, [0x66, 0x0F, opcode, modrm(0, 1, 5)] + le(MEMORY + 8, 4) + extra,
        registers(mnemonic + " misaligned"), siginfo="code addr")
sse("movdqa [m+4],xmm1 faults", [0x66, 0x0F, 0x7F, modrm(0, 1, 5)] + le(MEMORY + 4, 4), registers("movdqa store+4"),
    siginfo="code addr")
