#!/usr/bin/env python3
"""Generator of the x87 transcendental tables: every entry a floatx80 computed to the full
64-bit significand (round to nearest) from exact decimal arithmetic at 80 digits.

  generate.py --output FILE    write the C++ source of the tables
  generate.py --check          compute the tables and run the self-checks only

The grids and their function values are listed in TABLES; a value table holds the function
of its grid point as stored (rounded), since the routines take their offsets from the
stored points.
"""

import argparse
import os
import sys
from decimal import Decimal, getcontext
from fractions import Fraction

getcontext().prec = 80

def odd_power_series(x, alternating):
    """x - x^3/3 + x^5/5 - ... (atan) or x + x^3/3 + x^5/5 + ... (atanh), for |x| <= 1/2."""
    total, power, n, x2 = Decimal(0), x, 1, x * x
    while True:
        term = power / n
        if abs(term) < Decimal(10) ** -90:
            return total
        total += -term if alternating and (n // 2) % 2 else term
        power *= x2
        n += 2


def atan_small(x):
    return odd_power_series(x, True)


def atanh_small(x):
    return odd_power_series(x, False)


PI = 16 * atan_small(Decimal(1) / 5) - 4 * atan_small(Decimal(1) / 239)
LN2 = 2 * atanh_small(Decimal(1) / 3)
SQRT2 = Decimal(2).sqrt()


def atan(x):
    if abs(x) <= Decimal("0.5"):
        return atan_small(x)
    # atan x = 2 atan(x / (1 + sqrt(1 + x^2)))
    return 2 * atan(x / (1 + (1 + x * x).sqrt()))


def sin_cos(x):
    """Both series at once; |x| below 8."""
    s, c = Decimal(0), Decimal(0)
    term, n = Decimal(1), 0
    while True:
        if n > 10 and abs(term) < Decimal(10) ** -90:
            return s, c
        if n % 2 == 0:
            c += term if (n // 2) % 2 == 0 else -term
        else:
            s += term if (n // 2) % 2 == 0 else -term
        n += 1
        term = term * x / n


def exp(x):
    total, term, n = Decimal(0), Decimal(1), 0
    while abs(term) > Decimal(10) ** -90:
        total += term
        n += 1
        term = term * x / n
    return total


def ln(y):
    return 2 * atanh_small((y - 1) / (y + 1))


def nearest(value, bits):
    """(unbiased exponent, significand of `bits` bits) of a positive value, ties to even."""
    exponent = value.numerator.bit_length() - value.denominator.bit_length()
    while Fraction(2) ** exponent > value:
        exponent -= 1
    while Fraction(2) ** (exponent + 1) <= value:
        exponent += 1
    scaled = value / Fraction(2) ** (exponent - (bits - 1))
    significand = scaled.numerator // scaled.denominator
    rest = scaled - significand
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and significand & 1):
        significand += 1
    if significand == 1 << bits:
        significand >>= 1
        exponent += 1
    return exponent, significand


def to_floatx80(value):
    """(sign-and-exponent word, significand) of the nearest floatx80."""
    value = Fraction(value)
    if value == 0:
        return 0, 0
    exponent, significand = nearest(abs(value), 64)
    return (0x8000 if value < 0 else 0) | (exponent + 16383), significand


def to_float128(value):
    """(high, low) doublewords of the nearest float128 of a positive value."""
    exponent, significand = nearest(Fraction(value), 113)
    bits = ((exponent + 16383) << 112) | (significand & ((1 << 112) - 1))
    return bits >> 64, bits & ((1 << 64) - 1)


def value_of(word, significand):
    if significand == 0:
        return Fraction(0)
    magnitude = Fraction(significand) * Fraction(2) ** ((word & 0x7FFF) - 16383 - 63)
    return -magnitude if word & 0x8000 else magnitude


def decimal_of(entry):
    fraction = value_of(*entry)
    return Decimal(fraction.numerator) / Decimal(fraction.denominator)


def rounded(values):
    return [to_floatx80(v) for v in values]


def fine_region(low, width, intervals):
    a, w = value_of(*low), value_of(*width)
    return rounded(a + Fraction(i) * w / intervals for i in range(intervals))


# The fine regions by their lower bound and width, as the routines hold them.
COSINE_WIDTH = (0x3FF6, 0x902DE00D1B700000)
SINE_WIDTH = (0x3FF6, 0x8F861A60D4600000)
REGIONS = [("CosineNearHalfPi", (0x3FFF, 0xC8EBEDFA43FE6000), COSINE_WIDTH, 100),
           ("CosineNearThreeHalvesPi", (0x4001, 0x96C2E8CFA1B3F91A), COSINE_WIDTH, 329),
           ("SineNearPi", (0x4000, 0xC8FDF3B645A1C800), SINE_WIDTH, 363),
           ("SineNearTwoPi", (0x4001, 0xC906E72C3385451A), SINE_WIDTH, 363)]


def sines_and_cosines(grid):
    pairs = [sin_cos(decimal_of(point)) for point in grid]
    return rounded(s for s, _ in pairs), rounded(c for _, c in pairs)


def build():
    tables = []
    grid = rounded(Decimal(i) * PI / 420 for i in range(840))
    sines, cosines = sines_and_cosines(grid)
    tables += [("x87AngleGrid", grid), ("x87SineOfGrid", sines), ("x87CosineOfGrid", cosines)]
    for name, low, width, intervals in REGIONS:
        fine = fine_region(low, width, intervals)
        sines, cosines = sines_and_cosines(fine)
        tables += [("x87Grid" + name, fine), ("x87SineOfGrid" + name, sines), ("x87CosineOfGrid" + name, cosines)]
    cordic = rounded(atan(Decimal(2) ** -i) for i in range(65))
    tables.append(("x87CordicAngles", cordic))
    exp_grid = rounded(Decimal(-1) + Decimal(i) / 200 for i in range(401))
    tables += [("x87ExpGrid", exp_grid),
               ("x87ExpValues", rounded(exp(decimal_of(g) * LN2) for g in exp_grid))]
    log_grid = rounded(Decimal(i) / 500 for i in range(500))
    tables += [("x87LogGrid", log_grid),
               ("x87LogValues", rounded(ln(1 + decimal_of(g)) / LN2 for g in log_grid))]
    first = SQRT2 / 2 - 1
    log1p_grid = rounded(first + Decimal(i) * (2 - SQRT2) / 390 for i in range(390))
    tables += [("x87Log1pGrid", log1p_grid),
               ("x87Log1pValues", rounded(ln(1 + decimal_of(g)) / LN2 for g in log1p_grid))]
    return tables


def check(tables):
    named = dict(tables)
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    expect(named["x87AngleGrid"][420] == (0x4000, 0xC90FDAA22168C235), "grid point 420 is pi")
    expect(named["x87SineOfGrid"][210] == (0x3FFF, 0x8000000000000000), "sine at pi/2 is 1")
    expect(named["x87CosineOfGrid"][0] == (0x3FFF, 0x8000000000000000), "cosine at 0 is 1")
    expect(named["x87ExpValues"][0] == (0x3FFE, 0x8000000000000000), "2^-1 is 0.5")
    expect(named["x87ExpValues"][200] == (0x3FFF, 0x8000000000000000), "2^0 is 1")
    expect(named["x87ExpValues"][400] == (0x4000, 0x8000000000000000), "2^1 is 2")
    expect(named["x87LogValues"][0] == (0, 0), "log2(1) is 0")
    expect(abs(value_of(*named["x87Log1pValues"][0]) + Fraction(1, 2)) < Fraction(1, 2 ** 62),
           "log2 of the first log1p point, sqrt(2)/2 rounded, is -0.5 within an ulp")
    expect(named["x87CordicAngles"][0] == to_floatx80(PI / 4), "atan(1) is pi/4")
    for i in range(32, 65):
        expect(named["x87CordicAngles"][i] == to_floatx80(Decimal(2) ** -i), "atan(2^-%d) is 2^-%d" % (i, i))
    expect(to_floatx80(LN2) == (0x3FFE, 0xB17217F7D1CF79AC), "ln 2")
    expect(to_floatx80(2 / LN2) == (0x4000, 0xB8AA3B295C17F0BC), "2 / ln 2")
    sizes = {"x87AngleGrid": 840, "x87CordicAngles": 65, "x87ExpGrid": 401, "x87LogGrid": 500, "x87Log1pGrid": 390}
    for name, size in sizes.items():
        expect(len(named[name]) == size, "%s has %d entries" % (name, size))
    return failures


def emit(tables):
    out = ["// Generated by tools/x87tables/generate.py. Do not edit.",
           "// The x87 transcendental tables, each entry the nearest floatx80 of its value.",
           '#include "softFloat/X87MathTables.h"',
           ""]
    high, low = to_float128(2 * PI)
    out.append("// 2 pi, the modulus of the trigonometric argument reduction.")
    out.append("const float128 x87TwoPi128 = {0x%016XULL, 0x%016XULL};" % (low, high))
    out.append("")
    for name, entries in tables:
        out.append("const floatx80 %s[%d] = {" % (name, len(entries)))
        for first in range(0, len(entries), 2):
            out.append("    " + " ".join("{0x%016XULL, 0x%04X}," % (s, w) for w, s in entries[first:first + 2]))
        out.append("};")
        out.append("")
    return "\n".join(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args(argv)
    tables = build()
    failures = check(tables)
    for failure in failures:
        print("x87tables: check failed: %s" % failure, file=sys.stderr)
    if failures:
        return 1
    if args.output:
        temporary = args.output + ".tmp"
        with open(temporary, "w") as out:
            out.write(emit(tables))
        os.replace(temporary, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
