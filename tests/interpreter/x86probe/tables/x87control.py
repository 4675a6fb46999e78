"""The x87 control instructions: FLDCW, FNSTCW and FNSTSW; the FNSTENV, FLDENV, FNSAVE and
FRSTOR images; FFREE, FFREEP, FRNDINT under each rounding control, FNINIT, FDECSTP, FINCSTP
and FNOP. Every case starts from an x87 state of its own (FRSTOR) and ends with its FNSAVE
image."""

from probecases import MEMORY, case, le, modrm, x87_case

CASES = []
CONTROL = [0x037F | (rc << 10) for rc in range(4)]
STATES = {
    "empty": x87_case([], doubles=True),
    "one": x87_case([1.5], status=0x0100, doubles=True),
    "three": x87_case([-2.0, 0.0, "inf"], status=0x4500, doubles=True),
    "full": x87_case([1.0, -0.5, "nan", "-0", 1e-310, 3.0, 4.0, 1e300], status=0x0200, doubles=True),
    "denormal": x87_case([(0x0000, 0x0000000000000001), 1.0]),
}


def memory_operand(escape, reg, at=MEMORY):
    return [escape, modrm(0, reg, 5)] + le(at, 4)


def dwords(values, at=MEMORY):
    return [(at + 4 * i, 4, v & 0xFFFFFFFF) for i, v in enumerate(values)]


# The environment in the window: every slot is compared (the upper halves zero, the pointers
# zero after the control instructions alone) but the status word's exception bits; the word
# after it is left to the register cases.
ENVIRONMENT_IGNORED = [(MEMORY + 4, 0x000000FF), (MEMORY + 28, 0xFFFFFFFF)]

for control in (0x037F, 0x0C7F, 0x007F, 0x027F, 0x0F7F, 0x0B7F, 0x137F):
    CASES.append(case("fldcw %x" % control, memory_operand(0xD9, 5), mem=[(MEMORY, 2, control)],
                      **x87_case([2.5], doubles=True)))
    CASES.append(case("fldcw %x fnstcw" % control, memory_operand(0xD9, 5) + memory_operand(0xD9, 7, MEMORY + 4),
                      mem=[(MEMORY, 2, control)], **x87_case([2.5], doubles=True)))
for name, st in STATES.items():
    for rc in range(4):
        CASES.append(case("fnstcw %s rc%d" % (name, rc), memory_operand(0xD9, 7),
                          **(x87_case([], control=CONTROL[rc], doubles=True))))
    CASES.append(case("fnstsw m16 %s" % name, memory_operand(0xDD, 7), ignore=[(MEMORY, 0xFF)], **st))
    CASES.append(case("fnstsw ax %s" % name, [0xDF, 0xE0], {"eax": 0x12345678}, **st))
    CASES.append(case("fnstenv %s" % name, memory_operand(0xD9, 6), ignore=ENVIRONMENT_IGNORED, **st))
    CASES.append(case("fnsave %s" % name, memory_operand(0xDD, 6), ignore=ENVIRONMENT_IGNORED, **st))
    CASES.append(case("fnsave %s registers" % name, memory_operand(0xDD, 6), window=MEMORY + 28, **st))
    CASES.append(case("fnsave %s more registers" % name, memory_operand(0xDD, 6), window=MEMORY + 60, **st))
    CASES.append(case("fnstenv fldenv %s" % name, memory_operand(0xD9, 6) + memory_operand(0xD9, 4),
                      ignore=ENVIRONMENT_IGNORED, **st))
    CASES.append(case("fninit %s" % name, [0xDB, 0xE3], **st))
    CASES.append(case("fdecstp %s" % name, [0xD9, 0xF6], **st))
    CASES.append(case("fincstp %s" % name, [0xD9, 0xF7], **st))
    CASES.append(case("fnop %s" % name, [0xD9, 0xD0], **st))
    for i in (0, 1, 2, 7):
        CASES.append(case("ffree st%d %s" % (i, name), [0xDD, 0xC0 + i], **st))
        CASES.append(case("ffreep st%d %s" % (i, name), [0xDF, 0xC0 + i], **st))

# FLDENV of images: control word, condition codes and TOP, tag words emptying registers.
for control, status, tag in ((0x037F, 0x0000, 0xFFFF), (0x0C7F, 0x4700, 0x3FFF), (0x027F, 0x3A00, 0x0FFF),
                             (0x0F7F, 0x0000, 0x0000)):
    CASES.append(case("fldenv %x %x %x" % (control, status, tag), memory_operand(0xD9, 4),
                      mem=dwords([control, status, tag, 0, 0, 0, 0]), **x87_case([1.0, 2.0, 3.0], doubles=True)))

# FRSTOR of an image whose registers the case's state does not hold.
REGISTERS = [(0x3FFF, 0x8000000000000000), (0xC000, 0xC000000000000000), (0x0000, 0), (0x7FFF, 0x8000000000000000),
             (0x4000, 0xC90FDAA22168C235), (0x3FFD, 0xAAAAAAAAAAAAAAAB), (0x8000, 0), (0xFFFF, 0xC000000000000000)]
image = [0x0B7F, 0x3100, 0x0000, 0, 0, 0, 0]
words = []
for se, significand in REGISTERS:
    words += le(significand, 8) + le(se, 2)
image_bytes = sum((le(v, 4) for v in image), []) + words
CASES.append(case("frstor", memory_operand(0xDD, 4),
                  mem=[(MEMORY + i, 2, image_bytes[i] | (image_bytes[i + 1] << 8)) for i in range(0, 108, 2)],
                  **x87_case([5.0])))

# FRNDINT of halves and large values under each rounding control.
for value in (2.5, -2.5, 3.5, -0.5, 0.5, 1e300, "-0", "inf", "nan", 4503599627370495.5, -7.25):
    for rc in range(4):
        CASES.append(case("frndint %r rc%d" % (value, rc), [0xD9, 0xFC],
                          **x87_case([value, 1.0], control=CONTROL[rc], doubles=True)))
for se, significand in ((0x403D, 0xFFFFFFFFFFFFFFFF), (0x3FFE, 0xC000000000000001)):
    for rc in range(4):
        CASES.append(case("frndint %04x:%016x rc%d" % (se, significand, rc), [0xD9, 0xFC],
                          **x87_case([(se, significand)], control=CONTROL[rc])))
