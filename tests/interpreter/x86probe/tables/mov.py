"""MOV in all its forms: no flag changes; the moffs forms with 66, and with 67 (a 16-bit
offset, here an unmapped address) as fault cases."""

from probecases import (ARITH, BOUNDARY, DATA, MEMORY, PAGE, WINDOW_BYTES, case, le, mask_of, memory_forms, modrm,
                        put, seeded, size_prefix)

CASES = []

for size in (8, 16, 32):
    p = size_prefix(size)
    n = size // 8
    wide = 0 if size == 8 else 1
    values = [v & mask_of(size) for v in BOUNDARY[::2] + tuple(seeded("mov%d" % size, 2))]
    for number, value in enumerate(values):
        flags = (0, ARITH)[number & 1]
        src, dest = ((7, 4), (0, 5))[number & 1] if size == 8 else (2, 1)
        regs = put(put({}, src, size, value, "mov"), dest, size, ~value, "mov")
        CASES.append(case("mov r%d E,G %x" % (size, value), p + [0x88 + wide, modrm(3, src, dest)], regs, flags))
        CASES.append(case("mov r%d G,E %x" % (size, value), p + [0x8A + wide, modrm(3, src, dest)], regs, flags))
        regs = put({}, dest, size, ~value, "mov")
        CASES.append(case("mov r%d C6/C7 %x" % (size, value), p + [0xC6 + wide, modrm(3, 0, dest)] + le(value, n),
                          regs, flags))
        for number in range(8):
            base = 0xB0 if size == 8 else 0xB8
            CASES.append(case("mov r%d B0+%d %x" % (size, number, value), p + [base + number] + le(value, n),
                              put({}, number, size, ~value, "mov"), flags))
    for label, rm, need in memory_forms(6 if size == 8 else 2):
        value = seeded("mov mem" + label, 1, size)[0]
        regs = put(dict(need), 6 if size == 8 else 2, size, value, "mov")
        old = [(MEMORY, n, ~value & mask_of(size))]
        CASES.append(case("mov m%d store %s" % (size, label), p + [0x88 + wide] + rm, regs, ARITH, old))
        CASES.append(case("mov m%d load %s" % (size, label), p + [0x8A + wide] + rm, regs, 0, old))
    for label, rm, need in memory_forms(0):
        value = seeded("mov imm" + label, 1, size)[0]
        CASES.append(case("mov m%d imm %s" % (size, label), p + [0xC6 + wide] + rm + le(value, n), dict(need), 0,
                          [(MEMORY, n, 0x5A5A5A5A & mask_of(size))]))
    # The moffs forms, with segment overrides.
    value = seeded("moffs", 1, size)[0]
    regs = put({}, 0, size, value, "moffs")
    old = [(MEMORY + 4, n, ~value & mask_of(size))]
    for prefix in ([], [0x2E], [0x36], [0x3E], [0x26]):
        CASES.append(case("mov moffs load %d %s" % (size, prefix), prefix + p + [0xA0 + wide] + le(MEMORY + 4, 4),
                          regs, 0, old))
        CASES.append(case("mov moffs store %d %s" % (size, prefix), prefix + p + [0xA2 + wide] + le(MEMORY + 4, 4),
                          regs, ARITH, old))
    # Under 67 the offset is 16 bits: 67 A0 is four bytes long and reads page 0x100.
    CASES.append(case("67 mov moffs load %d" % size, [0x67] + p + [0xA0 + wide, 0x00, 0x01], regs, 0, old,
                      siginfo="addr"))
    CASES.append(case("67 mov moffs store %d" % size, [0x67] + p + [0xA2 + wide, 0x00, 0x01], regs, 0, old,
                      siginfo="addr"))
    # Operands crossing into the unmapped page.
    if size > 8:
        address = DATA + PAGE - n + 1
        edge = DATA + PAGE - WINDOW_BYTES
        mem = [(address + i, 1, 0x81 + i) for i in range(n - 1)]
        for code in ([0x89, modrm(0, 2, 5)] + le(address, 4), [0x8B, modrm(0, 2, 5)] + le(address, 4),
                     [0xC7, modrm(0, 0, 5)] + le(address, 4) + le(0x12345678, n), [0xA1] + le(address, 4),
                     [0xA3] + le(address, 4)):
            CASES.append(case("mov fault %d %s" % (size, " ".join("%02X" % b for b in code[:2])), p + code,
                              {"edx": 0xDEADBEEF, "eax": 0xFEEDF00D}, 0, mem, window=edge, siginfo="addr"))
