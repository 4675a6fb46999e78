"""ADD, ADC, SUB, SBB and CMP in every form: the one two-operand pattern over the lazy kind,
whether the result is written back, and the operand size."""

import re

import familyforms

HEADER = "irConstructor/Sx86/X86IntegerBuilderSupport.h"

KINDS = {"Add": "ADD", "Adc": "ADC", "Sub": "SUB", "Sbb": "SBB", "Cmp": "SUB"}
METHOD = re.compile(r"^ir(%s)_([A-Za-z0-9]+)$" % "|".join(KINDS))


def body(method, operand_class):
    match = METHOD.match(method)
    shape = match and familyforms.shape("additive", match.group(1), match.group(2))
    if not shape:
        return None
    operation = match.group(1)
    return "integerbuilders::binaryOperation(this, handler, lazykind::%s, %s, %d);" % (
        KINDS[operation], "true" if operation == "Cmp" else "false", shape[1])
