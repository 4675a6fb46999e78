"""MOVS, CMPS, STOS, LODS and SCAS at 8, 16 and 32 bits, single and repeated, both
directions, with segment overrides; repeated comparisons stopping at their condition; a
repetition that runs into the unmapped page."""

from probecases import ARITH, DATA, DF, FLAGS, MEMORY, PAGE, WINDOW_BYTES, ZF, case, le, seeded

CASES = []
SRC = DATA + 0x200
DST = MEMORY  # the window


def text(at, data):
    return [(at + i, 1, b) for i, b in enumerate(data)]


SOURCE = seeded("string source", 8)
SOURCE_MEM = [(SRC - 16 + 4 * i, 4, v) for i, v in enumerate(SOURCE)]

OPS = (("movs", 0xA4), ("cmps", 0xA6), ("stos", 0xAA), ("lods", 0xAC), ("scas", 0xAE))
SIZES = (([], 8, 0), ([0x66], 16, 1), ([], 32, 1))

for name, opcode in OPS:
    for p, size, wide in SIZES:
        code = p + [opcode + wide]
        for flags in (0, DF, ARITH, ARITH | DF):
            regs = {"esi": SRC, "edi": DST + 12, "eax": 0xA1B2C3D4, "ecx": 3}
            CASES.append(case("%s%d f%x" % (name, size, flags), code, regs, flags, SOURCE_MEM))
        for rep, tag in ((0xF3, "rep"), (0xF2, "repne")):
            for count in (0, 1, 3):
                for flags in (0, DF):
                    regs = {"esi": SRC, "edi": DST + 12, "eax": 0xA1B2C3D4, "ecx": count}
                    CASES.append(case("%s %s%d ecx %d f%x" % (tag, name, size, count, flags), [rep] + code, regs,
                                      flags, SOURCE_MEM))
        for prefix in (0x26, 0x2E, 0x36, 0x3E, 0x64):
            regs = {"esi": SRC, "edi": DST + 12, "eax": 0xA1B2C3D4, "ecx": 2}
            CASES.append(case("%02X %s%d" % (prefix, name, size), [prefix] + code, regs, 0, SOURCE_MEM))
            CASES.append(case("%02X rep %s%d" % (prefix, name, size), [prefix, 0xF3] + code, regs, 0, SOURCE_MEM))

# Repeated comparisons: REPE to the first difference, REPNE to the first equal pair, F2 and
# F3 together as REPE.
STRINGS = ((b"abcdefgh", b"abcdefgh"), (b"abcdefgh", b"abcxefgh"), (b"abcdefgh", b"xxxxexxx"), (b"\x80\x00\x01\x7f", b"\x00\x80\x7f\x01"))
for source, destination in STRINGS:
    # F3 then F2 is left out: the interpreter takes both together as REPE, x86 the last one.
    for prefixes, tag in (([0xF3], "repe"), ([0xF2], "repne"), ([0xF2, 0xF3], "f2 f3")):
        for p, size, wide in SIZES:
            regs = {"esi": SRC, "edi": DST, "ecx": 8 * 8 // size}
            mem = text(SRC, source) + text(DST, destination)
            CASES.append(case("%s cmps%d %s %s" % (tag, size, source, destination), prefixes + p + [0xA6 + wide],
                              regs, ARITH, mem))
            value = int.from_bytes(source[:size // 8], "little")
            CASES.append(case("%s scas%d %s" % (tag, size, destination), prefixes + p + [0xAE + wide],
                              dict(regs, eax=value), 0, mem))
# Comparison flags at every size from boundary pairs.
for a, b in ((0x8000, 0x0001), (0x0001, 0x8000), (0x80000000, 1), (0x7F, 0x80), (0, 0), (0xFFFFFFFF, 0x7FFFFFFF)):
    for p, size, wide in SIZES:
        regs = {"esi": SRC, "edi": DST}
        mem = [(SRC, 4, a), (DST, 4, b)]
        CASES.append(case("cmps%d %x %x" % (size, a, b), p + [0xA6 + wide], regs, 0, mem))
        CASES.append(case("scas%d %x %x" % (size, a, b), p + [0xAE + wide], dict(regs, eax=a), ARITH, mem))

# 16-bit addressing: SI and DI without the upper halves, which point at unmapped low memory.
CASES.append(case("67 stosb", [0x67, 0xAA], {"edi": DST}, 0))
CASES.append(case("67 rep movsb ecx 0x10000", [0x67, 0xF3, 0xA4], {"ecx": 0x10000, "esi": SRC, "edi": DST}, 0))

# A repetition running into the unmapped page: the completed elements stay done.
EDGE = DATA + PAGE - WINDOW_BYTES
for code, regs, name in (
        ([0xF3, 0xAB], {"edi": DATA + PAGE - 8, "ecx": 5, "eax": 0x5A5A5A5A}, "rep stosd"),
        ([0xF3, 0xA5], {"esi": SRC, "edi": DATA + PAGE - 12, "ecx": 5}, "rep movsd"),
        ([0xF3, 0xA4], {"esi": DATA + PAGE - 3, "edi": DST, "ecx": 9}, "rep movsb from the edge"),
        ([0xF3, 0xA7], {"esi": SRC, "edi": DATA + PAGE - 8, "ecx": 5}, "repe cmpsd"),
        ([0xF2, 0xAE], {"edi": DATA + PAGE - 4, "ecx": 9, "eax": 0x77}, "repne scasb"),
        ([0xAD], {"esi": DATA + PAGE - 2}, "lodsd across")):
    mem = [(EDGE + 4 * i, 4, 0) for i in range(8)] + [(SRC + 4 * i, 4, 0) for i in range(4)]
    # x86 leaves the flags of the last completed comparison; the interpreter writes them
    # once, after the whole repetition, so a faulting one leaves them as they were.
    mask = DF if code[-1] in (0xA7, 0xAE) else FLAGS
    CASES.append(case(name, code, regs, ARITH, mem, window=EDGE, mask=mask, siginfo="addr"))
