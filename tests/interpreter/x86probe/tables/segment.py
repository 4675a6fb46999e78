"""The segment registers: MOV to and from them, PUSH and POP of them, LDS to LGS. Loads
use the flat selectors and null selectors (never into DS or SS, which the probe itself
uses); selectors the platform refuses fault (beyond the tables, empty entries, null or
RPL 0 into SS, the code selector into SS); segment registers 6 and 7, MOV to CS and LDS
to LGS with a register operand raise SIGILL. Every case starts with DS, ES and SS flat and
FS and GS null."""

from probecases import ARITH, DATA, MEMORY, PAGE, WINDOW_BYTES, case as plain_case, le, memory_forms, modrm, seeded

ES, CS, SS, DS, FS, GS = range(6)
FLAT = [[0xB8, 0x2B, 0, 0, 0]] + [[0x8E, modrm(3, sreg, 0)] for sreg in (DS, ES, SS)] + \
       [[0xB8, 0, 0, 0, 0]] + [[0x8E, modrm(3, sreg, 0)] for sreg in (FS, GS)]


def case(*args, **named):
    return plain_case(*args, setup=FLAT, **named)


CASES = []
NAMES = ("es", "cs", "ss", "ds", "fs", "gs")
TOP = DATA + 0x400

# MOV r/m, Sreg: a register destination takes the zero-extended selector, memory 2 bytes.
for sreg in range(6):
    for p in ([], [0x66]):
        CASES.append(case("%smov ecx,%s" % ("66 " if p else "", NAMES[sreg]), p + [0x8C, modrm(3, sreg, 1)],
                          {"ecx": 0xFFFFFFFF}, ARITH))
    for label, rm, need in memory_forms(sreg):
        CASES.append(case("mov %s,%s" % (label, NAMES[sreg]), [0x8C] + rm, dict(need), 0, [(MEMORY, 4, 0xFFFFFFFF)]))
for sreg in (6, 7):
    CASES.append(case("mov ecx,sreg%d" % sreg, [0x8C, modrm(3, sreg, 1)], {"ecx": 1}, siginfo="code addr"))
    CASES.append(case("mov sreg%d,ecx" % sreg, [0x8E, modrm(3, sreg, 1)], {"ecx": 0x2B}, siginfo="code addr"))

# MOV Sreg, r/m with the flat data selector, null selectors with any RPL, and selectors
# the platform refuses.
for sreg in (ES, SS, DS, FS, GS):
    choices = [0x2B] if sreg in (SS, DS) else [0x2B, 0, 1, 3]
    for selector in choices:
        CASES.append(case("mov %s,%x" % (NAMES[sreg], selector), [0x8E, modrm(3, sreg, 1)],
                          {"ecx": 0xFFFF0000 | selector}, ARITH))
        CASES.append(case("mov %s,[mem] %x" % (NAMES[sreg], selector),
                          [0x8E, modrm(0, sreg, 5)] + le(MEMORY, 4), {}, 0, [(MEMORY, 2, selector)]))
    for selector in (0x1234, 0xFFFF, 0x2F, 0x07, 0x33, 0x43, 0x18):
        CASES.append(case("mov %s,%x refused" % (NAMES[sreg], selector), [0x8E, modrm(3, sreg, 1)],
                          {"ecx": selector}, siginfo="code addr"))
for sreg in (ES, FS, GS):
    CASES.append(case("mov %s,28 (rpl 0)" % NAMES[sreg], [0x8E, modrm(3, sreg, 1)], {"ecx": 0x28}))
for selector in (0, 0x28, 0x2A, 0x23):
    CASES.append(case("mov ss,%x refused" % selector, [0x8E, modrm(3, SS, 1)], {"ecx": selector},
                      siginfo="code addr"))
CASES.append(case("mov es,cs selector", [0x8E, modrm(3, ES, 1)], {"ecx": 0x23}))
for p in ([], [0x66]):
    CASES.append(case("%smov cs,ecx" % ("66 " if p else ""), p + [0x8E, modrm(3, CS, 1)], {"ecx": 0x23},
                      siginfo="code addr"))
CASES.append(case("mov cs,[mem]", [0x8E, modrm(0, CS, 5)] + le(DATA + PAGE - 1, 4), {}, 0, [(DATA + PAGE - 1, 1, 0x23)],
                  window=DATA + PAGE - WINDOW_BYTES, siginfo="code addr"))
CASES.append(case("mov es fault", [0x8E, modrm(0, ES, 5)] + le(DATA + PAGE - 1, 4), {}, 0,
                  [(DATA + PAGE - 1, 1, 0x2B)], window=DATA + PAGE - WINDOW_BYTES, siginfo="addr"))

# PUSH and POP of segment registers, 16 and 32 bits.
PUSHES = [(ES, [0x06]), (CS, [0x0E]), (SS, [0x16]), (DS, [0x1E]), (FS, [0x0F, 0xA0]), (GS, [0x0F, 0xA8])]
POPS = [(ES, [0x07]), (SS, [0x17]), (DS, [0x1F]), (FS, [0x0F, 0xA1]), (GS, [0x0F, 0xA9])]
for sreg, code in PUSHES:
    for p in ([], [0x66]):
        CASES.append(case("%spush %s" % ("66 " if p else "", NAMES[sreg]), p + code,
                          {"esp": TOP}, 0, [(TOP - 4, 4, 0xFFFFFFFF)], window=TOP - WINDOW_BYTES))
for sreg, code in POPS:
    for selector in ([0x2B] if sreg in (SS, DS) else [0x2B, 0, 3]):
        for p in ([], [0x66]):
            CASES.append(case("%spop %s %x" % ("66 " if p else "", NAMES[sreg], selector), p + code,
                              {"esp": TOP}, 0, [(TOP, 4, 0xABCD0000 | selector)], window=TOP))
    CASES.append(case("pop %s refused" % NAMES[sreg], code, {"esp": TOP}, 0, [(TOP, 4, 0x1234)], window=TOP,
                      siginfo="code addr"))
    CASES.append(case("66 pop %s refused" % NAMES[sreg], [0x66] + code, {"esp": TOP}, 0, [(TOP, 4, 0x33)],
                      window=TOP, siginfo="code addr"))

# LDS, LES, LSS, LFS and LGS: far pointers in memory; a register operand raises SIGILL.
LOADS = [(DS, [0xC5]), (ES, [0xC4]), (SS, [0x0F, 0xB2]), (FS, [0x0F, 0xB4]), (GS, [0x0F, 0xB5])]
for sreg, code in LOADS:
    for selector in ([0x2B] if sreg in (SS, DS) else [0x2B, 0]):
        offset = seeded("far %d" % sreg, 1)[0]
        CASES.append(case("l%s %x" % (NAMES[sreg], selector), code + [modrm(0, 2, 5)] + le(MEMORY, 4), {}, ARITH,
                          [(MEMORY, 4, offset), (MEMORY + 4, 2, selector)]))
        CASES.append(case("66 l%s %x" % (NAMES[sreg], selector), [0x66] + code + [modrm(0, 2, 5)] + le(MEMORY, 4),
                          {}, 0, [(MEMORY, 2, offset & 0xFFFF), (MEMORY + 2, 2, selector)]))
    for label, rm, need in memory_forms(1)[1:]:
        CASES.append(case("l%s %s" % (NAMES[sreg], label), code + rm, dict(need), 0,
                          [(MEMORY, 4, 0x12345678), (MEMORY + 4, 2, 0x2B)]))
    CASES.append(case("l%s refused" % NAMES[sreg], code + [modrm(0, 2, 5)] + le(MEMORY, 4), {"edx": 7}, 0,
                      [(MEMORY, 4, 0x12345678), (MEMORY + 4, 2, 0x1234)], siginfo="code addr"))
    if code[0] == 0x0F:  # C4 and C5 with a register operand are VEX prefixes
        CASES.append(case("l%s edx,eax" % NAMES[sreg], code + [modrm(3, 2, 0)], {"edx": 7, "eax": 0x2B},
                          siginfo="code addr"))
    CASES.append(case("l%s fault" % NAMES[sreg], code + [modrm(0, 2, 5)] + le(DATA + PAGE - 4, 4), {"edx": 7}, 0,
                      [(DATA + PAGE - 4, 4, 0x12345678)], window=DATA + PAGE - WINDOW_BYTES, siginfo="addr"))
