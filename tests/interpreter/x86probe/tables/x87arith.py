"""The x87 arithmetic and compares: FADD ... FDIVR in every form under each rounding and
precision control, the masked invalid responses, the compares into C0-C3 and EFLAGS over
<, =, > and unordered, FCMOVcc and FXCH. Each case loads its stack by FRSTOR; empty
operands stay in the unit tables (qemu-i386 reads empty registers stale)."""

from probecases import AF, CF, MEMORY, OF, PF, SF, X87_80BIT, X87_DOUBLE_VALUES, ZF, case, le, modrm, x87_state

CASES = []

NAN = float("nan")
INF = float("inf")
TINY = 3 * 2.0 ** -66  # 1 + TINY needs rounding at every precision
# ModRM.reg of the six arithmetic operations: ST(0) f X in this order.
OPERATIONS = [(0, "add"), (1, "mul"), (4, "sub"), (5, "subr"), (6, "div"), (7, "divr")]
PRECISIONS = [(0, "pc24"), (2, "pc53"), (3, "pc64")]
ROUNDINGS = [(0, "nearest"), (1, "down"), (2, "up"), (3, "zero")]


def control(rc, pc):
    return 0x7F | (pc << 8) | (rc << 10)  # every exception masked


def settings(pc):
    """Results of precision 53 are doubles in both settings; the others only in 80-bit mode."""
    return X87_DOUBLE_VALUES if pc == 2 else X87_80BIT


def float32_bits(value):
    import struct
    return struct.unpack("<I", struct.pack("<f", value))[0]


def float64_bits(value):
    import struct
    return struct.unpack("<Q", struct.pack("<d", value))[0]


# The memory forms: escape, operand type, the memory stores of a value.
MEMORY_FORMS = [
    (0xD8, "m32fp", lambda v: [(MEMORY, 4, float32_bits(v))]),
    (0xDC, "m64fp", lambda v: [(MEMORY, 4, float64_bits(v) & 0xFFFFFFFF), (MEMORY + 4, 4, float64_bits(v) >> 32)]),
    (0xDA, "m32int", lambda v: [(MEMORY, 4, int(v) & 0xFFFFFFFF)]),
    (0xDE, "m16int", lambda v: [(MEMORY, 2, int(v) & 0xFFFF)]),
]
DISP32 = le(MEMORY, 4)

# Arithmetic: ST(0) = a, ST(1) = 5, ST(2) = b (the memory operand b too); the register forms
# name ST(2).
PAIRS = [(10.0, 3.0), (-10.0, 3.0), (1.0, TINY)]
for rc, rc_name in ROUNDINGS:
    for pc, pc_name in PRECISIONS:
        cw = control(rc, pc)
        for a, b in PAIRS:
            state = x87_state([a, 5.0, b], control=cw)
            values = "%r,%r %s %s" % (a, b, rc_name, pc_name)
            for reg, name in OPERATIONS:
                both = dict(x87=state, x87_settings=settings(pc))
                CASES.append(case("f%s st0,st2 %s" % (name, values), [0xD8, 0xC2 | (reg << 3)], **both))
                CASES.append(case("f%s st2,st0 %s" % (name, values), [0xDC, 0xC2 | (reg << 3)], **both))
                CASES.append(case("f%sp-form DE %02X %s" % (name, 0xC2 | (reg << 3), values),
                                  [0xDE, 0xC2 | (reg << 3)], **both))
                for escape, kind, stores in MEMORY_FORMS:
                    if kind.endswith("int") and b != int(b):
                        continue
                    CASES.append(case("f%s %s %s" % (name, kind, values), [escape, modrm(0, reg, 5)] + DISP32,
                                      mem=stores(b), **both))

# The masked invalid operations give the indefinite; a division by zero an infinity.
for name, a, b, code in [("0/0", 0.0, 0.0, [0xD8, 0xF1]), ("inf-inf", INF, INF, [0xD8, 0xE1]),
                         ("inf*0", INF, 0.0, [0xD8, 0xC9]), ("-inf+inf", -INF, INF, [0xDC, 0xC1]),
                         ("1/0", 1.0, 0.0, [0xD8, 0xF1]), ("-1/0", -1.0, 0.0, [0xDE, 0xF9]),
                         ("nan+1", NAN, 1.0, [0xD8, 0xC1])]:
    CASES.append(case("invalid or special %s" % name, code, x87=x87_state([a, b]), x87_settings=X87_DOUBLE_VALUES))
# Denormal operands and results: 80-bit mode only (a double result would be denormal).
for name, a, b, code in [("denormal sum", 2.0 ** -1070, 2.0 ** -1071, [0xD8, 0xC1]),
                         ("denormal product", 2.0 ** -1000, 2.0 ** -60, [0xD8, 0xC9]),
                         ("denormal quotient", 2.0 ** -1060, 3.0, [0xD8, 0xF1])]:
    CASES.append(case("%s" % name, code, x87=x87_state([a, b]), x87_settings=X87_80BIT))

# The compares into C0-C3: ST(0) against ST(1), memory or +0, over >, <, = and unordered.
RELATIONS = [("greater", 6.0, 3.0), ("less", 3.0, 6.0), ("equal", 3.0, 3.0), ("unordered", NAN, 3.0),
             ("equal zeros", -0.0, 0.0)]
COMPARES = [
    ("fcom st1", [0xD8, 0xD1], None), ("fcomp st1", [0xD8, 0xD9], None), ("fucom st1", [0xDD, 0xE1], None),
    ("fucomp st1", [0xDD, 0xE9], None), ("fcompp", [0xDE, 0xD9], None), ("fucompp", [0xDA, 0xE9], None),
    ("fcom m32fp", [0xD8, modrm(0, 2, 5)] + DISP32, MEMORY_FORMS[0][2]),
    ("fcomp m64fp", [0xDC, modrm(0, 3, 5)] + DISP32, MEMORY_FORMS[1][2]),
    ("ficom m32int", [0xDA, modrm(0, 2, 5)] + DISP32, MEMORY_FORMS[2][2]),
    ("ficomp m16int", [0xDE, modrm(0, 3, 5)] + DISP32, MEMORY_FORMS[3][2]),
]
for name, code, stores in COMPARES:
    for relation, a, b in RELATIONS:
        if stores is not None and name.startswith("fi") and b != b:
            continue
        mem = stores(b) if stores is not None else ()
        CASES.append(case("%s %s" % (name, relation), code, mem=mem, x87=x87_state([a, b, 7.0]),
                          x87_settings=X87_DOUBLE_VALUES))
for relation, a in [("greater", 2.5), ("less", -2.5), ("equal", -0.0), ("unordered", NAN)]:
    CASES.append(case("ftst %s" % relation, [0xD9, 0xE4], x87=x87_state([a, 7.0]), x87_settings=X87_DOUBLE_VALUES))

# The compares into EFLAGS start with OF, SF and AF clear (qemu-i386 keeps them, the x87
# clears them) and the other three flags opposite to their outcome.
for name, code in [("fcomi", [0xDB, 0xF2]), ("fucomi", [0xDB, 0xEA]), ("fcomip", [0xDF, 0xF2]),
                   ("fucomip", [0xDF, 0xEA])]:
    for relation, a, b in RELATIONS:
        for flags in (0, ZF | PF | CF):
            CASES.append(case("%s st2 %s flags %x" % (name, relation, flags), code, flags=flags,
                              x87=x87_state([a, 7.0, b]), x87_settings=X87_DOUBLE_VALUES))

# FCMOVcc under every combination of CF, ZF and PF.
FCMOV = [(0xDA, 0xC0, "fcmovb"), (0xDA, 0xC8, "fcmove"), (0xDA, 0xD0, "fcmovbe"), (0xDA, 0xD8, "fcmovu"),
         (0xDB, 0xC0, "fcmovnb"), (0xDB, 0xC8, "fcmovne"), (0xDB, 0xD0, "fcmovnbe"), (0xDB, 0xD8, "fcmovnu")]
for escape, first, name in FCMOV:
    for flags in (0, CF, ZF, PF, CF | ZF, CF | ZF | PF | OF | SF | AF):
        CASES.append(case("%s st3 flags %x" % (name, flags), [escape, first + 3], flags=flags,
                          x87=x87_state([1.5, 2.5, 3.5, -4.5]), x87_settings=X87_DOUBLE_VALUES))

# FXCH with ST(0), ST(1) and ST(7) (the last register of a full stack).
for i in (0, 1, 3, 7):
    CASES.append(case("fxch st%d" % i, [0xD9, 0xC8 + i], x87=x87_state([1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]),
                      x87_settings=X87_DOUBLE_VALUES))
