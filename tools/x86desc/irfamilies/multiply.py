"""MUL and IMUL in their three shapes, DIV and IDIV (one builder per operation, the size
from the operand class)."""

import re

HEADER = "irConstructor/Sx86/X86MultiplyDivideBuilders.h"

SIZES = {"b": 8, "w": 16, "d": 32}
ONE_OPERAND = re.compile(r"^ir(Mul|Imul)_E([bwd])$")
TWO_OPERAND = re.compile(r"^irImul_G([wd])E[wd]$")
THREE_OPERAND = re.compile(r"^irImul_G([wd])E[wd]I([bwd])$")
DIVIDE = re.compile(r"^ir(Div|Idiv)$")
DIVISOR_CLASS = re.compile(r"^OH_RM(8|16|32)$")


def _flag(value):
    return "true" if value else "false"


def body(method, operand_class):
    match = ONE_OPERAND.match(method)
    if match:
        operation, size = match.groups()
        return "integerbuilders::multiply(this, handler, %s, integerbuilders::MULTIPLY_ACCUMULATOR, %d, 0);" % (
            _flag(operation == "Imul"), SIZES[size])
    match = TWO_OPERAND.match(method)
    if match:
        return "integerbuilders::multiply(this, handler, true, integerbuilders::MULTIPLY_REGISTER, %d, 0);" % (
            SIZES[match.group(1)])
    match = THREE_OPERAND.match(method)
    if match:
        size, immediate = match.groups()
        return "integerbuilders::multiply(this, handler, true, integerbuilders::MULTIPLY_IMMEDIATE, %d, %d);" % (
            SIZES[size], SIZES[immediate])
    match = DIVIDE.match(method)
    divisor = DIVISOR_CLASS.match(operand_class)
    if match and divisor:
        return "integerbuilders::divide(this, handler, %s, %s);" % (_flag(match.group(1) == "Idiv"), divisor.group(1))
    return None
