"""The string instructions MOVS, CMPS, STOS, LODS and SCAS with their repeat prefixes."""

import re

import familyforms

HEADER = "interpreter/Sx86-autogen/StringHandlers.h"


def body(method, operand_class):
    m = re.match(r"^inter(Movs|Cmps|Stos|Lods|Scas)_([A-Za-z]+?)(_unusual)?$", method)
    shape = m and familyforms.shape("strings", m.group(1), m.group(2))
    if not shape:
        return None
    return "stringop::string<stringop::%s, %d, %s>(this, operands);" % (
        m.group(1).upper(), shape[1], "true" if m.group(3) else "false")
