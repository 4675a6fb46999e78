"""BT, BTS, BTR, BTC, BSF and BSR: CF after the bit tests with ZF unchanged (OF, SF, AF and PF
are left to the implementation), ZF after the scans; register and immediate bit offsets on
registers and memory, offsets below the operand, LOCK on memory, and faults."""

from probecases import (AF, CF, DATA, DF, FLAGS, FLAG_IMAGES, MEMORY, OF, PAGE, PF, SF, WINDOW_BYTES, ZF, case, le,
                        memory_forms, modrm, put, seeded, size_prefix, values_of)

TEST_MASK = CF | ZF | DF
SCAN_MASK = ZF | DF
# Bit-test opcodes with a register offset, and the 0F BA extensions with an immediate one.
OPERATIONS = (("bt", 0xA3, 4), ("bts", 0xAB, 5), ("btr", 0xB3, 6), ("btc", 0xBB, 7))
# The operand sits in the middle of the compared window, so offsets of -128 to 127 bits
# change only bytes the record shows.
OPERAND = MEMORY + 16

CASES = []
for name, opcode, ext in OPERATIONS:
    for size in (16, 32):
        p = size_prefix(size)
        value = seeded(name + str(size), 1, size)[0]
        # Register operands: the offset modulo the width.
        for offset in (0, 1, size - 1, size, size + 3, 0x7F, 0xFFFF, 0xFFFFFFFF):
            for flags in FLAG_IMAGES:
                regs = put(put({}, 1, size, value, name), 2, size, offset, name)
                CASES.append(case("%s r%d,r %x f%x" % (name, size, offset, flags), p + [0x0F, opcode, modrm(3, 2, 1)],
                                  regs, flags, mask=TEST_MASK))
            CASES.append(case("%s r%d,%x" % (name, size, offset & 0xFF), p + [0x0F, 0xBA, modrm(3, ext, 1),
                                                                         offset & 0xFF],
                              put({}, 1, size, value, name), ZF, mask=TEST_MASK))
        # Memory with a register offset: signed, reaching below the operand.
        offsets = (0, 1, 7, 8, 15, 16, 31, 32, 35, 100, 127, -1, -8, -9, -33, -100, -128)
        for index, offset in enumerate(offsets):
            regs = put({"ebx": OPERAND + index % 4}, 2, size, offset & 0xFFFFFFFF, name)
            mem = [(MEMORY + i, 4, w) for i, w in zip(range(0, 32, 4), seeded("window " + name, 8))]
            CASES.append(case("%s m%d,r %d" % (name, size, offset), p + [0x0F, opcode, modrm(0, 2, 3)], regs,
                              FLAG_IMAGES[offset & 1], mem, mask=TEST_MASK))
            if name != "bt":
                CASES.append(case("lock %s m%d,r %d" % (name, size, offset), [0xF0] + p + [0x0F, opcode,
                                  modrm(0, 2, 3)], regs, 0, mem, mask=TEST_MASK))
        for label, rm, need in memory_forms(2):
            regs = put(dict(need), 2, size, 0x13, name)
            CASES.append(case("%s m%d,r %s" % (name, size, label), p + [0x0F, opcode] + rm, regs, 0,
                              [(MEMORY, 4, 0x00280000)], mask=TEST_MASK))
        # Memory with an immediate offset: within the operand.
        for imm in (0, 1, 7, 8, 15, 16, 31, 32, 40, 0x7F, 0x80, 0xFF):
            mem = [(OPERAND, 4, 0x80402010), (OPERAND + 4, 4, 0x08040201)]
            CASES.append(case("%s m%d,%x" % (name, size, imm), p + [0x0F, 0xBA, modrm(1, ext, 3), 0x03, imm],
                              {"ebx": OPERAND - 2}, ZF, mem, mask=TEST_MASK))
            if name != "bt":
                CASES.append(case("lock %s m%d,%x" % (name, size, imm), [0xF0] + p + [0x0F, 0xBA, modrm(0, ext, 0), imm],
                                  {"eax": OPERAND + 1}, 0, mem, mask=TEST_MASK))
        for prefix in (0x2E, 0x36, 0x3E, 0x26, 0xF3):
            CASES.append(case("%02X %s m%d" % (prefix, name, size), [prefix] + p + [0x0F, opcode, modrm(0, 2, 3)],
                              {"ebx": OPERAND, "edx": 9}, 0, [(OPERAND, 4, 0x200)], mask=TEST_MASK))
        address = DATA + PAGE - 2
        CASES.append(case("%s fault m%d" % (name, size), p + [0x0F, opcode, modrm(0, 2, 5)] + le(address, 4),
                          {"edx": 20}, 0, [(address, 2, 0xFFFF)], window=DATA + PAGE - WINDOW_BYTES, mask=TEST_MASK))
CASES += [
    case("bts dword [eax],40", [0x0F, 0xBA, 0x28, 40], {"eax": OPERAND}, 0, mask=TEST_MASK),
    case("bts word [eax],0xff", [0x66, 0x0F, 0xBA, 0x28, 0xFF], {"eax": OPERAND}, 0, mask=TEST_MASK),
    case("bts word [ebx],cx 0xffff", [0x66, 0x0F, 0xAB, 0x0B], {"ebx": OPERAND, "ecx": 0xFFFF}, 0, mask=TEST_MASK),
    case("bts word [ebx],cx 0xff80", [0x66, 0x0F, 0xAB, 0x0B], {"ebx": OPERAND, "ecx": 0x1FF80}, 0,
         mask=TEST_MASK),
]

# BSF and BSR: registers and memory, zero sources keep the destination.
for name, opcode in (("bsf", 0xBC), ("bsr", 0xBD)):
    for size in (16, 32):
        p = size_prefix(size)
        for value in values_of(size) + [0x10000, 0x00F0] + seeded(name + str(size), 3, size):
            for flags in FLAG_IMAGES:
                regs = put(put({}, 1, size, value, name), 2, 32, 0xA5A5A5A5, name)
                CASES.append(case("%s r%d %x f%x" % (name, size, value, flags), p + [0x0F, opcode, modrm(3, 2, 1)],
                                  regs, flags, mask=SCAN_MASK))
        for label, rm, need in memory_forms(2):
            for value in (0, 0x8000, 0x00400000):
                CASES.append(case("%s m%d %s %x" % (name, size, label, value), p + [0x0F, opcode] + rm, dict(need),
                                  0, [(MEMORY, 4, value)], mask=SCAN_MASK))
        # F3 0F BD is LZCNT on the processor qemu-i386 presents: BSR is probed without it.
        for prefix in (0xF3, 0xF2, 0x3E) if name == "bsf" else (0xF2, 0x3E):
            CASES.append(case("%02X %s r%d" % (prefix, name, size), [prefix] + p + [0x0F, opcode, modrm(3, 2, 1)],
                              {"ecx": 0x0C0}, ZF, mask=SCAN_MASK))
        address = DATA + PAGE - 1
        CASES.append(case("%s fault m%d" % (name, size), p + [0x0F, opcode, modrm(0, 2, 5)] + le(address, 4), {}, 0,
                          [(address, 1, 0x80)], window=DATA + PAGE - WINDOW_BYTES, mask=SCAN_MASK, siginfo="addr"))
