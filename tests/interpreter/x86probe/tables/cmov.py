"""CMOVcc at 16 and 32 bits, register and memory sources, under flag images that make each
condition true and false; a source that cannot be read faults whatever the condition."""

from probecases import AF, ARITH, CF, DATA, MEMORY, OF, PAGE, PF, SF, WINDOW_BYTES, ZF, case, le, memory_forms, modrm, put, seeded

CASES = []
IMAGES = (0, ARITH, CF, ZF, SF, OF, SF | OF, PF | AF, CF | ZF, ZF | SF)

for n in range(16):
    for flags in IMAGES:
        for p, size in (([], 32), ([0x66], 16)):
            a, b = seeded("cmov %d %d %x" % (n, size, flags), 2)
            regs = {"ecx": a, "edx": b}
            CASES.append(case("cmov%d r%d f%x" % (n, size, flags), p + [0x0F, 0x40 + n, modrm(3, 1, 2)], regs,
                              flags))
    for label, rm, need in memory_forms(1):
        for p, size in (([], 32), ([0x66], 16)):
            for flags in (0, ARITH):
                regs = dict(need, ecx=seeded("cmov m %d" % n, 1)[0])
                CASES.append(case("cmov%d m%d %s f%x" % (n, size, label, flags), p + [0x0F, 0x40 + n] + rm, regs,
                                  flags, [(MEMORY, 4, 0x89ABCDEF)]))
# Same register, prefixes that change nothing or name the segment.
CASES.append(case("cmove ecx,ecx", [0x0F, 0x44, modrm(3, 1, 1)], {"ecx": 0x12345678}, ZF))
for prefix in (0xF3, 0xF2, 0x2E, 0x3E, 0x26, 0x36):
    for flags in (0, ZF):
        CASES.append(case("%02X cmove m32 f%x" % (prefix, flags), [prefix, 0x0F, 0x44, modrm(0, 1, 5)] + le(MEMORY, 4),
                          {"ecx": 0x11111111}, flags, [(MEMORY, 4, 0x89ABCDEF)]))
# Unreadable sources fault whether or not the condition holds.
for flags in (0, ZF):
    for p, address in (([], DATA + PAGE - 2), ([0x66], DATA + PAGE - 1), ([], DATA + PAGE)):
        CASES.append(case("cmove fault %x f%x" % (address, flags), p + [0x0F, 0x44, modrm(0, 1, 5)] + le(address, 4),
                          {"ecx": 0x11111111}, flags, window=DATA + PAGE - WINDOW_BYTES, siginfo="addr"))
