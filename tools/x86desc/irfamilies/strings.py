"""MOVS, CMPS, STOS, LODS and SCAS at every element size, unrepeated and repeated."""

import re

HEADER = "irConstructor/Sx86-autogen/X86VoskIRDelegateStrings.h"

_STRING = re.compile(r"^ir(Movs|Cmps|Stos|Lods|Scas)_")


def body(method, operand_class):
    m = _STRING.match(method)
    if not m:
        return None
    return "irstring::buildString(this, handler, irstring::StringOperation::%s);" % m.group(1).upper()
