"""INC, DEC and NEG: the register-in-opcode forms and the E forms, plain and _unusual."""

import re

import familyforms

HEADER = "interpreter/Sx86-autogen/IncrementHandlers.h"

OPERATIONS = {"Inc": "UNARY_INC", "Dec": "UNARY_DEC", "Neg": "UNARY_NEG"}
METHOD = re.compile(r"^inter(%s)_([A-Za-z0-9]+?)(_unusual)?$" % "|".join(OPERATIONS))


def body(method, operand_class):
    match = METHOD.match(method)
    shape = match and familyforms.shape("increment", match.group(1), match.group(2))
    if not shape:
        return None
    operation, _, unusual = match.groups()
    kind, bits = shape
    return "integerhandlers::unary<integerhandlers::%s, integerhandlers::FORM_%s, %d, %s>(this, operands);" % (
        OPERATIONS[operation], kind, bits, "true" if unusual else "false")
