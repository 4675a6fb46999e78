"""MUL, IMUL in its three shapes, DIV and IDIV, plain and _unusual."""

import re

HEADER = "interpreter/Sx86-autogen/MultiplyDivideHandlers.h"

SIZES = {"b": 8, "w": 16, "d": 32}
ONE_OPERAND = re.compile(r"^inter(Mul|Imul)_E([bwd])(_unusual)?$")
TWO_OPERAND = re.compile(r"^interImul_G([wd])E[wd](_unusual)?$")
THREE_OPERAND = re.compile(r"^interImul_G([wd])E[wd]I([bwd])(_unusual)?$")
DIVIDE = re.compile(r"^inter(Div|Idiv)(_unusual)?$")


def _flag(unusual):
    return "true" if unusual else "false"


def body(method, operand_class):
    match = ONE_OPERAND.match(method)
    if match:
        operation, size, unusual = match.groups()
        return ("integerhandlers::multiply<%s, integerhandlers::MULTIPLY_ACCUMULATOR, %d, 0, %s>(this, operands);"
                % (_flag(operation == "Imul"), SIZES[size], _flag(unusual)))
    match = TWO_OPERAND.match(method)
    if match:
        size, unusual = match.groups()
        return ("integerhandlers::multiply<true, integerhandlers::MULTIPLY_REGISTER, %d, 0, %s>(this, operands);"
                % (SIZES[size], _flag(unusual)))
    match = THREE_OPERAND.match(method)
    if match:
        size, immediate, unusual = match.groups()
        return ("integerhandlers::multiply<true, integerhandlers::MULTIPLY_IMMEDIATE, %d, %d, %s>(this, operands);"
                % (SIZES[size], SIZES[immediate], _flag(unusual)))
    match = DIVIDE.match(method)
    if match:
        operation, unusual = match.groups()
        return "integerhandlers::divide<%s, %s>(this, operands);" % (_flag(operation == "Idiv"), _flag(unusual))
    return None
