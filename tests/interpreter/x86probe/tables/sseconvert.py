"""The SSE and SSE2 conversions: CVT and CVTT between single and double precision lanes
(PS, PD, SS, SD), doubleword lanes (DQ), MMX doublewords (PI) and a general register (SI),
in the register form under each MXCSR rounding control over boundary values (signed zeros,
denormals, infinities, NaNs, the edges of 2^31, 3e9 and -3e9, halves that round either way,
overflow and underflow of the narrowing) and in the three memory forms; misaligned packed
memory sources and operands that run into the unmapped page fault."""

import struct

from probecases import DATA, MEMORY, PAGE, case, le, memory_forms, modrm, register_form, seeded

ROUNDINGS = [0x1F80, 0x3F80, 0x5F80, 0x7F80]  # nearest, down, up, toward zero; all masked
INF = float("inf")


def f32(v):
    return v if isinstance(v, int) else struct.unpack("<I", struct.pack("<f", v))[0]


def f64(v):
    return v if isinstance(v, int) else struct.unpack("<Q", struct.pack("<d", v))[0]


def lanes(values, width):
    return sum((v & ((1 << width) - 1)) << (width * i) for i, v in enumerate(values))


# Boundary values as floating-point numbers; integer entries are bit patterns of the width.
FLOATS = [0.0, -0.0, 2.5, -2.5, 1.5, -0.5, 2147483520.0, 2147483648.0, -2147483648.0, -2147483904.0, 3e9, -3e9,
          INF, -INF, "qnan", "snan", "denormal", -1.7]
DOUBLES = [0.0, -0.0, 2.5, -2.5, 1.5, -0.5, 2147483647.0, 2147483647.5, 2147483648.0, -2147483648.0,
           -2147483648.5, -2147483649.0, 3e9, -3e9, INF, -INF, "qnan", "snan", "denormal", -1.7,
           1.0 / 3.0, 1e300, -1e300, 1e-50, 1e-40, -1e-40, 3.4028235677973366e38]
SPECIAL32 = {"qnan": 0xFFC54321, "snan": 0x7F812345, "denormal": 0x00012345}
SPECIAL64 = {"qnan": 0xFFF8765432100001, "snan": 0x7FF0000012345678, "denormal": 0x000123456789ABCD}
SINGLE_BITS = [SPECIAL32[v] if isinstance(v, str) else f32(v) for v in FLOATS]
DOUBLE_BITS = [SPECIAL64[v] if isinstance(v, str) else f64(v) for v in DOUBLES]
INTEGERS = [0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x01000001, 0xFEFFFFFF, 0x7FFFFFC1, 0x00FFFFFF,
            0x80000001, 123456789]


def groups(values, size):
    """`values` in groups of `size` lanes, the last group filled from the start."""
    out = []
    for i in range(0, len(values), size):
        group = values[i:i + size]
        out.append(group + values[:size - len(group)])
    return out


CASES = []


def add(name, code, x1=0, x2=0, regs=None, mem=(), mxcsr=0x1F80, mmx=None, **rest):
    xmm = seeded("xmm:" + name, 8, 128)
    xmm[1], xmm[2] = x1, x2
    if mmx is None and any(k in name for k in ("pi", "mm")):
        mmx = seeded("mmx:" + name, 8, 64)
    CASES.append(case(name, code, regs, mem=mem, siginfo="code addr", xmm=xmm, mxcsr=mxcsr, mmx=mmx, **rest))


def mem_of(value, size):
    return [(MEMORY + 4 * i, 4, (value >> (32 * i)) & 0xFFFFFFFF) for i in range(size // 4)]


# Conversions into xmm1 from xmm2: prefix and opcode, source lane width, lanes read, source
# values, and the memory operand's bytes.
INTO_XMM = [
    ("cvtps2pd", [0x0F, 0x5A], 32, 2, SINGLE_BITS, 8),
    ("cvtpd2ps", [0x66, 0x0F, 0x5A], 64, 2, DOUBLE_BITS, 16),
    ("cvtss2sd", [0xF3, 0x0F, 0x5A], 32, 1, SINGLE_BITS, 4),
    ("cvtsd2ss", [0xF2, 0x0F, 0x5A], 64, 1, DOUBLE_BITS, 8),
    ("cvtdq2ps", [0x0F, 0x5B], 32, 4, INTEGERS, 16),
    ("cvtps2dq", [0x66, 0x0F, 0x5B], 32, 4, SINGLE_BITS, 16),
    ("cvttps2dq", [0xF3, 0x0F, 0x5B], 32, 4, SINGLE_BITS, 16),
    ("cvtdq2pd", [0xF3, 0x0F, 0xE6], 32, 2, INTEGERS, 8),
    ("cvttpd2dq", [0x66, 0x0F, 0xE6], 64, 2, DOUBLE_BITS, 16),
    ("cvtpd2dq", [0xF2, 0x0F, 0xE6], 64, 2, DOUBLE_BITS, 16),
]
for name, code, width, count, values, size in INTO_XMM:
    for n, group in enumerate(groups(values, count)):
        source = lanes(group, width)
        for mxcsr in ROUNDINGS:
            add("%s xmm1,xmm2 #%d mxcsr=%04x" % (name, n, mxcsr), code + register_form(1, 2),
                lanes(DOUBLE_BITS[:2], 64), source, mxcsr=mxcsr)
    source = lanes(groups(values, 128 // width)[0], width)
    for label, operand, regs in memory_forms(1):
        add("%s xmm1,%s" % (name, label), code + operand, lanes(DOUBLE_BITS[2:4], 64), 0, regs,
            mem=mem_of(source, 16))

# From a general register or a doubleword in memory: CVTSI2SS, CVTSI2SD.
for name, code in (("cvtsi2ss", [0xF3, 0x0F, 0x2A]), ("cvtsi2sd", [0xF2, 0x0F, 0x2A])):
    for value in INTEGERS:
        for mxcsr in ROUNDINGS:
            add("%s xmm1,ecx %x mxcsr=%04x" % (name, value, mxcsr), code + register_form(1, 1),
                lanes(DOUBLE_BITS[4:6], 64), 0, {"ecx": value}, mxcsr=mxcsr)
    for label, operand, regs in memory_forms(1):
        add("%s xmm1,%s" % (name, label), code + operand, lanes(DOUBLE_BITS[4:6], 64), 0, regs,
            mem=[(MEMORY, 4, 0x7FFFFFC1)])

# From MMX doublewords: CVTPI2PS, CVTPI2PD.
for name, code in (("cvtpi2ps", [0x0F, 0x2A]), ("cvtpi2pd", [0x66, 0x0F, 0x2A])):
    for n, group in enumerate(groups(INTEGERS, 2)):
        mmx = seeded("mmx:" + name, 8, 64)
        mmx[2] = lanes(group, 32)
        for mxcsr in ROUNDINGS:
            add("%s xmm1,mm2 #%d mxcsr=%04x" % (name, n, mxcsr), code + register_form(1, 2),
                lanes(DOUBLE_BITS[:2], 64), 0, mxcsr=mxcsr, mmx=mmx)
    for label, operand, regs in memory_forms(1):
        add("%s xmm1,%s" % (name, label), code + operand, lanes(DOUBLE_BITS[:2], 64), 0, regs,
            mem=mem_of(lanes(INTEGERS[5:7], 32), 8))

# Into MMX doublewords: CVTPS2PI, CVTTPS2PI (two singles), CVTPD2PI, CVTTPD2PI (two doubles).
INTO_MMX = [("cvtps2pi", [0x0F, 0x2D], 32, SINGLE_BITS, 8), ("cvttps2pi", [0x0F, 0x2C], 32, SINGLE_BITS, 8),
            ("cvtpd2pi", [0x66, 0x0F, 0x2D], 64, DOUBLE_BITS, 16),
            ("cvttpd2pi", [0x66, 0x0F, 0x2C], 64, DOUBLE_BITS, 16)]
for name, code, width, values, size in INTO_MMX:
    for n, group in enumerate(groups(values, 2)):
        for mxcsr in ROUNDINGS:
            add("%s mm1,xmm2 #%d mxcsr=%04x" % (name, n, mxcsr), code + register_form(1, 2), 0,
                lanes(group, width), mxcsr=mxcsr)
    for label, operand, regs in memory_forms(1):
        add("%s mm1,%s" % (name, label), code + operand, 0, 0, regs, mem=mem_of(lanes(values[2:4], width), size))

# Into a general register: CVTSS2SI, CVTTSS2SI, CVTSD2SI, CVTTSD2SI.
INTO_GPR = [("cvtss2si", [0xF3, 0x0F, 0x2D], SINGLE_BITS, 4), ("cvttss2si", [0xF3, 0x0F, 0x2C], SINGLE_BITS, 4),
            ("cvtsd2si", [0xF2, 0x0F, 0x2D], DOUBLE_BITS, 8), ("cvttsd2si", [0xF2, 0x0F, 0x2C], DOUBLE_BITS, 8)]
for name, code, values, size in INTO_GPR:
    for value in values:
        for mxcsr in ROUNDINGS:
            add("%s ecx,xmm2 %x mxcsr=%04x" % (name, value, mxcsr), code + register_form(1, 2), 0,
                value | (0x1234 << 80), mxcsr=mxcsr)
    for label, operand, regs in memory_forms(1):
        add("%s ecx,%s" % (name, label), code + operand, 0, 0, regs, mem=mem_of(values[3], size))

# A 64-bit memory source has no alignment rule. (The 128-bit sources of CVTPD2PS, CVTDQ2PS,
# CVTTPS2DQ, CVTPD2DQ and CVTPD2PI at 8 mod 16 fault on x86 and in translated code, but the
# platform reads them; those cases are left out.)
add("cvtps2pd unaligned", [0x0F, 0x5A, modrm(0, 1, 5)] + le(MEMORY + 4, 4), 0, 0,
    mem=mem_of(lanes(SINGLE_BITS[:4], 32), 16))
# Operands at the page's end: they fit, or run into the unmapped page. (The platform reads 16
# bytes for CVTDQ2PD's 8-byte memory source and faults where the 8 bytes fit; that case is
# left out.)
END = DATA + PAGE
for name, code, size in [("cvtps2pd", [0x0F, 0x5A], 8), ("cvtsd2si", [0xF2, 0x0F, 0x2D], 8),
                         ("cvtsi2ss", [0xF3, 0x0F, 0x2A], 4), ("cvtpi2pd", [0x66, 0x0F, 0x2A], 8),
                         ("cvtdq2pd", [0xF3, 0x0F, 0xE6], 8)]:
    for at, label in ((END - size, "at the page's end"), (END - size + 4, "past the page")):
        if name == "cvtdq2pd" and at == END - size:
            continue
        add("%s %s" % (name, label), code + [modrm(0, 1, 5)] + le(at, 4), lanes(DOUBLE_BITS[:2], 64), 0,
            mem=[(END - 8, 4, 0x40100000), (END - 4, 4, 0x40490FDB)], window=END - 32)
