"""XCHG, XADD, CMPXCHG and CMPXCHG8B: register and memory forms, LOCK, operands at every
alignment within a doubleword and a quadword, operands crossing into the unmapped page;
CMPXCHG8B with a register operand raises SIGILL."""

from probecases import (ARITH, DATA, MEMORY, PAGE, WINDOW_BYTES, ZF, case, le, mask_of, memory_forms, modrm, put,
                        seeded, size_prefix)

CASES = []

# XCHG: register pairs, the accumulator short forms, memory forms at every offset.
for size in (8, 16, 32):
    p = size_prefix(size)
    wide = 0 if size == 8 else 1
    n = size // 8
    a, b = seeded("xchg%d" % size, 2, size)
    for dest, src in ((1, 2), (5, 3), (1, 1)) if size == 8 else ((1, 2), (0, 4), (3, 3)):
        regs = put(put({}, dest, size, a, "xchg"), src, size, b, "xchg")
        CASES.append(case("xchg r%d %d,%d" % (size, dest, src), p + [0x86 + wide, modrm(3, src, dest)], regs, ARITH))
    if size > 8:
        for number in range(8):
            regs = put(put({}, 0, size, a, "xchg"), number, size, b, "xchg")
            CASES.append(case("xchg r%d eax,%d" % (size, number), p + [0x90 + number], regs))
    for offset in range(8):
        address = MEMORY + offset
        regs = put({}, 2, size, a, "xchg")
        for prefix in ([], [0xF0]):
            CASES.append(case("%sxchg m%d +%d" % ("lock " if prefix else "", size, offset),
                              prefix + p + [0x86 + wide, modrm(0, 2, 5)] + le(address, 4), regs, ARITH,
                              [(address, n, b)]))
    for label, rm, need in memory_forms(6 if size == 8 else 2):
        regs = put(dict(need), 6 if size == 8 else 2, size, a, "xchg")
        CASES.append(case("xchg m%d %s" % (size, label), p + [0x86 + wide] + rm, regs, 0, [(MEMORY, n, b)]))

# XADD: register and memory forms, the same register twice, LOCK at every offset.
for size in (8, 16, 32):
    p = size_prefix(size)
    wide = 0 if size == 8 else 1
    n = size // 8
    values = [0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]
    values = [v for v in values if v <= mask_of(size)] + seeded("xadd%d" % size, 2, size)
    for a in values:
        for b in values[::2]:
            regs = put(put({}, 1, size, a, "xadd"), 2, size, b, "xadd")
            CASES.append(case("xadd r%d %x,%x" % (size, a, b), p + [0x0F, 0xC0 + wide, modrm(3, 2, 1)], regs,
                              ARITH if a & 1 else 0))
    regs = put({}, 0, size, 5, "xadd")
    CASES.append(case("xadd r%d eax,eax" % size, p + [0x0F, 0xC0 + wide, modrm(3, 0, 0)], regs))
    for offset in range(8):
        address = MEMORY + offset
        a, b = seeded("xadd m%d" % offset, 2, size)
        regs = put({}, 2, size, a, "xadd")
        for prefix in ([], [0xF0]):
            CASES.append(case("%sxadd m%d +%d" % ("lock " if prefix else "", size, offset),
                              prefix + p + [0x0F, 0xC0 + wide, modrm(0, 2, 5)] + le(address, 4), regs, 0,
                              [(address, n, b)]))
    for label, rm, need in memory_forms(6 if size == 8 else 2):
        regs = put(dict(need), 6 if size == 8 else 2, size, 0x7F, "xadd")
        CASES.append(case("xadd m%d %s" % (size, label), p + [0x0F, 0xC0 + wide] + rm, regs, 0,
                          [(MEMORY, n, 0x81)]))

# CMPXCHG: equal and unequal, register and memory forms, LOCK at every offset.
for size in (8, 16, 32):
    p = size_prefix(size)
    wide = 0 if size == 8 else 1
    n = size // 8
    a, b, c = seeded("cmpxchg%d" % size, 3, size)
    for equal in (True, False):
        accumulator = a if equal else c
        for dest, src in ((1, 2), (0, 1), (1, 0)):
            regs = put(put(put({}, dest, size, a, "cmpxchg"), src, size, b, "cmpxchg"), 0, size, accumulator,
                       "cmpxchg") if dest != 0 and src != 0 else put(put({}, dest, size, a, "cmpxchg"), src, size, b,
                                                                      "cmpxchg")
            CASES.append(case("cmpxchg r%d %d,%d %s" % (size, dest, src, equal),
                              p + [0x0F, 0xB0 + wide, modrm(3, src, dest)], regs, ARITH if equal else 0))
        for offset in range(8):
            address = MEMORY + offset
            regs = put(put({}, 2, size, b, "cmpxchg"), 0, size, accumulator, "cmpxchg")
            for prefix in ([], [0xF0]):
                CASES.append(case("%scmpxchg m%d +%d %s" % ("lock " if prefix else "", size, offset, equal),
                                  prefix + p + [0x0F, 0xB0 + wide, modrm(0, 2, 5)] + le(address, 4), regs, 0,
                                  [(address, n, a)]))
        for label, rm, need in memory_forms(6 if size == 8 else 2):
            regs = put(put(dict(need), 6 if size == 8 else 2, size, b, "cmpxchg"), 0, size, accumulator, "cmpxchg")
            CASES.append(case("cmpxchg m%d %s %s" % (size, label, equal), p + [0x0F, 0xB0 + wide] + rm, regs, ARITH,
                              [(MEMORY, n, a)]))
    for value in (0, 1, 0x80, mask_of(size)):
        regs = put(put({}, 1, size, value, "cmpxchg"), 0, size, value ^ 1, "cmpxchg")
        CASES.append(case("cmpxchg r%d flags %x" % (size, value), p + [0x0F, 0xB0 + wide, modrm(3, 2, 1)], regs))

# CMPXCHG8B: equal and unequal, at every offset within a quadword, with 66 and LOCK; only ZF changes.
for offset in range(9):
    address = MEMORY + offset
    old = seeded("cmpxchg8b old %d" % offset, 2)
    new = seeded("cmpxchg8b new %d" % offset, 2)
    for equal in (True, False):
        regs = {"eax": old[0] if equal else old[0] ^ 1, "edx": old[1], "ebx": new[0], "ecx": new[1]}
        mem = [(address, 4, old[0]), (address + 4, 4, old[1])]
        for prefix in ([], [0xF0], [0x66], [0xF0, 0x66]):
            CASES.append(case("%s cmpxchg8b +%d %s" % (" ".join("%02X" % b for b in prefix), offset, equal),
                              prefix + [0x0F, 0xC7, modrm(0, 1, 5)] + le(address, 4), regs,
                              ARITH if offset & 1 else ZF ^ (ARITH if equal else 0), mem))
for label, rm, need in memory_forms(1):
    regs = dict(need, eax=0, edx=0, ecx=0x11111111)
    CASES.append(case("cmpxchg8b %s" % label, [0x0F, 0xC7] + rm, regs, 0, [(MEMORY, 4, 0), (MEMORY + 4, 4, 0)]))
CASES.append(case("cmpxchg8b register", [0x0F, 0xC7, modrm(3, 1, 1)], flags=ARITH, siginfo="code addr"))

# Operands crossing into the unmapped page: nothing is written.
edge = DATA + PAGE - WINDOW_BYTES
for name, code, n in (("xchg", [0x87], 4), ("xadd", [0x0F, 0xC1], 4), ("cmpxchg", [0x0F, 0xB1], 4),
                      ("cmpxchg8b", [0x0F, 0xC7], 8)):
    address = DATA + PAGE - n + 2
    reg = 1 if name == "cmpxchg8b" else 2
    mem = [(address + i, 1, 0x81 + i) for i in range(n - 2)]
    for prefix in ([], [0xF0]):
        CASES.append(case("%s%s fault" % ("lock " if prefix else "", name),
                          prefix + code + [modrm(0, reg, 5)] + le(address, 4),
                          {"eax": 0x84838281, "edx": 0}, ARITH, mem, window=edge, siginfo="addr"))
