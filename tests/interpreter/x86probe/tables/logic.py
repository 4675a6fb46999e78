"""AND, OR, XOR, TEST and NOT: OF, SF, ZF, PF and CF after AND, OR, XOR and TEST (AF is left
to the implementation), every flag unchanged by NOT; every encoding, boundary values, LOCK
on memory, REP and the 82 aliases, and operands crossing into the unmapped page."""

from probecases import (AF, ARITH, DATA, FLAGS, FLAG_IMAGES, MEMORY, PAGE, WINDOW_BYTES, alu_cases, case, le,
                        memory_forms, modrm, put, seeded, size_prefix, unary_cases, values_of)

LOGIC = FLAGS & ~AF

CASES = []
for mnemonic, ext in (("or", 1), ("and", 4), ("xor", 6)):
    CASES += alu_cases(mnemonic, ext, mask=LOGIC, sweep=mnemonic == "and")
CASES += unary_cases("not", 2, 0xF6, 0xF7)

# TEST: 84 and 85 with registers and memory, A8 and A9, F6 and F7 /0.
for size in (8, 16, 32):
    p = size_prefix(size)
    wide = 0 if size == 8 else 1
    n = size // 8
    values = values_of(size) + seeded("test%d" % size, 2, size)
    for a in values:
        for b in (values[1], values[-1], a):
            flags = FLAG_IMAGES[(a ^ b) & 1]
            regs = put(put({}, 1, size, a, "test"), 2, size, b, "test")
            CASES.append(case("test r%d %x,%x" % (size, a, b), p + [0x84 + wide, modrm(3, 2, 1)], regs, flags,
                              mask=LOGIC))
            CASES.append(case("test acc%d %x,%x" % (size, a, b), p + [0xA8 + wide] + le(b, n),
                              put({}, 0, size, a, "test"), flags, mask=LOGIC))
            CASES.append(case("test F%d /0 r%d %x,%x" % (6 + wide, size, a, b), p + [0xF6 + wide, modrm(3, 0, 1)] +
                              le(b, n), put({}, 1, size, a, "test"), flags, mask=LOGIC))
    for label, rm, need in memory_forms(2):
        a, b = seeded("test mem%d" % size, 2, size)
        mem = [(MEMORY, n, a)]
        CASES.append(case("test m%d,r %s" % (size, label), p + [0x84 + wide] + rm, put(dict(need), 2, size, b, "t"),
                          ARITH, mem, mask=LOGIC))
    for label, rm, need in memory_forms(0):
        a, b = seeded("test imm%d" % size, 2, size)
        CASES.append(case("test m%d,imm %s" % (size, label), p + [0xF6 + wide] + rm + le(b, n), dict(need), 0,
                          [(MEMORY, n, a)], mask=LOGIC))
    CASES.append(case("test high bytes", [0x84, modrm(3, 7, 4)], {"eax": 0x8000, "ebx": 0x8100}, 0, mask=LOGIC))
    address = DATA + PAGE - 2
    CASES.append(case("test fault %d" % size, p + [0x84 + wide, modrm(0, 2, 5)] + le(address, 4), {}, ARITH,
                      [(address, 2, 0x8181)], window=DATA + PAGE - WINDOW_BYTES, mask=LOGIC, siginfo="addr"))

# The forms the architecture names twice, and prefixes that change nothing.
CASES += [
    case("rep xor eax,eax", [0xF3, 0x31, 0xC0], {"eax": 0x12345678}, ARITH, mask=LOGIC),
    case("repne and ecx,edx", [0xF2, 0x21, 0xD1], {"ecx": 0xF0F0F0F0, "edx": 0x0FF00FF0}, 0, mask=LOGIC),
    case("82 /6 xor byte [ebx],0x55", [0x82, 0x33, 0x55], {"ebx": MEMORY}, 0, [(MEMORY, 1, 0xF0)], mask=LOGIC),
    case("80 /6 xor byte [ebx],0x55", [0x80, 0x33, 0x55], {"ebx": MEMORY}, 0, [(MEMORY, 1, 0xF0)], mask=LOGIC),
    case("83 /4 and ax,-16", [0x66, 0x83, 0xE0, 0xF0], {"eax": 0xABCD1234}, 0, mask=LOGIC),
    case("or ax,0x8000", [0x66, 0x0D, 0x00, 0x80], {"eax": 0x7FFF0001}, 0, mask=LOGIC),
    case("test ecx,0x80000000", [0xF7, 0xC1, 0x00, 0x00, 0x00, 0x80], {"ecx": 0x80000000}, 0, mask=LOGIC),
    case("lock xor dword [eax],1", [0xF0, 0x83, 0x30, 0x01], {"eax": MEMORY}, 0, [(MEMORY, 4, 1)], mask=LOGIC),
    case("rep not [ebx]", [0xF3, 0xF7, 0x13], {"ebx": MEMORY}, ARITH, [(MEMORY, 4, 0x0F0F)]),
]
