"""ADD, ADC, SUB, SBB and CMP: every form, plain and _unusual, one template instance each."""

import re

import familyforms

HEADER = "interpreter/Sx86-autogen/AdditiveHandlers.h"

OPERATIONS = {"Add": "ADDITIVE_ADD", "Adc": "ADDITIVE_ADC", "Sub": "ADDITIVE_SUB", "Sbb": "ADDITIVE_SBB",
              "Cmp": "ADDITIVE_CMP"}
METHOD = re.compile(r"^inter(%s)_([A-Za-z0-9]+?)(_unusual)?$" % "|".join(OPERATIONS))


def body(method, operand_class):
    match = METHOD.match(method)
    shape = match and familyforms.shape("additive", match.group(1), match.group(2))
    if not shape:
        return None
    operation, _, unusual = match.groups()
    kind, bits = shape
    return "integerhandlers::additive<integerhandlers::%s, integerhandlers::FORM_%s, %d, %s>(this, operands);" % (
        OPERATIONS[operation], kind, bits, "true" if unusual else "false")
