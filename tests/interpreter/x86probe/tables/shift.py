"""SHL, SHR, SAR, ROL, ROR, RCL, RCR, SHLD and SHRD by 1, CL and an immediate, at every size
and at the counts where the rules change (0, 1, 2, size - 1, size, size + 1, 17, 31, 32,
33). Compared are the flags x86 defines: a masked count of 0 changes none; otherwise SF, ZF
and PF after the shifts, CF but after SHL and SHR by the size or more, CF after the
rotates, OF only at a masked count of 1, and the flags a rotate through carry leaves."""

from probecases import (AF, ARITH, CF, DATA, DF, FLAGS, FLAG_IMAGES, MEMORY, OF, PAGE, PF, SF, WINDOW_BYTES, ZF,
                        case, le, mask_of, memory_forms, modrm, put, seeded, size_prefix)

GROUP = {"rol": 0, "ror": 1, "rcl": 2, "rcr": 3, "shl": 4, "shr": 5, "sar": 7}
DOUBLE = {"shld": 0xA4, "shrd": 0xAC}
COUNTS = lambda size: (0, 1, 2, size - 1, size, size + 1, 17, 31, 32, 33)


def mask(name, size, count):
    masked = count & 31
    if masked == 0:
        return FLAGS
    m = DF | (OF if masked == 1 else 0)
    if name in ("rol", "ror"):
        return m | CF
    if name in ("rcl", "rcr"):
        return m | CF | SF | ZF | PF | AF
    m |= SF | ZF | PF
    if not (name in ("shl", "shr") and masked >= size):
        m |= CF
    return m


def counted(name, size):
    """The counts of one instruction and size: 16-bit double shifts by 17 to 31 are left out."""
    return [c for c in COUNTS(size) if not (name in DOUBLE and size == 16 and 17 <= (c & 31) <= 31)]


CASES = []
for name, ext in GROUP.items():
    for size in (8, 16, 32):
        p = size_prefix(size)
        wide = 0 if size == 8 else 1
        values = [1, mask_of(size) >> 1, 1 << (size - 1), mask_of(size)] + seeded(name + str(size), 2, size)
        for count in counted(name, size):
            for index, value in enumerate(values):
                flags = FLAG_IMAGES[index & 1]
                target = 7 if size == 8 and index & 2 else 3  # BH or BL, BX, EBX
                regs = put(put({}, target, size, value, name), 1, 8, count, name)
                m = mask(name, size, count)
                CASES.append(case("%s r%d by cl %d of %x f%x" % (name, size, count, value, flags),
                                  p + [0xD2 + wide, modrm(3, ext, target)], regs, flags, mask=m))
                CASES.append(case("%s r%d by %d of %x f%x" % (name, size, count, value, flags),
                                  p + [0xC0 + wide, modrm(3, ext, target), count], regs, flags ^ CF, mask=m))
                if count == 1:
                    CASES.append(case("%s r%d by 1 of %x f%x" % (name, size, value, flags),
                                      p + [0xD0 + wide, modrm(3, ext, target)], regs, flags, mask=m))
        for label, rm, need in memory_forms(ext):
            for count in (0, 1, 3, size):
                value = seeded("%s m%d %d" % (name, size, count), 1, size)[0]
                CASES.append(case("%s m%d %s by %d" % (name, size, label, count), p + [0xC0 + wide] + rm + [count],
                                  dict(need), ARITH if count & 1 else 0, [(MEMORY, size // 8, value)],
                                  mask=mask(name, size, count)))
        for prefix in (0x2E, 0x3E, 0x26, 0xF3):
            CASES.append(case("%02X %s m%d" % (prefix, name, size), [prefix] + p + [0xD0 + wide, modrm(0, ext, 3)],
                              {"ebx": MEMORY}, CF, [(MEMORY, 4, 0x80000001)], mask=mask(name, size, 1)))
        if size > 8:  # an operand crossing into the unmapped page, whatever the count
            address = DATA + PAGE - 1
            for count in (0, 1):
                CASES.append(case("%s fault m%d by %d" % (name, size, count), p + [0xC0 + wide, modrm(0, ext, 5)] +
                                  le(address, 4) + [count], {}, 0, [(address, 1, 0x81)],
                                  window=DATA + PAGE - WINDOW_BYTES, mask=FLAGS))

for name, opcode in DOUBLE.items():
    for size in (16, 32):
        p = size_prefix(size)
        pairs = [(0x1235, 0x8001), (mask_of(size), 0), (1 << (size - 1), 1)] + list(
            zip(seeded(name + "d" + str(size), 2, size), seeded(name + "s" + str(size), 2, size)))
        for count in counted(name, size):
            for index, (value, source) in enumerate(pairs):
                flags = FLAG_IMAGES[index & 1]
                regs = put(put(put({}, 3, size, value, name), 2, size, source, name), 1, 8, count, name)
                m = mask(name, size, count)
                CASES.append(case("%s r%d by cl %d of %x,%x" % (name, size, count, value, source),
                                  p + [0x0F, opcode + 1, modrm(3, 2, 3)], regs, flags, mask=m))
                CASES.append(case("%s r%d by %d of %x,%x" % (name, size, count, value, source),
                                  p + [0x0F, opcode, modrm(3, 2, 3), count], regs, flags ^ CF, mask=m))
        for label, rm, need in memory_forms(2):
            for count in (0, 1, 5, size):
                value, source = seeded("%s m%d %d" % (name, size, count), 2, size)
                CASES.append(case("%s m%d %s by %d" % (name, size, label, count), p + [0x0F, opcode] + rm + [count],
                                  put(dict(need), 2, size, source, name), CF, [(MEMORY, size // 8, value)],
                                  mask=mask(name, size, count)))
        address = DATA + PAGE - 1
        CASES.append(case("%s fault m%d" % (name, size), p + [0x0F, opcode, modrm(0, 2, 5)] + le(address, 4) + [4],
                          {"edx": 3}, 0, [(address, 1, 0x81)], window=DATA + PAGE - WINDOW_BYTES, mask=FLAGS))
CASES += [
    case("shrd ax,bx,16 cf set", [0x66, 0x0F, 0xAC, 0xD8, 16], {"eax": 0x0235, "ebx": 0x8001}, CF,
         mask=mask("shrd", 16, 16)),
    case("shld eax,ebx,0", [0x0F, 0xA4, 0xD8, 0x00], {"eax": 5, "ebx": 7}, ARITH),
    case("shl dword [ebx+8],4", [0xC1, 0x63, 0x08, 0x04], {"ebx": MEMORY - 8}, 0, [(MEMORY, 4, 0x1000000F)],
         mask=mask("shl", 32, 4)),
]
