"""MUL and IMUL in their three shapes, DIV and IDIV (one builder per operation, the size
from the operand class)."""

import re

import familyforms

HEADER = "irConstructor/Sx86/X86MultiplyDivideBuilders.h"

METHOD = re.compile(r"^ir(\w+)$")
DIVISOR_CLASS = re.compile(r"^OH_RM(8|16|32)$")


def body(method, operand_class):
    match = METHOD.match(method)
    shape = match and familyforms.multiply_shape(match.group(1))
    if not shape:
        return None
    kind, signed, bits, immediate = shape
    if kind == familyforms.E:
        divisor = DIVISOR_CLASS.match(operand_class)
        return divisor and "integerbuilders::divide(this, handler, %s, %s);" % (
            familyforms.cpp_bool(signed), divisor.group(1))
    return "integerbuilders::multiply(this, handler, %s, integerbuilders::%s, %d, %d);" % (
        familyforms.cpp_bool(signed), familyforms.MULTIPLY_FORMS[kind], bits, immediate)
