"""MUL, IMUL in its three shapes, DIV and IDIV, plain and _unusual."""

import re

import familyforms

HEADER = "interpreter/Sx86-autogen/MultiplyDivideHandlers.h"

METHOD = re.compile(r"^inter(\w+?)(_unusual)?$")


def body(method, operand_class):
    match = METHOD.match(method)
    shape = match and familyforms.multiply_shape(match.group(1))
    if not shape:
        return None
    kind, signed, bits, immediate = shape
    unusual = familyforms.cpp_bool(match.group(2))
    if kind == familyforms.E:
        return "integerhandlers::divide<%s, %s>(this, operands);" % (familyforms.cpp_bool(signed), unusual)
    return "integerhandlers::multiply<%s, integerhandlers::%s, %d, %d, %s>(this, operands);" % (
        familyforms.cpp_bool(signed), familyforms.MULTIPLY_FORMS[kind], bits, immediate, unusual)
