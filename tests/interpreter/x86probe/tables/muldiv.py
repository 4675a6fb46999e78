"""MUL, IMUL (one, two and three operands), DIV and IDIV: CF and OF after a multiply, no
flag after a divide; divide errors (by zero, quotient overflow) raise SIGFPE at the
instruction with nothing written."""

from probecases import (CF, DF, DATA, MEMORY, OF, PAGE, WINDOW_BYTES, case, le, mask_of, memory_forms, modrm,
                        put, seeded, size_prefix, values_of, FLAG_IMAGES)

CASES = []
MULTIPLY_MASK = CF | OF | DF
DIVIDE_MASK = DF
HIGH_PARTS = {8: (0, 1, 0x7F, 0x80, 0xFF), 16: (0, 1, 0x7FFF, 0x8000, 0xFFFF),
              32: (0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF)}


def accumulator(regs, size, low, high):
    """The implicit operand: AL (multiply) or AX (byte divide), else AX/EAX with DX/EDX."""
    if size == 8:
        return put(regs, 0, 16, (high << 8) | low, "acc")
    put(regs, 0, size, low, "acc")
    return put(regs, 2, size, high, "acc")


# One-operand forms, F6/F7 /4-/7, the operand in ECX (CL, CH) or memory.
for mnemonic, ext in (("mul", 4), ("imul", 5), ("div", 6), ("idiv", 7)):
    divide = ext >= 6
    mask = DIVIDE_MASK if divide else MULTIPLY_MASK
    siginfo = "code addr" if divide else ""
    for size in (8, 16, 32):
        p = size_prefix(size)
        opcode = 0xF6 if size == 8 else 0xF7
        values = values_of(size) + seeded(mnemonic + str(size), 3, size)
        highs = HIGH_PARTS[size] if divide else (0,)
        for high in highs:
            for low in values:
                for source in values:
                    if ext == 7 and size > 8 and (high, low, source) == (1 << (size - 1), 0, mask_of(size)):
                        continue  # the platform's own division of this dividend by -1 traps
                    flags = FLAG_IMAGES[(low ^ source) & 1]
                    regs = accumulator({}, size, low, high)
                    regs = put(regs, 1, size, source, mnemonic)
                    CASES.append(case("%s r%d %x:%x by %x" % (mnemonic, size, high, low, source),
                                      p + [opcode, modrm(3, ext, 1)], regs, flags, mask=mask, siginfo=siginfo))
        if size == 8:  # a high byte register as the operand, and AH itself
            for number in (5, 4):
                regs = put(accumulator({}, size, 0x9C, 0x03), number, 8, 0x07, mnemonic)
                CASES.append(case("%s r8 %d" % (mnemonic, number), [opcode, modrm(3, ext, number)], regs,
                                  mask=mask, siginfo=siginfo))
        for label, rm, need in memory_forms(ext):
            for low, source in zip(seeded(mnemonic + label, 2, size), (3, mask_of(size))):
                regs = accumulator(dict(need), size, low, 1 if divide else 0)
                CASES.append(case("%s m%d %s %x by %x" % (mnemonic, size, label, low, source), p + [opcode] + rm,
                                  regs, 0, [(MEMORY, size // 8, source)], mask=mask, siginfo=siginfo))
        for prefix in (0x2E, 0x36, 0x3E, 0x26):
            regs = accumulator({}, size, 1000, 0)
            CASES.append(case("%s %02X m%d" % (mnemonic, prefix, size),
                              [prefix] + p + [opcode, modrm(0, ext, 5)] + le(MEMORY, 4), regs, 0,
                              [(MEMORY, size // 8, 7)], mask=mask, siginfo=siginfo))
    # The operand crossing into the unmapped page.
    address = DATA + PAGE - 2
    CASES.append(case("%s fault" % mnemonic, [0xF7, modrm(0, ext, 5)] + le(address, 4), {"eax": 5, "edx": 0}, 0,
                      [(address, 2, 0x0101)], window=DATA + PAGE - WINDOW_BYTES, mask=mask, siginfo="addr"))

# IMUL Gv,Ev (0F AF), Gv,Ev,Iz (69) and Gv,Ev,Ib (6B).
for size in (16, 32):
    p = size_prefix(size)
    n = size // 8
    values = values_of(size) + seeded("imul2 %d" % size, 3, size)
    for a in values:
        for b in values:
            regs = put(put({}, 2, size, a, "imul2"), 1, size, b, "imul2")
            CASES.append(case("imul2 r%d %x*%x" % (size, a, b), p + [0x0F, 0xAF, modrm(3, 2, 1)], regs,
                              FLAG_IMAGES[a & 1], mask=MULTIPLY_MASK))
        for b in (0, 1, 0x7F, 0x80, 0xFF):
            regs = put({}, 1, size, a, "imul3")
            CASES.append(case("imul3 6B r%d %x*%x" % (size, a, b), p + [0x6B, modrm(3, 2, 1), b], regs,
                              mask=MULTIPLY_MASK))
            CASES.append(case("imul3 69 r%d %x*%x" % (size, a, b * 0x101),
                              p + [0x69, modrm(3, 2, 1)] + le(b * 0x0101 & mask_of(size), n), regs,
                              mask=MULTIPLY_MASK))
    for label, rm, need in memory_forms(0):
        a, b = seeded("imul mem" + label, 2, size)
        regs = put(dict(need), 0, size, a, "imul")
        CASES.append(case("imul2 m%d %s" % (size, label), p + [0x0F, 0xAF] + rm, regs, 0,
                          [(MEMORY, n, b)], mask=MULTIPLY_MASK))
        CASES.append(case("imul3 6B m%d %s" % (size, label), p + [0x6B] + rm + [0x85], dict(need), 0,
                          [(MEMORY, n, b)], mask=MULTIPLY_MASK))
        CASES.append(case("imul3 69 m%d %s" % (size, label), p + [0x69] + rm + le(a, n), dict(need), 0,
                          [(MEMORY, n, b)], mask=MULTIPLY_MASK))
