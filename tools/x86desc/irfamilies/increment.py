"""INC, DEC and NEG: the register-in-opcode forms and the E forms, by the one-operand
pattern."""

import re

import familyforms

HEADER = "irConstructor/Sx86/X86IntegerBuilderSupport.h"

OPERATIONS = {"Inc": "UNARY_INC", "Dec": "UNARY_DEC", "Neg": "UNARY_NEG"}
METHOD = re.compile(r"^ir(%s)_([A-Za-z0-9]+)$" % "|".join(OPERATIONS))


def body(method, operand_class):
    match = METHOD.match(method)
    shape = match and familyforms.shape("increment", match.group(1), match.group(2))
    if not shape:
        return None
    kind, bits = shape
    return "integerbuilders::unaryOperation(this, handler, integerbuilders::%s, %d, %s);" % (
        OPERATIONS[match.group(1)], bits, "true" if kind == familyforms.REGISTER else "false")
