"""The x87 forms the interpreter leaves to translated code: FNCLEX, and the memory loads and
stores under an ES, SS or DS override. Their interpreted run is skipped (the interpreter stops
in front of them); the translated run is held to the platform's records. Every case starts
from an x87 state of its own (FRSTOR) and ends with its FNSAVE image."""

from probecases import MEMORY, case, le, modrm, x87_case

CASES = []

# FNCLEX over every exception flag, the stack fault and the summary bit.
CASES.append(case("fnclex", [0xDB, 0xE2], **x87_case([1.5, -2.0], status=0x00FF, doubles=True)))
CASES.append(case("fnclex clear", [0xDB, 0xE2], **x87_case([], doubles=True)))


def stores(value, size):
    """`size` (4 or 8) bytes of `value` at MEMORY, as dword stores."""
    return [(MEMORY + offset, 4, (value >> (8 * offset)) & 0xFFFFFFFF) for offset in range(0, size, 4)]


# (name, escape, ModRM.reg, memory before, stack)
FORMS = [
    ("fld m64", 0xDD, 0, stores(0x400C000000000000, 8), [1.5]),
    ("fld m32", 0xD9, 0, stores(0x3FC00000, 4), [1.5]),
    ("fild m32", 0xDB, 0, stores(0xFFFFFFF9, 4), [1.5]),
    ("fadd m64", 0xDC, 0, stores(0x3FD0000000000000, 8), [2.25]),
    ("fmul m32", 0xD8, 1, stores(0xC0490FDB, 4), [-0.5]),
    ("fcomp m64", 0xDC, 3, stores(0x4004000000000000, 8), [2.5, 1.0]),
    ("fst m64", 0xDD, 2, (), [-1.0 / 3]),
    ("fstp m32", 0xD9, 3, (), [1.0 / 3, 4.0]),
    ("fistp m32", 0xDB, 3, (), [-2.5, 4.0]),
    ("fldcw", 0xD9, 5, stores(0x0F7F, 4), [1.5]),
    ("fnstcw", 0xD9, 7, (), [1.5]),
    ("fnstsw", 0xDD, 7, (), [1.5, 2.5]),
]
for prefix, segment in ((0x26, "es"), (0x36, "ss"), (0x3E, "ds")):
    for name, escape, reg, memory, stack in FORMS:
        code = [prefix, escape, modrm(0, reg, 5)] + le(MEMORY, 4)
        CASES.append(case("%s %s" % (name, segment), code, mem=memory, **x87_case(stack, doubles=True)))
