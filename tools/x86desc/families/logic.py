"""The logic family: AND, OR, XOR, TEST and NOT in every form, bound to the one template
of LogicHandlers.h over (operation, size, twin, operand class)."""

import re

HEADER = "interpreter/Sx86-autogen/LogicHandlers.h"

OPERATIONS = {"And": "LOGIC_AND", "Or": "LOGIC_OR", "Xor": "LOGIC_XOR", "Test": "LOGIC_TEST", "Not": "LOGIC_NOT"}
# The operand size of a form by its first operand.
SIZES = {"Eb": 8, "Ew": 16, "Ed": 32, "Gb": 8, "Gw": 16, "Gd": 32, "AL": 8, "AX": 16, "EAX": 32}
METHOD = re.compile(r"^inter(And|Or|Xor|Test|Not)_(EAX|AL|AX|[EG][bwd])[A-Za-z]*?(_unusual)?$")


def body(method, operand_class):
    match = METHOD.match(method)
    if not match:
        return None
    operation, first, unusual = match.groups()
    return "integerhandlers::logicInstruction<integerhandlers::%s, %d, %s>(this, operands);" % (
        OPERATIONS[operation], SIZES[first], "true" if unusual else "false")
