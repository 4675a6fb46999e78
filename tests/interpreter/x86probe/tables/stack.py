"""PUSH, POP, PUSHA, POPA, PUSHF and POPF, at 16 and 32 bits, with ESP in the data page and
the window over the stack; stacks crossing into the unmapped page fault."""

from probecases import (AF, ARITH, CF, DATA, DF, FLAGS, MEMORY, OF, PAGE, SF, WINDOW_BYTES, ZF, case, le,
                        memory_forms, modrm, put, seeded)

CASES = []
TOP = DATA + 0x400            # ESP of most cases
BELOW = TOP - WINDOW_BYTES    # the window over the 32 bytes pushed below it
ABOVE = TOP                   # the window over the 32 bytes popped from it
NT = 0x4000
AC, ID = 0x40000, 0x200000
NAMES = ("eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi")


def stack(values, size=4, at=TOP):
    return [(at + size * i, size, v) for i, v in enumerate(values)]


# PUSH and POP of every register, at both sizes.
for number in range(8):
    for p, n in (([], 4), ([0x66], 2)):
        regs = {NAMES[number]: seeded("push %d" % number, 1)[0], "esp": TOP}
        if number == 4:
            regs["esp"] = TOP
        CASES.append(case("%spush r%d" % ("66 " if p else "", number), p + [0x50 + number], regs, window=BELOW))
        CASES.append(case("%spop r%d" % ("66 " if p else "", number), p + [0x58 + number], dict(esp=TOP), 0,
                          stack([0x8899AABB, 0xCCDDEEFF], 4), window=ABOVE))

# PUSH immediates: 68 and 6A, 16-bit forms move ESP by 2.
for value in (0, 0x7F, 0x80, 0xFF, 0x12345678, 0x80000000):
    CASES.append(case("push 68 %x" % value, [0x68] + le(value, 4), {"esp": TOP}, window=BELOW))
    CASES.append(case("push 6A %x" % (value & 0xFF), [0x6A, value & 0xFF], {"esp": TOP}, window=BELOW))
    CASES.append(case("66 push 68 %x" % (value & 0xFFFF), [0x66, 0x68] + le(value & 0xFFFF, 2), {"esp": TOP},
                      window=BELOW))
    CASES.append(case("66 push 6A %x" % (value & 0xFF), [0x66, 0x6A, value & 0xFF], {"esp": TOP}, window=BELOW))

# PUSH r/m (FF /6) and POP r/m (8F /0), ESP-based operands included.
for p in ([], [0x66]):
    tag = "66 " if p else ""
    CASES.append(case(tag + "push [esp]", p + [0xFF, 0x34, 0x24], {"esp": TOP}, 0, stack([0x11223344]), window=BELOW + 16))
    CASES.append(case(tag + "push ecx", p + [0xFF, modrm(3, 6, 1)], {"esp": TOP, "ecx": 0xCAFEBABE}, window=BELOW))
    CASES.append(case(tag + "push esp (FF)", p + [0xFF, modrm(3, 6, 4)], {"esp": TOP}, window=BELOW))
    for label, rm, need in memory_forms(6):
        CASES.append(case(tag + "push " + label, p + [0xFF] + rm, dict(need, esp=TOP), 0, [(MEMORY, 4, 0x5566)],
                          window=BELOW))
    CASES.append(case(tag + "pop [esp]", p + [0x8F, 0x04, 0x24], {"esp": TOP}, 0, stack([0x11223344, 0x55667788]),
                      window=ABOVE))
    CASES.append(case(tag + "pop [esp+4]", p + [0x8F, 0x44, 0x24, 0x04], {"esp": TOP}, 0,
                      stack([0x11223344, 0x55667788, 0x99AABBCC]), window=ABOVE))
    CASES.append(case(tag + "pop esp (8F)", p + [0x8F, modrm(3, 0, 4)], {"esp": TOP}, 0, stack([TOP + 0x10]),
                      window=ABOVE))
    CASES.append(case(tag + "pop ecx (8F)", p + [0x8F, modrm(3, 0, 1)], {"esp": TOP}, 0, stack([0x13572468]),
                      window=ABOVE))
    for label, rm, need in memory_forms(0, MEMORY):
        CASES.append(case(tag + "pop " + label, p + [0x8F] + rm, dict(need, esp=TOP), 0, stack([0x24681357]),
                          window=MEMORY))
CASES.append(case("push esp; the value before", [0x54], {"esp": TOP}, window=BELOW))

# PUSHA and POPA: POPA skips the ESP slot.
regs = {name: v for name, v in zip(NAMES, seeded("pusha", 8))}
regs["esp"] = TOP
CASES.append(case("pushad", [0x60], regs, window=BELOW))
CASES.append(case("pushaw", [0x66, 0x60], regs, window=BELOW + 16))
CASES.append(case("pushad at page start", [0x60], dict(regs, esp=DATA + 0x20), window=DATA))
CASES.append(case("popad", [0x61], regs, 0, stack(seeded("popad", 8)), window=ABOVE))
CASES.append(case("popaw", [0x66, 0x61], regs, 0, stack(seeded("popaw", 8)), window=ABOVE))

# PUSHF and POPF: the pushed image under every flag input (NT left out); POPF of images
# with every flag a user may change, never TF.
for flags in (0, ARITH, ARITH | DF, CF | ZF, SF | OF | AF, DF):
    CASES.append(case("pushfd f%x" % flags, [0x9C], {"esp": TOP}, flags, window=BELOW,
                      ignore=[(TOP - 4, NT)]))
    CASES.append(case("pushfw f%x" % flags, [0x66, 0x9C], {"esp": TOP}, flags, window=BELOW))
for image in (0, 0x00000002, 0x00000ED5, 0x00000CD7, 0xFFFFFEFF, 0x00244ED7, 0x00204ED7, 0x00044ED7, 0x00000400,
              0x00003002):
    CASES.append(case("popfd %x" % image, [0x9D], {"esp": TOP}, ARITH, stack([image]), window=ABOVE,
                      mask=FLAGS | AC | ID))
    CASES.append(case("popfw %x" % (image & 0xFFFF), [0x66, 0x9D], {"esp": TOP}, 0, stack([image & 0xFFFF], 2),
                      window=ABOVE, mask=FLAGS | AC | ID))

# Stacks that reach into the unmapped page, and pushes below the data page's start.
edge = DATA + PAGE - WINDOW_BYTES
for code, name in (([0x58], "pop eax"), ([0x61], "popad"), ([0x9D], "popfd"), ([0x8F, 0x04, 0x24], "pop [esp]")):
    CASES.append(case(name + " fault", code, {"esp": DATA + PAGE - 2}, 0, [(DATA + PAGE - 2, 2, 0x1234)],
                      window=edge, siginfo="addr"))
CASES.append(case("push below the page", [0x50], {"esp": DATA + 2}, window=DATA, siginfo="addr"))
CASES.append(case("pushad below the page", [0x60], {"esp": DATA + 0x10}, window=DATA, siginfo="addr"))
