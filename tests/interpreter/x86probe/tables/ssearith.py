"""The SSE and SSE2 floating-point arithmetic: ADD, SUB, MUL, DIV, SQRT, MIN and MAX in the
PS, SS, PD and SD forms, RCP and RSQRT (PS, SS), and the logic AND, ANDN, OR and XOR (PS,
PD), in the register form under each MXCSR rounding control and in the three memory forms;
zeros, denormals, infinities, NaNs and results that need rounding in the lanes; misaligned
packed memory sources and scalar operands that run into the unmapped page fault.

RCP and RSQRT are approximations on x86 (within 1.5 * 2^-12); their cases keep to powers of
two (of four for RSQRT), whose results every approximation here gives exactly."""

import struct

from probecases import DATA, MEMORY, PAGE, case, le, memory_forms, modrm, register_form, seeded

ROUNDINGS = [0x1F80, 0x3F80, 0x5F80, 0x7F80]  # nearest, down, up, toward zero; all masked


def f32(v):
    return struct.unpack("<I", struct.pack("<f", v))[0] if not isinstance(v, int) else v


def f64(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0] if not isinstance(v, int) else v


def packed32(lanes):
    return sum(f32(v) << (32 * i) for i, v in enumerate(lanes))


def packed64(lanes):
    return sum(f64(v) << (64 * i) for i, v in enumerate(lanes))


QNAN32, QNAN64 = 0x7FC12345, 0x7FF8000123456789
DENORMAL32, DENORMAL64 = 0x00012345, 0x000123456789ABCD
INF = float("inf")
THIRD = 1.0 / 3.0
# Lane pairs (destination, source): rounding, signed zeros, denormals, infinities, NaNs given
# and generated (0/0, the root of a negative), whose sign the comparison leaves out.
SINGLE = [
    ([1.0, 1.0 + 2.0 ** -23, 3.0, -7.25], [3.0, 2.0 ** -25, 1.0 / 3.0, 1.1]),
    ([0.0, -0.0, DENORMAL32, 1e30], [-0.0, -0.0, 0x80001234, 1e30]),
    ([INF, 2.0, QNAN32, -5.0], [1.5, -INF, 1.0, QNAN32 | 0x80000000]),
    ([1e-38, -1e-38, 16777216.0, 10.0], [0.5, 3.0, 1.0, -0.1]),
    ([4.0, 2.0, DENORMAL32, 1e38], [16.0, 1e-30, 0x00001234, QNAN32]),
]
DOUBLE = [
    ([1.0, 1.0 + 2.0 ** -52], [3.0, 2.0 ** -54]),
    ([0.0, DENORMAL64], [-0.0, 0x8000000000001234]),
    ([INF, QNAN64], [-2.5, 1.0]),
    ([-7.25, 1e300], [THIRD, 1e300]),
    ([2.0, -0.0], [QNAN64 | 1 << 63, 0.0]),
    ([9.0, 1.0], [DENORMAL64, QNAN64]),
]

CASES = []


def xmm_state(name, x1, x2):
    values = seeded("xmm:" + name, 8, 128)
    values[1], values[2] = x1, x2
    return values


def mem128(value):
    return [(MEMORY + 4 * i, 4, (value >> (32 * i)) & 0xFFFFFFFF) for i in range(4)]


def add(name, code, x1, x2, regs=None, mem=(), mxcsr=0x1F80, **rest):
    CASES.append(case(name, code, regs, mem=mem, siginfo="code addr", xmm=xmm_state(name, x1, x2), mxcsr=mxcsr,
                      **rest))


FORMS = [("ps", [], SINGLE, packed32), ("ss", [0xF3], SINGLE, packed32), ("pd", [0x66], DOUBLE, packed64),
         ("sd", [0xF2], DOUBLE, packed64)]
ARITHMETIC = [(0x58, "add"), (0x5C, "sub"), (0x59, "mul"), (0x5E, "div"), (0x51, "sqrt"), (0x5D, "min"),
              (0x5F, "max")]
for opcode, op in ARITHMETIC:
    for suffix, prefix, pairs, pack in FORMS:
        code = prefix + [0x0F, opcode]
        name = op + suffix
        for n, (a, b) in enumerate(pairs):
            for mxcsr in ROUNDINGS:
                add("%s xmm1,xmm2 #%d mxcsr=%04x" % (name, n, mxcsr), code + register_form(1, 2), pack(a), pack(b),
                    mxcsr=mxcsr)
        # The memory forms read the source lanes of the first pair (4 or 8 bytes for a scalar).
        a, b = pairs[0]
        for label, operand, regs in memory_forms(1):
            add("%s xmm1,%s" % (name, label), code + operand, pack(a), pack(pairs[1][1]), regs,
                mem=mem128(pack(b)))

# RCP and RSQRT on exact powers: 1/x of powers of two, 1/sqrt(x) of powers of four.
RECIPROCALS = [(0x53, "rcp", [1.0, 2.0, 0.25, -1024.0], [-0.5, 4.0, 2.0 ** 100, -(2.0 ** -60)]),
               (0x52, "rsqrt", [1.0, 4.0, 0.25, 2.0 ** 100], [16.0, 2.0 ** -100, 64.0, 1024.0])]
for opcode, op, first, second in RECIPROCALS:
    for suffix, prefix in (("ps", []), ("ss", [0xF3])):
        code = prefix + [0x0F, opcode]
        for mxcsr in ROUNDINGS:
            add("%s%s xmm1,xmm2 mxcsr=%04x" % (op, suffix, mxcsr), code + register_form(1, 2), packed32(second),
                packed32(first), mxcsr=mxcsr)
        for label, operand, regs in memory_forms(1):
            add("%s%s xmm1,%s" % (op, suffix, label), code + operand, packed32(first), packed32(first), regs,
                mem=mem128(packed32(second)))

# The logic on bit patterns of either width: sign masks and mixed bits.
A = 0x8F0F0F0F_7FFFFFFF_FFFF0000_12345678
B = 0xC3C3C3C3_FFFFFFFF_7FFFFFFF_87654321
LOGIC = [(0x54, "and"), (0x55, "andn"), (0x56, "or"), (0x57, "xor")]
for opcode, op in LOGIC:
    for suffix, prefix in (("ps", []), ("pd", [0x66])):
        code = prefix + [0x0F, opcode]
        add("%s%s xmm1,xmm2" % (op, suffix), code + register_form(1, 2), A, B)
        add("%s%s xmm1,xmm1" % (op, suffix), code + register_form(1, 1), A, B)
        for label, operand, regs in memory_forms(1):
            add("%s%s xmm1,%s" % (op, suffix, label), code + operand, A, 0, regs, mem=mem128(B))

# Packed memory sources at 8 mod 16: the general-protection fault, xmm1 unchanged. (The
# logic forms fault on x86 and in translated code too, but the platform reads them; they are
# left out.)
for name, code in [("addps", [0x0F, 0x58]), ("mulpd", [0x66, 0x0F, 0x59]), ("sqrtps", [0x0F, 0x51]),
                   ("rcpps", [0x0F, 0x53])]:
    add("%s misaligned" % name, code + [modrm(0, 1, 5)] + le(MEMORY + 8, 4), packed32(SINGLE[0][0]),
        packed32(SINGLE[0][1]), mem=mem128(packed32(SINGLE[3][1])))
# Scalar operands at the page's end: they fit, or run into the unmapped page. A scalar has
# no alignment rule, so an unaligned one that fits is read.
END = DATA + PAGE
for name, code, size in [("addss", [0xF3, 0x0F, 0x58], 4), ("divsd", [0xF2, 0x0F, 0x5E], 8),
                         ("sqrtss", [0xF3, 0x0F, 0x51], 4), ("maxsd", [0xF2, 0x0F, 0x5F], 8)]:
    for at, label in ((END - size, "at the page's end"), (END - size + 2, "past the page"),
                      (MEMORY + 3, "unaligned")):
        add("%s %s" % (name, label), code + [modrm(0, 1, 5)] + le(at, 4), packed64(DOUBLE[0][0]),
            packed64(DOUBLE[0][1]), mem=[(END - 8, 4, f32(2.0)), (END - 4, 4, f32(4.5))] if at >= END - 8 else
            [(MEMORY, 4, 0x40490FDB), (MEMORY + 4, 4, 0x3F000000), (MEMORY + 8, 4, 0x40000000),
             (MEMORY + 12, 4, 0x12345678)], window=END - 32 if at >= END - 8 else MEMORY)
