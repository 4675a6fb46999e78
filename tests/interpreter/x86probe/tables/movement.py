"""MOVZX, MOVSX, LEA, BSWAP, the SETcc conditions, BOUND and ARPL: no flag changes but
ARPL's ZF; LEA, BOUND with a register operand raise SIGILL; BOUND out of range raises its
signal."""

from probecases import (AF, ARITH, CF, DATA, MEMORY, OF, PAGE, PF, SF, WINDOW_BYTES, ZF, case, le, mask_of,
                        memory_forms, modrm, put, seeded)

CASES = []

# MOVZX and MOVSX from bytes and words, into 16 and 32 bits.
for name, opcode in (("movzx", 0xB6), ("movsx", 0xBE)):
    for source_size, extra in ((8, 0), (16, 1)):
        for dest_size in ((16, 32) if source_size == 8 else (32, 16)):
            p = [0x66] if dest_size == 16 else []
            values = [0, 1, 0x7F, 0x80, 0xFF] if source_size == 8 else [0, 0x7F, 0x80, 0x7FFF, 0x8000, 0xFFFF]
            for value in values + seeded(name, 2, source_size):
                for source in ((1, 5) if source_size == 8 else (1,)):  # CL and CH, or CX
                    regs = put(put({}, source, source_size, value, name), 2, 32, 0xA5A5A5A5, name)
                    CASES.append(case("%s r%d<-r%d %d %x" % (name, dest_size, source_size, source, value),
                                      p + [0x0F, opcode + extra, modrm(3, 2, source)], regs, ARITH if value & 1 else 0))
            for label, rm, need in memory_forms(2):
                value = (0x80, 0x8001)[extra]
                CASES.append(case("%s r%d<-m%d %s" % (name, dest_size, source_size, label),
                                  p + [0x0F, opcode + extra] + rm, dict(need), 0,
                                  [(MEMORY, source_size // 8, value)]))
            address = DATA + PAGE - 1
            if source_size == 16:
                CASES.append(case("%s fault r%d" % (name, dest_size), p + [0x0F, opcode + extra, modrm(0, 2, 5)] +
                                  le(address, 4), {}, 0, [(address, 1, 0x80)], window=DATA + PAGE - WINDOW_BYTES,
                                  siginfo="addr"))

# LEA: every addressing form, 16-bit results, 67 (16-bit addresses), overrides ignored.
LEAS = [
    ("[eax]", [modrm(0, 2, 0)]), ("[disp32]", [modrm(0, 2, 5)] + le(0x12345678, 4)),
    ("[ebx+disp8]", [modrm(1, 2, 3), 0x80]), ("[ebp+disp32]", [modrm(2, 2, 5)] + le(0xFFFFFFF0, 4)),
    ("[esi+edi*4+disp32]", [modrm(2, 2, 4), 0xBE] + le(0x40, 4)), ("[esp]", [modrm(0, 2, 4), 0x24]),
    ("[eax+ecx*8]", [modrm(0, 2, 4), 0xC8]), ("[ecx*2+disp32]", [modrm(0, 2, 4), 0x4D] + le(0x1000, 4)),
    ("[ebx+eiz]", [modrm(0, 2, 4), 0x23]), ("[edx+ebp*1+disp8]", [modrm(1, 2, 4), 0x2A, 0x7F]),
]
LEAS16 = [("[bx+si]", [modrm(0, 2, 0)]), ("[bp+di+disp8]", [modrm(1, 2, 3), 0xF0]), ("[disp16]", [modrm(0, 2, 6), 0x34, 0x12]),
          ("[bx+disp16]", [modrm(2, 2, 7), 0xFE, 0xFF]), ("[si]", [modrm(0, 2, 4)])]
for index, (a, b) in enumerate(zip(seeded("lea a", 4), seeded("lea b", 4))):
    regs = {"eax": a, "ecx": b, "ebx": b ^ a, "ebp": a + 3 & 0xFFFFFFFF, "esi": b, "edi": a >> 3}
    for label, rm in LEAS:
        CASES.append(case("lea %s %d" % (label, index), [0x8D] + rm, regs, ARITH if index & 1 else 0))
        CASES.append(case("66 lea %s %d" % (label, index), [0x66, 0x8D] + rm, regs))
    for label, rm in LEAS16:
        CASES.append(case("67 lea %s %d" % (label, index), [0x67, 0x8D] + rm, regs))
        CASES.append(case("66 67 lea %s %d" % (label, index), [0x66, 0x67, 0x8D] + rm, regs))
    for prefix in (0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65):
        CASES.append(case("%02X lea %d" % (prefix, index), [prefix, 0x8D, modrm(1, 2, 3), 0x10], regs))
CASES.append(case("67 lea bx+si wraps", [0x67, 0x8D, modrm(0, 0, 0)], {"ebx": 0xFFFF, "esi": 2}))
for rm in (0, 3, 4):
    CASES.append(case("lea register %d" % rm, [0x8D, modrm(3, 0, rm)], flags=ARITH, siginfo="code addr"))

# BSWAP of every register.
for number in range(8):
    for value in (0x12345678, 0x80000001) + tuple(seeded("bswap", 1)):
        CASES.append(case("bswap %d %x" % (number, value), [0x0F, 0xC8 + number], {("eax", "ecx", "edx", "ebx",
                          "esp", "ebp", "esi", "edi")[number]: value}))

# SETcc: every condition under every image of CF, PF, ZF, SF and OF.
images = []
for n in range(32):
    images.append(sum(bit for i, bit in enumerate((CF, PF, ZF, SF, OF)) if n >> i & 1))
for condition in range(16):
    for flags in images:
        regs = put({}, 1, 32, 0xA5A5A5A5, "setcc")
        CASES.append(case("set%x f%x" % (condition, flags), [0x0F, 0x90 + condition, modrm(3, 0, 5)], regs,
                          flags | (AF if flags & 1 else 0)))
    for label, rm, need in memory_forms(0):
        CASES.append(case("set%x %s" % (condition, label), [0x0F, 0x90 + condition] + rm, dict(need),
                          (ZF | CF, SF)[condition & 1], [(MEMORY, 4, 0xA5A5A5A5)]))
    CASES.append(case("set%x cl" % condition, [0x0F, 0x90 + condition, modrm(3, 0, 1)], {"ecx": 0xFFFFFFFF},
                      OF | PF))

# BOUND: signed bounds, equal values pass; out of range raises its signal (SIGSEGV, trap 5).
BOUNDS32 = [(0, 10), (-10, 10), (0x80000000, 0x7FFFFFFF), (5, 5), (10, 0), (-1, 1)]
for low, high in BOUNDS32:
    mem = [(MEMORY, 4, low & 0xFFFFFFFF), (MEMORY + 4, 4, high & 0xFFFFFFFF)]
    for value in sorted({low, high, low - 1, high + 1, 0, 0x7FFFFFFF, -0x80000000}):
        regs = {"edx": value & 0xFFFFFFFF}
        CASES.append(case("bound %d..%d %d" % (low, high, value), [0x62, modrm(0, 2, 5)] + le(MEMORY, 4), regs,
                          0, mem, siginfo="code"))
        mem16 = [(MEMORY, 2, low & 0xFFFF), (MEMORY + 2, 2, high & 0xFFFF)]
        CASES.append(case("66 bound %d..%d %d" % (low, high, value), [0x66, 0x62, modrm(0, 2, 5)] + le(MEMORY, 4),
                          regs, 0, mem16, siginfo="code"))
    for label, rm, need in memory_forms(2)[1:]:
        CASES.append(case("bound %s" % label, [0x62] + rm, dict(need, edx=high & 0xFFFFFFFF), 0, mem,
                          siginfo="code"))
CASES.append(case("bound register", [0x62, modrm(3, 2, 1)], siginfo="code addr"))
CASES.append(case("bound fault", [0x62, modrm(0, 2, 5)] + le(DATA + PAGE - 6, 4), {"edx": 0}, 0,
                  [(DATA + PAGE - 6, 4, 0)], window=DATA + PAGE - WINDOW_BYTES, siginfo="addr"))

# ARPL: raises the destination's RPL to the source's, ZF tells.
for dest in (0x0010, 0x0013, 0x002B, 0x0000, 0xFFFC, 0x1231):
    for source in (0x0000, 0x0001, 0x0003, 0x0002, 0xFFFF):
        regs = put(put({}, 1, 16, dest, "arpl"), 2, 16, source, "arpl")
        for flags in (0, ARITH):
            CASES.append(case("arpl %x,%x f%x" % (dest, source, flags), [0x63, modrm(3, 2, 1)], regs, flags))
        CASES.append(case("arpl m %x,%x" % (dest, source), [0x63, modrm(0, 2, 5)] + le(MEMORY, 4), regs, 0,
                          [(MEMORY, 2, dest)]))
