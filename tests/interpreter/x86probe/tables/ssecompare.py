"""The SSE and SSE2 comparisons: CMPPS, CMPSS, CMPPD and CMPSD under every predicate 0-7 and
8 (its high bits unused, so it compares as 0), and COMISS, COMISD, UCOMISS and UCOMISD with
all six arithmetic flags, on ordered, equal, signed-zero, infinite and NaN operands, in the
register form and the three memory forms."""

import struct

from probecases import ARITH, MEMORY, case, memory_forms, register_form


def single(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def double(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


QNAN_S, SNAN_S, QNAN_D, SNAN_D = 0x7FC00000, 0x7F800001, 0x7FF8000000000000, 0x7FF0000000000001
INF = float("inf")


def lanes32(values):
    return sum((v if isinstance(v, int) else single(v)) << (32 * i) for i, v in enumerate(values))


def lanes64(values):
    return sum((v if isinstance(v, int) else double(v)) << (64 * i) for i, v in enumerate(values))


def words(value):
    """The memory stores of a 128-bit value at MEMORY."""
    return [(MEMORY + 4 * i, 4, (value >> (32 * i)) & 0xFFFFFFFF) for i in range(4)]


FILLER = [0x0A0B0C0D_0E0F1011_12131415_16171819 * (n + 1) & ((1 << 128) - 1) for n in range(8)]
CASES = []


def add(name, code, first, second, regs=None, flags=0):
    """`code` with ModRM operands xmm1 and xmm2 (or memory holding `second`)."""
    xmm = list(FILLER)
    xmm[1], xmm[2] = first, second
    CASES.append(case(name, code, regs, flags=flags, mem=words(second), mask=ARITH, siginfo="code addr",
                      xmm=xmm))


def forms(name, opcode, first, second, imm=(), flags=0):
    add("%s xmm1,xmm2%s" % (name, imm and ",%d" % imm[0] or ""), opcode + register_form(1, 2) + list(imm),
        first, second, flags=flags)
    for label, operand, regs in memory_forms(1):
        add("%s xmm1,%s%s" % (name, label, imm and ",%d" % imm[0] or ""), opcode + operand + list(imm), first,
            second, regs, flags=flags)


# Lanes less, greater, unordered and equal (+0 against -0); a second pair with infinities,
# a signalling NaN, equal values and a NaN on the left.
PACKED_SINGLE = [
    (lanes32([1.0, 3.0, QNAN_S, 0.0]), lanes32([2.0, 2.0, 1.0, -0.0])),
    (lanes32([INF, -INF, 5.5, SNAN_S]), lanes32([INF, 1.0, 5.5, 2.0])),
]
PACKED_DOUBLE = [
    (lanes64([1.0, QNAN_D]), lanes64([2.0, 1.0])),
    (lanes64([3.0, 0.0]), lanes64([2.0, -0.0])),
    (lanes64([-INF, SNAN_D]), lanes64([-INF, INF])),
]
# The low lane alone matters to the scalar forms; the upper lanes stay.
SCALAR_SINGLE = [(lanes32([a, 7.0, 8.0, 9.0]), lanes32([b, -1.0, -2.0, -3.0]))
                 for a, b in [(1.0, 2.0), (2.0, 1.0), (0.0, -0.0), (QNAN_S, 1.0), (INF, INF)]]
SCALAR_DOUBLE = [(lanes64([a, 7.0]), lanes64([b, -1.0]))
                 for a, b in [(1.0, 2.0), (2.0, 1.0), (0.0, -0.0), (1.0, QNAN_D), (-INF, -INF)]]

CMP = [("cmpps", [0x0F, 0xC2], PACKED_SINGLE), ("cmpss", [0xF3, 0x0F, 0xC2], SCALAR_SINGLE),
       ("cmppd", [0x66, 0x0F, 0xC2], PACKED_DOUBLE), ("cmpsd", [0xF2, 0x0F, 0xC2], SCALAR_DOUBLE)]
for name, opcode, pairs in CMP:
    for predicate in range(9):
        for first, second in pairs:
            forms(name, opcode, first, second, imm=(predicate,))

# The ordered and unordered scalar compares: ZF, PF and CF from the result, OF, SF and AF
# cleared, from every flag clear and every flag set.
COMI = [("comiss", [0x0F, 0x2F], single, QNAN_S, SNAN_S), ("ucomiss", [0x0F, 0x2E], single, QNAN_S, SNAN_S),
        ("comisd", [0x66, 0x0F, 0x2F], double, QNAN_D, SNAN_D), ("ucomisd", [0x66, 0x0F, 0x2E], double, QNAN_D, SNAN_D)]
for name, opcode, encode, qnan, snan in COMI:
    pairs = [(1.0, 2.0), (2.0, 1.0), (1.5, 1.5), (0.0, -0.0), (INF, INF), (-INF, 3.0), (qnan, 1.0), (1.0, snan),
             (qnan, qnan)]
    for a, b in pairs:
        first, second = (v if isinstance(v, int) else encode(v) for v in (a, b))
        spelled = ["qnan" if v is qnan else "snan" if v is snan else repr(v) for v in (a, b)]
        high = 0x5555_5555_6666_6666_7777_7777 << 32 if encode is single else 0x5555_5555_6666_6666 << 64
        for flags in (0, ARITH):
            if (a, b) in [(1.0, 2.0), (qnan, 1.0)]:
                forms(name, opcode, high | first, high | second, flags=flags)
            else:
                add("%s xmm1,xmm2 (%s,%s) flags %x" % (name, spelled[0], spelled[1], flags), opcode + register_form(1, 2),
                    high | first, high | second, flags=flags)
