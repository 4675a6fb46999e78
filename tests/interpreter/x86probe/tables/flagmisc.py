"""The flag instructions (CLC to SALC), decimal adjustment (DAA to AAD), CBW to CDQ, XLAT,
the NOP and PREFETCH forms and UD2."""

from probecases import (AF, ARITH, CF, DATA, DF, FLAGS, MEMORY, OF, PAGE, PF, SF, ZF, WINDOW_BYTES, BOUNDARY,
                        case, le, memory_forms, modrm, put, seeded)

CASES = []
SIX = (CF, PF, AF, ZF, SF, OF)


def images(bits):
    """Every EFLAGS image over the given flags."""
    out = []
    for n in range(1 << len(bits)):
        out.append(sum(bit for i, bit in enumerate(bits) if n >> i & 1))
    return out


# CLC, STC, CMC, CLD, STD, SALC, LAHF under every arithmetic flag image and DF.
for name, code in (("clc", [0xF8]), ("stc", [0xF9]), ("cmc", [0xF5]), ("cld", [0xFC]), ("std", [0xFD]),
                   ("salc", [0xD6]), ("lahf", [0x9F])):
    for flags in images(SIX):
        CASES.append(case("%s f%x" % (name, flags), code, flags=flags | (DF if flags & 1 else 0)))

# SAHF of AH values over flag images: bits 1, 3 and 5 of AH are ignored, OF kept.
for ah in list(range(0, 0x100, 0x11)) + [0xFF, 0xD7, 0x2A, 0x28]:
    for flags in (0, ARITH):
        CASES.append(case("sahf %x f%x" % (ah, flags), [0x9E], put({}, 4, 8, ah, "sahf"), flags))

# DAA and DAS: every AL under every AF and CF; OF is undefined.
for name, opcode in (("daa", 0x27), ("das", 0x2F)):
    for al in range(0x100):
        for flags in (0, AF, CF, AF | CF):
            other = (ZF | SF | OF | PF) if al & 1 else 0
            CASES.append(case("%s %02x f%x" % (name, al, flags), [opcode], put({}, 0, 8, al, name),
                              flags | other, mask=FLAGS & ~OF))

# AAA and AAS: every AL under AF clear and set, with AH values; only CF and AF are defined.
for name, opcode in (("aaa", 0x37), ("aas", 0x3F)):
    for al in range(0x100):
        for flags in (0, AF):
            ah = (0x00, 0xFF, 0x7F, 0x12)[al & 3]
            regs = put(put({}, 0, 8, al, name), 4, 8, ah, name)
            CASES.append(case("%s %02x:%02x f%x" % (name, ah, al, flags), [opcode], regs,
                              flags | (CF if al & 2 else 0), mask=CF | AF | DF))

# AAM and AAD with their bases; AAM 0 is a divide error. Only SF, ZF and PF are defined.
for base in (10, 16, 1, 7, 0xFF, 0):
    for ax in (0x0000, 0x003F, 0x0063, 0x00FF, 0x0203, 0xFFFF, 0x1280, 0x0900) + tuple(seeded("aam%d" % base, 4, 16)):
        regs = put({}, 0, 16, ax, "aam")
        CASES.append(case("aam %d %04x" % (base, ax), [0xD4, base], regs, ARITH if ax & 1 else 0,
                          mask=SF | ZF | PF | DF, siginfo="code addr"))
        CASES.append(case("aad %d %04x" % (base, ax), [0xD5, base], regs, ARITH if ax & 1 else 0,
                          mask=SF | ZF | PF | DF))

# CBW, CWDE, CWD and CDQ.
for value in BOUNDARY + tuple(seeded("convert", 4)):
    for name, code in (("cbw", [0x66, 0x98]), ("cwde", [0x98]), ("cwd", [0x66, 0x99]), ("cdq", [0x99])):
        regs = {"eax": value, "edx": seeded("convert edx", 1)[0]}
        CASES.append(case("%s %x" % (name, value), code, regs, ARITH if value & 1 else 0))

# XLAT through EBX, with segment overrides; under 67 it uses BX, here an unmapped address.
for al in (0, 1, 0x7F, 0x80, 0xFF):
    table = MEMORY - al
    regs = put({"ebx": table}, 0, 8, al, "xlat")
    CASES.append(case("xlat %x" % al, [0xD7], regs, mem=[(MEMORY, 1, 0xA5)]))
for prefix in (0x2E, 0x36, 0x3E, 0x26):
    CASES.append(case("%02X xlat" % prefix, [prefix, 0xD7], {"ebx": MEMORY - 3, "eax": 0x11223303},
                      mem=[(MEMORY, 1, 0x5A)]))
CASES.append(case("67 xlat", [0x67, 0xD7], {"ebx": 0xFFFF0100, "eax": 0x11223300}, siginfo="addr"))

# The NOP forms: no read, no fault, nothing changed, even for operands in the unmapped page.
unmapped = DATA + PAGE + 0x10
NOPS = [("nop", [0x90]), ("66 nop", [0x66, 0x90]), ("pause", [0xF3, 0x90]),
        ("nopl [eax]", [0x0F, 0x1F, 0x00]), ("nopl [eax+0]", [0x0F, 0x1F, 0x40, 0x00]),
        ("nopl [eax+eax+0]", [0x0F, 0x1F, 0x44, 0x00, 0x00]), ("nopw [eax+eax+0]", [0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00]),
        ("nopl [eax+eax+0] disp32", [0x0F, 0x1F, 0x84, 0x00] + le(0, 4)),
        ("nopw [eax+eax+0] disp32", [0x66, 0x0F, 0x1F, 0x84, 0x00] + le(0, 4)),
        ("nopw cs: [eax+eax+0] disp32", [0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00] + le(0, 4)),
        ("nopl eax", [0x0F, 0x1F, 0xC0])]
NOPS += [("prefetch /%d [eax]" % n, [0x0F, 0x18, modrm(0, n, 0)]) for n in range(4)]
NOPS += [("prefetcht0 [disp32]", [0x0F, 0x18, modrm(0, 1, 5)] + le(unmapped, 4))]
for name, code in NOPS:
    for flags in (0, ARITH):
        CASES.append(case("%s f%x" % (name, flags), code, {"eax": unmapped}, flags))

# UD2 raises SIGILL at the instruction.
for flags in (0, ARITH):
    CASES.append(case("ud2 f%x" % flags, [0x0F, 0x0B], flags=flags, siginfo="code addr"))
