"""The x87 one-operand instructions and functions whose results are exact: FABS, FCHS,
FXAM, FXTRACT, FSQRT under each rounding and precision control, FSCALE, FPREM and FPREM1.
Each case loads its stack by FRSTOR. FXAM of an empty ST(0) is classed empty, C1 the sign of
what the register still holds. The transcendental functions, which only approximate, the
other empty operands and FPREM1's condition codes (qemu-i386 leaves C0, C1 and C3 clear)
stay in the unit tables."""

from probecases import X87_80BIT, X87_DOUBLE_VALUES, case, x87_state

CASES = []

NAN = float("nan")
INF = float("inf")
DENORMAL = 5e-324
ONE_OPERAND = [(0xE1, "fabs"), (0xE0, "fchs"), (0xE5, "fxam"), (0xF4, "fxtract")]
for modrm, name in ONE_OPERAND:
    for value in [-2.5, 0.75, -8.0, 0.0, -0.0, INF, -INF, -NAN, DENORMAL, 1e300]:
        # A denormal double is normal in 80 bits: FXAM and FXTRACT see it differently in double mode.
        special = value != value or (name in ("fxam", "fxtract") and value == DENORMAL)
        settings = X87_80BIT if special else X87_DOUBLE_VALUES
        CASES.append(case("%s %r" % (name, value), [0xD9, modrm], x87=x87_state([value, 4.0]), x87_settings=settings))

for value in [-2.5, 2.5]:
    CASES.append(case("fxam empty over %r" % value, [0xD9, 0xE5], x87=x87_state([value, 4.0], empty=(0,)),
                      x87_settings=X87_DOUBLE_VALUES))

# FSQRT: precision 53 gives doubles in both settings, 24 and 64 only in 80-bit mode.
for rc in range(4):
    for pc in (0, 2, 3):
        control = 0x7F | (pc << 8) | (rc << 10)
        for value in [2.0, 3.0, 0.5, 1e-300]:
            CASES.append(case("fsqrt %r rc%d pc%d" % (value, rc, pc), [0xD9, 0xFA],
                              x87=x87_state([value], control=control),
                              x87_settings=X87_DOUBLE_VALUES if pc == 2 else X87_80BIT))

for x, y in [(1.0, 3.7), (1.0, -3.7), (-3.0, 10.0), (0.75, -1.0), (-0.0, 5.0), (-INF, 1.0), (5.0, 0.0)]:
    CASES.append(case("fscale %r by %r" % (x, y), [0xD9, 0xFD], x87=x87_state([x, y]), x87_settings=X87_DOUBLE_VALUES))

# FPREM: the quotient's low bits in C0, C3 and C1, a partial step with C2 set.
for x, y in [(5.0, 3.0), (-5.0, 3.0), (23.0, 3.0), (2.0 ** 100, 3.0), (1.0, 0.0), (7.0, -INF), (0.5, 3.0)]:
    CASES.append(case("fprem %r by %r" % (x, y), [0xD9, 0xF8], x87=x87_state([x, y]), x87_settings=X87_DOUBLE_VALUES))
# FPREM1 where every quotient bit the condition codes show is 0, and a partial step.
for x, y in [(17.0, 2.0), (1.0, 3.0), (-17.0, 2.0), (2.0 ** 100, 3.0)]:
    CASES.append(case("fprem1 %r by %r" % (x, y), [0xD9, 0xF5], x87=x87_state([x, y]), x87_settings=X87_DOUBLE_VALUES))
