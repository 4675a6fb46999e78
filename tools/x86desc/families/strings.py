"""The string instructions MOVS, CMPS, STOS, LODS and SCAS with their repeat prefixes."""

import re

HEADER = "interpreter/Sx86-autogen/StringHandlers.h"

_FORMS = {
    "Movs": ("YbXb", "YwXw", "YdXd"), "Cmps": ("XbYb", "XwYw", "XdYd"), "Stos": ("YbAL", "YwAX", "YdEAX"),
    "Lods": ("ALXb", "AXXw", "EAXXd"), "Scas": ("ALYb", "AXYw", "EAXYd"),
}


def body(method, operand_class):
    m = re.match(r"^inter(Movs|Cmps|Stos|Lods|Scas)_([A-Za-z]+?)(_unusual)?$", method)
    if not m or m.group(2) not in _FORMS[m.group(1)]:
        return None
    bits = (8, 16, 32)[_FORMS[m.group(1)].index(m.group(2))]
    return "stringop::string<stringop::%s, %d, %s>(this, operands);" % (
        m.group(1).upper(), bits, "true" if m.group(3) else "false")
