"""The x87 loads and stores: FLD, FST and FSTP of 32-, 64- and 80-bit reals, FLD and FST(P) of
stack registers, the constants, FILD, FIST and FISTP of 16-, 32- and 64-bit integers at their
limits and at halves under each rounding control, FBLD and FBSTP. Every case starts from an
x87 state of its own (FRSTOR) and ends with its FNSAVE image."""

from probecases import MEMORY, X87_DOUBLE_TOO, case, le, modrm, x87_case, x87_state

CASES = []
# Exceptions masked, 64-bit precision, by rounding control.
CONTROL = [0x037F | (rc << 10) for rc in range(4)]


def memory_operand(escape, reg):
    return [escape, modrm(0, reg, 5)] + le(MEMORY, 4)


def value_memory(value, size):
    """`size` bytes of `value` at MEMORY, as dword and word stores."""
    stores = []
    for offset in range(0, size - size % 4, 4):
        stores.append((MEMORY + offset, 4, (value >> (8 * offset)) & 0xFFFFFFFF))
    if size % 4:
        stores.append((MEMORY + size - 2, 2, (value >> (8 * (size - 2))) & 0xFFFF))
    return stores


# Loads of reals, onto a stack holding one value: zeros, denormals, the extremes, infinities
# and NaNs (a signalling NaN arrives quiet).
REALS = {
    (0xD9, 32): [0, 0x80000000, 1, 0x007FFFFF, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000,
                 0x7FC00000, 0xFFC00001, 0x3F800000, 0xC0490FDB],
    (0xDD, 64): [0, 0x8000000000000000, 1, 0x000FFFFFFFFFFFFF, 0x0010000000000000, 0x7FEFFFFFFFFFFFFF,
                 0xFFEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000000,
                 0x3FD5555555555555, 0xC00921FB54442D18],
}
for (escape, bits), values in REALS.items():
    for value in values:
        CASES.append(case("fld m%d %x" % (bits, value), memory_operand(escape, 0), mem=value_memory(value, bits // 8),
                          **x87_case([1.5], doubles=True)))
# Signalling NaNs arrive quiet with the invalid operation; the double-based setting keeps the
# 64-bit one as it is until it is used.
CASES.append(case("fld m32 snan", memory_operand(0xD9, 0), mem=value_memory(0x7FA00000, 4), **x87_case([1.5])))
CASES.append(case("fld m64 snan", memory_operand(0xDD, 0), mem=value_memory(0x7FF4000000000000, 8),
                  **x87_case([1.5])))

EXTENDED = [(0x4000, 0xC90FDAA22168C235), (0x0000, 0x0000000000000001), (0x8000, 0x0000000000000000),
            (0x7FFE, 0xFFFFFFFFFFFFFFFF), (0x0001, 0x8000000000000000), (0xFFFF, 0x8000000000000000),
            (0x7FFF, 0xC000000000000001), (0x3FFD, 0xAAAAAAAAAAAAAAAB)]
for se, significand in EXTENDED:
    CASES.append(case("fld m80 %04x:%016x" % (se, significand), memory_operand(0xDB, 5),
                      mem=value_memory(significand | (se << 64), 10), **x87_case([-2.0, 3.0])))

# Stores of reals under each rounding control, from ST(0); FSTP pops.
STORED = [0.0, "-0", 1.0 / 3, -1.0 / 3, 1e-40, 1e-50, 3.4028235e38, 1e39, -1e300, 5e-324, "inf", "-inf", "nan",
          (0x3FFD, 0xAAAAAAAAAAAAAAAB), (0x0000, 0x0000000000000001), (0x43FE, 0xFFFFFFFFFFFFFFFF)]
for name, escape, reg, size in (("fst m32", 0xD9, 2, 4), ("fstp m32", 0xD9, 3, 4), ("fst m64", 0xDD, 2, 8),
                                ("fstp m64", 0xDD, 3, 8), ("fstp m80", 0xDB, 7, 10)):
    for value in STORED:
        for rc in (range(4) if size < 10 else (0,)):
            CASES.append(case("%s %r rc%d" % (name, value, rc), memory_operand(escape, reg),
                              **x87_case([value, 7.0], control=CONTROL[rc], doubles=not isinstance(value, tuple))))

# Stack registers: FLD ST(i), FST ST(i), FSTP ST(i).
STACK = [1.25, -3.0, "inf", 0.0, 1e-310]
for i in range(5):
    CASES.append(case("fld st%d" % i, [0xD9, 0xC0 + i], **x87_case(STACK, doubles=True)))
    CASES.append(case("fst st%d" % i, [0xDD, 0xD0 + i], **x87_case(STACK, doubles=True)))
    CASES.append(case("fstp st%d" % i, [0xDD, 0xD8 + i], **x87_case(STACK, doubles=True)))

# The constants (under rounding to nearest), onto an empty and onto a one-value stack.
for opcode in range(0xE8, 0xEF):
    CASES.append(case("fld constant %02x" % opcode, [0xD9, opcode], **x87_case([])))
    CASES.append(case("fld constant %02x after one" % opcode, [0xD9, opcode], **x87_case([2.0])))

# FILD of 16-, 32- and 64-bit integers at their limits.
INTEGERS = {
    (0xDF, 0, 16): [0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x1234],
    (0xDB, 0, 32): [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678],
    (0xDF, 5, 64): [0, 1, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF, 0x0020000000000001,
                    0x0010000000000000],
}
for (escape, reg, bits), values in INTEGERS.items():
    for value in values:
        exact = bits < 64 or value in (0, 1, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF, 0x0010000000000000)
        CASES.append(case("fild m%d %x" % (bits, value), memory_operand(escape, reg),
                          mem=value_memory(value, bits // 8), **x87_case([0.5], doubles=exact)))
# 2^63 - 1 through FILD and FISTP keeps every bit (double mode through its exact shadow).
# The popped register keeps its stale value: 2^63 - 1 in 80 bits, the rounded double 2^63 in
# double mode, so only the stored integer and the words count under 64-bit plus.
CASES.append(case("fild fistp m64 2^63-1", memory_operand(0xDF, 5) + memory_operand(0xDF, 7),
                  mem=value_memory(0x7FFFFFFFFFFFFFFF, 8), x87=x87_state([]), x87_settings=X87_DOUBLE_TOO))

# FIST and FISTP at halves and limits under each rounding control; NaNs and infinities give
# the integer indefinite.
HALVES = [2.5, -2.5, 3.5, -0.5, 0.49999999999999994, 32767.5, -32768.5, 32768.0, 2147483647.5, -2147483648.5,
          2147483648.0, 4611686018427387904.0, -9223372036854775808.0, 9223372036854775808.0, "inf", "-inf", "nan"]
for name, escape, reg, size in (("fist m16", 0xDF, 2, 2), ("fistp m16", 0xDF, 3, 2), ("fist m32", 0xDB, 2, 4),
                                ("fistp m32", 0xDB, 3, 4), ("fistp m64", 0xDF, 7, 8)):
    for value in HALVES:
        for rc in range(4):
            CASES.append(case("%s %r rc%d" % (name, value, rc), memory_operand(escape, reg),
                              **x87_case([value, 9.0], control=CONTROL[rc], doubles=True)))
# Near 2^63 the range is that of the rounded integer (80-bit values only).
for se, significand in ((0x403D, 0xFFFFFFFFFFFFFFFF), (0xC03D, 0xFFFFFFFFFFFFFFFF), (0xC03E, 0x8000000000000001)):
    for rc in range(4):
        CASES.append(case("fistp m64 %04x:%016x rc%d" % (se, significand, rc), memory_operand(0xDF, 7),
                          **x87_case([(se, significand)], control=CONTROL[rc])))

# FBLD and FBSTP: zeros, the largest eighteen digits, 10^18 and a nibble A.
BCD = {"+0": [0] * 10, "-0": [0] * 9 + [0x80], "max": [0x99] * 9 + [0], "-max": [0x99] * 9 + [0x80],
       "nibble A": [0x0A, 0x21, 0, 0, 0, 0, 0, 0, 0, 0], "12345": [0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0x80]}
for name, bytes_ in BCD.items():
    value = sum(b << (8 * i) for i, b in enumerate(bytes_))
    CASES.append(case("fbld %s" % name, memory_operand(0xDF, 4), mem=value_memory(value, 10), **x87_case([1.0])))
STORED_BCD = [0.0, "-0", 12345.0, -12345.5, 1e18, -1e19, "nan", "inf",
              (0x403A, 0xDE0B6B3A763FFFF8), (0x403A, 0xDE0B6B3A763FFFF0)]
for value in STORED_BCD:
    for rc in range(4):
        CASES.append(case("fbstp %r rc%d" % (value, rc), memory_operand(0xDF, 6),
                          **x87_case([value, 4.0], control=CONTROL[rc], doubles=not isinstance(value, tuple))))
