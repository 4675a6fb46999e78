"""AND, OR, XOR, TEST and NOT in every form: AND to TEST by the two-operand pattern (TEST
records AND without writing), NOT by the one-operand pattern."""

import re

import familyforms

HEADER = "irConstructor/Sx86/X86IntegerBuilderSupport.h"

KINDS = {"And": "AND", "Or": "OR", "Xor": "XOR", "Test": "AND"}
METHOD = re.compile(r"^ir(And|Or|Xor|Test|Not)_([A-Za-z0-9]+)$")


def body(method, operand_class):
    match = METHOD.match(method)
    shape = match and familyforms.shape("logic", match.group(1), match.group(2))
    if not shape:
        return None
    operation = match.group(1)
    if operation == "Not":
        return "integerbuilders::unaryOperation(this, handler, integerbuilders::UNARY_NOT, %d, false);" % shape[1]
    return "integerbuilders::binaryOperation(this, handler, lazykind::%s, %s, %d);" % (
        KINDS[operation], "true" if operation == "Test" else "false", shape[1])
