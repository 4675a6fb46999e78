"""ADD, ADC, SUB, SBB and CMP: every form, plain and _unusual, one template instance each."""

import re

HEADER = "interpreter/Sx86-autogen/AdditiveHandlers.h"

OPERATIONS = {"Add": "ADDITIVE_ADD", "Adc": "ADDITIVE_ADC", "Sub": "ADDITIVE_SUB", "Sbb": "ADDITIVE_SBB",
              "Cmp": "ADDITIVE_CMP"}
# Form -> (destination kind, operand size in bits).
FORMS = {
    "EbGb": ("FORM_EG", 8), "EwGw": ("FORM_EG", 16), "EdGd": ("FORM_EG", 32),
    "GbEb": ("FORM_GE", 8), "GwEw": ("FORM_GE", 16), "GdEd": ("FORM_GE", 32),
    "EbIb": ("FORM_EI", 8), "EwIw": ("FORM_EI", 16), "EdId": ("FORM_EI", 32),
    "EwIb": ("FORM_EI", 16), "EdIb": ("FORM_EI", 32),
    "ALIb": ("FORM_ACCUMULATOR", 8), "AXIw": ("FORM_ACCUMULATOR", 16), "EAXId": ("FORM_ACCUMULATOR", 32),
}
METHOD = re.compile(r"^inter(%s)_(%s)(_unusual)?$" % ("|".join(OPERATIONS), "|".join(FORMS)))


def body(method, operand_class):
    match = METHOD.match(method)
    if not match:
        return None
    operation, form, unusual = match.groups()
    kind, bits = FORMS[form]
    return "integerhandlers::additive<integerhandlers::%s, integerhandlers::%s, %d, %s>(this, operands);" % (
        OPERATIONS[operation], kind, bits, "true" if unusual else "false")
