"""INC, DEC and NEG: the register-in-opcode forms and the E forms, plain and _unusual."""

import re

HEADER = "interpreter/Sx86-autogen/IncrementHandlers.h"

OPERATIONS = {"Inc": "UNARY_INC", "Dec": "UNARY_DEC", "Neg": "UNARY_NEG"}
# Form -> (operand kind, size in bits). SP and ESP are the register forms of register 4.
FORMS = {
    "r16": ("FORM_REGISTER", 16), "r32": ("FORM_REGISTER", 32), "SP": ("FORM_REGISTER", 16),
    "ESP": ("FORM_REGISTER", 32), "Eb": ("FORM_E", 8), "Ew": ("FORM_E", 16), "Ed": ("FORM_E", 32),
}
METHOD = re.compile(r"^inter(%s)_(%s)(_unusual)?$" % ("|".join(OPERATIONS), "|".join(FORMS)))


def body(method, operand_class):
    match = METHOD.match(method)
    if not match:
        return None
    operation, form, unusual = match.groups()
    if operation == "Neg" and form[0] != "E":
        return None
    kind, bits = FORMS[form]
    return "integerhandlers::unary<integerhandlers::%s, integerhandlers::%s, %d, %s>(this, operands);" % (
        OPERATIONS[operation], kind, bits, "true" if unusual else "false")
