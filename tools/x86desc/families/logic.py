"""The logic family: AND, OR, XOR, TEST and NOT in every form, bound to the one template
of LogicHandlers.h over (operation, size, twin, operand class)."""

import re

import familyforms

HEADER = "interpreter/Sx86-autogen/LogicHandlers.h"

OPERATIONS = {"And": "LOGIC_AND", "Or": "LOGIC_OR", "Xor": "LOGIC_XOR", "Test": "LOGIC_TEST", "Not": "LOGIC_NOT"}
METHOD = re.compile(r"^inter(%s)_([A-Za-z0-9]+?)(_unusual)?$" % "|".join(OPERATIONS))


def body(method, operand_class):
    match = METHOD.match(method)
    shape = match and familyforms.shape("logic", match.group(1), match.group(2))
    if not shape:
        return None
    operation, _, unusual = match.groups()
    return "integerhandlers::logicInstruction<integerhandlers::%s, %d, %s>(this, operands);" % (
        OPERATIONS[operation], shape[1], "true" if unusual else "false")
